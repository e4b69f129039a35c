// @vitest-environment jsdom
// The wizards' model client and prompts: base addresses and headers per protocol, retries on
// server errors with their waits, the responses fallback, reply text and the JSON object in it,
// the time-out text, the settings read from the assistant's storage, source packing, the quality
// and scenario hints, and the prompt texts for fixed inputs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let m;

beforeEach(async () => {
  installFakeBackend({});
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await (await import('../../web/shell/i18n.js')).initI18n();
  m = await import('../../web/shared/agent-wizard-model.js');
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
});

const JSON_TEXT = '模型没有返回可解析的 JSON 对象，请尝试更强模型或稍后重试。';
const openai = { baseUrl: 'https://api.example.test/v1', model: 'gpt-5', apiKey: 'sk-1', apiType: 'openai-completions' };

function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return {
    ok: status >= 200 && status < 300,
    status,
    text: async () => text,
    json: async () => JSON.parse(text),
  };
}
const chat = (content) => reply(200, { choices: [{ message: { content } }] });
const noWait = () => Promise.resolve();

describe('base address', () => {
  it.each([
    ['https://api.anthropic.com/v1/messages/', 'anthropic', 'https://api.anthropic.com/v1'],
    ['https://api.anthropic.com', 'anthropic-messages', 'https://api.anthropic.com/v1'],
    ['http://127.0.0.1:11434', 'openai-completions', 'http://127.0.0.1:11434/v1'],
    ['http://LOCALHOST:11434/api/chat/', 'openai-completions', 'http://LOCALHOST:11434/v1'],
    ['https://api.example.test/v1/chat/completions', 'openai-completions', 'https://api.example.test/v1'],
    ['https://api.example.test/v1/responses///', 'whatever', 'https://api.example.test/v1'],
    ['https://gen.example.test/v1beta/models', 'google-gemini', 'https://gen.example.test/v1beta'],
  ])('%s (%s) → %s', (base, type, want) => {
    expect(m.normalizeBaseUrl(base, type)).toBe(want);
  });
});

describe('headers', () => {
  it.each([
    [{ apiType: 'openai-completions', apiKey: 'k' }, { 'Content-Type': 'application/json', Authorization: 'Bearer k' }],
    [{ apiType: 'openai-completions', apiKey: '' }, { 'Content-Type': 'application/json' }],
    [
      { apiType: 'anthropic', apiKey: 'k', baseUrl: 'https://api.anthropic.com' },
      {
        'Content-Type': 'application/json', 'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true', 'x-api-key': 'k',
      },
    ],
    [
      { apiType: 'anthropic-messages', apiKey: 'k', baseUrl: 'https://api.moonshot.cn/anthropic' },
      {
        'Content-Type': 'application/json', 'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true', 'x-api-key': 'k', 'User-Agent': 'claude-code/0.1.0',
      },
    ],
    [{ apiType: 'google-gemini', apiKey: 'g' }, { 'Content-Type': 'application/json', 'x-goog-api-key': 'g' }],
  ])('%j', (settings, want) => {
    expect(m.requestHeaders(settings)).toEqual(want);
  });
});

describe('model call', () => {
  it('fails before any request when the settings are not usable', async () => {
    const fetch = vi.fn();
    for (const settings of [null, { ...openai, model: '' }, { ...openai, apiType: 'google-gemini', apiKey: '' }]) {
      await expect(m.callWizardModel({ settings, fetch })).rejects.toThrow('请先在 AI 助手页配置可用的外部模型。');
    }
    expect(fetch).not.toHaveBeenCalled();
  });

  it('retries a 503 once after 800 ms and uses the 200', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn().mockResolvedValueOnce(reply(503, 'busy')).mockResolvedValueOnce(chat('{"a":1}'));
    const call = m.callWizardModel({ settings: openai, system: 's', user: 'u', fetch });
    await vi.advanceTimersByTimeAsync(799);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(call).resolves.toMatchObject({ text: '{"a":1}', json: { a: 1 } });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('ends three 503s with the third body, after waits of 800 and 1800 ms', async () => {
    const waits = [];
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(reply(503, 'one'))
      .mockResolvedValueOnce(reply(502, 'two'))
      .mockResolvedValueOnce(reply(503, 'third body'));
    await expect(
      m.callWizardModel({ settings: openai, fetch, sleep: async (ms) => waits.push(ms) }),
    ).rejects.toThrow('third body');
    expect(waits).toEqual([800, 1800]);
  });

  it('uses a 4xx at once and reads an empty body as the status', async () => {
    const fetch = vi.fn().mockResolvedValue(reply(401, ''));
    await expect(m.callWizardModel({ settings: openai, fetch, sleep: noWait })).rejects.toThrow('API 错误 401');
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['this model uses the legacy protocol', true],
    ['please call /v1/responses instead', true],
    ['Chat Completions NOT SUPPORTED here', true],
    ['invalid api key', false],
  ])('falls back to /responses only on matching failures: %s', async (message, fallback) => {
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(reply(400, message))
      .mockResolvedValueOnce(reply(200, { output_text: '{"ok":true}' }));
    const call = m.callWizardModel({ settings: openai, system: 'S', user: 'U', fetch, sleep: noWait });
    if (fallback) {
      await expect(call).resolves.toMatchObject({ json: { ok: true } });
      const [url, init] = fetch.mock.calls[1];
      expect(url).toBe('https://api.example.test/v1/responses');
      expect(JSON.parse(init.body)).toEqual({
        model: 'gpt-5', temperature: 0.25, instructions: 'S', input: [{ role: 'user', content: 'U' }],
      });
    } else {
      await expect(call).rejects.toThrow(message);
      expect(fetch).toHaveBeenCalledTimes(1);
    }
  });

  it('sends each protocol its request form; the Gemini key never enters the address', async () => {
    const seen = [];
    const fetch = vi.fn(async (url, init) => {
      seen.push({ url, headers: init.headers, body: JSON.parse(init.body) });
      if (url.includes('generateContent')) {
        return reply(200, {
          candidates: [{ content: { parts: [{ text: '{"g":1}' }] }, finishReason: 'STOP' }],
          usageMetadata: { promptTokenCount: 3, candidatesTokenCount: 4, totalTokenCount: 7 },
        });
      }
      if (url.endsWith('/messages')) return reply(200, { content: [{ type: 'text', text: '{"a":2}' }] });
      return chat('{"o":3}');
    });
    const gemini = await m.callWizardModel({
      settings: { baseUrl: 'https://gen.example.test/v1beta/', model: 'gemini-2.5-pro', apiKey: 'SECRET-G', apiType: 'google-gemini' },
      system: 'S', user: 'U', fetch,
    });
    expect(gemini.usage).toEqual({ prompt_tokens: 3, completion_tokens: 4, total_tokens: 7 });
    await m.callWizardModel({
      settings: { baseUrl: 'https://api.anthropic.com/v1/messages/', model: 'claude-sonnet-4', apiKey: 'a', apiType: 'anthropic' },
      system: 'S', user: 'U', fetch,
    });
    await m.callWizardModel({ settings: openai, system: 'S', user: 'U', fetch });

    expect(seen[0].url).toBe('https://gen.example.test/v1beta/models/gemini-2.5-pro:generateContent');
    expect(seen[0].url).not.toContain('SECRET-G');
    expect(seen[0].headers['x-goog-api-key']).toBe('SECRET-G');
    expect(seen[0].body).toEqual({
      systemInstruction: { parts: [{ text: 'S' }] },
      contents: [{ role: 'user', parts: [{ text: 'U' }] }],
      generationConfig: { temperature: 0.25 },
    });
    expect(seen[1].url).toBe('https://api.anthropic.com/v1/messages');
    expect(seen[1].body).toEqual({
      model: 'claude-sonnet-4', system: 'S', max_tokens: 4096, temperature: 0.25, messages: [{ role: 'user', content: 'U' }],
    });
    expect(seen[2].url).toBe('https://api.example.test/v1/chat/completions');
    expect(seen[2].body.messages).toEqual([{ role: 'system', content: 'S' }, { role: 'user', content: 'U' }]);
  });

  it('rewrites a time-out into the wizard text, and the spent signal ends the remaining attempts', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(
      (_url, init) =>
        new Promise((_resolve, reject) => {
          init.signal.addEventListener('abort', () => reject(init.signal.reason));
        }),
    );
    const call = m.callWizardModel({ settings: openai, fetch, timeoutMs: 30000 });
    const outcome = expect(call).rejects.toThrow(
      '外部模型请求超时（30 秒），请切到“只读核心文件”、减少参考文档，或换更快模型后重试。',
    );
    await vi.advanceTimersByTimeAsync(30000);
    await outcome;
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('retries a network failure, then fails with its message', async () => {
    const fetch = vi.fn().mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(m.callWizardModel({ settings: openai, fetch, sleep: noWait })).rejects.toThrow('Failed to fetch');
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it('reads the stored settings, copied from the earlier key first', async () => {
    localStorage.setItem('brisvonta-assistant', JSON.stringify({ ...openai, apiType: ' anthropic ' }));
    const settings = m.loadModelSettings();
    expect(settings).toEqual({ ...openai, apiType: 'anthropic-messages' });
    localStorage.clear();
    localStorage.setItem('brisvonta-assistant', '{not json');
    expect(m.loadModelSettings()).toBeNull();
  });
});

describe('reply text and JSON', () => {
  it.each([
    ['openai-completions', { output_text: '  ' , output: [{ content: [{ text: '' }, { text: 'from output' }] }] }, 'from output'],
    ['openai-completions', { output_text: 'direct' }, 'direct'],
    ['openai-completions', { choices: [{ message: { content: [{ text: ' ' }, { text: 'part' }] } }] }, 'part'],
    ['openai-completions', {}, ''],
    ['anthropic-messages', { content: [{ type: 'text', text: 'a' }, { type: 'tool_use' }, { type: 'text', text: 'b ' }] }, 'a\nb'],
    ['google-gemini', { candidates: [{ content: { parts: [{ text: 'x' }, { text: '' }, { text: 'y' }] }, finishReason: 'SAFETY' }] }, 'x\ny'],
  ])('%s %j', (type, data, want) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(m.replyText(type, data)).toBe(want);
  });

  it('takes the object out of prose, skipping braces inside strings', () => {
    expect(m.extractJsonObject('Here it is: {"a":"x}y","b":{"c":[1,2]}} hope it helps {')).toEqual({ a: 'x}y', b: { c: [1, 2] } });
    expect(m.extractJsonObject('```json\n{"k":"v \\" }"}\n```')).toEqual({ k: 'v " }' });
  });

  it.each(['[1,2,3]', 'no json here', '', 'text [ {"a":1} ]', 'null'])('fails on %j', (text) => {
    expect(() => m.extractJsonObject(text)).toThrow(JSON_TEXT);
  });
});

describe('sources', () => {
  it('packs four full files of 6000 characters and counts the fifth as left out', () => {
    const sources = [1, 2, 3, 4, 5].map((n) => ({ name: `F${n}.md`, exists: true, content: String(n).repeat(6000) }));
    sources.splice(1, 0, { name: 'missing.md', exists: false, content: null });
    const text = m.packSources(sources);
    expect(text.startsWith(`## F1.md\n${'1'.repeat(6000)}\n\n## F2.md`)).toBe(true);
    expect(text).toContain(`## F4.md\n${'4'.repeat(6000)}`);
    expect(text).not.toContain('F5.md');
    expect(text.endsWith('（其余 1 份文档已省略，以避免提示词过长。）')).toBe(true);
  });

  it('cuts a file to what is left of the total, with the marker', () => {
    const text = m.packSources([{ name: 'A.md', exists: true, content: 'a'.repeat(100) }], { perFileCharLimit: 80, totalCharLimit: 'x' });
    expect(text).toBe(`## A.md\n${'a'.repeat(80 - m.TRUNCATION_MARKER.length)}${m.TRUNCATION_MARKER}`);
    expect(m.cutText('abcdef', 4)).toBe('abcd');
    expect(m.cutText('short')).toBe('short');
  });
});

describe('quality hint', () => {
  it.each([
    [{ baseUrl: '', model: 'gpt-5' }, 'missing', true],
    [{ baseUrl: 'http://127.0.0.1:8080', model: 'claude-sonnet-4' }, 'strong', false],
    [{ baseUrl: 'https://api.openai.com/v1', model: 'qwen-max' }, 'strong', false],
    [{ baseUrl: 'https://x.test', model: 'deepseek-v3' }, 'okay', true],
    [{ baseUrl: 'http://localhost:9000', model: 'mystery' }, 'weak', true],
    [{ baseUrl: 'https://x.test', model: 'Llama-3-70b' }, 'weak', true],
    [{ baseUrl: 'https://x.test', model: 'mystery' }, 'okay', true],
  ])('%j → %s', (settings, level, recommended) => {
    const hint = m.modelQualityHint(settings, {});
    expect([hint.level, hint.recommended]).toEqual([level, recommended]);
  });

  it('titles the last rule apart from the kimi-style okay', () => {
    expect(m.modelQualityHint({ baseUrl: 'https://x.test', model: 'mystery' }, {}).title).toBe('当前模型可继续使用');
    expect(m.modelQualityHint({ baseUrl: 'https://x.test', model: 'kimi-k2' }, {}).title).toBe('当前模型可用，但强模型通常更稳');
  });

  it.each([
    ['简历筛选', '', 'strong', ['strong_text'], 'info', '当前场景更依赖稳定的文本理解'],
    ['旅行规划', '', 'weak', ['strong_text', 'reasoning'], 'warning', '当前场景更依赖规划与推理能力'],
    ['祝福文案', '', 'weak', ['strong_text'], 'info', '当前场景更依赖表达质量'],
    ['PPT/海报设计', '', 'strong', ['strong_text', 'multimodal', 'image_generation'], 'info', '当前场景需要设计相关模型能力'],
    ['投资研究', '', 'missing', ['strong_text', 'reasoning'], 'warning', '当前场景适合保留分析型模型偏好'],
    ['自定义', '会议纪要', 'weak', ['strong_text'], 'info', '当前场景建议确认模型能力是否匹配'],
    ['通用办公', '', 'strong', ['strong_text'], 'info', '当前场景采用通用办公能力'],
  ])('scenario %s %s with a %s model', (template, custom, level, caps, scenarioLevel, title) => {
    const settings = {
      strong: { baseUrl: 'https://x.test', model: 'gpt-5' },
      weak: { baseUrl: 'https://x.test', model: 'llama3' },
      missing: null,
    }[level];
    const hint = m.modelQualityHint(settings, { scenarioTemplate: template, customScenario: custom });
    expect(hint.scenarioCapabilities).toEqual(caps);
    expect(hint.scenarioLevel).toBe(scenarioLevel);
    expect(hint.scenarioTitle).toBe(title);
    if (custom) expect(hint.scenarioDetail.startsWith('当前 Agent 场景是「会议纪要」。')).toBe(true);
    if (level === 'weak' && scenarioLevel === 'warning') {
      expect(hint.scenarioDetail.endsWith(' 当前模型更像本地或轻量模型，复杂场景下更容易出现模板化输出或能力不足。')).toBe(true);
    }
    expect(hint.scenarioNeedsStrongText).toBe(template !== '通用办公');
  });
});

describe('prompts', () => {
  it('analysis', () => {
    const { system, user } = m.buildAnalysisPrompt({
      targetLabel: 'ops', scopeLabel: '只读核心文件', sources: [{ name: 'SOUL.md', exists: true, content: '# Soul' }],
    });
    expect(system.startsWith('你是 OpenClaw Agent 设定分析器。')).toBe(true);
    expect(system).toContain('只返回一个 JSON 对象，不要输出 Markdown，不要解释。');
    expect(system.endsWith('adaptiveQuestions 最多 3 个，且仅在文档冲突、关键信息缺失、需要子 Agent 或职责边界不清时给出。')).toBe(true);
    expect(user).toBe('任务模式：配置现有 Agent\n目标对象：ops\n读取范围：只读核心文件\n\n请分析以下 workspace 文档：\n\n## SOUL.md\n# Soul');
  });

  it('draft with no parent, no models and an empty text', () => {
    const { system, user } = m.buildDraftPrompt({});
    expect(system).toContain('agentId 只允许小写字母、数字、下划线和连字符；如果无法安全提炼，请返回空字符串。');
    expect(system).toContain('needsSubAgent 可选值：不需要，单 Agent 即可 / 需要一个专职子 Agent / 可能需要，先生成可扩展规则');
    expect(user).toContain('可用模型列表：（未提供模型列表）\n当前选中的父 Agent：无\n');
    expect(user).toContain('父 Agent 参考文档：\n（无）\n\n用户原始 prompt：\n（空）');
  });

  it('adjustment', () => {
    const { user } = m.buildAdjustmentPrompt({
      targetLabel: 'ops', models: ['a/b', 'c/d'], analysis: { summary: { role: 'r' } }, answers: { x: 1 }, text: ' 改 ',
    });
    expect(user).toBe(
      '当前正在调整现有 Agent：ops\n可用模型列表：a/b, c/d\n\n当前分析摘要：\n{\n  "summary": {\n    "role": "r"\n  }\n}\n\n' +
        '当前已整理的答案：\n{\n  "x": 1\n}\n\n用户刚刚提出的新要求：\n改\n\n请只提取这次要求里明确表达的变化，只返回需要合并的字段子集。',
    );
  });

  it('generation', () => {
    const { system, user } = m.buildGenerationPrompt({
      mode: 'create', targetLabel: '旅行', targetAgentId: '', parentAgentId: '', answers: { a: 1 }, scenario: '旅行规划',
    });
    expect(system.startsWith('你是 OpenClaw Agent 设定生成器。')).toBe(true);
    expect(user).toBe(
      '模式：新建独立 Agent\n目标 Agent：旅行\n目标 Agent ID：（待生成）\n父 Agent：无\n可用模型列表：（未提供模型列表）\n' +
        '业务场景：旅行规划\n\n当前文档：\n（暂无可用文档）\n\n分析摘要：\n{}\n\n问答结果：\n{\n  "a": 1\n}',
    );
  });

  it('debug', () => {
    const text = m.buildDebugPrompt({ agentId: 'ops' });
    expect(text).toContain('「现有 Agent 调试」');
    expect(text).toContain('目标 Agent：ops\nWorkspace 路径：未知\n运行配置目录：未知\n模型配置文件：未知');
  });
});
