// @vitest-environment node
// The assistant's model client against loopback provider stand-ins, over real HTTP.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openaiDelta, openaiMessage, startModelFake } from './support/model-fakes.js';

let m;
let fake;
let waits;

beforeAll(async () => {
  await (await import('../../web/shell/i18n.js')).initI18n();
  m = await import('../../web/shared/assistant-model.js');
});

afterEach(async () => {
  m.setAssistantSource();
  m.setModelTiming();
  await fake?.close();
  fake = null;
});

const SYSTEM = 'SYSTEM PROMPT';

// Points the client at the fake with the given settings; retry waits are recorded, not waited.
async function useFake(route, settings = {}, timing = {}) {
  fake = await startModelFake(route);
  waits = [];
  m.setAssistantSource({
    settings: () => ({ baseUrl: `${fake.base}/v1`, apiKey: 'k-123', model: 'mod', apiType: 'openai-completions', temperature: 0.3, ...settings }),
    systemPrompt: () => SYSTEM,
  });
  m.setModelTiming({ sleep: async (ms) => waits.push(ms), ...timing });
  return fake;
}

async function reply(history = [{ role: 'user', content: 'hi' }]) {
  const pieces = [];
  await m.streamAssistantReply(history, (p) => pieces.push(p));
  return pieces.join('');
}

describe('normalisation and headers', () => {
  it.each([
    ['http://127.0.0.1:11434/api/chat', 'openai-completions', 'http://127.0.0.1:11434/v1'],
    ['http://127.0.0.1:11434/', 'openai-completions', 'http://127.0.0.1:11434/v1'],
    ['https://x.test/v1/chat/completions/', 'openai-completions', 'https://x.test/v1'],
    ['https://x.test/v1/responses', 'openai-completions', 'https://x.test/v1'],
    ['https://x.test/v1/models', 'openai-completions', 'https://x.test/v1'],
    ['https://api.anthropic.test/v1/messages', 'anthropic-messages', 'https://api.anthropic.test/v1'],
    ['https://api.anthropic.test', 'anthropic-messages', 'https://api.anthropic.test/v1'],
    ['https://g.test/v1beta/', 'google-gemini', 'https://g.test/v1beta'],
    ['https://x.test/api', 'openai-completions', 'https://x.test'],
  ])('%s (%s) → %s', (url, type, want) => {
    expect(m.normalizeBaseUrl(url, type)).toBe(want);
  });

  it.each([
    ['anthropic', 'anthropic-messages'],
    [' anthropic-messages ', 'anthropic-messages'],
    ['google-gemini', 'google-gemini'],
    ['openai-responses', 'openai-completions'],
    ['ollama', 'openai-completions'],
    ['', 'openai-completions'],
    [undefined, 'openai-completions'],
  ])('API type %s → %s', (value, want) => {
    expect(m.normalizeApiType(value)).toBe(want);
  });

  it.each([
    ['openai-completions', 'k', 'https://x.test', { 'Content-Type': 'application/json', Authorization: 'Bearer k' }],
    ['openai-completions', '', 'http://127.0.0.1:11434', { 'Content-Type': 'application/json' }],
    ['anthropic-messages', 'k', 'https://a.test', { 'Content-Type': 'application/json', 'anthropic-version': '2023-06-01', 'x-api-key': 'k' }],
    [
      'anthropic-messages',
      'k',
      'https://api.kimi.com/coding/',
      { 'Content-Type': 'application/json', 'anthropic-version': '2023-06-01', 'x-api-key': 'k', 'User-Agent': 'claude-code/0.1.0' },
    ],
    ['google-gemini', 'secret', 'https://g.test', { 'Content-Type': 'application/json' }],
  ])('headers of %s', (type, key, base, want) => {
    expect(m.buildModelHeaders(type, key, base)).toEqual(want);
  });

  it('takes the saved settings when called without arguments', () => {
    m.setAssistantSource({ settings: () => ({ apiType: 'anthropic', apiKey: 'saved', baseUrl: 'https://a.test' }) });
    expect(m.buildModelHeaders()['x-api-key']).toBe('saved');
  });
});

describe('streaming reply', () => {
  it('posts to the Ollama base plus /v1, system prompt first, temperature 0 as 0.7', async () => {
    await useFake(() => ({ stream: [openaiDelta({ content: 'Hel' }), openaiDelta({ content: 'lo' })] }), { temperature: 0 });
    m.setAssistantSource({
      settings: () => ({ baseUrl: `${fake.base}/api/chat`, apiKey: '', model: 'mod', apiType: 'ollama', temperature: 0 }),
      systemPrompt: () => SYSTEM,
    });
    // the fake's port is not 11434: check the address form separately and the request here
    expect(m.normalizeBaseUrl('http://127.0.0.1:11434/api/chat', 'ollama')).toBe('http://127.0.0.1:11434/v1');
    expect(await reply()).toBe('Hello');
    const [req] = fake.requests;
    expect(req.path).toBe('/chat/completions');
    expect(req.body).toMatchObject({ model: 'mod', stream: true, temperature: 0.7 });
    expect(req.body.messages).toEqual([{ role: 'system', content: SYSTEM }, { role: 'user', content: 'hi' }]);
    expect(req.headers.authorization).toBeUndefined();
  });

  it('delivers the reasoning text when a reasoning model streams nothing else', async () => {
    await useFake(() => ({ stream: [openaiDelta({ reasoning_content: 'think ' }), openaiDelta({ reasoning_content: 'more' })] }));
    expect(await reply()).toBe('think more');
    expect(m.takeDebugRecord()).toMatchObject({ streaming: true, fallbackToReasoning: true, chunks: { total: 2, content: 0, reasoning: 2 } });
  });

  it('skips data lines that are not JSON and ends at [DONE] even when more bytes follow', async () => {
    await useFake(() => ({
      stream: [
        'event: message\n',
        ': comment\n',
        'data: not json\n\n',
        `data: ${JSON.stringify(openaiDelta({ content: 'A' }))}\n\n`,
        'data: [DONE]\n\n',
        `data: ${JSON.stringify(openaiDelta({ content: 'B' }))}\n\n`,
      ],
      done: false,
      keepOpen: true,
    }));
    expect(await reply()).toBe('A');
  });

  it('reads one JSON reply when the answer is not a stream', async () => {
    await useFake(() => ({ body: openaiMessage({ content: 'whole' }) }));
    expect(await reply()).toBe('whole');
    expect(m.takeDebugRecord().responseBody).toEqual({ id: 'c1', model: 'm', object: 'chat.completion', usage: undefined });
  });

  it('decodes characters split across chunks', async () => {
    const bytes = Buffer.from(`data: ${JSON.stringify(openaiDelta({ content: '中文回复' }))}\n\n`);
    const cut = bytes.indexOf(Buffer.from('文')) + 1;
    const http = await import('node:http');
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', async () => {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write(bytes.subarray(0, cut));
        await new Promise((r) => setTimeout(r, 30));
        res.end(bytes.subarray(cut));
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    m.setAssistantSource({
      settings: () => ({ baseUrl: `http://127.0.0.1:${server.address().port}/v1`, model: 'mod' }),
      systemPrompt: () => SYSTEM,
    });
    try {
      expect(await reply()).toBe('中文回复');
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });

  it('falls back to /responses with the system prompt as instructions when chat completions are not supported', async () => {
    await useFake((req) => {
      if (req.path === '/v1/chat/completions') return { status: 400, body: { error: { message: 'model is not supported on this endpoint' } } };
      return { stream: [{ type: 'response.output_text.delta', delta: 'via ' }, { type: 'response.output_text.delta', delta: 'responses' }] };
    });
    expect(await reply()).toBe('via responses');
    const second = fake.requests[1];
    expect(second.path).toBe('/v1/responses');
    expect(second.body).toMatchObject({ model: 'mod', instructions: SYSTEM, stream: true, input: [{ role: 'user', content: 'hi' }] });
  });

  it('retries server errors after 1 s, 3 s and 8 s, and uses the fourth answer', async () => {
    await useFake((_, i) => (i < 3 ? { status: 503, body: 'busy' } : { stream: [openaiDelta({ content: 'ok' })] }));
    expect(await reply()).toBe('ok');
    expect(waits).toEqual([1000, 3000, 8000]);
    expect(fake.requests).toHaveLength(4);
  });

  it('does not retry a 404 and words the failure from the body', async () => {
    await useFake(() => ({ status: 404, body: { error: { message: 'no such model' } } }));
    await expect(reply()).rejects.toThrow('no such model');
    expect(fake.requests).toHaveLength(1);
    expect(waits).toEqual([]);
  });

  it.each([
    [{ error: { message: 'bad key' } }, 'bad key'],
    [{ message: 'top-level message' }, 'top-level message'],
    [{ other: 1 }, 'API 错误 401'],
    ['plain failure text', 'API 错误 401: plain failure text'],
    ['', 'API 错误 401'],
  ])('failure body %j reads "%s"', async (body, want) => {
    await useFake(() => ({ status: 401, body }));
    await expect(reply()).rejects.toThrow(new Error(want));
  });

  it('fails with the stream time-out text after 30 s of silence, before the overall limit', async () => {
    await useFake(() => ({ stream: [openaiDelta({ content: 'x' })], done: false, keepOpen: true }), {}, { silenceMs: 150 });
    await expect(reply()).rejects.toThrow('流式响应超时：30 秒内未收到数据');
  });

  it('words the overall limit for the OpenAI form, and ends Anthropic as an abort', async () => {
    await useFake(() => ({ hang: true }), {}, { replyLimitMs: 150 });
    await expect(reply()).rejects.toThrow('请求超时（120 秒），模型响应时间过长');
    m.setAssistantSource({
      settings: () => ({ baseUrl: fake.base, apiKey: 'k', model: 'mod', apiType: 'anthropic-messages' }),
      systemPrompt: () => SYSTEM,
    });
    await expect(reply()).rejects.toSatisfy((e) => m.isAbortError(e));
  });

  it('stops when the user stops, mid-stream', async () => {
    await useFake(() => ({ stream: [openaiDelta({ content: 'a' })], done: false, keepOpen: true }));
    const pieces = [];
    const call = m.streamAssistantReply([{ role: 'user', content: 'hi' }], (p) => {
      pieces.push(p);
      m.stopReply();
    });
    await expect(call).rejects.toSatisfy((e) => m.isAbortError(e));
    expect(pieces).toEqual(['a']);
    expect(m.isReplyInFlight()).toBe(false);
  });

  it('refuses before any request when the model is not configured', async () => {
    await useFake(() => ({ body: {} }), { apiType: 'anthropic-messages', apiKey: '' });
    await expect(reply()).rejects.toThrow('请先配置 AI 模型（点击右上角设置按钮）');
    m.setAssistantSource({ settings: () => ({ baseUrl: fake.base, model: '' }), systemPrompt: () => '' });
    await expect(reply()).rejects.toThrow('请先配置 AI 模型（点击右上角设置按钮）');
    expect(fake.requests).toHaveLength(0);
  });

  it('Anthropic: one /v1, system apart, text deltas, thinking as the reply when no text came', async () => {
    await useFake(
      (_, i) =>
        i === 0
          ? { stream: [{ type: 'content_block_delta', delta: { type: 'text_delta', text: 'Hi' } }, { type: 'message_stop' }] }
          : { stream: [{ type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'pondering' } }] },
      { apiType: 'anthropic-messages' },
    );
    m.setAssistantSource({
      settings: () => ({ baseUrl: `${fake.base}/v1/messages`, apiKey: 'ak', model: 'claude', apiType: 'anthropic-messages' }),
      systemPrompt: () => SYSTEM,
    });
    expect(await reply()).toBe('Hi');
    const [req] = fake.requests;
    expect(req.path).toBe('/v1/messages');
    expect(req.headers['x-api-key']).toBe('ak');
    expect(req.headers['anthropic-version']).toBe('2023-06-01');
    expect(req.body).toMatchObject({ model: 'claude', max_tokens: 8192, stream: true, system: SYSTEM, messages: [{ role: 'user', content: 'hi' }] });
    expect(await reply()).toBe('pondering');
    expect(m.takeDebugRecord()).toMatchObject({ fallbackToThinking: true, chunks: { thinking: 1, content: 0 } });
  });

  it('Gemini: the key only in the query, masked in the debug record, which keeps no body', async () => {
    await useFake(() => ({ stream: [{ candidates: [{ content: { parts: [{ text: 'G' }] } }] }, { candidates: [{ content: { parts: [{ text: 'em' }] } }] }] }), {
      apiType: 'google-gemini',
      apiKey: 'gem-secret',
    });
    m.setAssistantSource({
      settings: () => ({ baseUrl: `${fake.base}/v1beta`, apiKey: 'gem-secret', model: 'gemini-x', apiType: 'google-gemini' }),
      systemPrompt: () => SYSTEM,
    });
    expect(await reply([{ role: 'user', content: 'q' }, { role: 'assistant', content: 'a' }])).toBe('Gem');
    const [req] = fake.requests;
    expect(req.path).toBe('/v1beta/models/gemini-x:streamGenerateContent');
    expect(req.query).toEqual({ alt: 'sse', key: 'gem-secret' });
    expect(JSON.stringify(req.headers)).not.toContain('gem-secret');
    expect(req.body).toEqual({
      contents: [{ role: 'user', parts: [{ text: 'q' }] }, { role: 'model', parts: [{ text: 'a' }] }],
      generationConfig: { temperature: 0.7 },
      systemInstruction: { parts: [{ text: SYSTEM }] },
    });
    const debug = m.takeDebugRecord();
    expect(debug.url).toContain('key=***');
    expect(JSON.stringify(debug)).not.toContain('gem-secret');
    expect(debug.requestBody).toBeUndefined();
    expect(m.getDebugRecord()).toBeNull();
  });

  it('debug copies cut long texts to 200 characters and show images as [multimodal]', async () => {
    await useFake(() => ({ stream: [openaiDelta({ content: 'x' })] }));
    await reply([
      { role: 'user', content: 'y'.repeat(300) },
      { role: 'user', content: [{ type: 'text', text: 'look' }, { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA', detail: 'auto' } }] },
    ]);
    const body = m.takeDebugRecord().requestBody;
    expect(body.messages[1].content).toBe(`${'y'.repeat(200)}...`);
    expect(body.messages[2].content).toBe('[multimodal]');
  });
});

describe('connection test and model list', () => {
  const form = (extra = {}) => ({ baseUrl: `${fake.base}/v1`, apiKey: 'k', model: 'mod', apiType: 'openai-completions', ...extra });

  it.each([
    [{ baseUrl: '' }, '请先填写 Base URL'],
    [{ apiType: 'anthropic-messages', apiKey: '' }, '请先填写 Base URL 和 API Key'],
    [{ model: '' }, '请先填写或选择模型'],
  ])('form %j: %s', async (extra, want) => {
    await useFake(() => ({ body: {} }));
    const shown = [];
    const r = await m.testModelConnection(form(extra), { setResult: (text) => shown.push(text) });
    expect(r.text).toBe(want);
    expect(shown).toEqual([want]);
    expect(fake.requests).toHaveLength(0);
  });

  it('reports the reply with its time and protocol, without system prompt or retries', async () => {
    await useFake(() => ({ body: openaiMessage({ content: 'pong' }) }));
    const shown = [];
    const button = { disabled: false, textContent: '测试' };
    const r = await m.testModelConnection(form(), { setResult: (text) => shown.push(text), button });
    expect(r.text).toMatch(/^✓ 模型回复成功 \(\d+ms, Chat Completions API\)$/);
    expect(r.reply).toBe('pong');
    expect(shown[0]).toBe('正在发送测试消息...');
    expect(button).toEqual({ disabled: false, textContent: '测试' });
    expect(fake.requests[0].body).toEqual({ model: 'mod', messages: [{ role: 'user', content: '你好，请用一句话回复' }], max_tokens: 200 });
    expect(r.details).toContain(`POST ${fake.base}/v1/chat/completions`);
    expect(m.replyQuote('x'.repeat(90))).toBe(`「${'x'.repeat(80)}...」`);
  });

  it('shows reasoning with its prefix, falls back to responses, and words an empty or failed reply', async () => {
    await useFake(() => ({ body: openaiMessage({ content: '', reasoning_content: 'thought' }) }));
    expect((await m.testModelConnection(form())).reply).toBe('[推理内容] thought');
    await fake.close();

    await useFake((req) => (req.path.endsWith('/chat/completions') ? { status: 400, body: { error: { message: 'use /v1/responses' } } } : { body: { output_text: 'r-ok' } }));
    const r = await m.testModelConnection(form());
    expect(r.text).toMatch(/Responses API\)$/);
    expect(fake.requests[1].body).toEqual({ model: 'mod', input: [{ role: 'user', content: '你好，请用一句话回复' }], max_output_tokens: 200 });
    await fake.close();

    await useFake(() => ({ status: 500, body: { error: { message: 'boom' } } }));
    expect((await m.testModelConnection(form())).text).toBe('HTTP 500 — 请求完成但未解析到回复内容');
    expect(fake.requests).toHaveLength(1);
    const closed = fake.base;
    await fake.close();
    fake = null;
    const failed = await m.testModelConnection({ baseUrl: closed, apiKey: '', model: 'm' });
    expect(failed.text).toMatch(/^✗ 请求失败: /);
  });

  it('Gemini test masks the key in the address it shows', async () => {
    await useFake(() => ({ body: { candidates: [{ content: { parts: [{ text: 'hi' }] } }] } }));
    const r = await m.testModelConnection(form({ apiType: 'google-gemini', apiKey: 'gk', baseUrl: `${fake.base}/v1beta` }));
    expect(r.text).toMatch(/Gemini API\)$/);
    expect(r.url).toBe(`${fake.base}/v1beta/models/mod:generateContent?key=***`);
    expect(r.details).not.toContain('gk');
  });

  it('lists models sorted without empty ids, Gemini names without "models/"', async () => {
    await useFake((req) =>
      req.path === '/v1beta/models'
        ? { body: { models: [{ name: 'models/b' }, { name: 'models/a' }] } }
        : { body: { data: [{ id: 'zeta' }, { id: '' }, { id: 'alpha' }] } },
    );
    const got = [];
    const r = await m.fetchModelList(form(), { setModels: (ids) => got.push(...ids) });
    expect(r.models).toEqual(['alpha', 'zeta']);
    expect(got).toEqual(['alpha', 'zeta']);
    expect(r.text).toBe('✓ 发现 2 个模型，点击下方列表选择');
    expect(fake.requests[0]).toMatchObject({ method: 'GET', path: '/v1/models' });
    const g = await m.fetchModelList(form({ apiType: 'google-gemini', apiKey: 'gk', baseUrl: `${fake.base}/v1beta` }));
    expect(g.models).toEqual(['a', 'b']);
    expect(fake.requests[1].query).toEqual({ key: 'gk' });
  });

  it('words a failed, empty or unreachable list', async () => {
    await useFake((_, i) => [{ status: 401, body: { error: { message: 'denied' } } }, { status: 502, body: 'x' }, { body: { data: [] } }][i]);
    expect((await m.fetchModelList(form())).text).toBe('✗ denied');
    expect((await m.fetchModelList(form())).text).toBe('✗ HTTP 502');
    expect((await m.fetchModelList(form())).text).toBe('未发现可用模型');
  });
});
