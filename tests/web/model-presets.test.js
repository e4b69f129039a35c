// @vitest-environment jsdom
// The provider presets: resolving a preset and its access choice, merging a choice into a
// configuration, the API type and family rules, and reading the primary model.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let presets;
let backend;

// Loads the tables afresh in `locale`.
async function loadIn(locale) {
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', locale);
  backend = installFakeBackend({});
  await (await import('../../web/shell/i18n.js')).initI18n();
  presets = await import('../../web/shared/model-presets.js');
}

beforeEach(async () => {
  await loadIn('zh-CN');
});

describe('the tables', () => {
  it('offer the 23 presets in order, every one with a site but the nine that have none', () => {
    const keys = presets.providerPresets.map((p) => p.key);
    expect(keys).toEqual([
      'shengsuanyun', 'siliconflow', 'volcengine', 'aliyun', 'zhipu', 'minimax', 'moonshot', 'xai', 'openai',
      'anthropic', 'deepseek', 'google', 'nvidia', 'openrouter', 'modelscope', 'stepfun', 'lingyi', 'tencent',
      'baidu', 'poe', 'bedrock', 'lmstudio', 'ollama',
    ]);
    const withoutSite = presets.providerPresets.filter((p) => !p.site).map((p) => p.key);
    expect(withoutSite).toEqual(['aliyun', 'moonshot', 'xai', 'openai', 'anthropic', 'deepseek', 'google', 'nvidia', 'ollama']);
    expect(presets.PROVIDER_PRESETS).toBe(presets.providerPresets);
    expect(presets.API_TYPE_OPTIONS).toBe(presets.apiTypeOptions);
    expect(presets.apiTypeOptions.map((o) => o.value)).toEqual([
      'openai-completions', 'anthropic-messages', 'openai-responses', 'google-gemini', 'ollama',
    ]);
  });

  it('keep the paths after the host that the providers need', () => {
    const path = (key) => new URL(presets.providerPresets.find((p) => p.key === key).baseUrl).pathname;
    expect(path('shengsuanyun')).toBe('/api/v1');
    expect(path('volcengine')).toBe('/api/v3');
    expect(path('zhipu')).toBe('/api/paas/v4');
    expect(path('baidu')).toBe('/v2');
    expect(path('anthropic')).toBe('/');
    expect(presets.providerPresets.find((p) => p.key === 'ollama').baseUrl).toBe('http://127.0.0.1:11434');
    expect(presets.providerPresets.find((p) => p.key === 'lmstudio').baseUrl).toBe('http://127.0.0.1:1234/v1');
    expect(new URL(presets.kimiCodeBaseUrl).pathname).toBe('/coding/v1');
  });
});

describe('the shown texts', () => {
  const label = (key) => presets.providerPresets.find((p) => p.key === key).label;
  const modelName = (provider, id) => presets.defaultModelsByProvider[provider].find((m) => m.id === id).name;

  it.each([
    ['zh-CN', '硅基流动', 'OpenAI 官方', 'DeepSeek V3 (via 千帆)', 'OpenAI 兼容 (最常用)'],
    ['zh-TW', '硅基流動', 'OpenAI 官方', 'DeepSeek V3 (via 千帆)', 'OpenAI 相容 (最常用)'],
    ['en', 'SiliconFlow', 'OpenAI (official)', 'DeepSeek V3 (via Qianfan)', 'OpenAI-compatible (most common)'],
    ['de', 'SiliconFlow', 'OpenAI (offiziell)', 'DeepSeek V3 (via Qianfan)', 'OpenAI-kompatibel (am häufigsten)'],
  ])('follow the language %s: names, labels, model names and API types', async (locale, siliconflow, openai, qianfanModel, apiType) => {
    await loadIn(locale);
    expect(label('siliconflow')).toBe(siliconflow);
    expect(label('openai')).toBe(openai);
    expect(modelName('baidu', 'deepseek-v3')).toBe(qianfanModel);
    expect(presets.apiTypeOptions[0].label).toBe(apiType);
  });

  it('are read when used, so a resolved choice and a copied model carry the language of that moment', async () => {
    await loadIn('en');
    const i18n = await import('../../web/shell/i18n.js');
    expect(presets.resolvePresetChoice('aliyun').label).toBe('DashScope (China region)');
    await i18n.setLocale('zh-CN');
    expect(presets.resolvePresetChoice('aliyun').label).toBe('中国 DashScope');
    expect(presets.resolvePresetChoice('lmstudio').defaultModels).toEqual([]);
    const config = {};
    presets.applyPresetChoice(config, { providerKey: 'lmstudio', defaultModels: presets.defaultModelsByProvider.lmstudio });
    expect(config.models.providers.lmstudio.models[0].name).toBe('本地运行的模型（在 LM Studio 中选定）');
  });
});

describe('resolving a preset', () => {
  it.each([
    ['aliyun without a choice key: the China choice', 'aliyun', undefined, 'aliyun-cn'],
    ['aliyun-intl: the international one', 'aliyun', 'aliyun-intl', 'aliyun-intl'],
    ['an unknown choice key: the China one again', 'aliyun', 'nope', 'aliyun-cn'],
    ['moonshot by its group key: the first choice', 'moonshot', undefined, 'moonshot-ai'],
    ['moonshot with kimi-code', 'moonshot', 'kimi-code', 'kimi-code'],
  ])('%s', (_, key, choiceKey, expected) => {
    const resolved = presets.resolvePresetChoice(key, choiceKey);
    expect(resolved.choiceKey).toBe(expected);
    expect(resolved.groupKey).toBe(key);
    expect(resolved.groupLabel).toBe(presets.providerPresets.find((p) => p.key === key).label);
    expect(resolved.lockProviderKey).toBe(true);
  });

  it('gives the China and international aliyun endpoints their own hosts and models', () => {
    const cn = presets.resolvePresetChoice('aliyun');
    const intl = presets.resolvePresetChoice('aliyun', 'aliyun-intl');
    expect(cn.baseUrl).not.toBe(intl.baseUrl);
    expect(cn.defaultModels.map((m) => m.id)).toContain('qwen-vl-max');
    expect(intl.defaultModels.map((m) => m.id)).not.toContain('qwen-vl-max');
    expect(cn.defaultModels.find((m) => m.id === 'qwen-vl-max').input).toEqual(['text', 'image']);
  });

  it('resolves kimi-code to its own provider key, endpoint and key placeholder', () => {
    const resolved = presets.resolvePresetChoice('moonshot', 'kimi-code');
    expect(resolved).toMatchObject({
      providerKey: 'kimi-coding',
      baseUrl: presets.kimiCodeBaseUrl,
      defaultModel: 'k2p5',
      apiKeyPlaceholder: '输入 Kimi Code API key',
      groupHint: 'Kimi K2.5 + Kimi Coding',
    });
    expect(resolved.defaultModels).toEqual([
      { id: 'k2p5', name: 'Kimi for Coding', contextWindow: 262144, maxTokens: 32768, input: ['text', 'image'], reasoning: true },
    ]);
  });

  it('flattens a preset without choices', () => {
    expect(presets.resolvePresetChoice('openai')).toEqual({
      groupKey: 'openai',
      choiceKey: 'openai',
      label: 'OpenAI 官方',
      hint: '',
      providerKey: 'openai',
      baseUrl: presets.providerPresets.find((p) => p.key === 'openai').baseUrl,
      api: 'openai-completions',
      defaultModel: '',
      defaultModels: [],
      note: '',
      signupUrl: '',
      lockProviderKey: false,
      apiKeyPlaceholder: '',
    });
    const lmstudio = presets.resolvePresetChoice('lmstudio');
    expect(lmstudio.signupUrl).toBe(presets.providerPresets.find((p) => p.key === 'lmstudio').site);
    expect(lmstudio.hint).toBe(presets.providerPresets.find((p) => p.key === 'lmstudio').desc);
    expect(presets.resolvePresetChoice('ollama').api).toBe('ollama');
  });

  it('is null for an unknown preset', () => {
    expect(presets.resolvePresetChoice('nobody')).toBeNull();
    expect(presets.resolvePresetChoice('kimi-code')).toBeNull();
  });

  it('hands out copies: editing a resolved model changes neither the table nor the next result', () => {
    const first = presets.resolvePresetChoice('moonshot');
    first.defaultModels[0].input.push('audio');
    first.defaultModels[0].name = 'changed';
    const second = presets.resolvePresetChoice('moonshot');
    expect(second.defaultModels[0]).toMatchObject({ name: 'Kimi K2.5', input: ['text'] });
  });
});

describe('applying a choice', () => {
  it('adds nothing to a moonshot provider that already lists kimi-k2.5 and keeps its stored key', () => {
    for (const stored of ['kimi-k2.5', { id: 'kimi-k2.5', name: 'mine' }]) {
      const config = {
        models: { mode: 'merge', providers: { moonshot: { baseUrl: 'http://old', apiKey: 'sk-kept', api: 'x', models: [stored], extra: 1 } } },
      };
      const result = presets.applyPresetChoice(config, presets.resolvePresetChoice('moonshot'), {});
      expect(result).toMatchObject({ providerKey: 'moonshot', created: false, addedModelIds: [], defaultModel: 'kimi-k2.5' });
      expect(config.models.mode).toBe('merge');
      expect(config.models.providers.moonshot).toEqual({
        baseUrl: presets.resolvePresetChoice('moonshot').baseUrl,
        apiKey: 'sk-kept',
        api: 'openai-completions',
        models: [stored],
        extra: 1,
      });
      expect(result.provider).toBe(config.models.providers.moonshot);
    }
  });

  it.each([
    ['no models at all', {}],
    ['models without providers', { models: {} }],
    ['models without a mode', { models: { providers: {} } }],
  ])('creates models.mode "replace" on %s', (_, config) => {
    const result = presets.applyPresetChoice(config, presets.resolvePresetChoice('deepseek'), { apiKey: 'k' });
    expect(config.models.mode).toBe('replace');
    expect(result.created).toBe(true);
    expect(config.models.providers.deepseek).toMatchObject({ apiKey: 'k', api: 'openai-completions', models: [] });
  });

  it('stores an empty text given in the options rather than falling through', () => {
    const config = { models: { providers: { p: { baseUrl: 'http://stored', apiKey: 'stored', api: 'ollama' } } } };
    presets.applyPresetChoice(config, { providerKey: 'p' }, { baseUrl: '', apiKey: '' });
    expect(config.models.providers.p).toMatchObject({ baseUrl: '', apiKey: '', api: 'ollama' });
  });

  it('falls through options, then the choice, then the stored value, then the default', () => {
    const config = { models: { providers: { p: { baseUrl: 'http://stored' } } } };
    presets.applyPresetChoice(config, { providerKey: 'p' }, {});
    expect(config.models.providers.p).toEqual({ baseUrl: 'http://stored', apiKey: '', api: 'openai-completions', models: [] });
    presets.applyPresetChoice(config, { providerKey: 'p', baseUrl: 'http://choice', api: 'google-gemini' }, { api: 'ollama' });
    expect(config.models.providers.p).toMatchObject({ baseUrl: 'http://choice', api: 'ollama' });
  });

  it('takes the provider key and default models from the options, skipping entries without an id and repeats', () => {
    const config = { models: { providers: { custom: { models: ['a'] } } } };
    const result = presets.applyPresetChoice(config, presets.resolvePresetChoice('moonshot'), {
      providerKey: 'custom',
      defaultModels: [{ id: 'a' }, { name: 'no id' }, { id: 'b', cost: { input: 1 } }, { id: 'b' }, 'c'],
      defaultModel: 'b',
    });
    expect(result).toMatchObject({ providerKey: 'custom', created: false, addedModelIds: ['b', 'c'], defaultModel: 'b' });
    expect(config.models.providers.custom.models).toEqual(['a', { id: 'b', cost: { input: 1 } }, 'c']);
    expect(config.models.providers.moonshot).toBeUndefined();
  });

  it('refuses to run without a choice', () => {
    expect(() => presets.applyPresetChoice({}, null, {})).toThrow('missing provider preset choice');
  });
});

describe('API types and families', () => {
  it.each([
    ['anthropic', 'anthropic-messages'],
    ['google', 'google-gemini'],
    ['google-genai', 'google-gemini'],
    ['ollama', 'ollama'],
    ['openai', 'openai-completions'],
    ['Anthropic', 'openai-completions'],
    ['', 'openai-completions'],
  ])('provider %j speaks %s', (id, type) => {
    expect(presets.apiTypeForProvider(id)).toBe(type);
  });

  it.each([
    ['anthropic-messages', 'https://relay.example/v1', 'anthropic'],
    ['google-gemini', '', 'google-genai'],
    ['openai-completions', 'https://relay.example/v1', 'custom-openai'],
    ['ollama', 'http://127.0.0.1:11434', 'custom-openai'],
    ['openai-completions', 'https://api.openai.com/v1', 'openai'],
    ['openai-completions', '', 'openai'],
    ['openai-responses', undefined, 'openai'],
  ])('%s at %j is of the family %s', (type, url, family) => {
    expect(presets.apiFamilyOf(type, url)).toBe(family);
  });
});

describe('reading the primary model', () => {
  const configWith = (primary, providers) => ({
    ...(providers ? { models: { providers } } : {}),
    ...(primary !== undefined ? { agents: { defaults: { model: { primary } } } } : {}),
  });

  it.each([
    ['neither a primary nor models', configWith(undefined, undefined), 'no-models'],
    ['providers without models and no primary', configWith(undefined, { p: { models: [] } }), 'no-models'],
    ['models but no primary', configWith(undefined, { p: { models: ['m'] } }), 'no-primary'],
    ['models and an empty primary', configWith('', { p: { models: [{ id: 'm' }] } }), 'no-primary'],
    ['a primary without a slash', configWith('m', { p: { models: ['m'] } }), 'no-primary'],
  ])('throws on %s', async (_, config, message) => {
    backend.set('read_openclaw_config', config);
    await expect(presets.loadPrimaryModel()).rejects.toThrow(message);
  });

  it('splits the primary at its first slash and looks up the provider base URL', async () => {
    const providers = { relay: { baseUrl: 'http://relay/v1', models: ['vendor/model'] } };
    backend.set('read_openclaw_config', configWith('relay/vendor/model', providers));
    expect(await presets.loadPrimaryModel()).toEqual({
      parsed: { providerKey: 'relay', modelId: 'vendor/model', baseUrl: 'http://relay/v1' },
      primary: 'relay/vendor/model',
      providers,
    });
    backend.set('read_openclaw_config', configWith('gone/m', providers));
    (await import('../../web/shell/api.js')).invalidate('read_openclaw_config');
    expect((await presets.loadPrimaryModel()).parsed).toEqual({ providerKey: 'gone', modelId: 'm', baseUrl: '' });
  });

  it('passes a read failure on', async () => {
    backend.set('read_openclaw_config', () => {
      throw '读取配置失败: No such file or directory (os error 2)';
    });
    await expect(presets.loadPrimaryModel()).rejects.toBe('读取配置失败: No such file or directory (os error 2)');
  });
});
