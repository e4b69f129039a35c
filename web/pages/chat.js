// Page of the route /chat: the live chat with OpenClaw agents over the shared gateway client. It
// lists and manages the gateway's sessions, sends messages with image attachments, streams the
// agent's reply with its thinking and tool progress, and sends slash commands ("/model <id>",
// "/fast on", ...) as ordinary chat messages. The message model, the local copy of recent
// messages, the session sidebar, the model list and the low-latency mode live in ./chat/.
//
// Every text that comes from the gateway reaches the page as text or through the Markdown
// renderer (which escapes it and only links http, https and mailto addresses); addresses of
// attached files open through the shell's opener, never inside the window.
import '../styles/chat.css';
import { escapeMarkup, truncateText } from '../shared/escape.js';
import {
  bindCompositionTracking,
  bindMessageCopyButtons,
  createCompositionTracker,
  isSubmitEnter,
} from '../shared/input-helpers.js';
import { renderMarkdown } from '../shared/markdown.js';
import { checkOutgoingText } from '../shared/sensitive-detect.js';
import { api, isDesktop } from '../shell/api.js';
import { invoke } from '../shell/bridge.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';
import { WsClient, uuid, wsClient } from '../shell/ws-client.js';
import { createLowLatency } from './chat/low-latency.js';
import {
  emptyContent,
  groupMessages,
  historySignature,
  mergeMessageParts,
  mergeStreamPayload,
  normalizeHistory,
  normalizeMessage,
  visibleStreamText,
} from './chat/message-model.js';
import {
  getLocalMessages,
  maybePurge,
  saveAssistantMessage,
  saveMessages,
  saveUserMessage,
  setGatewaySyncAllowed,
  syncWithGateway,
} from './chat/message-store.js';
import { createModelPicker } from './chat/models.js';
import { createSessionManager } from './chat/sessions.js';
import { LAST_SESSION_KEY, SELECTED_MODEL_KEY, SESSION_NAMES_KEY, readText, writeText } from './chat/stored-values.js';

export const STREAM_TIMEOUT_MS = 90_000;
export const RESPONSE_TIMEOUT_MS = 180_000;
export const HISTORY_CHECK_MS = 15_000;
export const STILL_WAITING_AFTER_MS = 30_000;
export const ELAPSED_TICK_MS = 5_000;
export const RENDER_SPACING_MS = 30;
export const RENDER_FALLBACK_MS = 80;
export const ERROR_REPEAT_MS = 2_000;
export const SHOWN_RUNS_LIMIT = 200;
export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
export const INPUT_MAX_HEIGHT_PX = 150;
export const FOLLOW_DISTANCE_PX = 80;
export const RECONNECT_AFTER_FIX_MS = 3_000;
export const HISTORY_LIMIT = 200;
const THINKING_SUMMARY_CHARS = 40;
// Wider windows show the session list beside the messages; narrower ones lay it over them.
const WIDE_WINDOW_PX = 1000;
// Local copies of one message saved under two ids (the live one and the gateway's) are shown once.
const LOCAL_REPEAT_MS = 120_000;
const LOG = '[chat]';

export const SIDEBAR_OPEN_KEY = 'tavlin-community-chat-sidebar-open';
export const GUIDE_DISMISSED_KEY = 'tavlin-community-guide-chat-dismissed';

// Older names of the page's stored values, copied once to the current names.
const LEGACY_KEYS = [
  [LAST_SESSION_KEY, 'brisvonta-last-session'],
  [SELECTED_MODEL_KEY, 'brisvonta-chat-selected-model'],
  [SIDEBAR_OPEN_KEY, 'brisvonta-chat-sidebar-open'],
  [SESSION_NAMES_KEY, 'brisvonta-chat-session-names'],
  [GUIDE_DISMISSED_KEY, 'brisvonta-guide-chat-dismissed'],
];

function copyLegacyKeys() {
  for (const [key, legacy] of LEGACY_KEYS) {
    if (readText(key) !== null) continue;
    const value = readText(legacy);
    if (value !== null) writeText(key, value);
  }
}
copyLegacyKeys();

// The command panel: group title, then [command, description key, action].
export const COMMAND_GROUPS = Object.freeze([
  ['cmd_session', [['/new', 'cmd_new', 'send'], ['/reset', 'cmd_reset', 'send'], ['/stop', 'cmd_stop', 'send']]],
  [
    'cmd_model',
    [['/model ', 'cmd_model_switch', 'fill'], ['/model list', 'cmd_model_list', 'send'], ['/model status', 'cmd_model_status', 'send']],
  ],
  [
    'cmd_think',
    [
      ['/think off', 'cmd_think_off', 'send'],
      ['/think low', 'cmd_think_low', 'send'],
      ['/think medium', 'cmd_think_medium', 'send'],
      ['/think high', 'cmd_think_high', 'send'],
    ],
  ],
  ['cmd_fast', [['/fast', 'cmd_fast_toggle', 'send'], ['/fast on', 'cmd_fast_on', 'send'], ['/fast off', 'cmd_fast_off', 'send']]],
  [
    'cmd_verbose',
    [
      ['/verbose off', 'cmd_verbose_off', 'send'],
      ['/verbose low', 'cmd_verbose_low', 'send'],
      ['/verbose high', 'cmd_verbose_high', 'send'],
      ['/reasoning off', 'cmd_reasoning_off', 'send'],
      ['/reasoning low', 'cmd_reasoning_low', 'send'],
      ['/reasoning medium', 'cmd_reasoning_medium', 'send'],
      ['/reasoning high', 'cmd_reasoning_high', 'send'],
    ],
  ],
  ['cmd_info', [['/help', 'cmd_help', 'send'], ['/status', 'cmd_status', 'send'], ['/context', 'cmd_context', 'send']]],
]);

// Chat errors that mean the gateway refused this device or origin: they go to the connect overlay.
const CONNECTION_ERROR_RE = /origin not allowed|NOT_PAIRED|PAIRING_REQUIRED|auth[\s\S]*fail/i;
const DATA_URL_RE = /^data:([^;,]+);base64,(.*)$/s;
const MEDIA_TYPE_RE = /^[\w.+-]+\/[\w.+-]+$/;
const EXTERNAL_ADDRESS_RE = /^(https?:\/\/|mailto:)/i;

const k = (key, params) => t(`pages.chat.${key}`, params);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const errorText = (err) => (typeof err === 'string' ? err : err?.message || String(err ?? ''));
const pad2 = (n) => String(n).padStart(2, '0');
// The gateway keeps session keys in lower case; keys typed or stored by the page may not be.
const sameSession = (a, b) => String(a ?? '').toLowerCase() === String(b ?? '').toLowerCase();

// "HH:MM" for today, "MM-DD HH:MM" before.
export function formatMessageTime(timestamp, now = Date.now()) {
  const date = new Date(Number(timestamp));
  if (Number.isNaN(date.getTime())) return '';
  const time = `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
  const today = new Date(now);
  const sameDay =
    date.getFullYear() === today.getFullYear() && date.getMonth() === today.getMonth() && date.getDate() === today.getDate();
  return sameDay ? time : `${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ${time}`;
}

export function formatFileSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The meta of a finished reply: {duration, tokens, model}. `startedAt` is the page's own clock
// for replies whose final event carries no duration.
export function replyMeta(payload, usage, startedAt, now = Date.now()) {
  const p = isObject(payload) ? payload : {};
  const message = isObject(p.message) ? p.message : {};
  const meta = {};
  const durationMs = Number(p.durationMs);
  if (p.durationMs !== undefined && p.durationMs !== null && Number.isFinite(durationMs)) {
    meta.duration = `${(durationMs / 1000).toFixed(1)}s`;
  } else if (startedAt > 0) {
    meta.duration = `${(Math.max(0, now - startedAt) / 1000).toFixed(1)}s`;
  }
  const u = isObject(usage) ? usage : {};
  const input = Number(u.input_tokens ?? u.prompt_tokens ?? u.input ?? 0) || 0;
  const output = Number(u.output_tokens ?? u.completion_tokens ?? u.output ?? 0) || 0;
  const total = Number(u.total_tokens ?? u.totalTokens ?? input + output) || 0;
  if (input && output) meta.tokens = `↑${input} ↓${output}`;
  else if (total > 0) meta.tokens = `${total} tokens`;
  const model = p.model || message.model || message.modelId || p.modelId;
  // Replies the gateway makes itself (answers to slash commands) name a pseudo model.
  if (typeof model === 'string' && model && model !== 'gateway-injected') meta.model = model;
  return meta;
}

// The image, file and page part of a data URL read from a file; throws on anything else.
export function parseDataUrl(value) {
  const m = typeof value === 'string' ? DATA_URL_RE.exec(value) : null;
  if (!m || !m[2]) throw new Error(k('error_invalid_data_url'));
  return { mimeType: m[1], content: m[2] };
}

// The typing hint of an `agent` event, or null when the event sets none. The gateway nests the
// details in `data`; older shapes carry them at the top.
export function agentHint(payload) {
  const p = isObject(payload) ? payload : {};
  const data = isObject(p.data) ? p.data : {};
  const field = (name) => data[name] ?? p[name];
  const phase = field('phase');
  switch (p.stream) {
    case 'lifecycle':
      return phase === 'start' ? k('ai_processing') : null;
    case 'item': {
      if (phase !== 'start' && phase !== 'update') return null;
      const kind = field('kind');
      if (kind === 'command') return k('command_running');
      if (kind === 'search') return k('ai_searching');
      if (kind === 'analysis') return k('ai_analyzing');
      const title = field('title') || field('name');
      return title ? k('ai_executing', { title }) : k('ai_processing');
    }
    case 'tool': {
      const name = field('name') || field('toolName');
      return field('toolCallId') && name ? k('using_tool', { name }) : null;
    }
    case 'plan':
      return k('ai_planning');
    case 'approval':
      return k('waiting_approval');
    case 'thinking':
      return k('ai_thinking');
    case 'command_output':
      return k('command_running');
    case 'error': {
      const message = field('message');
      return message ? `⚠ ${message}` : null;
    }
    default:
      return null;
  }
}

// Local records shown as display messages: the same message saved once live and once from the
// gateway's history (under another id, a little later) appears once.
function localMessages(records) {
  const messages = normalizeHistory(
    (Array.isArray(records) ? records : []).map((r) => ({ id: r.id, role: r.role, content: r.content, timestamp: r.timestamp })),
  );
  const out = [];
  for (const message of messages) {
    const twin = out.find(
      (m) =>
        m.role === message.role &&
        m.kind === message.kind &&
        m.text === message.text &&
        m.attachments.length === message.attachments.length &&
        Math.abs(m.timestamp - message.timestamp) <= LOCAL_REPEAT_MS,
    );
    if (!twin) out.push(message);
  }
  return out;
}

// True when a user entry of the gateway's history held an image whose data the gateway dropped.
function historyLostImages(entries) {
  return (Array.isArray(entries) ? entries : []).some((entry) => {
    const role = entry?.role ?? entry?.message?.role;
    const content = entry?.content ?? entry?.message?.content;
    if (role !== 'user' || !Array.isArray(content)) return false;
    return content.some(
      (item) => item?.type === 'image' && (item.omitted || (!item.data && !item.url && !item.source?.data && !item.source?.url)),
    );
  });
}

const safeMediaType = (value, fallback) => (typeof value === 'string' && MEDIA_TYPE_RE.test(value) ? value : fallback);

function mediaSource(item, fallbackType) {
  if (item?.data) return `data:${safeMediaType(item.mediaType || item.mimeType, fallbackType)};base64,${item.data}`;
  return typeof item?.url === 'string' ? item.url : '';
}

const FILE_ICONS = {
  pdf: 'file-text',
  doc: 'file-text',
  docx: 'file-text',
  txt: 'file-plain',
  md: 'file-plain',
  json: 'file',
  csv: 'list',
  zip: 'package',
  rar: 'package',
};

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Opens a web or mail address with the default application (a new tab in a plain browser).
export async function openExternal(url) {
  const address = typeof url === 'string' ? url.trim() : '';
  try {
    if (!EXTERNAL_ADDRESS_RE.test(address)) throw new Error(address || '-');
    if (isDesktop()) await invoke('plugin:opener|open_url', { url: address });
    else window.open(address, '_blank', 'noopener,noreferrer');
  } catch (err) {
    toast(k('toast_open_failed', { error: errorText(err) }), 'error');
  }
}

// ---------------------------------------------------------------------------------------------
// Layout

function pageMarkup(sidebarOpen, showGuide) {
  const icon = (name, size = 16) => svgIcon(name, size);
  const groups = COMMAND_GROUPS.map(
    ([title, items]) =>
      `<div class="chat-cmd-group"><div class="chat-cmd-group-title">${escapeMarkup(k(title))}</div>` +
      items
        .map(
          ([cmd, desc, action]) =>
            `<button type="button" class="chat-cmd-item" data-cmd="${escapeMarkup(cmd)}" data-action="${action}">` +
            `<span class="chat-cmd-name">${escapeMarkup(cmd.trim())}</span>` +
            `<span class="chat-cmd-desc">${escapeMarkup(k(desc))}</span></button>`,
        )
        .join('') +
      '</div>',
  ).join('');
  const guide = showGuide
    ? `<div class="chat-guide" id="chat-guide">
        <div class="chat-guide-head"><span class="chat-guide-title">${escapeMarkup(k('guide_title'))}</span>
          <button type="button" class="chat-guide-close" id="btn-guide-dismiss" title="${escapeMarkup(k('guide_dismiss'))}" aria-label="${escapeMarkup(k('guide_dismiss'))}">×</button></div>
        <div class="chat-guide-body">${escapeMarkup(k('guide_body'))}</div>
        <ul class="chat-guide-tips"><li>${escapeMarkup(k('guide_tip1'))}</li><li>${escapeMarkup(k('guide_tip2'))}</li></ul>
      </div>`
    : '';
  return `
  <aside class="chat-sidebar${sidebarOpen ? ' open' : ''}" id="chat-sidebar">
    <div class="chat-sidebar-header">
      <span class="chat-sidebar-title">${escapeMarkup(k('session_list'))}</span>
      <button type="button" class="btn btn-primary btn-xs" id="btn-new-session" title="${escapeMarkup(k('new_session'))}">+ ${escapeMarkup(k('new_session'))}</button>
    </div>
    <div class="chat-session-list" id="chat-session-list"></div>
  </aside>
  <section class="chat-main">
    <header class="chat-header">
      <button type="button" class="btn-icon chat-header-btn" id="btn-toggle-sidebar" title="${escapeMarkup(k('session_list'))}" aria-label="${escapeMarkup(k('session_list'))}">${icon('list')}</button>
      <span class="chat-status-dot offline" id="chat-status-dot"></span>
      <span class="chat-title" id="chat-title">${escapeMarkup(k('title'))}</span>
      <div class="chat-header-tools">
        <select class="form-input chat-model-select" id="chat-model-select"></select>
        <button type="button" class="btn-icon chat-header-btn" id="btn-refresh-models" title="${escapeMarkup(k('refresh_models'))}" aria-label="${escapeMarkup(k('refresh_models'))}">${icon('refresh-cw')}</button>
        <button type="button" class="btn btn-ghost btn-xs chat-fast-btn" id="btn-fast-mode"></button>
        <button type="button" class="btn-icon chat-header-btn" id="btn-cmd" title="${escapeMarkup(k('shortcuts'))}" aria-label="${escapeMarkup(k('shortcuts'))}">${icon('terminal')}</button>
        <button type="button" class="btn-icon chat-header-btn" id="btn-reset-session" title="${escapeMarkup(k('reset_session'))}" aria-label="${escapeMarkup(k('reset_session'))}">${icon('trash')}</button>
      </div>
    </header>
    <div class="chat-disconnect-bar" id="chat-disconnect-bar" hidden>${escapeMarkup(k('reconnecting'))}</div>
    <div class="chat-body">
      <div class="chat-messages" id="chat-messages" role="log" aria-live="polite">
        ${guide}
        <div class="typing-indicator" id="typing-indicator" hidden>
          <span class="typing-dots"><i></i><i></i><i></i></span>
          <span class="typing-hint"></span><span class="typing-elapsed"></span>
        </div>
      </div>
      <button type="button" class="chat-scroll-btn" id="chat-scroll-btn" hidden aria-label="↓">↓</button>
      <div class="chat-cmd-panel" id="chat-cmd-panel" hidden>${groups}</div>
    </div>
    <div class="chat-composer">
      <div class="chat-attachments-preview" id="chat-attachments-preview" hidden></div>
      <div class="chat-input-row">
        <input type="file" id="chat-file-input" accept="image/*" multiple hidden>
        <button type="button" class="btn-icon chat-attach-btn" id="chat-attach-btn" title="${escapeMarkup(k('upload_image'))}" aria-label="${escapeMarkup(k('upload_image'))}">${icon('paperclip', 18)}</button>
        <textarea class="chat-input" id="chat-input" rows="1" placeholder="${escapeMarkup(k('input_placeholder'))}"></textarea>
        <button type="button" class="chat-send-btn" id="chat-send-btn" disabled title="${escapeMarkup(k('send'))}" aria-label="${escapeMarkup(k('send'))}">${icon('send', 18)}</button>
      </div>
    </div>
    <div class="chat-connect-overlay" id="chat-connect-overlay" hidden>
      <div class="chat-connect-card">
        <div class="chat-connect-title">${escapeMarkup(k('gw_not_ready'))}</div>
        <div class="chat-connect-desc" id="chat-connect-desc"></div>
        <div class="chat-connect-actions">
          <button type="button" class="btn btn-primary btn-sm" id="btn-fix-connect">${escapeMarkup(k('fix_reconnect'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" id="btn-goto-gateway">${escapeMarkup(k('gw_settings'))}</button>
        </div>
        <div class="chat-connect-hint">${escapeMarkup(k('first_use_hint'))}</div>
      </div>
    </div>
  </section>`;
}

// ---------------------------------------------------------------------------------------------
// The page

let current = null;

export function render() {
  cleanup();
  current = createChatPage();
  return current.element;
}

export function cleanup() {
  const page = current;
  current = null;
  page?.dispose();
}

function createChatPage() {
  const client = wsClient;
  const root = el('div', 'page chat-page');
  // Without a stored choice the session list starts open where it fits beside the messages.
  const storedSidebar = readText(SIDEBAR_OPEN_KEY);
  const sidebarOpen = storedSidebar === null ? (window.innerWidth || 0) > WIDE_WINDOW_PX : storedSidebar === '1';
  root.innerHTML = pageMarkup(sidebarOpen, readText(GUIDE_DISMISSED_KEY) !== '1');
  const $ = (id) => root.querySelector(`#${id}`);
  const els = {
    sidebar: $('chat-sidebar'),
    sessionList: $('chat-session-list'),
    title: $('chat-title'),
    statusDot: $('chat-status-dot'),
    modelSelect: $('chat-model-select'),
    fastButton: $('btn-fast-mode'),
    messages: $('chat-messages'),
    typing: $('typing-indicator'),
    scrollButton: $('chat-scroll-btn'),
    cmdPanel: $('chat-cmd-panel'),
    previews: $('chat-attachments-preview'),
    fileInput: $('chat-file-input'),
    input: $('chat-input'),
    sendButton: $('chat-send-btn'),
    bar: $('chat-disconnect-bar'),
    overlay: $('chat-connect-overlay'),
    overlayDesc: $('chat-connect-desc'),
    fixButton: $('btn-fix-connect'),
  };

  const state = {
    mounted: true,
    sessionKey: '',
    everConnected: false,
    sending: false,
    // Messages that went out to the session on view; a history asked for before the last of them
    // no longer describes the session.
    sentCount: 0,
    // Set when such an answer held messages the page does not show.
    historyMissed: false,
    queue: [],
    pending: [],
    signature: '',
    lastError: { text: '', at: 0 },
    following: true,
  };
  const shownRuns = new Set();
  const freshStream = () => ({ group: null, bubble: null, textEl: null, parts: { ...emptyContent(), usage: null }, runId: '', startedAt: 0, active: false });
  let stream = freshStream();
  const timers = { stream: null, response: null, check: null, elapsed: null, fix: null, render: null };
  let renderFrame = null;
  let lastRenderAt = 0;
  let waitStartedAt = 0;
  let historySeq = 0;
  let subscriptions = [];
  const teardown = [];
  let lightbox = null;

  const isStreaming = () => stream.active;
  // Busy from the moment a message goes out until its reply has begun or the wait has ended.
  const isBusy = () => state.sending || stream.active || waitStartedAt !== 0;
  const hooks = {
    state,
    els,
    loadHistory: () => loadHistory(),
    finishStreaming: () => finishReply(),
    clearMessages: () => clearMessages(),
    clearSignature: () => {
      state.signature = '';
    },
    followBottom: () => {
      state.following = true;
      scrollToBottom();
    },
    addSystemLine: (text) => addSystemLine(text),
    updateFastButton: () => lowLatency.updateButton(),
    isBusy,
    sendNextQueued: () => sendNextQueued(),
  };
  const sessions = createSessionManager(hooks);
  const models = createModelPicker(hooks);
  const lowLatency = createLowLatency(hooks);

  // ---- small view helpers

  function on(target, type, handler, options) {
    target.addEventListener(type, handler, options);
    teardown.push(() => target.removeEventListener(type, handler, options));
  }

  function setDot(status) {
    const cls = status === 'ready' || status === 'connected' ? 'online' : status === 'connecting' || status === 'reconnecting' ? 'connecting' : 'offline';
    els.statusDot.className = `chat-status-dot ${cls}`;
    els.statusDot.title = status;
  }

  function showOverlay(text) {
    els.overlayDesc.textContent = text;
    els.overlay.hidden = false;
  }

  function hideOverlay() {
    els.overlay.hidden = true;
  }

  function nearBottom() {
    const m = els.messages;
    return m.scrollHeight - m.scrollTop - m.clientHeight <= FOLLOW_DISTANCE_PX;
  }

  function scrollToBottom() {
    els.messages.scrollTop = els.messages.scrollHeight;
    els.scrollButton.hidden = true;
  }

  function followIfNear() {
    if (state.following) scrollToBottom();
  }

  function append(node) {
    els.messages.insertBefore(node, els.typing);
    followIfNear();
  }

  function hasShownMessages() {
    return !!els.messages.querySelector('.chat-group');
  }

  function clearMessages() {
    for (const node of [...els.messages.querySelectorAll('.msg')]) node.remove();
  }

  function addSystemLine(text, { compaction = false } = {}) {
    const line = el('div', 'msg msg-system', text);
    if (compaction) line.dataset.compaction = '1';
    append(line);
    return line;
  }

  function showCompactionLine() {
    if (els.messages.querySelector('.msg-system[data-compaction]')) return;
    addSystemLine(k('hint_compaction'), { compaction: true });
  }

  function removeCompactionLine() {
    els.messages.querySelector('.msg-system[data-compaction]')?.remove();
  }

  // ---- typing indicator and the wait for a reply

  function showTyping(hint = k('ai_processing')) {
    els.typing.querySelector('.typing-hint').textContent = hint;
    els.typing.hidden = false;
    followIfNear();
  }

  function setTypingHint(hint) {
    els.typing.querySelector('.typing-hint').textContent = hint;
  }

  function hideTyping() {
    els.typing.hidden = true;
    els.typing.querySelector('.typing-elapsed').textContent = '';
  }

  const waitedSeconds = () => Math.round((Date.now() - waitStartedAt) / 1000);

  function startWatchdog() {
    if (waitStartedAt) return; // one overall timer per wait
    waitStartedAt = Date.now();
    timers.response = setTimeout(onResponseTimeout, RESPONSE_TIMEOUT_MS);
    timers.check = setTimeout(historyCheck, HISTORY_CHECK_MS);
    timers.elapsed = setInterval(() => {
      if (!waitStartedAt) return;
      els.typing.querySelector('.typing-elapsed').textContent = ` · ${k('elapsed_time', { seconds: waitedSeconds() })}`;
    }, ELAPSED_TICK_MS);
  }

  function stopWatchdog() {
    clearTimeout(timers.response);
    clearTimeout(timers.check);
    clearInterval(timers.elapsed);
    timers.response = timers.check = timers.elapsed = null;
    waitStartedAt = 0;
    els.typing.querySelector('.typing-elapsed').textContent = '';
  }

  function onResponseTimeout() {
    timers.response = null;
    if (isStreaming()) return;
    addSystemLine(k('response_timeout', { seconds: RESPONSE_TIMEOUT_MS / 1000 }));
    stopWatchdog();
    finishReply();
    sendNextQueued();
  }

  // While nothing streams, the history may already hold the reply (an event can be missed while
  // the socket reconnects). The wait ends only when the reloaded history ends with a reply.
  async function historyCheck() {
    timers.check = null;
    if (!waitStartedAt || isStreaming()) return;
    const before = state.signature;
    state.signature = '';
    const result = await loadHistory();
    if (!state.mounted || !waitStartedAt || isStreaming()) return;
    const last = result?.messages?.[result.messages.length - 1];
    if (result?.changed && state.signature !== before && last?.role === 'assistant' && last.kind === 'message') {
      hideTyping();
      stopWatchdog();
      sendNextQueued();
      return;
    }
    if (Date.now() - waitStartedAt >= STILL_WAITING_AFTER_MS) {
      setTypingHint(`${k('still_waiting')} (${k('elapsed_time', { seconds: waitedSeconds() })})`);
    }
    timers.check = setTimeout(historyCheck, HISTORY_CHECK_MS);
  }

  function restartPendingCheck() {
    if (timers.check === null) return;
    clearTimeout(timers.check);
    timers.check = setTimeout(historyCheck, HISTORY_CHECK_MS);
  }

  // ---- messages

  function mediaMarkup(message, container) {
    const attachments = message.attachments ?? [];
    const images = attachments.filter((a) => a.category === 'image' || (a.type === 'image' && !a.category));
    if (images.length) {
      const grid = el('div', 'chat-media-grid');
      for (const image of images) {
        const src = mediaSource(image, 'image/png');
        if (!src) continue;
        const img = el('img', 'chat-media-img');
        img.alt = '';
        img.loading = 'lazy';
        img.src = src;
        grid.append(img);
      }
      if (grid.childElementCount) container.append(grid);
    }
    for (const item of attachments) {
      if (item.category === 'video' || item.category === 'audio') {
        const src = mediaSource(item, item.category === 'video' ? 'video/mp4' : 'audio/mpeg');
        if (!src) continue;
        const media = el(item.category, `chat-media-${item.category}`);
        media.controls = true;
        media.preload = 'metadata';
        media.src = src;
        container.append(media);
      } else if (item.category === 'file') {
        container.append(fileCard(item));
      }
    }
  }

  function fileCard(file) {
    const name = typeof file.name === 'string' && file.name ? file.name : k('file');
    const ext = (/\.([^./\\]+)$/.exec(name)?.[1] ?? '').toLowerCase();
    const card = el('button', 'chat-file-card');
    card.type = 'button';
    const icon = el('span', 'chat-file-icon');
    icon.innerHTML = svgIcon(FILE_ICONS[ext] ?? 'paperclip', 20);
    const info = el('span', 'chat-file-info');
    info.append(el('span', 'chat-file-name', name));
    const size = formatFileSize(file.size);
    if (size) info.append(el('span', 'chat-file-size', size));
    card.append(icon, info);
    card.title = name;
    card.addEventListener('click', () => {
      if (file.url) openExternal(file.url);
      else if (file.data) downloadData(file.data, safeMediaType(file.mimeType, 'application/octet-stream'), name);
    });
    return card;
  }

  function downloadData(base64, type, name) {
    try {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const url = URL.createObjectURL(new Blob([bytes], { type }));
      const link = el('a');
      link.href = url;
      link.download = name;
      link.rel = 'noopener';
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10_000);
    } catch (err) {
      toast(k('toast_open_failed', { error: errorText(err) }), 'error');
    }
  }

  function bubbleFor(message) {
    const bubble = el('div', `chat-bubble chat-bubble-${message.role === 'user' ? 'user' : 'assistant'}`);
    bubble.dataset.messageId = message.id;
    bubble.dataset.groupPosition = message.groupPosition;
    if (message.role === 'user') {
      mediaMarkup(message, bubble);
      if (message.text) bubble.append(el('div', 'chat-user-text', message.text));
      return bubble;
    }
    if (message.thinking) {
      const details = el('details', 'chat-thinking');
      const summary = el('summary', '', `${k('thinking_process')} ${truncateText(message.thinking.replace(/\s+/g, ' '), THINKING_SUMMARY_CHARS)}`);
      details.append(summary, el('div', 'chat-thinking-body', message.thinking));
      bubble.append(details);
    }
    if (message.kind === 'tool') {
      const details = el('details', 'chat-tool');
      details.append(el('summary', '', k('sender_tool')), el('pre', 'chat-tool-body', message.text));
      bubble.append(details);
    } else if (message.text) {
      const body = el('div', 'chat-rich-text markdown-body');
      body.innerHTML = renderMarkdown(message.text, { mode: message.renderMode === 'rich' ? 'chat-rich' : 'plain' });
      bubble.append(body);
    }
    mediaMarkup(message, bubble);
    return bubble;
  }

  function groupElement(group) {
    const node = el('div', `msg chat-group chat-group-${group.role}`);
    const last = group.messages[group.messages.length - 1];
    Object.assign(node.dataset, {
      messageId: group.id,
      chatRole: group.role,
      chatKind: group.kind,
      timestamp: String(group.timestamp),
      renderMode: last.renderMode,
      streamState: last.streamState,
      groupPosition: group.messages.length > 1 ? 'group' : 'single',
    });
    const bubbles = el('div', 'chat-bubbles');
    group.messages.forEach((message, i) => {
      const n = group.messages.length;
      const position = n === 1 ? 'single' : i === 0 ? 'first' : i === n - 1 ? 'last' : 'middle';
      bubbles.append(bubbleFor({ ...message, groupPosition: position }));
    });
    const footer = el('div', 'chat-group-footer');
    const sender = group.role === 'user' ? k('sender_you') : group.kind === 'tool' ? k('sender_tool') : 'Assistant';
    footer.append(el('span', 'chat-sender', sender), el('span', 'chat-time', formatMessageTime(group.timestamp)));
    const meta = last.meta ?? {};
    const metaText = [meta.model, meta.duration, meta.tokens].filter((v) => typeof v === 'string' && v).join(' · ');
    if (metaText) footer.append(el('span', 'chat-meta', metaText));
    const copy = el('button', 'msg-copy-btn');
    copy.type = 'button';
    copy.title = t('common.copy');
    copy.setAttribute('aria-label', t('common.copy'));
    copy.innerHTML = svgIcon('copy', 12);
    footer.append(copy);
    node.append(bubbles, footer);
    return node;
  }

  function showGroups(groups) {
    const fragment = document.createDocumentFragment();
    for (const group of groups) fragment.append(groupElement(group));
    els.messages.insertBefore(fragment, els.typing);
  }

  // ---- history

  function saveHistoryCopy(sessionKey, messages) {
    saveMessages(
      messages.map((m) => ({
        id: m.id,
        sessionKey,
        role: m.kind === 'tool' ? 'toolResult' : m.role,
        content: m.text,
        timestamp: m.timestamp,
      })),
    );
  }

  const pageBusy = () => state.sending || stream.active || state.queue.length > 0 || lowLatency.isGuardActive();

  // Shows the session's history: first the local copy when nothing is shown yet, then the
  // gateway's. Resolves with {messages, changed} (null when the gateway was not asked, or when
  // its answer came too late to describe the session).
  async function loadHistory() {
    const sessionKey = state.sessionKey;
    const seq = ++historySeq;
    const sentBefore = state.sentCount;
    const stale = () => !state.mounted || seq !== historySeq || sessionKey !== state.sessionKey;
    if (!sessionKey) return null;

    // The gateway is asked first, so that its answer is under way while the local copy is read
    // (and before the session list, which a gateway with many sessions takes long to answer).
    const asked = client.gatewayReady
      ? client.chatHistory(sessionKey, HISTORY_LIMIT).then(
          (reply) => ({ reply }),
          (error) => ({ error }),
        )
      : null;

    if (!hasShownMessages()) {
      const records = await getLocalMessages(sessionKey, HISTORY_LIMIT);
      if (stale()) return null;
      if (records.length && !hasShownMessages()) {
        const messages = lowLatency.filterHistory(localMessages(records));
        if (messages.length) {
          clearMessages();
          showGroups(groupMessages(messages));
          state.signature = historySignature(messages);
          scrollToBottom();
        }
      }
    }

    if (!asked) return null;
    const { reply, error } = await asked;
    if (error !== undefined) {
      console.warn(LOG, '加载历史失败:', error);
      if (!stale() && !hasShownMessages()) addSystemLine(k('history_failed', { error: errorText(error) }));
      return null;
    }
    if (stale()) return null;
    // A message went out while the gateway was answering (a gateway that has just started takes
    // many seconds over its first history): the answer lacks it, so it neither replaces what is
    // shown nor counts as an empty session. The message and its reply show as they stream; earlier
    // messages the answer held are shown once the reply has ended.
    if (state.sentCount !== sentBefore) {
      if (Array.isArray(reply?.messages) && reply.messages.length > 0) state.historyMissed = true;
      return null;
    }
    state.historyMissed = false;

    const entries = Array.isArray(reply?.messages) ? reply.messages : [];
    const messages = lowLatency.filterHistory(normalizeHistory(entries));
    if (messages.length === 0) {
      if (!hasShownMessages()) {
        clearMessages();
        addSystemLine(k('no_messages'));
      }
      if (!lowLatency.isGuardActive()) lowLatency.maybeAutoEnable();
      return { messages, changed: false };
    }
    const signature = historySignature(messages);
    if (signature === state.signature && hasShownMessages()) return { messages, changed: false };
    state.signature = signature;
    if (hasShownMessages() && pageBusy()) {
      saveHistoryCopy(sessionKey, messages);
      return { messages, changed: true };
    }
    const streaming = stream.group;
    clearMessages();
    showGroups(groupMessages(messages));
    if (streaming) append(streaming);
    if (historyLostImages(entries)) addSystemLine(k('images_unavailable'));
    saveHistoryCopy(sessionKey, messages);
    scrollToBottom();
    return { messages, changed: true };
  }

  // ---- streaming

  function createStreamBubble() {
    const group = el('div', 'msg chat-group chat-group-assistant');
    Object.assign(group.dataset, { chatRole: 'assistant', chatKind: 'message', streamState: 'streaming', renderMode: 'plain', groupPosition: 'single' });
    const bubbles = el('div', 'chat-bubbles');
    const bubble = el('div', 'chat-bubble chat-bubble-assistant streaming');
    const text = el('span', 'chat-stream-text');
    bubble.append(text, el('span', 'chat-cursor'));
    bubbles.append(bubble);
    group.append(bubbles);
    stream.group = group;
    stream.bubble = bubble;
    stream.textEl = text;
    append(group);
  }

  function renderStream() {
    lastRenderAt = Date.now();
    if (!stream.textEl) return;
    const visible = visibleStreamText(stream.parts.text);
    const shown = visible.trim() ? visible : stream.parts.thinking || stream.parts.text ? k('thinking') : '';
    stream.textEl.textContent = shown;
    stream.bubble.classList.toggle('thinking-only', !visible.trim());
    followIfNear();
  }

  function cancelScheduledRender() {
    clearTimeout(timers.render);
    timers.render = null;
    if (renderFrame !== null) globalThis.cancelAnimationFrame?.(renderFrame);
    renderFrame = null;
  }

  // At most one render every 30 ms; one asked for sooner runs at the next frame, or after 80 ms
  // when no frame comes (a hidden window draws none).
  function scheduleRender() {
    if (timers.render !== null || renderFrame !== null) return;
    if (Date.now() - lastRenderAt >= RENDER_SPACING_MS) {
      renderStream();
      return;
    }
    const run = () => {
      cancelScheduledRender();
      renderStream();
    };
    if (typeof globalThis.requestAnimationFrame === 'function') renderFrame = globalThis.requestAnimationFrame(run);
    timers.render = setTimeout(run, RENDER_FALLBACK_MS);
  }

  function restartStreamTimer() {
    clearTimeout(timers.stream);
    timers.stream = setTimeout(onStreamTimeout, STREAM_TIMEOUT_MS);
  }

  function onStreamTimeout() {
    timers.stream = null;
    if (!stream.active) return;
    finalizeBubble({});
    addSystemLine(k('stream_timeout'));
    finishReply();
    sendNextQueued();
  }

  function finalizeBubble(meta) {
    if (!stream.group) return;
    const p = stream.parts;
    const hasSomething = p.text || p.thinking || ['images', 'videos', 'audios', 'files'].some((l) => p[l]?.length);
    if (!hasSomething) {
      stream.group.remove();
    } else {
      const message = normalizeMessage({
        id: stream.runId,
        role: 'assistant',
        text: p.text,
        thinking: p.thinking,
        images: p.images,
        videos: p.videos,
        audios: p.audios,
        files: p.files,
        meta,
        timestamp: Date.now(),
      });
      const group = groupElement({ id: message.id || 'group-stream', role: 'assistant', kind: 'message', timestamp: message.timestamp, messages: [message] });
      stream.group.replaceWith(group);
      scrollToBottom();
    }
    stream.group = null;
    stream.bubble = null;
    stream.textEl = null;
  }

  function finishReply() {
    clearTimeout(timers.stream);
    timers.stream = null;
    stopWatchdog();
    if (stream.group) finalizeBubble(replyMeta(null, stream.parts.usage, stream.startedAt));
    cancelScheduledRender();
    lastRenderAt = 0;
    stream = freshStream();
    hideTyping();
    updateSendButton();
  }

  function rememberRun(runId) {
    if (!runId) return;
    shownRuns.delete(runId);
    shownRuns.add(runId);
    while (shownRuns.size > SHOWN_RUNS_LIMIT) shownRuns.delete(shownRuns.values().next().value);
  }

  // ---- gateway events

  function onChatEvent(payload) {
    if (!isObject(payload)) return;
    if (payload.sessionKey && !sameSession(payload.sessionKey, state.sessionKey)) return;
    if (payload.state === 'final' || payload.state === 'aborted' || payload.state === 'error') sessions.noteSessionMessage(state.sessionKey);
    const merged = mergeStreamPayload(payload, stream.parts.text);
    if (lowLatency.handleChatEvent(payload)) return;
    const runId = merged.runId;
    if (runId && shownRuns.has(runId)) {
      if (merged.state === 'final') return;
      if (merged.state === 'delta' && !stream.active) return;
    }
    switch (merged.state) {
      case 'delta': {
        stopWatchdog();
        const parts = mergeMessageParts(stream.parts, merged);
        if (!parts.hasContent && !parts.thinking) return;
        hideTyping();
        if (!stream.active) {
          if (!stream.group) createStreamBubble();
          stream.runId = runId || stream.runId;
          stream.active = true;
          stream.startedAt = Date.now();
          updateSendButton();
        }
        stream.parts = parts;
        restartStreamTimer();
        scheduleRender();
        return;
      }
      case 'final': {
        const startedAt = stream.startedAt || waitStartedAt;
        stopWatchdog();
        const parts = mergeMessageParts(stream.parts, merged);
        rememberRun(runId);
        if (!stream.group && !parts.hasContent && !parts.thinking) {
          // A run that ends without anything to show (a silent reply) still ends the wait.
          finishReply();
          sendNextQueued();
          return;
        }
        hideTyping();
        if (!stream.group) createStreamBubble();
        stream.runId = runId || stream.runId;
        stream.parts = parts;
        finalizeBubble(replyMeta(payload, parts.usage, startedAt));
        if (parts.text || parts.images.length) {
          saveAssistantMessage(state.sessionKey, { id: runId || uuid(), role: 'assistant', content: parts.text, timestamp: Date.now() });
        }
        finishReply();
        sendNextQueued();
        if (state.historyMissed && !pageBusy()) loadHistory();
        return;
      }
      case 'aborted': {
        hideTyping();
        if (stream.group && stream.parts.text) finalizeBubble(replyMeta(payload, stream.parts.usage, stream.startedAt));
        else if (stream.group) {
          stream.group.remove();
          stream.group = stream.bubble = stream.textEl = null;
        }
        addSystemLine(k('generation_stopped'));
        finishReply();
        sendNextQueued();
        return;
      }
      case 'error': {
        const text = payload.errorMessage || payload.error?.message || t('common.unknown');
        if (CONNECTION_ERROR_RE.test(text)) {
          showOverlay(k('connect_rejected'));
          return;
        }
        const now = Date.now();
        const repeated = text === state.lastError.text && now - state.lastError.at < ERROR_REPEAT_MS;
        state.lastError = { text, at: now };
        if (repeated || stream.active || stream.group) return;
        hideTyping();
        addSystemLine(`${t('common.error')}: ${text}`);
        finishReply();
        sendNextQueued();
        return;
      }
      default:
    }
  }

  function onAgentEvent(payload) {
    if (!isObject(payload)) return;
    if (payload.sessionKey && !sameSession(payload.sessionKey, state.sessionKey)) return;
    restartPendingCheck();
    if (payload.stream === 'compaction') {
      showCompactionLine();
      return;
    }
    if (stream.active) return;
    const hint = agentHint(payload);
    if (hint) setTypingHint(hint);
  }

  function onReactionEvent(payload) {
    if (!isObject(payload)) return;
    if (payload.sessionKey && !sameSession(payload.sessionKey, state.sessionKey)) return;
    const data = isObject(payload.data) ? payload.data : {};
    const raw = payload.reaction ?? payload.emoji ?? data.reaction ?? data.emoji ?? '';
    const reaction = typeof raw === 'string' ? raw : '';
    if (/compact/i.test(reaction) || reaction === '🗜️' || reaction === '📦') showCompactionLine();
    else if (!reaction || reaction === 'thinking' || reaction === '💭') removeCompactionLine();
  }

  function onEvent(frame) {
    if (!state.mounted || !isObject(frame)) return;
    if (frame.event === 'chat') onChatEvent(frame.payload);
    else if (frame.event === 'agent') onAgentEvent(frame.payload);
    else if (frame.event === 'chat.status_reaction' || frame.event === 'status_reaction') onReactionEvent(frame.payload);
  }

  // ---- connection

  function onStatus(status, message) {
    if (!state.mounted) return;
    setDot(status);
    setGatewaySyncAllowed(status === 'ready' || status === 'connected');
    if (status === 'ready' || status === 'connected') {
      state.everConnected = true;
      els.bar.hidden = true;
      hideOverlay();
    } else if (status === 'error') {
      els.bar.hidden = true;
      showOverlay(message || k('connect_failed'));
    } else if (status === 'reconnecting' || status === 'disconnected') {
      if (state.everConnected) els.bar.hidden = false;
      else showOverlay(k('connecting_gw'));
    } else {
      els.bar.hidden = true;
    }
  }

  function adoptSession(fallback) {
    state.sessionKey = readText(LAST_SESSION_KEY) || fallback || client.sessionKey || '';
    sessions.updateTitle();
    lowLatency.updateButton();
  }

  function onReady(hello, sessionKey, failure) {
    if (!state.mounted) return;
    if (!hello) {
      showOverlay(failure?.message || k('connect_failed'));
      return;
    }
    hideOverlay();
    hideTyping();
    if (state.sessionKey) {
      const key = state.sessionKey;
      syncWithGateway(key).then((result) => {
        if (result?.isUpdate && state.mounted && key === state.sessionKey) loadHistory();
      });
    } else {
      adoptSession(sessionKey);
      loadHistory();
    }
    sessions.refreshSessionList();
  }

  function subscribe() {
    for (const stop of subscriptions) stop();
    subscriptions = [client.onStatusChange(onStatus), client.onReady(onReady), client.onEvent(onEvent)];
  }

  async function connectGateway() {
    subscribe();
    maybePurge();
    setDot(client.gatewayReady ? 'ready' : client.connecting || client.connected ? 'connecting' : 'disconnected');
    if (client.connected && client.gatewayReady) {
      adoptSession(client.sessionKey);
      setGatewaySyncAllowed(true);
      state.everConnected = true;
      setDot('ready');
      hideTyping();
      loadHistory();
      sessions.refreshSessionList();
      return;
    }
    if (client.connected) return; // the ready callback takes it from here
    try {
      const config = await api.readOpenclawConfig();
      if (!state.mounted) return;
      const gateway = isObject(config?.gateway) ? config.gateway : {};
      const port = gateway.port || 18789;
      const host = isDesktop() ? `127.0.0.1:${port}` : window.location.host;
      const token =
        typeof gateway.auth?.token === 'string' ? gateway.auth.token : typeof gateway.authToken === 'string' ? gateway.authToken : '';
      const agent = typeof gateway.defaultAgentId === 'string' && gateway.defaultAgentId ? gateway.defaultAgentId : 'main';
      client.setPreferredSessionKey(WsClient.generateSessionKey(agent));
      client.connect(host, token);
    } catch (err) {
      if (state.mounted) toast(k('toast_config_failed', { error: errorText(err) }), 'error');
    }
  }

  async function repairConnection() {
    const button = els.fixButton;
    button.disabled = true;
    button.textContent = k('fixing');
    els.overlayDesc.textContent = k('fixing_desc');
    try {
      await api.autoPairDevice();
      await api.reloadGateway();
      if (!state.mounted) return;
      els.overlayDesc.textContent = k('fix_done_reconnecting');
      client.disconnect();
      els.overlayDesc.textContent = k('fix_done_reconnecting');
      clearTimeout(timers.fix);
      timers.fix = setTimeout(() => {
        timers.fix = null;
        if (state.mounted) connectGateway();
      }, RECONNECT_AFTER_FIX_MS);
    } catch (err) {
      if (state.mounted) els.overlayDesc.textContent = k('fix_failed', { error: errorText(err) });
    } finally {
      button.disabled = false;
      button.textContent = k('fix_reconnect');
    }
  }

  // ---- composer

  function updateSendButton() {
    const button = els.sendButton;
    if (stream.active) {
      button.disabled = false;
      button.classList.add('is-stop');
      button.title = k('stop_generation');
      button.innerHTML = svgIcon('stop', 18);
    } else {
      button.disabled = !els.input.value.trim() && state.pending.length === 0;
      button.classList.remove('is-stop');
      button.title = k('send');
      button.innerHTML = svgIcon('send', 18);
    }
    button.setAttribute('aria-label', button.title);
  }

  function autoGrow() {
    const input = els.input;
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, INPUT_MAX_HEIGHT_PX)}px`;
    input.style.overflowY = input.scrollHeight > INPUT_MAX_HEIGHT_PX ? 'auto' : 'hidden';
  }

  function openCmdPanel() {
    els.cmdPanel.hidden = false;
  }

  function closeCmdPanel() {
    els.cmdPanel.hidden = true;
  }

  function renderPreviews() {
    const box = els.previews;
    box.replaceChildren();
    state.pending.forEach((image, i) => {
      const item = el('div', 'chat-preview');
      const img = el('img');
      img.alt = image.fileName;
      img.src = `data:${safeMediaType(image.mimeType, 'image/png')};base64,${image.content}`;
      const remove = el('button', 'chat-preview-remove', '×');
      remove.type = 'button';
      remove.title = t('common.delete');
      remove.setAttribute('aria-label', t('common.delete'));
      remove.addEventListener('click', () => {
        state.pending.splice(i, 1);
        renderPreviews();
        updateSendButton();
      });
      item.append(img, remove);
      box.append(item);
    });
    box.hidden = state.pending.length === 0;
  }

  function readAsDataUrl(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error ?? new Error('read failed'));
      reader.readAsDataURL(file);
    });
  }

  async function addImages(files, { pasted = false } = {}) {
    for (const file of files) {
      const name = file.name || 'image';
      if (!String(file.type || '').startsWith('image/')) {
        toast(k('toast_image_only'), 'warning');
        continue;
      }
      if (file.size > MAX_IMAGE_BYTES) {
        toast(k(pasted ? 'toast_paste_too_large' : 'toast_file_too_large', { name }), 'warning');
        continue;
      }
      try {
        const { mimeType, content } = parseDataUrl(await readAsDataUrl(file));
        if (!state.mounted) return;
        state.pending.push({
          type: 'image',
          mimeType: pasted ? file.type || 'image/png' : file.type || mimeType,
          fileName: pasted ? `paste-${Date.now()}.png` : name,
          content,
        });
      } catch (err) {
        console.warn(LOG, '读取图片失败:', err);
        toast(k(pasted ? 'toast_paste_read_failed' : 'toast_file_read_failed', { name }), 'error');
      }
    }
    if (!state.mounted) return;
    renderPreviews();
    updateSendButton();
  }

  function onPaste(event) {
    const items = [...(event.clipboardData?.items ?? [])].filter((item) => item.kind === 'file');
    if (items.length === 0) return;
    event.preventDefault();
    addImages(items.map((item) => item.getAsFile()).filter(Boolean), { pasted: true });
  }

  async function sendMessage() {
    const text = els.input.value.trim();
    if (!text && state.pending.length === 0) return;
    let outgoing = text;
    if (text) {
      const verdict = await checkOutgoingText(text);
      if (!state.mounted || !verdict || verdict.action === 'cancel') return;
      outgoing = typeof verdict.text === 'string' ? verdict.text : text;
    }
    closeCmdPanel();
    els.input.value = '';
    autoGrow();
    const attachments = state.pending;
    state.pending = [];
    renderPreviews();
    updateSendButton();
    lowLatency.noteSentText(outgoing);
    const item = { sessionKey: state.sessionKey, text: outgoing, attachments };
    if (state.sending || stream.active || lowLatency.isGuardActive()) state.queue.push(item);
    else goOut(item);
  }

  async function goOut({ sessionKey, text, attachments }) {
    const now = Date.now();
    const message = normalizeMessage({
      id: uuid(),
      role: 'user',
      text,
      images: attachments.map((a) => ({ data: a.content, mediaType: a.mimeType })),
      timestamp: now,
    });
    const visible = sessionKey === state.sessionKey;
    if (visible) {
      state.sentCount += 1;
      if (!hasShownMessages()) clearMessages();
      state.following = true;
      append(groupElement({ id: message.id, role: 'user', kind: 'message', timestamp: now, messages: [message] }));
      scrollToBottom();
    }
    saveUserMessage(sessionKey, { id: message.id, role: 'user', content: text, timestamp: now });
    if (visible) {
      showTyping();
      startWatchdog();
    }
    state.sending = true;
    let failed = false;
    try {
      await client.chatSend(sessionKey, text, attachments.length ? attachments : undefined);
    } catch (err) {
      failed = true;
      if (state.mounted && visible && sessionKey === state.sessionKey) {
        hideTyping();
        stopWatchdog();
        addSystemLine(k('send_failed', { error: errorText(err) }));
      }
    } finally {
      state.sending = false;
    }
    if (failed && state.mounted) sendNextQueued();
  }

  function sendNextQueued() {
    if (!state.mounted || state.sending || stream.active || lowLatency.isGuardActive()) return;
    const next = state.queue.shift();
    if (next) goOut(next);
  }

  function stopGeneration() {
    client.chatAbort(state.sessionKey, stream.runId || undefined).catch(() => {});
  }

  // ---- lightbox

  function openLightbox(src) {
    closeLightbox();
    lightbox = el('div', 'chat-lightbox');
    const img = el('img');
    img.src = src;
    img.alt = '';
    lightbox.append(img);
    lightbox.addEventListener('click', (event) => {
      if (event.target !== img) closeLightbox();
    });
    document.body.append(lightbox);
  }

  function closeLightbox() {
    lightbox?.remove();
    lightbox = null;
  }

  // ---- wiring

  function bind() {
    const tracker = createCompositionTracker();
    teardown.push(bindCompositionTracking(els.input, tracker));
    teardown.push(
      bindMessageCopyButtons(els.messages, { wrapperSel: '.chat-group', bubbleSel: '.chat-bubbles', iconFn: (name, size) => svgIcon(name, size) }),
    );

    on(els.input, 'input', () => {
      autoGrow();
      const value = els.input.value;
      if (value === '/') openCmdPanel();
      else if (!value.startsWith('/')) closeCmdPanel();
      updateSendButton();
    });
    on(els.input, 'keydown', (event) => {
      if (event.key === 'Escape' && !els.cmdPanel.hidden) {
        event.preventDefault();
        closeCmdPanel();
        return;
      }
      if (isSubmitEnter(event, { localIsComposing: tracker.isActive() })) {
        event.preventDefault();
        sendMessage();
      }
    });
    on(els.input, 'paste', onPaste);
    on(els.sendButton, 'click', () => (stream.active ? stopGeneration() : sendMessage()));
    on($('chat-attach-btn'), 'click', () => els.fileInput.click());
    on(els.fileInput, 'change', () => {
      const files = [...(els.fileInput.files ?? [])];
      els.fileInput.value = '';
      if (files.length) addImages(files);
    });
    on($('btn-cmd'), 'click', () => {
      if (els.cmdPanel.hidden) {
        openCmdPanel();
        els.input.value = '/';
        autoGrow();
        updateSendButton();
        els.input.focus();
      } else closeCmdPanel();
    });
    on(els.cmdPanel, 'click', (event) => {
      const item = event.target.closest('.chat-cmd-item');
      if (!item) return;
      els.input.value = item.dataset.cmd;
      autoGrow();
      closeCmdPanel();
      updateSendButton();
      if (item.dataset.action === 'send') sendMessage();
      else els.input.focus();
    });
    on(els.messages, 'click', (event) => {
      closeCmdPanel();
      const link = event.target.closest('a[href]');
      if (link && els.messages.contains(link)) {
        event.preventDefault();
        const href = link.getAttribute('href');
        if (href && href !== '#') openExternal(href);
        return;
      }
      const image = event.target.closest('img.chat-media-img, img.msg-img');
      if (image?.src) openLightbox(image.src);
    });
    // Images that finish loading and a window that changes size move the bottom: stay there
    // when following it.
    on(els.messages, 'load', () => followIfNear(), true);
    if (typeof ResizeObserver === 'function') {
      const resizes = new ResizeObserver(() => followIfNear());
      resizes.observe(els.messages);
      teardown.push(() => resizes.disconnect());
    }
    // A session list lying over the messages closes when the user turns back to the chat.
    on($('chat-sidebar').nextElementSibling, 'pointerdown', (event) => {
      if (!els.sidebar.classList.contains('open') || event.target.closest('#btn-toggle-sidebar')) return;
      if (getComputedStyle(els.sidebar).position !== 'absolute') return;
      els.sidebar.classList.remove('open');
      writeText(SIDEBAR_OPEN_KEY, '0');
    });
    // Only the user scrolling up stops the following; a scroll that a change of layout causes
    // (a narrower window wrapping the text into more lines) does not.
    let lastScrollTop = 0;
    on(els.messages, 'scroll', () => {
      const top = els.messages.scrollTop;
      if (nearBottom()) state.following = true;
      else if (top < lastScrollTop) state.following = false;
      lastScrollTop = top;
      els.scrollButton.hidden = state.following || nearBottom();
    });
    on(els.scrollButton, 'click', () => {
      state.following = true;
      scrollToBottom();
    });
    on(document, 'keydown', (event) => {
      if (event.key !== 'Escape') return;
      if (lightbox) closeLightbox();
      else closeCmdPanel();
    });
    const renderNow = () => {
      if (stream.active && stream.parts.text) {
        cancelScheduledRender();
        renderStream();
      }
    };
    on(document, 'visibilitychange', () => {
      if (document.visibilityState === 'visible') renderNow();
    });
    on(window, 'focus', renderNow);

    on($('btn-toggle-sidebar'), 'click', () => {
      const open = els.sidebar.classList.toggle('open');
      writeText(SIDEBAR_OPEN_KEY, open ? '1' : '0');
    });
    on($('btn-new-session'), 'click', () => sessions.newSession());
    on($('btn-reset-session'), 'click', () => sessions.resetSession());
    on(els.fastButton, 'click', () => lowLatency.onButtonClick());
    on(els.modelSelect, 'change', () => models.chooseModel(els.modelSelect.value));
    on($('btn-refresh-models'), 'click', () => models.loadModels({ notify: true }));
    on(els.fixButton, 'click', () => repairConnection());
    on($('btn-goto-gateway'), 'click', () => navigate('/gateway'));
    const guideClose = $('btn-guide-dismiss');
    if (guideClose) {
      on(guideClose, 'click', () => {
        writeText(GUIDE_DISMISSED_KEY, '1');
        $('chat-guide')?.remove();
      });
    }
  }

  function dispose() {
    if (!state.mounted) return;
    state.mounted = false;
    for (const stop of subscriptions) stop();
    subscriptions = [];
    for (const undo of teardown.splice(0)) undo();
    clearTimeout(timers.stream);
    clearTimeout(timers.response);
    clearTimeout(timers.check);
    clearInterval(timers.elapsed);
    clearTimeout(timers.fix);
    cancelScheduledRender();
    lowLatency.dispose();
    closeLightbox();
    setGatewaySyncAllowed(false);
    state.queue = [];
    state.pending = [];
    shownRuns.clear();
    stream = freshStream();
  }

  bind();
  lowLatency.updateButton();
  updateSendButton();
  models.loadModels();
  connectGateway();

  return { element: root, dispose };
}
