// Model providers a user is likely to connect: how OpenClaw names them, where their APIs live,
// which models each offers, and the merge of a chosen provider into an `openclaw.json` object held
// by a page. No state; the only command it calls is `read_openclaw_config` (loadPrimaryModel).
import { api } from '../shell/api.js';

// Every outside address of the table, in one place.
const HOSTS = Object.freeze({
  shengsuanyun: 'https://router.shengsuanyun.com',
  shengsuanyunSite: 'https://www.shengsuanyun.com',
  siliconflow: 'https://api.siliconflow.cn',
  siliconflowSite: 'https://cloud.siliconflow.cn',
  volcengine: 'https://ark.cn-beijing.volces.com',
  volcengineSite: 'https://console.volcengine.com/ark',
  aliyunCn: 'https://dashscope.aliyuncs.com',
  aliyunIntl: 'https://dashscope-intl.aliyuncs.com',
  aliyunCnSignup: 'https://bailian.console.aliyun.com/',
  aliyunIntlSignup: 'https://bailian.console.alibabacloud.com/',
  zhipu: 'https://open.bigmodel.cn',
  zhipuSite: 'https://open.bigmodel.cn',
  minimax: 'https://api.minimaxi.com',
  minimaxSite: 'https://platform.minimaxi.com',
  moonshotIntl: 'https://api.moonshot.ai',
  moonshotCn: 'https://api.moonshot.cn',
  moonshotIntlSignup: 'https://platform.moonshot.ai/console/api-keys',
  moonshotCnSignup: 'https://platform.moonshot.cn/console/api-keys',
  kimiCode: 'https://api.kimi.com',
  kimiCodeSignup: 'https://www.kimi.com/coding',
  xai: 'https://api.x.ai',
  openai: 'https://api.openai.com',
  anthropic: 'https://api.anthropic.com',
  deepseek: 'https://api.deepseek.com',
  google: 'https://generativelanguage.googleapis.com',
  nvidia: 'https://integrate.api.nvidia.com',
  openrouter: 'https://openrouter.ai',
  openrouterSite: 'https://openrouter.ai',
  modelscope: 'https://api-inference.modelscope.cn',
  modelscopeSite: 'https://modelscope.cn',
  stepfun: 'https://api.stepfun.com',
  stepfunSite: 'https://platform.stepfun.com',
  lingyi: 'https://api.lingyiwanwu.com',
  lingyiSite: 'https://platform.lingyiwanwu.com',
  tencent: 'https://api.hunyuan.cloud.tencent.com',
  tencentSite: 'https://cloud.tencent.com/product/hunyuan',
  baidu: 'https://qianfan.baidubce.com',
  baiduSite: 'https://console.bce.baidu.com/qianfan',
  poe: 'https://api.poe.com',
  poeSite: 'https://poe.com/api_key',
  bedrock: 'https://bedrock-runtime.us-east-1.amazonaws.com',
  bedrockSite: 'https://aws.amazon.com/bedrock/',
  lmstudio: 'http://127.0.0.1:1234',
  lmstudioSite: 'https://lmstudio.ai',
  ollama: 'http://127.0.0.1:11434',
});

// The official OpenAI API host: a base URL without it is a third-party OpenAI-compatible service.
const OPENAI_API_HOST = 'api.openai.com';

export const kimiCodeBaseUrl = `${HOSTS.kimiCode}/coding/v1`;

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const item of Object.values(value)) deepFreeze(item);
  }
  return value;
}

// A model entry: id, name, context window and flags (`image` adds image input).
function model(id, name, contextWindow, { reasoning = false, image = false, maxTokens } = {}) {
  const entry = { id, name, contextWindow };
  if (maxTokens !== undefined) entry.maxTokens = maxTokens;
  entry.input = image ? ['text', 'image'] : ['text'];
  entry.reasoning = reasoning;
  return entry;
}

const QWEN_CN = [
  model('qwen-max', 'Qwen Max', 32768),
  model('qwen-plus', 'Qwen Plus', 131072),
  model('qwen-turbo', 'Qwen Turbo', 131072),
  model('qwen-vl-max', 'Qwen VL Max', 32768, { image: true }),
  model('qwen2.5-max', 'Qwen 2.5 Max', 131072),
];
const KIMI_K25 = [model('kimi-k2.5', 'Kimi K2.5', 256000, { maxTokens: 8192 })];
const KIMI_CODE = [model('k2p5', 'Kimi for Coding', 262144, { maxTokens: 32768, image: true, reasoning: true })];

export const providerPresets = deepFreeze([
  {
    key: 'shengsuanyun',
    label: '胜算云',
    baseUrl: `${HOSTS.shengsuanyun}/api/v1`,
    api: 'openai-completions',
    site: HOSTS.shengsuanyunSite,
    desc: '国内知名 AI 模型聚合平台，支持多种主流模型',
  },
  {
    key: 'siliconflow',
    label: '硅基流动',
    baseUrl: `${HOSTS.siliconflow}/v1`,
    api: 'openai-completions',
    site: HOSTS.siliconflowSite,
    desc: '高性价比推理平台，支持 DeepSeek、Qwen 等开源模型',
  },
  {
    key: 'volcengine',
    label: '火山引擎',
    baseUrl: `${HOSTS.volcengine}/api/v3`,
    api: 'openai-completions',
    site: HOSTS.volcengineSite,
    desc: '字节跳动旗下云平台，支持豆包等模型',
  },
  {
    key: 'aliyun',
    groupKey: 'aliyun',
    label: '阿里云百炼 (DashScope)',
    baseUrl: `${HOSTS.aliyunCn}/compatible-mode/v1`,
    api: 'openai-completions',
    desc: '阿里云 AI 大模型平台，支持通义千问全系列。OpenClaw 3.23+ 新增按量付费国际端点。',
    hint: '通义千问全系列，中国 / 国际端点',
    choices: [
      {
        choiceKey: 'aliyun-cn',
        label: '中国 DashScope',
        hint: '中国区端点，适合国内用户',
        providerKey: 'aliyun',
        baseUrl: `${HOSTS.aliyunCn}/compatible-mode/v1`,
        api: 'openai-completions',
        defaultModel: 'qwen-max',
        defaultModels: QWEN_CN,
        signupUrl: HOSTS.aliyunCnSignup,
        note: '百炼平台中国区，使用阿里云 API Key。',
        lockProviderKey: true,
      },
      {
        choiceKey: 'aliyun-intl',
        label: '国际 DashScope',
        hint: '国际端点，适合海外用户',
        providerKey: 'aliyun',
        baseUrl: `${HOSTS.aliyunIntl}/compatible-mode/v1`,
        api: 'openai-completions',
        defaultModel: 'qwen-max',
        defaultModels: QWEN_CN.filter((m) => m.id !== 'qwen-vl-max'),
        signupUrl: HOSTS.aliyunIntlSignup,
        note: 'DashScope 国际区按量付费，使用 Alibaba Cloud API Key。OpenClaw 3.23+ 支持。',
        lockProviderKey: true,
      },
    ],
  },
  {
    key: 'zhipu',
    label: '智谱 AI',
    baseUrl: `${HOSTS.zhipu}/api/paas/v4`,
    api: 'openai-completions',
    site: HOSTS.zhipuSite,
    desc: '国产大模型领军企业，支持 GLM-4 全系列',
  },
  {
    key: 'minimax',
    label: 'MiniMax',
    baseUrl: `${HOSTS.minimax}/v1`,
    api: 'openai-completions',
    site: HOSTS.minimaxSite,
    desc: '国产多模态大模型，支持 MiniMax-M2.7 / M2.5 系列，兼容 OpenAI 接口',
  },
  {
    key: 'moonshot',
    groupKey: 'moonshot',
    label: 'Moonshot AI (Kimi K2.5)',
    baseUrl: `${HOSTS.moonshotIntl}/v1`,
    api: 'openai-completions',
    desc: '对齐 OpenClaw onboarding，支持 Kimi API（.ai / .cn）与 Kimi Code 订阅版。默认只需填写 API Key。',
    hint: 'Kimi K2.5 + Kimi Coding',
    choices: [
      {
        choiceKey: 'moonshot-ai',
        label: 'Kimi API key (.ai)',
        hint: '国际端点，默认模型 kimi-k2.5',
        providerKey: 'moonshot',
        baseUrl: `${HOSTS.moonshotIntl}/v1`,
        api: 'openai-completions',
        defaultModel: 'kimi-k2.5',
        defaultModels: KIMI_K25,
        signupUrl: HOSTS.moonshotIntlSignup,
        note: '会自动补充 moonshot/kimi-k2.5，但不会自动切成当前主模型。',
        lockProviderKey: true,
      },
      {
        choiceKey: 'moonshot-cn',
        label: 'Kimi API key (.cn)',
        hint: '中国端点，默认模型 kimi-k2.5',
        providerKey: 'moonshot',
        baseUrl: `${HOSTS.moonshotCn}/v1`,
        api: 'openai-completions',
        defaultModel: 'kimi-k2.5',
        defaultModels: KIMI_K25,
        signupUrl: HOSTS.moonshotCnSignup,
        note: '适合直接使用 Moonshot 中国站 API。',
        lockProviderKey: true,
      },
      {
        choiceKey: 'kimi-code',
        label: 'Kimi Code API key (subscription)',
        hint: '独立订阅端点，默认模型 k2p5',
        providerKey: 'kimi-coding',
        baseUrl: kimiCodeBaseUrl,
        api: 'openai-completions',
        defaultModel: 'k2p5',
        defaultModels: KIMI_CODE,
        signupUrl: HOSTS.kimiCodeSignup,
        note: 'Kimi Code 使用独立端点和独立密钥，和 Moonshot API 不互通。',
        lockProviderKey: true,
        apiKeyPlaceholder: '输入 Kimi Code API key',
      },
    ],
  },
  {
    key: 'xai',
    label: 'xAI',
    baseUrl: `${HOSTS.xai}/v1`,
    api: 'openai-completions',
    desc: 'xAI Grok 系列模型（Responses API），支持 x_search 内置搜索',
  },
  { key: 'openai', label: 'OpenAI 官方', baseUrl: `${HOSTS.openai}/v1`, api: 'openai-completions' },
  { key: 'anthropic', label: 'Anthropic 官方', baseUrl: HOSTS.anthropic, api: 'anthropic-messages' },
  { key: 'deepseek', label: 'DeepSeek', baseUrl: `${HOSTS.deepseek}/v1`, api: 'openai-completions' },
  { key: 'google', label: 'Google Gemini', baseUrl: `${HOSTS.google}/v1beta`, api: 'google-gemini' },
  {
    key: 'nvidia',
    label: 'NVIDIA NIM',
    baseUrl: `${HOSTS.nvidia}/v1`,
    api: 'openai-completions',
    desc: '英伟达推理平台，支持 Llama、Mistral 等模型',
  },
  {
    key: 'openrouter',
    label: 'OpenRouter',
    baseUrl: `${HOSTS.openrouter}/api/v1`,
    api: 'openai-completions',
    site: HOSTS.openrouterSite,
    desc: '聚合平台，一套 Key 访问 300+ 模型（Claude、GPT、Gemini、Llama 等）',
  },
  {
    key: 'modelscope',
    label: 'ModelScope 魔搭',
    baseUrl: `${HOSTS.modelscope}/v1`,
    api: 'openai-completions',
    site: HOSTS.modelscopeSite,
    desc: '阿里达摩院 AI 模型社区，支持 Qwen、DeepSeek、Llama 等开源模型推理',
  },
  {
    key: 'stepfun',
    label: '阶跃星辰 StepFun',
    baseUrl: `${HOSTS.stepfun}/v1`,
    api: 'openai-completions',
    site: HOSTS.stepfunSite,
    desc: '国产多模态大模型，支持 Step-2 / Step-1V 系列',
  },
  {
    key: 'lingyi',
    label: '零一万物 01.AI',
    baseUrl: `${HOSTS.lingyi}/v1`,
    api: 'openai-completions',
    site: HOSTS.lingyiSite,
    desc: '零一万物 Yi 系列大模型，支持 Yi-Lightning / Yi-Large',
  },
  {
    key: 'tencent',
    label: '腾讯混元 Hunyuan',
    baseUrl: `${HOSTS.tencent}/v1`,
    api: 'openai-completions',
    site: HOSTS.tencentSite,
    desc: '腾讯云原生大模型，OpenAI 兼容接口',
  },
  {
    key: 'baidu',
    label: '百度千帆 Qianfan',
    baseUrl: `${HOSTS.baidu}/v2`,
    api: 'openai-completions',
    site: HOSTS.baiduSite,
    desc: '百度智能云大模型平台，支持文心一言 ERNIE / DeepSeek / Llama 等',
  },
  {
    key: 'poe',
    label: 'Poe by Quora',
    baseUrl: `${HOSTS.poe}/v1`,
    api: 'openai-completions',
    site: HOSTS.poeSite,
    desc: 'Quora 旗下模型聚合器，一个订阅访问 Claude / GPT / Gemini / 等',
  },
  {
    key: 'bedrock',
    label: 'AWS Bedrock',
    baseUrl: HOSTS.bedrock,
    api: 'openai-completions',
    site: HOSTS.bedrockSite,
    desc: 'AWS 原生大模型服务（需 LiteLLM 或类似 OpenAI 兼容代理；原生 SigV4 暂未内置）',
  },
  {
    key: 'lmstudio',
    label: 'LM Studio (本地)',
    baseUrl: `${HOSTS.lmstudio}/v1`,
    api: 'openai-completions',
    site: HOSTS.lmstudioSite,
    desc: '桌面本地模型运行时，OpenAI 兼容接口（默认 1234 端口，API Key 任填）',
  },
  { key: 'ollama', label: 'Ollama (本地)', baseUrl: HOSTS.ollama, api: 'ollama' },
]);

export const apiTypeOptions = deepFreeze([
  { value: 'openai-completions', label: 'OpenAI 兼容 (最常用)' },
  { value: 'anthropic-messages', label: 'Anthropic 原生' },
  { value: 'openai-responses', label: 'OpenAI Responses' },
  { value: 'google-gemini', label: 'Google Gemini' },
  { value: 'ollama', label: 'Ollama 原生' },
]);

export const defaultModelsByProvider = deepFreeze({
  moonshot: [model('kimi-k2.5', 'Kimi K2.5', 256000)],
  'kimi-coding': [model('k2p5', 'Kimi for Coding', 262144, { reasoning: true })],
  openai: [
    model('gpt-5.4', 'GPT-5.4', 128000),
    model('gpt-5.4-mini', 'GPT-5.4 Mini', 128000),
    model('gpt-5.4-nano', 'GPT-5.4 Nano', 128000),
    model('gpt-4o', 'GPT-4o', 128000),
    model('gpt-4o-mini', 'GPT-4o Mini', 128000),
    model('o3-mini', 'o3 Mini', 200000, { reasoning: true }),
  ],
  anthropic: [
    model('claude-sonnet-4-5-20250514', 'Claude Sonnet 4.5', 200000),
    model('claude-haiku-3-5-20241022', 'Claude Haiku 3.5', 200000),
  ],
  deepseek: [
    model('deepseek-chat', 'DeepSeek V3', 64000),
    model('deepseek-reasoner', 'DeepSeek R1', 64000, { reasoning: true }),
  ],
  google: [
    model('gemini-3.1-pro', 'Gemini 3.1 Pro', 2000000, { reasoning: true }),
    model('gemini-3.1-flash', 'Gemini 3.1 Flash', 1000000),
    model('gemini-3.1-flash-lite', 'Gemini 3.1 Flash Lite', 1000000),
    model('gemini-2.5-pro', 'Gemini 2.5 Pro', 1000000, { reasoning: true }),
    model('gemini-2.5-flash', 'Gemini 2.5 Flash', 1000000),
  ],
  aliyun: [
    model('qwen2.5-max', 'Qwen 2.5 Max', 131072),
    model('qwen-max', 'Qwen Max', 32768),
    model('qwen-plus', 'Qwen Plus', 131072),
    model('qwen-turbo', 'Qwen Turbo', 131072),
    model('qwen-vl-max', 'Qwen VL Max', 32768, { image: true }),
  ],
  minimax: [
    model('MiniMax-M2.7', 'MiniMax M2.7', 1000000),
    model('MiniMax-M2.7-highspeed', 'MiniMax M2.7 Highspeed', 1000000),
    model('MiniMax-M2.7-reasoning', 'MiniMax M2.7 Reasoning', 1000000, { reasoning: true }),
    model('MiniMax-M2.5', 'MiniMax M2.5', 204000),
    model('MiniMax-M2.5-highspeed', 'MiniMax M2.5 Highspeed', 204000),
  ],
  xai: [model('grok-3', 'Grok 3', 131072), model('grok-3-fast', 'Grok 3 Fast', 131072)],
  ollama: [
    model('qwen2.5:7b', 'Qwen 2.5 7B', 32768),
    model('llama3.2', 'Llama 3.2', 8192),
    model('gemma3', 'Gemma 3', 32768),
  ],
  openrouter: [
    model('anthropic/claude-sonnet-4.5', 'Claude Sonnet 4.5 (via OpenRouter)', 200000),
    model('openai/gpt-5.4', 'GPT-5.4 (via OpenRouter)', 128000),
    model('google/gemini-3.1-pro', 'Gemini 3.1 Pro (via OpenRouter)', 2000000),
    model('meta-llama/llama-3.3-70b-instruct', 'Llama 3.3 70B Instruct', 131072),
  ],
  modelscope: [
    model('Qwen/Qwen2.5-72B-Instruct', 'Qwen 2.5 72B Instruct', 131072),
    model('deepseek-ai/DeepSeek-V3', 'DeepSeek V3', 64000),
    model('Qwen/Qwen2.5-Coder-32B-Instruct', 'Qwen 2.5 Coder 32B', 131072),
  ],
  stepfun: [
    model('step-2-16k', 'Step-2 16K', 16384),
    model('step-1-256k', 'Step-1 256K', 256000),
    model('step-1v-8k', 'Step-1V 8K (视觉)', 8192, { image: true }),
  ],
  lingyi: [
    model('yi-lightning', 'Yi Lightning', 16384),
    model('yi-large', 'Yi Large', 32768),
    model('yi-large-rag', 'Yi Large RAG', 16384),
  ],
  tencent: [
    model('hunyuan-turbos-latest', 'Hunyuan TurboS (Latest)', 32000),
    model('hunyuan-pro', 'Hunyuan Pro', 32000),
    model('hunyuan-large', 'Hunyuan Large', 32000),
  ],
  baidu: [
    model('ernie-4.0-turbo-8k', 'ERNIE 4.0 Turbo 8K', 8192),
    model('ernie-speed-128k', 'ERNIE Speed 128K', 131072),
    model('deepseek-v3', 'DeepSeek V3 (via 千帆)', 64000),
  ],
  poe: [
    model('Claude-Sonnet-4.5', 'Claude Sonnet 4.5', 200000),
    model('GPT-5.4', 'GPT-5.4', 128000),
    model('Gemini-3.1-Pro', 'Gemini 3.1 Pro', 2000000),
  ],
  bedrock: [
    model('anthropic.claude-sonnet-4-5', 'Claude Sonnet 4.5 (Bedrock)', 200000),
    model('meta.llama3-3-70b-instruct-v1:0', 'Llama 3.3 70B Instruct (Bedrock)', 131072),
  ],
  lmstudio: [model('local-model', '本地运行的模型（在 LM Studio 中选定）', 32768)],
});

// The names other modules use for the first two tables.
export const PROVIDER_PRESETS = providerPresets;
export const API_TYPE_OPTIONS = apiTypeOptions;

const given = (value) => value !== undefined && value !== null;
const firstGiven = (...values) => values.find(given);

// A model entry that shares nothing with the table (its input list and cost object included).
function copyModel(entry) {
  if (!entry || typeof entry !== 'object') return entry;
  const copy = { ...entry };
  if (Array.isArray(entry.input)) copy.input = [...entry.input];
  if (entry.cost && typeof entry.cost === 'object') copy.cost = structuredClone(entry.cost);
  return copy;
}

const copyModels = (list) => (Array.isArray(list) ? list.map(copyModel) : []);

// The flat description of one way to connect a preset: its own fields for a preset without
// access choices, else the chosen choice (unknown or missing choice key: the first one) under the
// preset's group fields. Null for an unknown preset.
export function resolvePresetChoice(presetKey, choiceKey) {
  const preset = providerPresets.find((p) => p.key === presetKey || p.groupKey === presetKey);
  if (!preset) return null;
  const choices = Array.isArray(preset.choices) ? preset.choices : [];
  if (choices.length === 0) {
    return {
      groupKey: preset.groupKey || preset.key,
      choiceKey: choiceKey || preset.key,
      label: preset.label,
      hint: preset.hint || preset.desc || '',
      providerKey: preset.providerKey || preset.key,
      baseUrl: preset.baseUrl || '',
      api: preset.api || 'openai-completions',
      defaultModel: preset.defaultModel || '',
      defaultModels: copyModels(preset.defaultModels),
      note: preset.note || '',
      signupUrl: preset.signupUrl || preset.site || '',
      lockProviderKey: preset.lockProviderKey === true,
      apiKeyPlaceholder: preset.apiKeyPlaceholder || '',
    };
  }
  const choice = choices.find((c) => c.choiceKey === choiceKey) ?? choices[0];
  return {
    groupKey: preset.groupKey,
    groupLabel: preset.label,
    groupHint: preset.hint || preset.desc || '',
    ...choice,
    defaultModels: copyModels(choice.defaultModels),
  };
}

const entryId = (entry) => (typeof entry === 'string' ? entry : entry && typeof entry === 'object' ? entry.id : undefined);

// Merges a resolved choice into `config` in place: the provider's connection fields from the
// options, else the choice, else what is stored; its stored models kept and the default models it
// lacks appended. Writes nothing.
export function applyPresetChoice(config, choice, options = {}) {
  if (!choice) throw new Error('missing provider preset choice');
  const opts = options ?? {};
  if (!config.models || typeof config.models !== 'object') config.models = { mode: 'replace', providers: {} };
  if (!config.models.providers || typeof config.models.providers !== 'object') config.models.providers = {};
  if (!given(config.models.mode)) config.models.mode = 'replace';

  const providers = config.models.providers;
  const providerKey = firstGiven(opts.providerKey, choice.providerKey);
  const created = !Object.hasOwn(providers, providerKey);
  const present = providers[providerKey] && typeof providers[providerKey] === 'object' ? providers[providerKey] : {};

  const models = Array.isArray(present.models) ? [...present.models] : [];
  const ids = new Set(models.map(entryId).filter(given));
  const addedModelIds = [];
  const wanted = firstGiven(opts.defaultModels, choice.defaultModels);
  for (const entry of Array.isArray(wanted) ? wanted : []) {
    const id = entryId(entry);
    if (!given(id) || id === '' || ids.has(id)) continue;
    ids.add(id);
    models.push(copyModel(entry));
    addedModelIds.push(id);
  }

  const provider = {
    ...present,
    baseUrl: firstGiven(opts.baseUrl, choice.baseUrl, present.baseUrl) ?? '',
    apiKey: firstGiven(opts.apiKey, present.apiKey) ?? '',
    api: firstGiven(opts.api, choice.api, present.api) ?? 'openai-completions',
    models,
  };
  providers[providerKey] = provider;
  return {
    providerKey,
    created,
    addedModelIds,
    defaultModel: firstGiven(opts.defaultModel, choice.defaultModel) ?? '',
    provider,
  };
}

// The API type OpenClaw speaks for one of its provider ids.
export function apiTypeForProvider(providerId) {
  switch (providerId) {
    case 'anthropic':
      return 'anthropic-messages';
    case 'google':
    case 'google-genai':
      return 'google-gemini';
    case 'ollama':
      return 'ollama';
    default:
      return 'openai-completions';
  }
}

// The family of an API type and base URL: "anthropic", "google-genai", "custom-openai" (an
// OpenAI-compatible service elsewhere than the official API) or "openai".
export function apiFamilyOf(apiType, baseUrl) {
  if (apiType === 'anthropic-messages') return 'anthropic';
  if (apiType === 'google-gemini') return 'google-genai';
  const url = typeof baseUrl === 'string' ? baseUrl : '';
  if (url && !url.includes(OPENAI_API_HOST)) return 'custom-openai';
  return 'openai';
}

// Reads openclaw.json and splits its primary model into provider key, model id and the provider's
// base URL. Throws "no-models" when there is neither a primary nor any model, "no-primary" when
// the primary names no provider.
export async function loadPrimaryModel() {
  const config = await api.readOpenclawConfig();
  const providers =
    config?.models?.providers && typeof config.models.providers === 'object' ? config.models.providers : {};
  const models = [];
  for (const [providerKey, provider] of Object.entries(providers)) {
    for (const entry of Array.isArray(provider?.models) ? provider.models : []) {
      const modelId = entryId(entry);
      if (typeof modelId === 'string') models.push({ providerKey, modelId, full: `${providerKey}/${modelId}` });
    }
  }
  const model = config?.agents?.defaults?.model;
  const primary = (typeof model === 'string' ? model : model?.primary) || '';
  if (!primary && models.length === 0) throw new Error('no-models');
  const slash = primary.indexOf('/');
  if (slash < 0) throw new Error('no-primary');
  const providerKey = primary.slice(0, slash);
  const modelId = primary.slice(slash + 1);
  const baseUrl = typeof providers[providerKey]?.baseUrl === 'string' ? providers[providerKey].baseUrl : '';
  return { parsed: { providerKey, modelId, baseUrl }, primary, providers };
}
