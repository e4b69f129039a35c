// What the page and the OpenClaw gateway say to each other over the gateway's WebSocket: the
// address, the frame shapes, the handshake pieces, the method and event names the panel uses and
// the refusal codes it reacts to. Pure data and functions; the socket itself lives in the client.
//
// Frames are JSON text. The panel sends requests {type "req", id, method, params} and the
// keep-alive {"type":"ping"}; the gateway answers with responses {type "res", id, ok, payload,
// error} and pushes events {type "event", event, payload, id?}. After the socket opens the gateway
// sends the event `connect.challenge` with a nonce; the panel answers with the signed connect
// request the backend builds (command create_connect_frame), whose id begins "connect-".
import { t } from './i18n.js';

export const PROTOCOL_VERSION = 3;
export const CONNECT_ID_PREFIX = 'connect-';
export const CHALLENGE_EVENT = 'connect.challenge';
export const PING_TEXT = '{"type":"ping"}';

// Close codes with a meaning of their own: the configuration changed (reconnect shortly), and a
// policy refusal whose reason text says why.
export const CLOSE_CONFIG_CHANGED = 4001;
export const CLOSE_POLICY = 1008;

export const METHODS = Object.freeze({
  SESSIONS_RESUME: 'sessions.resume',
  CHAT_SEND: 'chat.send',
  CHAT_HISTORY: 'chat.history',
  CHAT_ABORT: 'chat.abort',
  SESSIONS_LIST: 'sessions.list',
  SESSIONS_DELETE: 'sessions.delete',
  SESSIONS_RESET: 'sessions.reset',
  SESSIONS_USAGE: 'sessions.usage',
  SESSIONS_COMPACTION_LIST: 'sessions.compaction.list',
  SESSIONS_COMPACTION_GET: 'sessions.compaction.get',
  SESSIONS_COMPACTION_BRANCH: 'sessions.compaction.branch',
  SESSIONS_COMPACTION_RESTORE: 'sessions.compaction.restore',
  CRON_LIST: 'cron.list',
  CRON_ADD: 'cron.add',
  CRON_UPDATE: 'cron.update',
  CRON_REMOVE: 'cron.remove',
  CRON_RUN: 'cron.run',
  SKILLS_SEARCH: 'skills.search',
  SKILLS_DETAIL: 'skills.detail',
  DOCTOR_MEMORY_STATUS: 'doctor.memory.status',
  DOCTOR_MEMORY_DREAM_DIARY: 'doctor.memory.dreamDiary',
  CONFIG_GET: 'config.get',
  CONFIG_SCHEMA_LOOKUP: 'config.schema.lookup',
  CONFIG_PATCH: 'config.patch',
  EXEC_APPROVAL_LIST: 'exec.approval.list',
  EXEC_APPROVAL_GET: 'exec.approval.get',
  PLUGIN_APPROVAL_LIST: 'plugin.approval.list',
});

export const EVENTS = Object.freeze({
  CHAT: 'chat', // a run's `state`: "delta", "final", "aborted" or "error"
  AGENT: 'agent', // progress, by `stream`
  CHAT_STATUS_REACTION: 'chat.status_reaction',
  STATUS_REACTION: 'status_reaction',
  CHAT_MESSAGE: 'chat.message',
});

// Error code of a refused connect when the device is not (or no longer) paired.
export const NOT_PAIRED = 'NOT_PAIRED';

// Detail codes (error.details.code) of a refused connect, grouped by what fixes them.
export const DETAIL_CODES = Object.freeze({
  repairable: ['PAIRING_REQUIRED', 'CONTROL_UI_ORIGIN_NOT_ALLOWED'],
  credentials: [
    'AUTH_TOKEN_MISMATCH',
    'AUTH_TOKEN_MISSING',
    'AUTH_TOKEN_NOT_CONFIGURED',
    'AUTH_PASSWORD_MISMATCH',
    'AUTH_PASSWORD_MISSING',
    'AUTH_PASSWORD_NOT_CONFIGURED',
    'AUTH_DEVICE_TOKEN_MISMATCH',
  ],
  rateLimited: ['AUTH_RATE_LIMITED'],
  deviceIdentity: [
    'DEVICE_IDENTITY_REQUIRED',
    'CONTROL_UI_DEVICE_IDENTITY_REQUIRED',
    'DEVICE_AUTH_SIGNATURE_INVALID',
    'DEVICE_AUTH_NONCE_MISMATCH',
    'DEVICE_AUTH_NONCE_REQUIRED',
    'DEVICE_AUTH_PUBLIC_KEY_INVALID',
    'DEVICE_AUTH_INVALID',
  ],
});


// ws://host/ws?token=… (wss for a page served over HTTPS); `host` includes the port.
export function gatewaySocketUrl(host, token, { secure = false } = {}) {
  return `${secure ? 'wss' : 'ws'}://${host}/ws?token=${encodeURIComponent(token ?? '')}`;
}

// The gateway's liveness address on the same port.
export function gatewayHealthUrl(host) {
  return `http://${host}/health`;
}

export function requestFrame(id, method, params = {}) {
  return { type: 'req', id, method, params };
}

// A frame object from socket text; null for text that is not a JSON object.
export function parseFrame(text) {
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export function isChallenge(frame) {
  return frame?.type === 'event' && frame.event === CHALLENGE_EVENT;
}

// The challenge's nonce, or "" when it carries none.
export function challengeNonce(frame) {
  const nonce = frame?.payload?.nonce;
  return typeof nonce === 'string' ? nonce : '';
}

export function isResponse(frame) {
  return frame?.type === 'res';
}

export function isConnectResponse(frame) {
  return isResponse(frame) && typeof frame.id === 'string' && frame.id.startsWith(CONNECT_ID_PREFIX);
}

export function isEvent(frame) {
  return frame?.type === 'event';
}

// A response counts as success when `ok` is true and it carries no error.
export function responseSucceeded(frame) {
  return frame?.ok === true && !frame.error;
}

// The text a failed request rejects with.
export function responseErrorText(frame) {
  return frame?.error?.message || frame?.error?.code || 'request failed';
}

// What a refused connect says: its message, codes, advice and wait.
export function readConnectRefusal(frame) {
  const error = frame?.error ?? {};
  const details = error.details ?? {};
  return {
    message: error.message || t('comp.api.handshake_failed'),
    code: error.code ?? null,
    detailCode: details.code ?? null,
    nextStep: details.recommendedNextStep ?? null,
    retryAfterMs: typeof error.retryAfterMs === 'number' ? error.retryAfterMs : null,
  };
}

// What a successful connect gives: the payload (`hello`), its snapshot, the server's version
// (`serverVersion`, or `server.version` as the gateway reports it) and the session to use.
export function readHello(payload) {
  const hello = payload ?? {};
  const snapshot = hello.snapshot ?? null;
  const defaults = snapshot?.sessionDefaults ?? {};
  const sessionKey = defaults.mainSessionKey || `agent:${defaults.defaultAgentId || 'main'}:main`;
  return {
    hello,
    snapshot,
    serverVersion: hello.serverVersion ?? hello.server?.version ?? null,
    sessionKey,
  };
}

// Close reasons of a 1008 close and what they mean, tested against the lower-cased reason in
// this order (the first match wins).
export const CLOSE_REASONS = Object.freeze([
  ['origin', /origin not allowed/],
  ['unauthorized', /unauthorized/],
  ['pairing', /pairing required|not.paired/],
  ['device', /device identity required|device auth/],
  ['rateLimited', /rate.?limit/],
]);

export function classifyCloseReason(reason) {
  const text = String(reason ?? '').toLowerCase();
  for (const [kind, pattern] of CLOSE_REASONS) if (pattern.test(text)) return kind;
  return null;
}

const MASK = '***';
const TOKEN_QUERY = /([?&]token=)[^&#\s"']*/gi;

// A text fit for a log line or a status message: the `token=` of socket addresses masked, and
// every given secret (as written and URL-encoded) replaced wherever it appears.
export function maskSecrets(text, secrets = []) {
  let out = String(text ?? '').replace(TOKEN_QUERY, `$1${MASK}`);
  for (const secret of secrets) {
    if (typeof secret !== 'string' || !secret) continue;
    for (const form of new Set([secret, encodeURIComponent(secret)])) out = out.split(form).join(MASK);
  }
  return out;
}
