// The assistant's model client: the page talks to the model provider itself with the user's key
// (the backend takes no part). It normalises the API type and base address, builds the requests of
// the three wire protocols (OpenAI-compatible chat completions with the responses protocol as
// fallback, Anthropic messages, Gemini), reads their event streams, applies the time-outs and the
// retry policy, keeps a small debug record of the last streamed request, and serves the settings
// dialog's connection test and model list.
//
// The settings record and the system prompt come through one small source (`setAssistantSource`),
// which defaults to the assistant's stored settings.
import { DEFAULT_TEMPERATURE, buildSystemPrompt, loadAssistantSettings, normalizeApiType } from './assistant-settings.js';
import { kimiCodeBaseUrl } from './model-presets.js';
import { t } from '../shell/i18n.js';

const tx = (key, params) => t(`pages.assistant.${key}`, params);

export const API_TYPES = Object.freeze(['openai-completions', 'anthropic-messages', 'google-gemini']);
export { DEFAULT_TEMPERATURE };
const REPLY_LIMIT_SECONDS = 120;

// ---------------------------------------------------------------------------------------------
// Where the settings and the system prompt come from, and the clocks (tests shorten them).

const defaultSource = Object.freeze({
  settings: () => loadAssistantSettings(),
  systemPrompt: (settings) => buildSystemPrompt({ settings }),
});
let source = defaultSource;

// `settings()` returns the assistant settings record; `systemPrompt(settings)` the system text for
// one request. Either may be left out to keep the stored one; no argument restores both.
export function setAssistantSource(next) {
  source = next ? { ...defaultSource, ...next } : defaultSource;
}

export function currentSettings() {
  return source.settings() ?? {};
}

export async function currentSystemPrompt(settings) {
  return String((await source.systemPrompt(settings)) ?? '');
}

const defaultTiming = Object.freeze({
  retryWaits: [1000, 3000, 8000],
  replyLimitMs: REPLY_LIMIT_SECONDS * 1000,
  silenceMs: 30_000,
  testLimitMs: 30_000,
  listLimitMs: 10_000,
});
let timing = defaultTiming;

// Tests shorten the waits and limits; no argument restores the real ones.
export function setModelTiming(next) {
  timing = next ? { ...defaultTiming, ...next } : defaultTiming;
}

export function getModelTiming() {
  return timing;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// Normalisation and headers

export { normalizeApiType };

export function needsApiKey(apiType) {
  const type = normalizeApiType(apiType);
  return type === 'anthropic-messages' || type === 'google-gemini';
}

const PATH_SUFFIXES = [
  '/api/chat',
  '/api/generate',
  '/api/tags',
  '/api',
  '/chat/completions',
  '/completions',
  '/responses',
  '/messages',
  '/models',
];

export function normalizeBaseUrl(url, apiType) {
  let base = String(url ?? '')
    .trim()
    .replace(/\/+$/, '');
  for (const suffix of PATH_SUFFIXES) {
    if (base.endsWith(`${suffix}/`)) base = base.slice(0, -(suffix.length + 1));
    else if (base.endsWith(suffix)) base = base.slice(0, -suffix.length);
  }
  const type = normalizeApiType(apiType);
  if (type === 'anthropic-messages') return base.endsWith('/v1') ? base : `${base}/v1`;
  if (type === 'google-gemini') return base;
  return base.endsWith(':11434') && !base.endsWith('/v1') ? `${base}/v1` : base;
}

const KIMI_CODING_BASE = kimiCodeBaseUrl.replace(/\/+$/, '');

export function buildModelHeaders(apiType, apiKey, baseUrl) {
  if (apiType === undefined) {
    const s = currentSettings();
    apiType = s.apiType;
    apiKey = s.apiKey;
    baseUrl = s.baseUrl;
  }
  const type = normalizeApiType(apiType);
  const key = typeof apiKey === 'string' ? apiKey : '';
  const headers = { 'Content-Type': 'application/json' };
  if (type === 'google-gemini') return headers;
  if (type === 'anthropic-messages') {
    headers['anthropic-version'] = '2023-06-01';
    if (key) headers['x-api-key'] = key;
    if (normalizeBaseUrl(baseUrl, type).startsWith(KIMI_CODING_BASE)) headers['User-Agent'] = 'claude-code/0.1.0';
    return headers;
  }
  if (key) headers.Authorization = `Bearer ${key}`;
  return headers;
}

// A Gemini address carries the key in its query: wherever an address is shown, logged or kept,
// the key reads "***".
export function maskUrlKey(url) {
  return String(url ?? '').replace(/([?&]key=)[^&#]*/gi, '$1***');
}

// The model settings as the requests use them; `temperature` 0 or absent is sent as 0.7.
export function modelConfig(settings = currentSettings()) {
  const s = settings ?? {};
  const apiType = normalizeApiType(s.apiType);
  const temperature = Number(s.temperature) || DEFAULT_TEMPERATURE;
  return {
    baseUrl: typeof s.baseUrl === 'string' ? s.baseUrl.trim() : '',
    apiKey: typeof s.apiKey === 'string' ? s.apiKey.trim() : '',
    model: typeof s.model === 'string' ? s.model.trim() : '',
    apiType,
    temperature,
  };
}

export function isModelConfigured(config) {
  return !!(config.baseUrl && config.model && (config.apiKey || !needsApiKey(config.apiType)));
}

// ---------------------------------------------------------------------------------------------
// Errors

export function abortError() {
  const error = new Error('Aborted');
  error.name = 'AbortError';
  return error;
}

export function isAbortError(error) {
  return !!error && (error.name === 'AbortError' || error.code === 20);
}

// "API 错误 <status>", replaced by the provider's own message when the body is JSON carrying one,
// or followed by the start of a body that is not JSON.
export function providerErrorText(status, body) {
  const text = typeof body === 'string' ? body : '';
  let message = tx('model_api_error', { status });
  try {
    const data = JSON.parse(text);
    const own = data?.error?.message ?? data?.message;
    if (typeof own === 'string' && own) message = own;
  } catch {
    if (text) message = `${message}: ${text.slice(0, 200)}`;
  }
  return message;
}

// "API 错误 <status>" or the body's `error.message` (the tool loop and Gemini).
export function plainProviderErrorText(status, body) {
  try {
    const own = JSON.parse(body)?.error?.message;
    if (typeof own === 'string' && own) return own;
  } catch {
    // not JSON
  }
  return tx('model_api_error', { status });
}

const RESPONSES_HINTS = ['legacy protocol', '/v1/responses', 'not supported'];
export const asksForResponses = (text) => RESPONSES_HINTS.some((hint) => String(text ?? '').includes(hint));

// ---------------------------------------------------------------------------------------------
// Retry policy: up to `retries` more attempts after the first; only the arrival of the response is
// retried. Server errors (500 and above) and thrown errors are tried again after 1 s, 3 s and 8 s;
// an abort or the last attempt ends it.

export async function fetchWithRetry(url, options = {}, retries = 3) {
  for (let attempt = 0; ; attempt++) {
    const last = attempt >= retries;
    try {
      const response = await fetch(url, options);
      if (response.ok || response.status < 500 || last) return response;
      await response.body?.cancel().catch(() => {});
    } catch (error) {
      if (isAbortError(error) || options.signal?.aborted || last) {
        throw options.signal?.aborted && !isAbortError(error) ? abortError() : error;
      }
    }
    const waits = timing.retryWaits;
    await (timing.sleep ?? sleep)(waits[Math.min(attempt, waits.length - 1)] ?? 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Event-stream reader

// Reads the server-sent events of `response`, passing each JSON object of a "data:" line to
// `onEvent`. "[DONE]" or the end of the body ends it; 30 s without data fails it; an abort cancels
// the body and rejects as aborted.
export async function readEventStream(response, onEvent, signal) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buffer = '';
  let abortWake = null;
  const onAbort = () => {
    reader.cancel().catch(() => {});
    abortWake?.();
  };
  signal?.addEventListener('abort', onAbort);
  const stopIfAborted = () => {
    if (signal?.aborted) {
      reader.cancel().catch(() => {});
      throw abortError();
    }
  };
  try {
    for (;;) {
      stopIfAborted();
      let timer = null;
      const silent = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(tx('model_stream_silence'))), timing.silenceMs);
      });
      const aborted = new Promise((_, reject) => {
        abortWake = () => reject(abortError());
      });
      let chunk;
      try {
        chunk = await Promise.race([reader.read(), silent, aborted]);
      } catch (error) {
        reader.cancel().catch(() => {});
        throw error;
      } finally {
        clearTimeout(timer);
        abortWake = null;
      }
      stopIfAborted();
      if (chunk.done) {
        buffer += decoder.decode();
      } else {
        buffer += decoder.decode(chunk.value, { stream: true });
      }
      const lines = buffer.split('\n');
      buffer = chunk.done ? '' : lines.pop();
      for (const raw of lines) {
        stopIfAborted();
        const line = raw.trim();
        if (!line || line.startsWith('event:') || !line.startsWith('data:')) continue;
        const data = line.slice(5).trim();
        if (data === '[DONE]') {
          reader.cancel().catch(() => {});
          return;
        }
        let event;
        try {
          event = JSON.parse(data);
        } catch {
          continue;
        }
        onEvent(event);
      }
      if (chunk.done) return;
    }
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}

// ---------------------------------------------------------------------------------------------
// Debug record of the last streamed request

let lastDebug = null;

export function getDebugRecord() {
  return lastDebug;
}

// The record, to be attached to the finished message; the page's copy is cleared.
export function takeDebugRecord() {
  const record = lastDebug;
  lastDebug = null;
  return record;
}

const localTime = (date = new Date()) => date.toLocaleString('zh-CN', { hour12: false });

function cutText(text) {
  return text.length > 200 ? `${text.slice(0, 200)}...` : text;
}

function debugBody(body) {
  const copy = { ...body };
  for (const key of ['messages', 'input']) {
    if (!Array.isArray(copy[key])) continue;
    copy[key] = copy[key].map((m) => ({
      ...m,
      content: Array.isArray(m.content) ? '[multimodal]' : cutText(String(m.content ?? '')),
    }));
  }
  if (typeof copy.system === 'string') copy.system = cutText(copy.system);
  if (typeof copy.instructions === 'string') copy.instructions = cutText(copy.instructions);
  return copy;
}

function startDebug(url, body, keepBody) {
  lastDebug = {
    url: maskUrlKey(url),
    method: 'POST',
    requestTime: localTime(),
    streaming: false,
  };
  if (keepBody) lastDebug.requestBody = debugBody(body);
  return { record: lastDebug, started: Date.now() };
}

async function finishDebug(debug, response, errorBody) {
  const { record, started } = debug;
  record.responseTime = localTime();
  record.status = response.status;
  record.contentType = response.headers.get('content-type') ?? '';
  record.latency = `${Date.now() - started}ms`;
  if (errorBody !== undefined) record.errorBody = String(errorBody).slice(0, 500);
}

// ---------------------------------------------------------------------------------------------
// Streaming reply

let controller = null;

// The page's stop button: aborts the request in flight.
export function stopReply() {
  controller?.abort();
}

export function isReplyInFlight() {
  return controller !== null;
}

// A new controller for the next request, replacing the one the stop button aborts.
export function newController() {
  controller = new AbortController();
  return controller;
}

export function releaseController(own) {
  if (controller === own) controller = null;
}

export function notConfiguredError() {
  return new Error(tx('model_not_configured'));
}

function splitSystem(messages) {
  const system = messages.find((m) => m.role === 'system');
  return { system: system ? String(system.content ?? '') : '', rest: messages.filter((m) => m.role !== 'system') };
}

async function postJson(url, headers, body, signal) {
  return fetchWithRetry(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
}

async function failIfBad(response, debug, wording = providerErrorText) {
  if (response.ok) return;
  const text = await response.text().catch(() => '');
  if (debug) await finishDebug(debug, response, text);
  throw new Error(wording(response.status, text));
}

const isStreamType = (type) => type.includes('text/event-stream') || type.includes('text/plain');

async function streamOpenAI(ctx, messages, onText) {
  const { config, base } = ctx;
  const url = `${base}/chat/completions`;
  const body = { model: config.model, messages, stream: true, temperature: config.temperature };
  const debug = startDebug(url, body, true);
  const response = await postJson(url, buildModelHeaders(config.apiType, config.apiKey, config.baseUrl), body, ctx.signal());
  await failIfBad(response, debug);
  await finishDebug(debug, response);
  const type = response.headers.get('content-type') ?? '';
  if (isStreamType(type)) {
    debug.record.streaming = true;
    const chunks = { total: 0, content: 0, reasoning: 0 };
    debug.record.chunks = chunks;
    let reasoning = '';
    await readEventStream(
      response,
      (event) => {
        chunks.total++;
        const delta = event?.choices?.[0]?.delta;
        if (typeof delta?.content === 'string' && delta.content) {
          chunks.content++;
          onText(delta.content);
        } else if (typeof delta?.reasoning_content === 'string' && delta.reasoning_content) {
          chunks.reasoning++;
          reasoning += delta.reasoning_content;
        }
      },
      ctx.signal(),
    );
    if (chunks.content === 0 && reasoning) {
      debug.record.fallbackToReasoning = true;
      onText(reasoning);
    }
    return;
  }
  const data = await response.json();
  debug.record.responseBody = { id: data?.id, model: data?.model, object: data?.object, usage: data?.usage };
  const message = data?.choices?.[0]?.message;
  const content = message?.content || '';
  const text = content || message?.reasoning_content || '';
  if (!content && text) debug.record.fallbackToReasoning = true;
  if (text) onText(text);
}

async function streamResponses(ctx, messages, onText) {
  const { config, base } = ctx;
  const { system, rest } = splitSystem(messages);
  const url = `${base}/responses`;
  const body = { model: config.model, input: rest, instructions: system, stream: true, temperature: config.temperature };
  const debug = startDebug(url, body, true);
  const response = await postJson(url, buildModelHeaders(config.apiType, config.apiKey, config.baseUrl), body, ctx.signal());
  await failIfBad(response, debug);
  await finishDebug(debug, response);
  debug.record.streaming = true;
  const chunks = { total: 0, content: 0, reasoning: 0 };
  debug.record.chunks = chunks;
  await readEventStream(
    response,
    (event) => {
      chunks.total++;
      if (event?.type === 'response.output_text.delta' && typeof event.delta === 'string') {
        chunks.content++;
        onText(event.delta);
        return;
      }
      const piece = event?.choices?.[0]?.delta?.content;
      if (typeof piece === 'string' && piece) {
        chunks.content++;
        onText(piece);
      }
    },
    ctx.signal(),
  );
}

async function streamAnthropic(ctx, messages, onText) {
  const { config, base } = ctx;
  const { system, rest } = splitSystem(messages);
  const url = `${base}/messages`;
  const body = { model: config.model, max_tokens: 8192, stream: true, temperature: config.temperature };
  if (system) body.system = system;
  body.messages = rest;
  const debug = startDebug(url, body, true);
  const response = await postJson(url, buildModelHeaders(config.apiType, config.apiKey, config.baseUrl), body, ctx.signal());
  await failIfBad(response, debug);
  await finishDebug(debug, response);
  debug.record.streaming = true;
  const chunks = { total: 0, content: 0, thinking: 0 };
  debug.record.chunks = chunks;
  let thinking = '';
  await readEventStream(
    response,
    (event) => {
      chunks.total++;
      if (event?.type !== 'content_block_delta') return;
      const delta = event.delta;
      if (delta?.type === 'text_delta' && typeof delta.text === 'string') {
        chunks.content++;
        onText(delta.text);
      } else if (delta?.type === 'thinking_delta' && typeof delta.thinking === 'string') {
        chunks.thinking++;
        thinking += delta.thinking;
      }
    },
    ctx.signal(),
  );
  if (chunks.content === 0 && thinking) {
    debug.record.fallbackToThinking = true;
    onText(thinking);
  }
}

// A message as Gemini contents: role "model" for the assistant, "user" otherwise; a list of parts
// goes as its JSON text.
export function geminiContent(message) {
  const text = typeof message.content === 'string' ? message.content : JSON.stringify(message.content ?? '');
  return { role: message.role === 'assistant' ? 'model' : 'user', parts: [{ text }] };
}

async function streamGemini(ctx, messages, onText) {
  const { config, base } = ctx;
  const { system, rest } = splitSystem(messages);
  const body = { contents: rest.map(geminiContent), generationConfig: { temperature: config.temperature } };
  if (system) body.systemInstruction = { parts: [{ text: system }] };
  const url =
    `${base}/models/${encodeURIComponent(config.model)}:streamGenerateContent?alt=sse&key=` +
    encodeURIComponent(config.apiKey);
  const debug = startDebug(url, body, false);
  const response = await postJson(url, buildModelHeaders('google-gemini'), body, ctx.signal());
  await failIfBad(response, debug, plainProviderErrorText);
  await finishDebug(debug, response);
  debug.record.streaming = true;
  const chunks = { total: 0 };
  debug.record.chunks = chunks;
  await readEventStream(
    response,
    (event) => {
      chunks.total++;
      const text = event?.candidates?.[0]?.content?.parts?.[0]?.text;
      if (typeof text === 'string' && text) onText(text);
    },
    ctx.signal(),
  );
}

// Sends the system prompt and the history and passes each piece of reply text to `onText`.
// Resolves when the reply is complete; rejects with the text to show, or as aborted.
export async function streamAssistantReply(history, onText) {
  const settings = currentSettings();
  const config = modelConfig(settings);
  if (!isModelConfigured(config)) throw notConfiguredError();
  const base = normalizeBaseUrl(config.baseUrl, config.apiType);
  let own = newController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    own.abort();
  }, timing.replyLimitMs);
  const ctx = { config, base, signal: () => own.signal };
  const deliver = (text) => onText?.(text);
  try {
    const system = await currentSystemPrompt(settings);
    const messages = [{ role: 'system', content: system }, ...(Array.isArray(history) ? history : [])];
    if (config.apiType === 'anthropic-messages') return await streamAnthropic(ctx, messages, deliver);
    if (config.apiType === 'google-gemini') return await streamGemini(ctx, messages, deliver);
    try {
      return await streamOpenAI(ctx, messages, deliver);
    } catch (error) {
      if (timedOut) throw new Error(tx('model_timeout', { seconds: REPLY_LIMIT_SECONDS }));
      if (isAbortError(error) || !asksForResponses(error?.message)) throw error;
      releaseController(own);
      own = newController();
      try {
        return await streamResponses(ctx, messages, deliver);
      } catch (fallbackError) {
        if (timedOut) throw new Error(tx('model_timeout', { seconds: REPLY_LIMIT_SECONDS }));
        throw fallbackError;
      }
    }
  } finally {
    clearTimeout(timer);
    releaseController(own);
  }
}

// ---------------------------------------------------------------------------------------------
// Connection test and model list of the settings dialog (the values typed in the form)

function formCheck(form, needModel) {
  const config = modelConfig(form);
  if (!config.baseUrl || (needsApiKey(config.apiType) && !config.apiKey)) {
    return { config, error: tx(needsApiKey(config.apiType) ? 'model_need_base_and_key' : 'model_need_base') };
  }
  if (needModel && !config.model) return { config, error: tx('model_need_model') };
  return { config, error: null };
}

async function fetchWithLimit(url, options, ms) {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), ms);
  try {
    return await fetch(url, { ...options, signal: limit.signal });
  } catch (error) {
    if (isAbortError(error)) throw new Error(tx('model_request_timeout', { seconds: Math.round(ms / 1000) }));
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

async function readBody(response) {
  const text = await response.text().catch(() => '');
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { text, json };
}

const TEST_MESSAGE = () => tx('model_test_message');

// The connection test: one short message without retries and without a system prompt. Returns
// what was found; with `ui` ({button, setResult, resultEl}) it also shows it.
export async function testModelConnection(form, ui = {}) {
  const { config, error } = formCheck(form, true);
  const show = (text, kind) => ui.setResult?.(text, kind);
  if (error) {
    show(error, 'error');
    return { ok: false, text: error };
  }
  const base = normalizeBaseUrl(config.baseUrl, config.apiType);
  const headers = buildModelHeaders(config.apiType, config.apiKey, config.baseUrl);
  const content = TEST_MESSAGE();
  show(tx('model_test_sending'));
  const button = ui.button;
  if (button) {
    button.disabled = true;
    button.textContent = tx('model_test_running');
  }
  const started = Date.now();
  let url = '';
  let shownUrl = '';
  let requestBody = null;
  let status = 0;
  let body = { text: '', json: undefined };
  let result;
  try {
    let api;
    let reply = '';
    let prefix = '';
    if (config.apiType === 'anthropic-messages') {
      api = 'Anthropic Messages';
      url = `${base}/messages`;
      requestBody = { model: config.model, messages: [{ role: 'user', content }], max_tokens: 200 };
      const response = await fetchWithLimit(url, { method: 'POST', headers, body: JSON.stringify(requestBody) }, timing.testLimitMs);
      status = response.status;
      body = await readBody(response);
      const blocks = Array.isArray(body.json?.content) ? body.json.content : [];
      reply = blocks
        .filter((b) => b?.type === 'text')
        .map((b) => b.text ?? '')
        .join('');
    } else if (config.apiType === 'google-gemini') {
      api = 'Gemini';
      url = `${base}/models/${encodeURIComponent(config.model)}:generateContent?key=${encodeURIComponent(config.apiKey)}`;
      requestBody = { contents: [{ role: 'user', parts: [{ text: content }] }] };
      const response = await fetchWithLimit(
        url,
        { method: 'POST', headers: buildModelHeaders('google-gemini'), body: JSON.stringify(requestBody) },
        timing.testLimitMs,
      );
      status = response.status;
      body = await readBody(response);
      reply = body.json?.candidates?.[0]?.content?.parts?.[0]?.text ?? '';
    } else {
      api = 'Chat Completions';
      url = `${base}/chat/completions`;
      requestBody = { model: config.model, messages: [{ role: 'user', content }], max_tokens: 200 };
      let response = await fetchWithLimit(url, { method: 'POST', headers, body: JSON.stringify(requestBody) }, timing.testLimitMs);
      status = response.status;
      body = await readBody(response);
      if (!response.ok && asksForResponses(body.text)) {
        api = 'Responses';
        url = `${base}/responses`;
        requestBody = { model: config.model, input: [{ role: 'user', content }], max_output_tokens: 200 };
        response = await fetchWithLimit(url, { method: 'POST', headers, body: JSON.stringify(requestBody) }, timing.testLimitMs);
        status = response.status;
        body = await readBody(response);
        reply = body.json?.output_text || body.json?.output?.[0]?.content?.[0]?.text || '';
      } else {
        const message = body.json?.choices?.[0]?.message;
        if (message?.content) {
          reply = message.content;
        } else if (message?.reasoning_content) {
          reply = message.reasoning_content;
          prefix = tx('model_test_reasoning_prefix');
        } else {
          reply = body.json?.choices?.[0]?.text || body.json?.output?.text || '';
        }
      }
    }
    shownUrl = maskUrlKey(url);
    reply = typeof reply === 'string' ? reply : '';
    if (reply) {
      const ms = Date.now() - started;
      result = { ok: true, text: tx('model_test_ok', { ms, api }), reply: prefix + reply };
      show(result.text, 'ok');
    } else {
      result = { ok: false, text: tx('model_test_no_reply', { status }) };
      show(result.text, 'warn');
    }
  } catch (err) {
    shownUrl = maskUrlKey(url);
    result = { ok: false, text: tx('model_test_failed', { error: err?.message ?? String(err) }) };
    show(result.text, 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = tx('btn_test');
    }
  }
  Object.assign(result, { url: shownUrl, requestBody, status, responseBody: body.json ?? body.text });
  result.details = testDetails(shownUrl, requestBody, status, body);
  if (ui.resultEl && url) showTestExtras(ui.resultEl, result);
  return result;
}

// The reply in 「」 (80 characters at most) and the fold of the whole exchange, as text.
export function replyQuote(reply) {
  const chars = Array.from(String(reply ?? ''));
  return `「${chars.length > 80 ? `${chars.slice(0, 80).join('')}...` : chars.join('')}」`;
}

function testDetails(url, requestBody, status, body) {
  let response;
  if (body.json !== undefined) response = JSON.stringify(body.json, null, 2);
  else if (body.text) response = body.text.slice(0, 2000);
  else response = '(empty)';
  return [
    `POST ${url}`,
    '',
    'Request Body:',
    JSON.stringify(requestBody, null, 2),
    '',
    `Response Status: ${status}`,
    '',
    'Response Body:',
    response,
  ].join('\n');
}

function showTestExtras(resultEl, result) {
  if (result.reply) {
    const quote = document.createElement('div');
    quote.className = 'ast-test-reply';
    quote.textContent = replyQuote(result.reply);
    resultEl.appendChild(quote);
  }
  const fold = document.createElement('details');
  fold.className = 'ast-test-details';
  const summary = document.createElement('summary');
  summary.textContent = tx('model_test_details');
  const pre = document.createElement('pre');
  pre.textContent = result.details;
  fold.append(summary, pre);
  resultEl.appendChild(fold);
}

// The model list: ids sorted, empty ones dropped. Returns {ok, text, models}; with `ui`
// ({button, setResult, setModels}) it also shows them.
export async function fetchModelList(form, ui = {}) {
  const { config, error } = formCheck(form, false);
  const show = (text, kind) => ui.setResult?.(text, kind);
  if (error) {
    show(error, 'error');
    return { ok: false, text: error, models: [] };
  }
  const base = normalizeBaseUrl(config.baseUrl, config.apiType);
  show(tx('model_list_loading'));
  const button = ui.button;
  if (button) {
    button.disabled = true;
    button.textContent = tx('model_list_running');
  }
  let result;
  try {
    let url;
    let headers;
    if (config.apiType === 'google-gemini') {
      url = `${base}/models?key=${encodeURIComponent(config.apiKey)}`;
      headers = buildModelHeaders('google-gemini');
    } else {
      url = `${base}/models`;
      headers = buildModelHeaders(config.apiType, config.apiKey, config.baseUrl);
    }
    const response = await fetchWithLimit(url, { method: 'GET', headers }, timing.listLimitMs);
    const body = await readBody(response);
    if (!response.ok) {
      const own = body.json?.error?.message;
      result = { ok: false, kind: 'error', text: `✗ ${typeof own === 'string' && own ? own : `HTTP ${response.status}`}`, models: [] };
    } else {
      const ids =
        config.apiType === 'google-gemini'
          ? (Array.isArray(body.json?.models) ? body.json.models : []).map((m) => String(m?.name ?? '').replace(/^models\//, ''))
          : (Array.isArray(body.json?.data) ? body.json.data : []).map((m) => String(m?.id ?? ''));
      const models = ids.filter(Boolean).sort();
      result = models.length
        ? { ok: true, kind: 'ok', text: tx('model_list_found', { count: models.length }), models }
        : { ok: false, kind: 'warn', text: tx('model_list_empty'), models };
    }
  } catch (err) {
    result = { ok: false, kind: 'error', text: `✗ ${err?.message ?? String(err)}`, models: [] };
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = tx('btn_fetch_models');
    }
  }
  show(result.text, result.kind);
  if (result.models.length) ui.setModels?.(result.models);
  return result;
}
