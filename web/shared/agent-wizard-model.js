// The outside model as the agent wizards call it, straight from the page: which settings, which
// of the three protocols, one time-out per request, retries on server errors, the reply text and
// the JSON object in it, and failure texts a user can act on. Also the model quality hint that the
// wizards show. `fetch`, the waits and the time-out are injectable for tests.
import { t } from '../shell/i18n.js';
import { migrateAssistantStorageKeys, readAssistantSettingsRecord } from './assistant-runtime.js';
import { CUSTOM_SCENARIO_NEEDS, SCENARIO_NEEDS } from './agent-wizard-prompts.js';
import { scenarioDisplay, scenarioLabel } from './agent-config.js';

export * from './agent-wizard-prompts.js';

export const WIZARD_TIMEOUTS = Object.freeze({ analysis: 45000, draft: 30000, adjustment: 30000, generation: 90000 });
const RETRY_WAITS = [800, 1800];

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

export function normalizeApiType(value) {
  const type = trimmed(value);
  if (type === 'anthropic' || type === 'anthropic-messages') return 'anthropic-messages';
  if (type === 'google-gemini') return 'google-gemini';
  return 'openai-completions';
}

// The doctor assistant's model settings as the wizards use them, or null.
export function loadModelSettings(storage) {
  let raw;
  try {
    const store = storage ?? globalThis.localStorage;
    migrateAssistantStorageKeys(store);
    raw = readAssistantSettingsRecord(store);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== 'object') return null;
  return {
    baseUrl: trimmed(raw.baseUrl),
    model: trimmed(raw.model),
    apiKey: trimmed(raw.apiKey),
    apiType: normalizeApiType(raw.apiType),
  };
}

export function settingsUsable(settings) {
  if (!settings || !trimmed(settings.baseUrl) || !trimmed(settings.model)) return false;
  const type = normalizeApiType(settings.apiType);
  if (type === 'anthropic-messages' || type === 'google-gemini') return trimmed(settings.apiKey) !== '';
  return true;
}

const PATH_TAILS = [
  '/api/chat', '/api/generate', '/api/tags', '/api', '/chat/completions', '/completions', '/responses', '/messages', '/models',
];

export function normalizeBaseUrl(baseUrl, apiType) {
  let url = trimmed(baseUrl).replace(/\/+$/, '');
  for (const tail of PATH_TAILS) {
    if (url.endsWith(`${tail}/`)) url = url.slice(0, -tail.length - 1);
    else if (url.endsWith(tail)) url = url.slice(0, -tail.length);
  }
  const type = normalizeApiType(apiType);
  if (type === 'anthropic-messages') return url.endsWith('/v1') ? url : `${url}/v1`;
  if (type === 'google-gemini') return url;
  return /:11434$/i.test(url) ? `${url}/v1` : url;
}

const isMoonshot = (baseUrl) => /moonshot|(^|[/.])kimi\.com/i.test(String(baseUrl ?? ''));

export function requestHeaders(settings) {
  const type = normalizeApiType(settings?.apiType);
  const key = trimmed(settings?.apiKey);
  const headers = { 'Content-Type': 'application/json' };
  if (type === 'anthropic-messages') {
    headers['anthropic-version'] = '2023-06-01';
    // The provider refuses requests from a web page without this.
    headers['anthropic-dangerous-direct-browser-access'] = 'true';
    if (key) headers['x-api-key'] = key;
    if (isMoonshot(settings?.baseUrl)) headers['User-Agent'] = 'claude-code/0.1.0';
  } else if (type === 'google-gemini') {
    // The key goes in a header, never into the address, where it would end up in logs.
    if (key) headers['x-goog-api-key'] = key;
  } else if (key) {
    headers.Authorization = `Bearer ${key}`;
  }
  return headers;
}

// ---- reply text and JSON --------------------------------------------------------------------------

const nonBlank = (value) => typeof value === 'string' && value.trim() !== '';

export function replyText(apiType, data) {
  const type = normalizeApiType(apiType);
  if (type === 'anthropic-messages') {
    const items = Array.isArray(data?.content) ? data.content : [];
    return items.filter((c) => c?.type === 'text' && typeof c.text === 'string').map((c) => c.text).join('\n').trim();
  }
  if (type === 'google-gemini') {
    const candidate = Array.isArray(data?.candidates) ? data.candidates[0] : null;
    const reason = candidate?.finishReason ?? candidate?.finish_reason;
    if (reason && reason !== 'STOP' && reason !== 'MAX_TOKENS') console.warn('[agent-wizard] Gemini finishReason:', reason);
    const parts = Array.isArray(candidate?.content?.parts) ? candidate.content.parts : [];
    return parts.map((p) => (typeof p?.text === 'string' ? p.text : '')).filter((s) => s !== '').join('\n').trim();
  }
  if (nonBlank(data?.output_text)) return data.output_text;
  for (const item of Array.isArray(data?.output) ? data.output : []) {
    for (const part of Array.isArray(item?.content) ? item.content : []) {
      if (nonBlank(part?.text)) return part.text;
    }
  }
  const content = Array.isArray(data?.choices) ? data.choices[0]?.message?.content : undefined;
  if (nonBlank(content)) return content;
  if (Array.isArray(content)) {
    const part = content.find((p) => nonBlank(p?.text));
    if (part) return part.text;
  }
  return '';
}

function tryParse(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function firstJsonValue(text) {
  const whole = tryParse(text);
  if (whole.ok) return whole.value;
  const start = text.search(/[{[]/);
  if (start < 0) return undefined;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i += 1) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i += 1;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{' || c === '[') depth += 1;
    else if (c === '}' || c === ']') {
      depth -= 1;
      if (depth === 0) {
        const parsed = tryParse(text.slice(start, i + 1));
        if (parsed.ok) return parsed.value;
      }
      if (depth < 0) depth = 0;
    }
  }
  return undefined;
}

// The JSON object of a reply; an array, prose or nothing fails with the wizard's text.
export function extractJsonObject(text) {
  const value = firstJsonValue(String(text ?? '').trim());
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error(t('comp_agent_wizard.model_json_invalid'));
  }
  return value;
}

// ---- the call ----------------------------------------------------------------------------------------

const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One time-out signal per request; `clear` releases its timer once the request is over.
function defaultCreateTimeout(ms) {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    const reason = typeof DOMException === 'function' ? new DOMException('The operation timed out.', 'TimeoutError') : new Error('timed out');
    controller.abort(reason);
  }, ms);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

const isAbort = (err) => err?.name === 'AbortError' || err?.name === 'TimeoutError';

async function postWithRetries(url, body, headers, { fetchImpl, sleep, signal }) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    try {
      // eslint-disable-next-line no-await-in-loop
      const response = await fetchImpl(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
      if (response.ok || response.status < 500 || attempt === 2) return response;
    } catch (err) {
      if (isAbort(err) || signal?.aborted || attempt === 2) throw err;
    }
    // eslint-disable-next-line no-await-in-loop
    await sleep(RETRY_WAITS[attempt]);
  }
  throw new Error('');
}

async function readResponse(response) {
  if (!response.ok) {
    let body = '';
    try {
      body = await response.text();
    } catch {
      body = '';
    }
    throw new Error(body.trim() ? body : t('comp_agent_wizard.model_api_error', { status: response.status }));
  }
  return response.json();
}

async function request(url, body, headers, deps, timeoutMs) {
  const timeout = deps.createTimeout(timeoutMs);
  try {
    const response = await postWithRetries(url, body, headers, { ...deps, signal: timeout.signal });
    return await readResponse(response);
  } finally {
    timeout.clear?.();
  }
}

const FALLBACK_TO_RESPONSES = /legacy protocol|\/v1\/responses|not supported/i;

function rewriteError(err, timeoutMs) {
  const message = typeof err === 'string' ? err : err?.message ?? '';
  if (isAbort(err) || /timed out|timeout|aborted/i.test(message)) {
    return new Error(t('comp_agent_wizard.model_timeout', { seconds: Math.round(timeoutMs / 1000) }));
  }
  if (!message) return new Error(t('comp_agent_wizard.model_failed'));
  return err instanceof Error ? err : new Error(message);
}

function geminiUsage(data) {
  const meta = data?.usageMetadata ?? data?.usage_metadata;
  const pick = (camel, snake) => (meta?.[camel] ?? meta?.[snake] ?? null);
  return {
    prompt_tokens: pick('promptTokenCount', 'prompt_token_count'),
    completion_tokens: pick('candidatesTokenCount', 'candidates_token_count'),
    total_tokens: pick('totalTokenCount', 'total_token_count'),
  };
}

// One model call: { text, json, config, usage? }, or an error whose message the wizard shows.
export async function callWizardModel({
  settings, system = '', user = '', timeoutMs = 45000, fetch: fetchImpl, sleep, createTimeout,
} = {}) {
  const config = settings === undefined ? loadModelSettings() : settings;
  if (!settingsUsable(config)) throw new Error(t('comp_agent_wizard.model_missing'));
  const timeout = typeof timeoutMs === 'number' && Number.isFinite(timeoutMs) && timeoutMs > 0 ? timeoutMs : 45000;
  const deps = {
    fetchImpl: fetchImpl ?? ((...args) => globalThis.fetch(...args)),
    sleep: sleep ?? defaultSleep,
    createTimeout: createTimeout ?? defaultCreateTimeout,
  };
  const type = normalizeApiType(config.apiType);
  const base = normalizeBaseUrl(config.baseUrl, type);
  const headers = requestHeaders({ ...config, apiType: type });
  const model = trimmed(config.model);
  try {
    let data;
    let usage;
    if (type === 'anthropic-messages') {
      data = await request(
        `${base}/messages`,
        { model, system, max_tokens: 4096, temperature: 0.25, messages: [{ role: 'user', content: user }] },
        headers, deps, timeout,
      );
    } else if (type === 'google-gemini') {
      data = await request(
        `${base}/models/${model}:generateContent`,
        {
          systemInstruction: { parts: [{ text: system }] },
          contents: [{ role: 'user', parts: [{ text: user }] }],
          generationConfig: { temperature: 0.25 },
        },
        headers, deps, timeout,
      );
      usage = geminiUsage(data);
    } else {
      try {
        data = await request(
          `${base}/chat/completions`,
          { model, temperature: 0.25, messages: [{ role: 'system', content: system }, { role: 'user', content: user }] },
          headers, deps, timeout,
        );
      } catch (err) {
        if (isAbort(err) || !FALLBACK_TO_RESPONSES.test(err?.message ?? '')) throw err;
        data = await request(
          `${base}/responses`,
          { model, temperature: 0.25, instructions: system, input: [{ role: 'user', content: user }] },
          headers, deps, timeout,
        );
      }
    }
    const text = replyText(type, data);
    const result = { text, json: extractJsonObject(text), config };
    if (usage) result.usage = usage;
    return result;
  } catch (err) {
    throw rewriteError(err, timeout);
  }
}

// ---- quality hint --------------------------------------------------------------------------------------

const STRONG_MODELS = ['gpt-5', 'gpt-4.1', 'gpt-4o', 'o1', 'o3', 'claude-3', 'claude-sonnet', 'claude-opus', 'claude-4', 'opus', 'sonnet'];
const OKAY_MODELS = ['gemini-2.5', 'gemini-2.0', 'deepseek-r1', 'deepseek-v3', 'qwq', 'kimi-k2', 'kimi'];
const WEAK_MODELS = ['llama', 'qwen', 'mistral', 'phi', 'yi', 'glm', 'local', 'ollama'];
const LOCAL_HOSTS = ['127.0.0.1', 'localhost', '11434'];
const has = (text, words) => words.some((w) => text.includes(w));

function modelLevel(settings) {
  const model = trimmed(settings?.model).toLowerCase();
  const base = trimmed(settings?.baseUrl).toLowerCase();
  if (!base || !model) return { level: 'missing', stem: 'missing', recommended: true };
  if (has(model, STRONG_MODELS) || has(base, ['openai', 'anthropic'])) return { level: 'strong', stem: 'strong', recommended: false };
  if (has(model, OKAY_MODELS)) return { level: 'okay', stem: 'okay', recommended: true };
  if (has(model, WEAK_MODELS) || has(base, LOCAL_HOSTS)) return { level: 'weak', stem: 'weak', recommended: true };
  return { level: 'okay', stem: 'other', recommended: true };
}

export function modelQualityHint(settings, answers) {
  const { level, stem, recommended } = modelLevel(settings);
  const label = scenarioLabel(answers);
  const needs = SCENARIO_NEEDS[label] ?? CUSTOM_SCENARIO_NEEDS;
  let scenarioDetail = t(`comp_agent_wizard.scenario_${needs.stem}_detail`, { label: scenarioDisplay(answers) });
  let scenarioLevel = 'info';
  if (level === 'weak' && (needs.multimodal || needs.reasoning)) {
    scenarioLevel = 'warning';
    scenarioDetail += t('comp_agent_wizard.scenario_weak_suffix');
  } else if (level === 'missing') {
    scenarioLevel = 'warning';
  }
  return {
    level,
    title: t(`comp_agent_wizard.quality_${stem}_title`),
    detail: t(`comp_agent_wizard.quality_${stem}_detail`),
    recommended,
    scenarioLabel: label,
    scenarioLevel,
    scenarioTitle: t(`comp_agent_wizard.scenario_${needs.stem}_title`),
    scenarioDetail,
    scenarioCapabilities: [...needs.capabilities],
    scenarioNeedsStrongText: needs.text === true,
    scenarioNeedsReasoning: needs.reasoning === true,
    scenarioNeedsMultimodal: needs.multimodal === true,
    scenarioNeedsImageGeneration: needs.image === true,
  };
}
