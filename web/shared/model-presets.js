// Model providers a user is likely to connect: how OpenClaw names them, where their APIs live,
// which models each offers, and the merge of a chosen provider into an `openclaw.json` object held
// by a page. No state; the only command it calls is `read_openclaw_config` (loadPrimaryModel).
// Shown texts (descriptions, hints, some labels and model names) are read in the current language
// each time a field is read.
import chineseProviderNames from '../locales/pages/models/provider-names.js';
import { api } from '../shell/api.js';
import { getLocale, t } from '../shell/i18n.js';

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

// A field text looked up when the field is read: a text of pages.models, or a provider's name.
class LiveText {
  constructor(read) {
    this.read = read;
  }
}

const text = (key, params) => new LiveText(() => t(`pages.models.${key}`, params));

// Providers' own names. Chinese-language tables write some of them in Chinese script
// (locales/pages/models/provider-names.js); other languages use these.
const LATIN_NAMES = Object.freeze({
  shengsuanyun: 'Shengsuanyun',
  siliconflow: 'SiliconFlow',
  volcengine: 'Volcano Engine',
  aliyun: 'Alibaba Cloud Model Studio (DashScope)',
  zhipu: 'Zhipu AI',
  modelscope: 'ModelScope',
  stepfun: 'StepFun',
  lingyi: '01.AI',
  tencent: 'Tencent Hunyuan',
  baidu: 'Baidu Qianfan',
  qianfan: 'Qianfan',
});

export function providerName(key) {
  return chineseProviderNames[getLocale()]?.[key] ?? LATIN_NAMES[key] ?? key;
}

const name = (key) => new LiveText(() => providerName(key));

// Turns every LiveText field below `value` into a getter, in place.
function liveTexts(value) {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return value;
  for (const [field, item] of Object.entries(value)) {
    if (item instanceof LiveText) Object.defineProperty(value, field, { get: item.read, enumerable: true });
    else liveTexts(item);
  }
  return value;
}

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

export const providerPresets = deepFreeze(liveTexts([
  {
    key: 'shengsuanyun',
    label: name('shengsuanyun'),
    baseUrl: `${HOSTS.shengsuanyun}/api/v1`,
    api: 'openai-completions',
    site: HOSTS.shengsuanyunSite,
    desc: text('preset_shengsuanyun_desc'),
  },
  {
    key: 'siliconflow',
    label: name('siliconflow'),
    baseUrl: `${HOSTS.siliconflow}/v1`,
    api: 'openai-completions',
    site: HOSTS.siliconflowSite,
    desc: text('preset_siliconflow_desc'),
  },
  {
    key: 'volcengine',
    label: name('volcengine'),
    baseUrl: `${HOSTS.volcengine}/api/v3`,
    api: 'openai-completions',
    site: HOSTS.volcengineSite,
    desc: text('preset_volcengine_desc'),
  },
  {
    key: 'aliyun',
    groupKey: 'aliyun',
    label: name('aliyun'),
    baseUrl: `${HOSTS.aliyunCn}/compatible-mode/v1`,
    api: 'openai-completions',
    desc: text('preset_aliyun_desc'),
    hint: text('preset_aliyun_hint'),
    choices: [
      {
        choiceKey: 'aliyun-cn',
        label: text('choice_aliyun_cn_label'),
        hint: text('choice_aliyun_cn_hint'),
        providerKey: 'aliyun',
        baseUrl: `${HOSTS.aliyunCn}/compatible-mode/v1`,
        api: 'openai-completions',
        defaultModel: 'qwen-max',
        defaultModels: QWEN_CN,
        signupUrl: HOSTS.aliyunCnSignup,
        note: text('choice_aliyun_cn_note'),
        lockProviderKey: true,
      },
      {
        choiceKey: 'aliyun-intl',
        label: text('choice_aliyun_intl_label'),
        hint: text('choice_aliyun_intl_hint'),
        providerKey: 'aliyun',
        baseUrl: `${HOSTS.aliyunIntl}/compatible-mode/v1`,
        api: 'openai-completions',
        defaultModel: 'qwen-max',
        defaultModels: QWEN_CN.filter((m) => m.id !== 'qwen-vl-max'),
        signupUrl: HOSTS.aliyunIntlSignup,
        note: text('choice_aliyun_intl_note'),
        lockProviderKey: true,
      },
    ],
  },
  {
    key: 'zhipu',
    label: name('zhipu'),
    baseUrl: `${HOSTS.zhipu}/api/paas/v4`,
    api: 'openai-completions',
    site: HOSTS.zhipuSite,
    desc: text('preset_zhipu_desc'),
  },
  {
    key: 'minimax',
    label: 'MiniMax',
    baseUrl: `${HOSTS.minimax}/v1`,
    api: 'openai-completions',
    site: HOSTS.minimaxSite,
    desc: text('preset_minimax_desc'),
  },
  {
    key: 'moonshot',
    groupKey: 'moonshot',
    label: 'Moonshot AI (Kimi K2.5)',
    baseUrl: `${HOSTS.moonshotIntl}/v1`,
    api: 'openai-completions',
    desc: text('preset_moonshot_desc'),
    hint: 'Kimi K2.5 + Kimi Coding',
    choices: [
      {
        choiceKey: 'moonshot-ai',
        label: 'Kimi API key (.ai)',
        hint: text('choice_moonshot_ai_hint'),
        providerKey: 'moonshot',
        baseUrl: `${HOSTS.moonshotIntl}/v1`,
        api: 'openai-completions',
        defaultModel: 'kimi-k2.5',
        defaultModels: KIMI_K25,
        signupUrl: HOSTS.moonshotIntlSignup,
        note: text('choice_moonshot_ai_note'),
        lockProviderKey: true,
      },
      {
        choiceKey: 'moonshot-cn',
        label: 'Kimi API key (.cn)',
        hint: text('choice_moonshot_cn_hint'),
        providerKey: 'moonshot',
        baseUrl: `${HOSTS.moonshotCn}/v1`,
        api: 'openai-completions',
        defaultModel: 'kimi-k2.5',
        defaultModels: KIMI_K25,
        signupUrl: HOSTS.moonshotCnSignup,
        note: text('choice_moonshot_cn_note'),
        lockProviderKey: true,
      },
      {
        choiceKey: 'kimi-code',
        label: 'Kimi Code API key (subscription)',
        hint: text('choice_kimi_code_hint'),
        providerKey: 'kimi-coding',
        baseUrl: kimiCodeBaseUrl,
        api: 'openai-completions',
        defaultModel: 'k2p5',
        defaultModels: KIMI_CODE,
        signupUrl: HOSTS.kimiCodeSignup,
        note: text('choice_kimi_code_note'),
        lockProviderKey: true,
        apiKeyPlaceholder: text('choice_kimi_code_key_placeholder'),
      },
    ],
  },
  {
    key: 'xai',
    label: 'xAI',
    baseUrl: `${HOSTS.xai}/v1`,
    api: 'openai-completions',
    desc: text('preset_xai_desc'),
  },
  { key: 'openai', label: text('provider_official', { name: 'OpenAI' }), baseUrl: `${HOSTS.openai}/v1`, api: 'openai-completions' },
  { key: 'anthropic', label: text('provider_official', { name: 'Anthropic' }), baseUrl: HOSTS.anthropic, api: 'anthropic-messages' },
  { key: 'deepseek', label: 'DeepSeek', baseUrl: `${HOSTS.deepseek}/v1`, api: 'openai-completions' },
  { key: 'google', label: 'Google Gemini', baseUrl: `${HOSTS.google}/v1beta`, api: 'google-gemini' },
  {
    key: 'nvidia',
    label: 'NVIDIA NIM',
    baseUrl: `${HOSTS.nvidia}/v1`,
    api: 'openai-completions',
    desc: text('preset_nvidia_desc'),
  },
  {
    key: 'openrouter',
    label: 'OpenRouter',
    baseUrl: `${HOSTS.openrouter}/api/v1`,
    api: 'openai-completions',
    site: HOSTS.openrouterSite,
    desc: text('preset_openrouter_desc'),
  },
  {
    key: 'modelscope',
    label: name('modelscope'),
    baseUrl: `${HOSTS.modelscope}/v1`,
    api: 'openai-completions',
    site: HOSTS.modelscopeSite,
    desc: text('preset_modelscope_desc'),
  },
  {
    key: 'stepfun',
    label: name('stepfun'),
    baseUrl: `${HOSTS.stepfun}/v1`,
    api: 'openai-completions',
    site: HOSTS.stepfunSite,
    desc: text('preset_stepfun_desc'),
  },
  {
    key: 'lingyi',
    label: name('lingyi'),
    baseUrl: `${HOSTS.lingyi}/v1`,
    api: 'openai-completions',
    site: HOSTS.lingyiSite,
    desc: text('preset_lingyi_desc'),
  },
  {
    key: 'tencent',
    label: name('tencent'),
    baseUrl: `${HOSTS.tencent}/v1`,
    api: 'openai-completions',
    site: HOSTS.tencentSite,
    desc: text('preset_tencent_desc'),
  },
  {
    key: 'baidu',
    label: name('baidu'),
    baseUrl: `${HOSTS.baidu}/v2`,
    api: 'openai-completions',
    site: HOSTS.baiduSite,
    desc: text('preset_baidu_desc'),
  },
  {
    key: 'poe',
    label: 'Poe by Quora',
    baseUrl: `${HOSTS.poe}/v1`,
    api: 'openai-completions',
    site: HOSTS.poeSite,
    desc: text('preset_poe_desc'),
  },
  {
    key: 'bedrock',
    label: 'AWS Bedrock',
    baseUrl: HOSTS.bedrock,
    api: 'openai-completions',
    site: HOSTS.bedrockSite,
    desc: text('preset_bedrock_desc'),
  },
  {
    key: 'lmstudio',
    label: text('provider_local', { name: 'LM Studio' }),
    baseUrl: `${HOSTS.lmstudio}/v1`,
    api: 'openai-completions',
    site: HOSTS.lmstudioSite,
    desc: text('preset_lmstudio_desc'),
  },
  { key: 'ollama', label: text('provider_local', { name: 'Ollama' }), baseUrl: HOSTS.ollama, api: 'ollama' },
]));

export const apiTypeOptions = deepFreeze(liveTexts([
  { value: 'openai-completions', label: text('api_openai_completions') },
  { value: 'anthropic-messages', label: text('api_anthropic_messages') },
  { value: 'openai-responses', label: 'OpenAI Responses' },
  { value: 'google-gemini', label: 'Google Gemini' },
  { value: 'ollama', label: text('api_ollama') },
]));

export const defaultModelsByProvider = deepFreeze(liveTexts({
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
    model('step-1v-8k', text('model_vision', { name: 'Step-1V 8K' }), 8192, { image: true }),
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
    model('deepseek-v3', new LiveText(() => `DeepSeek V3 (via ${providerName('qianfan')})`), 64000),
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
  lmstudio: [model('local-model', text('model_lmstudio_local'), 32768)],
}));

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
