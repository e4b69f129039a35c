// The live chat's per-session low-latency mode, switched with the gateway's "/fast on" and
// "/fast off" chat commands. The state of each session is kept in local storage as
// {enabled, source}: "auto" (switched on by the page for a new, empty session), "button" (the
// header button) or "manual" (the user typed the command). A session whose state the user set
// by hand is never switched automatically.
//
// While a "/fast" command the page sent is under way a guard {sessionKey, reason, runId} holds
// the page's outgoing messages back; the guard ends with the command's run ("final", "aborted"
// or "error"), a failed send, or after 10 s. The command goes out under an idempotency key of the
// page's own, which the gateway uses as the run id of its answer: so the guard knows its run
// before any event arrives, and the events of a message already under way (a first message sent
// while the history was still loading) are never taken for the command's. The command and the
// gateway's answer to it are kept out of the history shown for sessions the page (or the button)
// switched.
//
// `createLowLatency(page)` works on the chat page through this object:
//   state            the page's state; reads `sessionKey`, keeps the guard in `fastGuard`
//   client           the gateway client (default: the shared one)
//   els              {fastButton}: the header button (optional)
//   isBusy()         true while a message is being sent or its reply is awaited or streams
//   sendNextQueued() sends the next waiting message (called whenever the guard clears)
import { t } from '../../shell/i18n.js';
import { toast } from '../../shell/toast.js';
import { uuid, wsClient } from '../../shell/ws-client.js';
import { FAST_SESSIONS_KEY, readJsonObject, writeJsonObject } from './stored-values.js';

export const GUARD_TIMEOUT_MS = 10_000;
export const FAST_ON_COMMAND = '/fast on';
export const FAST_OFF_COMMAND = '/fast off';

const SOURCES = new Set(['auto', 'button', 'manual']);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const errorText = (err) => String(err?.message ?? err ?? '');

// ---------------------------------------------------------------------------------------------
// Stored state

export function readFastSessions() {
  return readJsonObject(FAST_SESSIONS_KEY);
}

// {enabled, source} of a session, or null when none is stored (or the stored one is unreadable).
export function fastStateOf(sessionKey) {
  const entry = readFastSessions()[sessionKey];
  if (!isObject(entry)) return null;
  return { enabled: entry.enabled === true, source: SOURCES.has(entry.source) ? entry.source : 'manual' };
}

// Stores a session's state, or removes it when `value` is null.
export function writeFastState(sessionKey, value) {
  if (!sessionKey) return;
  const all = readFastSessions();
  if (value) all[sessionKey] = { enabled: !!value.enabled, source: value.source };
  else delete all[sessionKey];
  writeJsonObject(FAST_SESSIONS_KEY, all);
}

// ---------------------------------------------------------------------------------------------
// History filter

const FAST_COMMAND_RE = /^\/fast (?:on|off)$/;
const FAST_MENTION_RE = /fast|快速模式|低延迟|low latency/i;
// The gateway's own one-line answers to the command ("⚙️ Fast mode enabled.", "⚙️ Current fast
// mode: on."). The gateway keeps only this answer in the session's history, not the command.
const FAST_ACK_RE = /^(?:⚙\uFE0F?\s*)?(?:fast mode (?:enabled|disabled)|current fast mode:\s*(?:on|off)\b[^\n]*?)\.?$/i;

const hasMedia = (message) => Array.isArray(message?.attachments) && message.attachments.length > 0;
const textOf = (message) => (typeof message?.text === 'string' ? message.text.trim() : '');

// Display messages without the low-latency exchanges: a user message that is exactly "/fast on"
// or "/fast off" together with the answer after it (an empty message or one about fast mode),
// and the gateway's stand-alone answers to such a command.
export function filterFastExchanges(messages) {
  const list = Array.isArray(messages) ? messages : [];
  const out = [];
  for (let i = 0; i < list.length; i += 1) {
    const message = list[i];
    if (message?.role === 'user' && !hasMedia(message) && FAST_COMMAND_RE.test(textOf(message))) {
      const next = list[i + 1];
      if (next && next.role !== 'user' && !hasMedia(next) && (!textOf(next) || FAST_MENTION_RE.test(textOf(next)))) i += 1;
      continue;
    }
    if (message?.role === 'assistant' && !hasMedia(message) && FAST_ACK_RE.test(textOf(message))) continue;
    out.push(message);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Operations on the page

export function createLowLatency(page) {
  const state = page.state;
  state.fastGuard ??= null;
  const client = () => page.client ?? wsClient;
  const busy = () => !!page.isBusy?.();
  let guardTimer = null;

  function isGuardActive() {
    return state.fastGuard !== null;
  }

  function clearGuard() {
    clearTimeout(guardTimer);
    guardTimer = null;
    if (state.fastGuard === null) return;
    state.fastGuard = null;
    page.sendNextQueued?.();
  }

  function setGuard(sessionKey, reason, runId) {
    clearTimeout(guardTimer);
    state.fastGuard = { sessionKey, reason, runId };
    guardTimer = setTimeout(clearGuard, GUARD_TIMEOUT_MS);
  }

  function updateButton() {
    const button = page.els?.fastButton;
    if (!button) return;
    const enabled = !!(state.sessionKey && fastStateOf(state.sessionKey)?.enabled);
    button.textContent = t(enabled ? 'pages.chat.fast_mode_off' : 'pages.chat.fast_mode_on');
    button.title = t(enabled ? 'pages.chat.fast_mode_enabled_hint' : 'pages.chat.fast_mode_hint');
    button.classList.toggle('btn-secondary', enabled);
    button.classList.toggle('btn-ghost', !enabled);
    button.setAttribute('aria-pressed', String(enabled));
  }

  // Switches the current session's mode; `auto` is the page's own request for a new session.
  async function toggle(enable, { auto = false } = {}) {
    const sessionKey = state.sessionKey;
    if (!sessionKey || busy() || isGuardActive()) return false;
    const previous = fastStateOf(sessionKey);
    const enabled = !!previous?.enabled;
    if (auto) {
      if (!enable || enabled || previous?.source === 'manual' || previous?.source === 'button') return false;
    } else if (enable === enabled) {
      toast(t(enable ? 'pages.chat.toast_fast_already_on' : 'pages.chat.toast_fast_already_off'), 'info');
      return false;
    }
    const reason = auto ? 'auto-fast-init' : enable ? 'manual-fast-init' : 'manual-fast-disable';
    const runId = uuid();
    setGuard(sessionKey, reason, runId);
    writeFastState(sessionKey, { enabled: enable, source: auto ? 'auto' : 'button' });
    updateButton();
    try {
      await client().chatSend(sessionKey, enable ? FAST_ON_COMMAND : FAST_OFF_COMMAND, undefined, { idempotencyKey: runId });
    } catch (err) {
      writeFastState(sessionKey, previous);
      if (state.fastGuard?.sessionKey === sessionKey) clearGuard();
      updateButton();
      const action = t(enable ? 'pages.chat.fast_mode_on' : 'pages.chat.fast_mode_off');
      toast(t('pages.chat.toast_fast_toggle_failed', { action, error: errorText(err) }), 'error');
      return false;
    }
    if (auto) toast(t('pages.chat.toast_fast_auto_on'), 'success');
    else toast(t(enable ? 'pages.chat.toast_fast_on' : 'pages.chat.toast_fast_off'), 'success');
    return true;
  }

  // The header button.
  function onButtonClick() {
    if (busy() || isGuardActive()) {
      toast(t('pages.chat.toast_wait_idle'), 'info');
      return Promise.resolve(false);
    }
    const enabled = !!(state.sessionKey && fastStateOf(state.sessionKey)?.enabled);
    return toggle(!enabled);
  }

  // A history that loaded empty: switch a new session on by itself.
  function maybeAutoEnable() {
    if (isGuardActive()) return Promise.resolve(false);
    return toggle(true, { auto: true });
  }

  // A `chat` event of the current session. True when it belongs to the guarded command (its run
  // id is the command's, or it carries none): such events are handled here and not shown.
  function handleChatEvent(payload) {
    const guard = state.fastGuard;
    if (!guard || !isObject(payload)) return false;
    // The gateway reports session keys in lower case.
    if (String(payload.sessionKey ?? state.sessionKey).toLowerCase() !== String(guard.sessionKey).toLowerCase()) return false;
    if (payload.runId && payload.runId !== guard.runId) return false;
    if (payload.state === 'error') {
      writeFastState(guard.sessionKey, null);
      const error = payload.errorMessage || payload.error?.message || t('common.unknown');
      toast(t('pages.chat.toast_fast_init_failed', { error }), 'warning');
      clearGuard();
      updateButton();
    } else if (payload.state === 'final' || payload.state === 'aborted') {
      clearGuard();
    }
    return true;
  }

  // The user sent `text` themselves: "/fast on" and "/fast off" set the state by hand.
  function noteSentText(text) {
    const command = typeof text === 'string' ? text.trim() : '';
    if (command !== FAST_ON_COMMAND && command !== FAST_OFF_COMMAND) return;
    writeFastState(state.sessionKey, { enabled: command === FAST_ON_COMMAND, source: 'manual' });
    updateButton();
  }

  // The history as shown: without the low-latency exchanges when the page or the button set the
  // session's state.
  function filterHistory(messages) {
    const source = state.sessionKey ? fastStateOf(state.sessionKey)?.source : null;
    return source === 'auto' || source === 'button' ? filterFastExchanges(messages) : messages;
  }

  function dispose() {
    clearTimeout(guardTimer);
    guardTimer = null;
    state.fastGuard = null;
  }

  return {
    toggle,
    onButtonClick,
    maybeAutoEnable,
    handleChatEvent,
    noteSentText,
    filterHistory,
    updateButton,
    isGuardActive,
    clearGuard,
    dispose,
  };
}
