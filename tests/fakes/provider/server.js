// A fake model provider on 127.0.0.1 speaking three dialects: OpenAI-compatible chat completions,
// Anthropic messages and Gemini generateContent. It records every request so tests can check what
// the panel (or the gateway) sent. No dependencies.
//
// Start it:
//   node tests/fakes/provider/server.js [--port N] [--reply TEXT]
//     prints one line `PROVIDER_READY http://127.0.0.1:<port>` and serves until killed (SIGTERM).
//   import { startFakeProvider } from '../fakes/provider/server.js';
//     const p = await startFakeProvider({ reply: 'pong' });   // p.url, p.port
//     `usage: {prompt_tokens, completion_tokens}` replaces the token counts that the OpenAI
//     dialect reports (the reply's usage and the stream's usage chunk).
//     p.records(); p.clear(); await p.close();
//
// Routes (any path prefix works; the dialect is chosen by the path's end and the headers):
//   GET  …/models                 OpenAI list {data:[{id}]}; Anthropic list when an
//                                 `anthropic-version` header is sent; Gemini list {models:[{name:
//                                 "models/…"}]} when the query has `key` or an `x-goog-api-key`
//                                 header is sent.
//   POST …/chat/completions       OpenAI reply {choices:[{message:{content}}]}; with "stream": true
//                                 server-sent chunks `data: {choices:[{delta:{content}}]}` and a
//                                 final `data: [DONE]` (a usage chunk before it when
//                                 stream_options.include_usage is set).
//   POST …/messages               Anthropic reply {content:[{type:"text",text}]}.
//   POST …/models/<id>:generateContent   Gemini reply {candidates:[{content:{parts:[{text}]}}]}.
// Model lists: OpenAI fake-chat, fake-reasoning, fake-think; Anthropic claude-fake-haiku,
// claude-fake-sonnet; Gemini models/gemini-fake-flash, models/gemini-fake-pro.
// The reply text is `reply` (default "Hello from the fake provider"), shaped by the model id:
//   id containing "reasoning": no content; the OpenAI reply carries only reasoning_content
//                              "Thinking about the greeting." (Anthropic: only a thinking block).
//   id containing "think":     "<think>Weighing the greeting.</think> <reply> <think>Done.</think>"
//   id containing "unclosed":  "<reply><think>still thinking"
//   id containing "split":     Anthropic: the reply in two text blocks around a thinking block.
// Path segments that change the answer of every route below them (put them in the base URL):
//   status-<code>          that status with a JSON error in the dialect's shape whose
//                          error.message is "fake provider says <code>"
//   status-<code>-message  that status with {"message":"fake provider says <code>"}
//   status-<code>-text     that status with the plain-text body "fake provider failure <code>"
//   slow-<ms>              waits <ms> milliseconds before answering at all
//   pace-<ms>              streamed OpenAI replies send one chunk every <ms> milliseconds
//   empty                  empty model lists; chat replies without any text
//   odd                    lists with entries lacking ids, non-text ids, duplicates, and a Gemini
//                          entry named "models/models/fake-nested"
//   notjson                200 with the body "<html>not json</html>"
//   e.g. base URL http://127.0.0.1:<port>/status-401/v1 or http://127.0.0.1:<port>/slow-2000/v1
// Records (requests to /__… are not recorded):
//   GET /__records   JSON array, oldest first, of {method, path, query, rawQuery, headers, body,
//                    json, dialect, time}: path without the query and as sent (percent-escapes
//                    kept); query an object of decoded values; rawQuery the query text as sent;
//                    headers with lower-case names; body the raw text; json the parsed body or
//                    null; dialect "openai" | "anthropic" | "gemini" | null.
//   DELETE /__records   forgets them (204).   GET /__health   {"ok":true}.
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const DEFAULT_REPLY = 'Hello from the fake provider';

const LISTS = {
  openai: { data: ['fake-reasoning', 'fake-chat', 'fake-think'].map((id) => ({ id, object: 'model', owned_by: 'fake' })), object: 'list' },
  anthropic: {
    data: ['claude-fake-sonnet', 'claude-fake-haiku'].map((id) => ({ type: 'model', id, display_name: id })),
    has_more: false,
  },
  gemini: { models: ['models/gemini-fake-pro', 'models/gemini-fake-flash'].map((name) => ({ name, displayName: name })) },
};

const ODD_LISTS = {
  openai: { data: [{ id: 'zeta' }, { object: 'model' }, { id: 7 }, { id: 'Alpha' }, { id: 'alpha' }, { id: 'zeta' }] },
  anthropic: { data: [{ id: 'claude-b' }, { type: 'model' }, { id: 'claude-a' }] },
  gemini: { models: [{ name: 'models/models/fake-nested' }, { displayName: 'nameless' }, { name: 'plain-name' }, { name: 3 }] },
};

const EMPTY_LISTS = { openai: { data: [] }, anthropic: { data: [] }, gemini: { models: [] } };

const REASONS = { 400: 'Bad Request', 401: 'UNAUTHENTICATED', 403: 'PERMISSION_DENIED', 404: 'NOT_FOUND', 429: 'RESOURCE_EXHAUSTED', 500: 'INTERNAL' };

function errorBody(dialect, code, message) {
  if (dialect === 'anthropic') return { type: 'error', error: { type: code === 401 ? 'authentication_error' : 'api_error', message } };
  if (dialect === 'gemini') return { error: { code, message, status: REASONS[code] || 'UNKNOWN' } };
  return { error: { message, type: code === 401 ? 'invalid_request_error' : 'api_error', code: String(code) } };
}

// What a chat reply says for this model: the visible text and, for reasoning models, only a
// reasoning text.
function replyFor(model, reply) {
  const id = String(model || '');
  if (id.includes('reasoning')) return { text: '', reasoning: 'Thinking about the greeting.' };
  if (id.includes('think')) return { text: `<think>Weighing the greeting.</think> ${reply} <think>Done.</think>` };
  if (id.includes('unclosed')) return { text: `${reply}<think>still thinking` };
  return { text: reply };
}

function dialectOf(method, pathname, query, headers) {
  if (method === 'POST' && /:(stream)?generateContent$/.test(pathname)) return 'gemini';
  if (method === 'POST' && pathname.endsWith('/messages')) return 'anthropic';
  if (method === 'POST' && pathname.endsWith('/chat/completions')) return 'openai';
  if (method === 'GET' && pathname.endsWith('/models')) {
    if ('key' in query || headers['x-goog-api-key'] !== undefined) return 'gemini';
    if (headers['anthropic-version'] !== undefined) return 'anthropic';
    return 'openai';
  }
  return null;
}

function sendJson(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function sendText(res, status, text, type = 'text/plain') {
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function openaiCompletion(model, said, usage) {
  const message = { role: 'assistant', content: said.text };
  if (said.reasoning) message.reasoning_content = said.reasoning;
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [{ index: 0, message, finish_reason: 'stop' }],
    usage: usageOf(usage, 1, 5),
  };
}

function usageOf(usage, prompt, completion) {
  const p = usage?.prompt_tokens ?? prompt;
  const c = usage?.completion_tokens ?? completion;
  return { prompt_tokens: p, completion_tokens: c, total_tokens: p + c };
}

function openaiStream(res, model, said, includeUsage, usage, paceMs = 0) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', Connection: 'keep-alive' });
  const created = Math.floor(Date.now() / 1000);
  const frames = [];
  const chunk = (choices, extra = {}) =>
    frames.push(`data: ${JSON.stringify({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', created, model, choices, ...extra })}\n\n`);
  chunk([{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }]);
  if (said.reasoning) chunk([{ index: 0, delta: { reasoning_content: said.reasoning }, finish_reason: null }]);
  // The text in a few pieces, as a real stream would deliver it.
  const pieces = said.text.match(/\S+\s*|\s+/g) || [];
  for (const piece of pieces) chunk([{ index: 0, delta: { content: piece }, finish_reason: null }]);
  chunk([{ index: 0, delta: {}, finish_reason: 'stop' }]);
  if (includeUsage) chunk([], { usage: usageOf(usage, 1, pieces.length) });
  frames.push('data: [DONE]\n\n');
  if (!paceMs) {
    for (const frame of frames) res.write(frame);
    res.end();
    return;
  }
  // One frame every `paceMs` until the end or until the client goes away.
  let timer = null;
  res.on('close', () => clearTimeout(timer));
  const next = () => {
    if (res.destroyed) return;
    res.write(frames.shift());
    if (frames.length) timer = setTimeout(next, paceMs);
    else res.end();
  };
  next();
}

function anthropicMessage(model, said, reply) {
  let content;
  if (said.reasoning) content = [{ type: 'thinking', thinking: said.reasoning }];
  else if (String(model).includes('split')) {
    const half = Math.ceil(reply.length / 2);
    content = [{ type: 'text', text: reply.slice(0, half) }, { type: 'thinking', thinking: 'between' }, { type: 'text', text: reply.slice(half) }];
  } else content = said.text ? [{ type: 'text', text: said.text }] : [];
  return { id: 'msg_fake', type: 'message', role: 'assistant', model, content, stop_reason: 'end_turn', usage: { input_tokens: 1, output_tokens: 5 } };
}

function geminiReply(said) {
  if (!said.text) return { candidates: [] };
  return { candidates: [{ content: { role: 'model', parts: [{ text: said.text }] }, finishReason: 'STOP', index: 0 }] };
}

export async function startFakeProvider({ port = 0, reply = DEFAULT_REPLY, usage = null } = {}) {
  const records = [];

  const answer = (req, res, pathname, query, rawQuery, body) => {
    const segments = pathname.split('/').filter(Boolean);
    const dialect = dialectOf(req.method, pathname, query, req.headers);
    let parsed = null;
    try {
      parsed = body ? JSON.parse(body) : null;
    } catch {
      parsed = null;
    }
    records.push({ method: req.method, path: pathname, query, rawQuery, headers: { ...req.headers }, body, json: parsed, dialect, time: new Date().toISOString() });

    for (const seg of segments) {
      const m = /^status-(\d{3})(?:-(message|text))?$/.exec(seg);
      if (!m) continue;
      const code = Number(m[1]);
      if (m[2] === 'text') return sendText(res, code, `fake provider failure ${code}`);
      if (m[2] === 'message') return sendJson(res, code, { message: `fake provider says ${code}` });
      return sendJson(res, code, errorBody(dialect, code, `fake provider says ${code}`));
    }
    if (segments.includes('notjson')) return sendText(res, 200, '<html>not json</html>', 'text/html');
    if (!dialect) return sendJson(res, 404, { error: { message: `no such route: ${req.method} ${pathname}` } });

    if (req.method === 'GET') {
      const lists = segments.includes('empty') ? EMPTY_LISTS : segments.includes('odd') ? ODD_LISTS : LISTS;
      return sendJson(res, 200, lists[dialect]);
    }

    let model = parsed && typeof parsed.model === 'string' ? parsed.model : '';
    if (dialect === 'gemini') model = decodeURIComponent(/\/models\/([^/]+):/.exec(pathname)?.[1] || '');
    const said = segments.includes('empty') ? { text: '' } : replyFor(model, reply);
    if (dialect === 'anthropic') return sendJson(res, 200, anthropicMessage(model, said, reply));
    if (dialect === 'gemini') return sendJson(res, 200, geminiReply(said));
    if (parsed && parsed.stream === true) {
      const pace = Number(segments.map((seg) => /^pace-(\d+)$/.exec(seg)?.[1]).find(Boolean) ?? 0);
      return openaiStream(res, model, said, parsed.stream_options?.include_usage === true, usage, pace);
    }
    return sendJson(res, 200, openaiCompletion(model, said, usage));
  };

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://fake.invalid');
    const pathname = url.pathname;
    if (pathname === '/__records') {
      if (req.method === 'DELETE') {
        records.length = 0;
        res.writeHead(204).end();
      } else sendJson(res, 200, records);
      return;
    }
    if (pathname === '/__health') return sendJson(res, 200, { ok: true });

    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const query = Object.fromEntries(url.searchParams.entries());
      const rawQuery = url.search.replace(/^\?/, '');
      const slow = pathname.split('/').map((s) => /^slow-(\d+)$/.exec(s)).find(Boolean);
      if (!slow) return answer(req, res, pathname, query, rawQuery, body);
      const timer = setTimeout(() => {
        if (!res.destroyed) answer(req, res, pathname, query, rawQuery, body);
      }, Number(slow[1]));
      res.on('close', () => clearTimeout(timer));
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actualPort = server.address().port;
  return {
    url: `http://127.0.0.1:${actualPort}`,
    port: actualPort,
    records: () => records.map((r) => ({ ...r })),
    clear: () => {
      records.length = 0;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const provider = await startFakeProvider({ port: Number(argValue('--port') || 0), reply: argValue('--reply') ?? DEFAULT_REPLY });
  process.stdout.write(`PROVIDER_READY ${provider.url}\n`);
  const stop = () => provider.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
