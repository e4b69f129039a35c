// Page of the route /assistant: the doctor assistant. A chat with the user's own model beside
// OpenClaw, with saved sessions, a mode switch, image attachments, a send queue, skill cards that
// start ready-made diagnostic conversations and a banner that takes over an error handed in by
// another page. The sessions, the send queue, the running reply and the runtime belong to the
// module and outlive a page change; only the elements are dropped at clean-up.
import './assistant/assistant.css';
import { AUTO_PROMPT_KEY, ERROR_CONTEXT_KEY, ERROR_INJECTED_EVENT } from '../shared/ai-drawer.js';
import { isAbortError, stopReply, streamAssistantReply, takeDebugRecord } from '../shared/assistant-model.js';
import {
  attachRuntimeView,
  createAssistantRuntime,
  detachRuntimeView,
  getAssistantStorageKeys,
  migrateAssistantStorageKeys,
  setRuntimeHandlers,
  updateRuntimeSnapshot,
} from '../shared/assistant-runtime.js';
import {
  PROMPT_PRESETS,
  assistantDisplayName,
  getLoadedPersona,
  loadAssistantSettings,
  saveAssistantSettings,
} from '../shared/assistant-settings.js';
import { normalizeMode, renderQuestionCard, runToolLoop, setToolHooks } from '../shared/assistant-tools.js';
import { escapeMarkup as esc } from '../shared/escape.js';
import { bindCompositionTracking, bindMessageCopyButtons, createCompositionTracker, isSubmitEnter } from '../shared/input-helpers.js';
import { checkOutgoingText } from '../shared/sensitive-detect.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { showConfirm } from '../shell/modal.js';
import { toast } from '../shell/toast.js';
import { ImageTooLargeError, isImageFile, loadStoredImage, prepareImage, storeImage } from './assistant/images.js';
import {
  applyTitle,
  createDeferredSave,
  createSession,
  historyForModel,
  readSessions,
  writeSessions,
} from './assistant/sessions.js';
import {
  PARTICLES,
  assistantBubbleHtml,
  closeMessageMenu,
  frameMarkup,
  messageMarkup,
  modeStyle,
  previewMarkup,
  queueMarkup,
  sendIcon,
  sessionListMarkup,
  showMessageMenu,
  stopIcon,
} from './assistant/view.js';
import { analysisPrompt, bannerElement, findCard, parseErrorContext, skillPrompt, welcomeMarkup } from './assistant/welcome.js';

const tx = (key, params) => t(`pages.assistant.${key}`, params);
const errorText = (err) => (typeof err === 'string' ? err : err?.message ? String(err.message) : String(err ?? ''));

export const VIEW_KEY = 'brisvonta-assistant-view';
export const FORCE_PRESET_KEY = 'assistant-force-preset';
export const TIMING = {
  redrawMs: 50,
  backgroundRedrawMs: 200,
  queueDelayMs: 100,
  jumpAheadDelayMs: 150,
  autoPromptDelayMs: 300,
  bannerDelayMs: 100,
  modeCardMs: 2000,
  pulseMs: 700,
};
const INPUT_MAX_PX = 200;
const QUEUE_EDIT_MAX_PX = 100;
// The page width at and below which the session list is laid over the conversation.
const NARROW_PX = 760;

const state = {
  settings: null,
  sessions: null,
  currentId: null,
  statuses: new Map(),
  queue: [],
  busy: false,
  reply: null, // {sessionId, message, status}
  pending: [],
  runtimeId: null,
  sidebarOpen: true,
  els: null,
  viewId: null,
  unbind: [],
  timers: new Set(),
  bgTimer: null,
  drawTimer: null,
  lastDraw: 0,
  openCard: null,
  jumping: null,
};

// ---------------------------------------------------------------------------------------------
// Storage

function local() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function session() {
  return state.sessions?.find((s) => s.id === state.currentId) ?? null;
}

function saveNow() {
  state.sessions = writeSessions(state.sessions ?? []);
  if (state.currentId && !state.sessions.some((s) => s.id === state.currentId)) {
    state.currentId = state.sessions.at(-1)?.id ?? null;
  }
}

const saver = createDeferredSave(saveNow);

// Saves now, or 500 ms after the latest change while a reply is being received.
function save() {
  if (state.busy) saver.schedule();
  else {
    saver.cancel();
    saveNow();
  }
}

// A timer of the page's elements, cleared at clean-up.
function later(fn, ms) {
  const id = setTimeout(() => {
    state.timers.delete(id);
    fn();
  }, ms);
  state.timers.add(id);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Status and runtime snapshot

const statusOf = (id) => state.statuses.get(id) ?? 'idle';

function setStatus(id, status) {
  if (!id) return;
  state.statuses.set(id, status);
  drawSessionList();
  updateSnapshot();
}

function updateSnapshot() {
  if (!state.runtimeId) return;
  const s = session();
  updateRuntimeSnapshot(state.runtimeId, {
    assistantSessionId: s?.id ?? null,
    title: s?.title ?? tx('default_name'),
    messageCount: s?.messages.length ?? 0,
    status: s ? statusOf(s.id) : state.busy ? 'streaming' : 'idle',
    streaming: state.busy,
    preset: state.settings?.promptPreset ?? PROMPT_PRESETS[0],
    mode: normalizeMode(state.settings?.mode),
  });
}

function ensureRuntime() {
  if (state.runtimeId) return;
  state.runtimeId = createAssistantRuntime('assistant-page');
  setRuntimeHandlers(state.runtimeId, {
    send: (payload) => {
      const text = typeof payload === 'string' ? payload : typeof payload?.text === 'string' ? payload.text : '';
      return runtimeSend(text);
    },
    abort: () => {
      stop();
      return true;
    },
  });
}

// ---------------------------------------------------------------------------------------------
// Settings and mode

function setMode(mode, { animate = true } = {}) {
  const next = normalizeMode(mode);
  if (next === normalizeMode(state.settings.mode)) return;
  state.settings = saveAssistantSettings({ ...state.settings, mode: next });
  drawModeSwitch();
  if (animate) playModeChange(next);
  updateSnapshot();
}

// A handed-over prompt, a skill card or the banner needs the tools: `chat` becomes `execute`.
function leaveChatMode({ announce = false } = {}) {
  if (normalizeMode(state.settings.mode) !== 'chat') return;
  setMode('execute', { animate: false });
  if (announce) toast(tx('toast_switched_exec'), 'info');
}

// ---------------------------------------------------------------------------------------------
// Sending

async function outgoing(text) {
  if (!text.trim()) return text;
  const checked = await checkOutgoingText(text);
  return checked.action === 'cancel' ? null : checked.text;
}

function enqueue(text) {
  state.queue.push({ id: String(Date.now()), text, ts: Date.now() });
  drawQueue();
}

// Input, skill card, banner and hand-over: the outgoing-text check, then the queue when a reply
// runs, else the message goes out.
export async function submit(text) {
  const raw = String(text ?? '');
  if (!raw.trim() && !state.pending.length) return false;
  const checked = await outgoing(raw);
  if (checked === null) return false;
  if (state.busy) {
    if (state.pending.length) {
      toast(tx('toast_image_wait'), 'warning');
      return false;
    }
    enqueue(checked);
    return true;
  }
  return sendMessage(checked, { direct: false });
}

// The runtime's send: the outgoing-text check too (every text a model receives passes it).
async function runtimeSend(text) {
  const raw = String(text ?? '');
  if (!raw.trim()) return false;
  const checked = await outgoing(raw);
  if (checked === null) return false;
  return sendMessage(checked, { direct: true });
}

function createAndSelect() {
  const s = createSession(tx('new_session'));
  state.sessions.push(s);
  state.currentId = s.id;
  return s;
}

async function sendMessage(text, { direct }) {
  if (state.busy) {
    if (state.pending.length && direct) {
      toast(tx('toast_image_wait_short'), 'warning');
      return false;
    }
    enqueue(text);
    return true;
  }
  const trimmed = String(text ?? '').trim();
  if (!trimmed && !state.pending.length) return false;
  const s = session() ?? createAndSelect();
  const images = state.pending.splice(0);
  drawPreview();
  const message = { role: 'user', content: trimmed, ts: Date.now() };
  if (trimmed) message._text = trimmed;
  if (images.length) {
    message.content = [
      ...(trimmed ? [{ type: 'text', text: trimmed }] : []),
      ...images.map((img) => ({ type: 'image_url', image_url: { url: img.dataUrl, detail: 'auto' } })),
    ];
    message._images = images.map((img) => ({ dbId: `img_${img.id}`, dataUrl: img.dataUrl, name: img.name, width: img.width, height: img.height }));
    for (const img of message._images) storeImage(img.dbId, img.dataUrl);
  }
  s.messages.push(message);
  applyTitle(s, tx('new_session'), tx('image_message'));
  s.updatedAt = Date.now();
  save();
  drawSessionList();
  drawLastMessage(s);
  await reply(s, tx('status_thinking'));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reply

async function reply(s, statusText) {
  state.busy = true;
  const history = await historyForModel(s.messages, loadStoredImage);
  const message = { role: 'assistant', content: '', ts: Date.now() };
  s.messages.push(message);
  state.reply = { sessionId: s.id, message, status: statusText };
  state.statuses.set(s.id, 'streaming');
  drawSendButton();
  drawSessionList();
  drawLastMessage(s);
  updateSnapshot();
  try {
    if (normalizeMode(loadAssistantSettings().mode) !== 'chat') {
      const result = await runToolLoop(
        history,
        (status) => {
          state.reply.status = status;
          drawLive();
        },
        (list) => {
          message.toolHistory = list;
          saver.schedule();
          drawLastMessage(s, { replace: true });
        },
      );
      message.content = String(result?.text ?? '');
      if (Array.isArray(result?.toolHistory) && result.toolHistory.length) message.toolHistory = result.toolHistory;
    } else {
      await streamAssistantReply(history, (piece) => {
        message.content += piece;
        saver.schedule();
        scheduleDraw();
      });
    }
    if (!message.content && !message.toolHistory?.length) message.content = tx('error_no_response');
  } catch (err) {
    if (isAbortError(err)) {
      message.content += `${message.content ? '\n\n' : ''}${tx('status_stopped')}`;
    } else {
      state.statuses.set(s.id, 'error');
      const text = errorText(err);
      message.content = message.content ? `${message.content}\n\n---\n${tx('status_request_interrupted', { error: text })}` : text;
      message._canRetry = true;
    }
  } finally {
    const debug = takeDebugRecord();
    if (debug) message._debug = debug;
    endReply(s);
  }
}

function endReply(s) {
  state.busy = false;
  state.reply = null;
  clearTimeout(state.drawTimer);
  state.drawTimer = null;
  stopBackgroundRedraw();
  removeOpenCard();
  s.updatedAt = Date.now();
  saver.cancel();
  saveNow();
  if (statusOf(s.id) !== 'error') state.statuses.set(s.id, 'idle');
  drawSendButton();
  updateSnapshot();
  drawSessionList();
  drawQueue();
  drawLastMessage(s, { replace: true });
  state.els?.input.focus();
  setTimeout(() => {
    if (!state.busy && !state.jumping && state.queue.length) {
      const item = state.queue.shift();
      drawQueue();
      sendMessage(item.text, { direct: true });
    }
  }, TIMING.queueDelayMs);
}

// Retry: drop the bar and the failed message, then ask again from the same history.
function retry() {
  const s = session();
  if (!s || state.busy) return;
  const last = s.messages.at(-1);
  if (last?.role === 'assistant' && last._canRetry) s.messages.pop();
  save();
  state.statuses.set(s.id, 'idle');
  reply(s, tx('status_retrying'));
}

function continueInput() {
  const s = session();
  if (s) setStatus(s.id, 'idle');
  drawMessages();
  state.els?.input.focus();
}

function stop() {
  if (!state.busy) return;
  stopReply();
  updateSnapshot();
}

// ---------------------------------------------------------------------------------------------
// Drawing

function drawAll() {
  drawSessionList();
  drawMessages();
  drawQueue();
}

function drawSessionList() {
  const list = state.els?.sessionList;
  if (!list) return;
  list.innerHTML = sessionListMarkup(state.sessions ?? [], state.currentId, statusOf);
}

function guideDismissed() {
  try {
    return local()?.getItem(getAssistantStorageKeys().guideDismissed) != null;
  } catch {
    return false;
  }
}

function errorContext() {
  try {
    return parseErrorContext(window.sessionStorage.getItem(ERROR_CONTEXT_KEY));
  } catch {
    return null;
  }
}

function drawMessages() {
  const box = state.els?.messages;
  if (!box) return;
  const s = session();
  const live = state.reply && state.reply.sessionId === s?.id ? state.reply.message : null;
  if (!s || !s.messages.length) {
    box.innerHTML = welcomeMarkup(assistantDisplayName(state.settings, getLoadedPersona()), { showGuide: !guideDismissed() });
  } else {
    box.innerHTML = s.messages.map((m, i) => messageMarkup(m, i, messageOptions(s, m, i))).join('');
  }
  drawBanner();
  if (state.openCard && live) box.appendChild(state.openCard);
  loadPlaceholders(box);
  box.scrollTop = box.scrollHeight;
}

function messageOptions(s, m, i) {
  const live = state.reply && state.reply.sessionId === s.id ? state.reply.message : null;
  return {
    live: m === live,
    status: m === live ? state.reply.status : '',
    retryBar: i === s.messages.length - 1 && m._canRetry === true && statusOf(s.id) === 'error' && !state.busy,
  };
}

// Draws the session's last message alone (appended, or in place of the one shown) when the list
// already shows the session's other messages; else the whole list.
function drawLastMessage(s, { replace = false } = {}) {
  const box = state.els?.messages;
  if (!box || s.id !== state.currentId) return;
  const index = s.messages.length - 1;
  const shown = box.querySelectorAll(':scope > .ast-msg');
  const expected = replace ? index + 1 : index;
  if (index < 0 || shown.length !== expected || box.querySelector('.ast-welcome')) {
    drawMessages();
    return;
  }
  const m = s.messages[index];
  const holder = document.createElement('div');
  holder.innerHTML = messageMarkup(m, index, messageOptions(s, m, index));
  const el = holder.firstElementChild;
  if (replace) shown[index].replaceWith(el);
  else if (state.openCard?.parentNode === box) box.insertBefore(el, state.openCard);
  else box.appendChild(el);
  loadPlaceholders(el);
  box.scrollTop = box.scrollHeight;
}

function drawBanner() {
  const box = state.els?.messages;
  if (!box) return;
  box.querySelector('.ast-error-banner')?.remove();
  const ctx = errorContext();
  if (!ctx) return;
  box.prepend(bannerElement(ctx, { onAnalyze: analyzeError, onDismiss: clearErrorContext }));
}

function clearErrorContext() {
  try {
    window.sessionStorage.removeItem(ERROR_CONTEXT_KEY);
  } catch {
    // nothing stored
  }
  state.els?.messages.querySelector('.ast-error-banner')?.remove();
}

function analyzeError(ctx) {
  leaveChatMode();
  clearErrorContext();
  submit(analysisPrompt(ctx));
}

// Placeholders of images shown without their data: each is loaded once by dbId, then every
// message that refers to it shows it.
function loadPlaceholders(box) {
  for (const el of box.querySelectorAll('.ast-img-placeholder[data-db-id]')) {
    const dbId = el.dataset.dbId;
    if (!dbId || el.dataset.loading) continue;
    el.dataset.loading = '1';
    loadStoredImage(dbId).then(
      (dataUrl) => {
        for (const holder of state.els?.messages.querySelectorAll('.ast-img-placeholder') ?? []) {
          if (holder.dataset.dbId !== dbId) continue;
          const img = document.createElement('img');
          img.className = 'ast-msg-img';
          img.src = dataUrl;
          img.alt = holder.textContent;
          img.style.maxWidth = `${holder.dataset.width || 300}px`;
          holder.replaceWith(img);
        }
      },
      () => {},
    );
  }
}

function liveBubble() {
  return state.els?.messages.querySelector('.ast-msg-bubble[data-live="1"]') ?? null;
}

function drawLive() {
  state.lastDraw = Date.now();
  const bubble = liveBubble();
  if (!bubble || !state.reply) return;
  bubble.innerHTML = assistantBubbleHtml(state.reply.message.content, { cursor: true, status: state.reply.status });
  const box = state.els.messages;
  box.scrollTop = box.scrollHeight;
}

// The growing reply is drawn at most once every 50 ms.
function scheduleDraw() {
  if (state.drawTimer !== null) return;
  const wait = Math.max(0, TIMING.redrawMs - (Date.now() - state.lastDraw));
  state.drawTimer = setTimeout(() => {
    state.drawTimer = null;
    drawLive();
  }, wait);
}

function startBackgroundRedraw() {
  stopBackgroundRedraw();
  state.bgTimer = setInterval(() => {
    if (state.reply && state.reply.sessionId === state.currentId) drawLive();
  }, TIMING.backgroundRedrawMs);
}

function stopBackgroundRedraw() {
  if (state.bgTimer !== null) clearInterval(state.bgTimer);
  state.bgTimer = null;
}

function drawQueue() {
  const box = state.els?.queue;
  if (!box) return;
  box.hidden = state.queue.length === 0;
  box.innerHTML = state.queue.length ? queueMarkup(state.queue) : '';
}

function drawPreview() {
  const box = state.els?.preview;
  if (!box) return;
  box.hidden = state.pending.length === 0;
  box.innerHTML = previewMarkup(state.pending);
}

function drawSendButton() {
  const button = state.els?.send;
  if (!button) return;
  button.classList.toggle('busy', state.busy);
  button.innerHTML = state.busy ? stopIcon() : sendIcon();
}

function drawModeSwitch() {
  const sw = state.els?.modeSwitch;
  if (!sw) return;
  const mode = normalizeMode(state.settings.mode);
  let active = null;
  for (const b of sw.querySelectorAll('.ast-mode-btn')) {
    b.classList.toggle('active', b.dataset.mode === mode);
    if (b.dataset.mode === mode) active = b;
  }
  const slider = sw.querySelector('.ast-mode-slider');
  if (slider && active) {
    slider.style.width = `${active.offsetWidth}px`;
    slider.style.transform = `translateX(${active.offsetLeft}px)`;
    slider.style.background = modeStyle(mode).color;
  }
}

function playModeChange(mode) {
  const sw = state.els?.modeSwitch;
  if (!sw) return;
  const { color, icon } = modeStyle(mode);
  const pulse = document.createElement('div');
  pulse.className = 'ast-mode-pulse';
  pulse.style.setProperty('--pulse-color', color);
  for (let i = 0; i < PARTICLES; i++) {
    const p = document.createElement('span');
    p.style.setProperty('--angle', `${(360 / PARTICLES) * i}deg`);
    pulse.appendChild(p);
  }
  const active = sw.querySelector('.ast-mode-btn.active');
  if (active) {
    pulse.style.left = `${active.offsetLeft + active.offsetWidth / 2}px`;
  }
  sw.appendChild(pulse);
  later(() => pulse.remove(), TIMING.pulseMs);
  state.els.modeCard?.remove();
  const card = document.createElement('div');
  card.className = 'ast-mode-card';
  card.style.setProperty('--pulse-color', color);
  card.innerHTML =
    `<span class="ast-mode-card-icon">${icon}</span><span class="ast-mode-card-label">${esc(tx(`mode_${mode}`))}</span>` +
    `<span class="ast-mode-card-desc">${esc(tx(`mode_${mode}_desc`))}</span>`;
  state.els.root.querySelector('.ast-main').appendChild(card);
  state.els.modeCard = card;
  later(() => card.remove(), TIMING.modeCardMs);
}

function removeOpenCard() {
  state.openCard?.remove();
  state.openCard = null;
}

// ---------------------------------------------------------------------------------------------
// Sessions

function selectSession(id) {
  if (!state.sessions.some((s) => s.id === id)) return;
  state.currentId = id;
  drawAll();
  updateSnapshot();
  if (state.reply && state.reply.sessionId === id) startBackgroundRedraw();
  else stopBackgroundRedraw();
}

function newSession() {
  createAndSelect();
  save();
  stopBackgroundRedraw();
  drawAll();
  updateSnapshot();
  state.els?.input.focus();
}

async function deleteSession(id) {
  if (!(await showConfirm(tx('delete_session_confirm')))) return;
  const index = state.sessions.findIndex((s) => s.id === id);
  if (index < 0) return;
  state.sessions.splice(index, 1);
  state.statuses.delete(id);
  if (state.currentId === id) state.currentId = state.sessions.at(-1)?.id ?? null;
  saveNow();
  drawAll();
  updateSnapshot();
}

// ---------------------------------------------------------------------------------------------
// Images

async function addImages(files) {
  for (const file of files) {
    if (!isImageFile(file)) continue;
    try {
      state.pending.push(await prepareImage(file));
    } catch (err) {
      if (err instanceof ImageTooLargeError) toast(tx('toast_image_too_large'), 'warning');
      else console.warn('[assistant] 图片读取失败:', err);
    }
  }
  drawPreview();
}

// ---------------------------------------------------------------------------------------------
// Queue editing

function editQueueItem(row) {
  const item = state.queue.find((q) => q.id === row.dataset.id);
  const span = row.querySelector('.ast-queue-text');
  if (!item || !span) return;
  const field = document.createElement('textarea');
  field.className = 'ast-queue-edit';
  field.rows = 1;
  field.value = item.text;
  const grow = () => {
    field.style.height = 'auto';
    field.style.height = `${Math.min(field.scrollHeight, QUEUE_EDIT_MAX_PX)}px`;
  };
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    if (keep && field.value.trim()) item.text = field.value;
    drawQueue();
  };
  field.addEventListener('input', grow);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    } else if (isSubmitEnter(e)) {
      e.preventDefault();
      finish(true);
    }
  });
  field.addEventListener('blur', () => finish(true));
  span.replaceWith(field);
  grow();
  field.focus();
}

// The item leaves the queue, the running reply stops and the item goes out 150 ms later, ahead
// of the rest of the queue.
function jumpAhead(id) {
  const index = state.queue.findIndex((q) => q.id === id);
  if (index < 0) return;
  const [item] = state.queue.splice(index, 1);
  drawQueue();
  state.jumping = item;
  stop();
  setTimeout(() => {
    if (state.jumping === item) state.jumping = null;
    if (state.busy) {
      state.queue.unshift(item);
      drawQueue();
    } else {
      sendMessage(item.text, { direct: true });
    }
  }, TIMING.jumpAheadDelayMs);
}

// ---------------------------------------------------------------------------------------------
// Page build

function growInput() {
  const input = state.els?.input;
  if (!input) return;
  input.style.height = 'auto';
  input.style.height = `${Math.min(input.scrollHeight, INPUT_MAX_PX)}px`;
}

function onSendButton() {
  const input = state.els.input;
  if (state.busy && !input.value.trim() && !state.pending.length) {
    stop();
    return;
  }
  const text = input.value;
  input.value = '';
  growInput();
  submit(text);
}

function bindEvents(root, tracker) {
  const els = state.els;
  const on = (target, type, fn, opts) => {
    target.addEventListener(type, fn, opts);
    state.unbind.push(() => target.removeEventListener(type, fn, opts));
  };
  on(root, 'click', (e) => {
    const target = e.target.closest('[data-action],[data-mode],[data-view],[data-preset],[data-skill],.ast-session,.ast-queue-text');
    if (!target || !root.contains(target)) return;
    const action = target.dataset.action;
    if (target.dataset.skill) return useSkill(target.dataset.skill);
    if (target.dataset.mode) return setMode(target.dataset.mode);
    if (target.dataset.view) {
      try {
        local()?.setItem(VIEW_KEY, 'chat');
      } catch {
        // the view stays the conversation either way
      }
      return;
    }
    if (target.dataset.preset) return choosePreset(target.dataset.preset);
    if (target.classList.contains('ast-queue-text')) return editQueueItem(target.closest('.ast-queue-item'));
    switch (action) {
      case 'new-session':
        return newSession();
      case 'delete-session':
        e.stopPropagation();
        return deleteSession(target.closest('.ast-session').dataset.id);
      case 'toggle-sidebar':
        // a narrow page lays the list over the conversation for a moment instead
        if (root.clientWidth <= NARROW_PX) return root.classList.toggle('sidebar-overlay');
        state.sidebarOpen = !state.sidebarOpen;
        return root.classList.toggle('sidebar-closed', !state.sidebarOpen);
      case 'settings':
        return openSettings();
      case 'attach':
        return els.fileInput.click();
      case 'send':
        return onSendButton();
      case 'remove-image': {
        const id = target.closest('.ast-preview-item').dataset.id;
        state.pending = state.pending.filter((p) => p.id !== id);
        return drawPreview();
      }
      case 'retry':
        return retry();
      case 'continue':
        return continueInput();
      case 'guide-close':
        try {
          local()?.setItem(getAssistantStorageKeys().guideDismissed, '1');
        } catch {
          // shown again next time
        }
        return target.closest('.ast-guide')?.remove();
      case 'queue-edit':
        return editQueueItem(target.closest('.ast-queue-item'));
      case 'queue-send':
        return jumpAhead(target.closest('.ast-queue-item').dataset.id);
      case 'queue-delete': {
        const id = target.closest('.ast-queue-item').dataset.id;
        state.queue = state.queue.filter((q) => q.id !== id);
        return drawQueue();
      }
      default:
        if (target.classList.contains('ast-session')) {
          root.classList.remove('sidebar-overlay');
          return selectSession(target.dataset.id);
        }
    }
    return undefined;
  });
  on(els.messages, 'contextmenu', (e) => {
    const row = e.target.closest('.ast-msg');
    const m = session()?.messages[Number(row?.dataset.index)];
    if (!m) return;
    e.preventDefault();
    const bubble = row.querySelector('.ast-msg-bubble');
    showMessageMenu(m, e.clientX, e.clientY, (bubble?.innerText || bubble?.textContent || '').trim());
  });
  on(els.input, 'keydown', (e) => {
    if (isSubmitEnter(e, { localIsComposing: tracker.isActive() })) {
      e.preventDefault();
      const text = els.input.value;
      if (!text.trim() && !state.pending.length) return;
      els.input.value = '';
      growInput();
      submit(text);
    }
  });
  on(els.input, 'input', growInput);
  on(els.input, 'paste', (e) => {
    const files = [...(e.clipboardData?.files ?? [])].filter(isImageFile);
    if (!files.length) return;
    e.preventDefault();
    addImages(files);
  });
  on(els.fileInput, 'change', () => {
    const files = [...(els.fileInput.files ?? [])];
    els.fileInput.value = '';
    addImages(files);
  });
  const area = els.conversation;
  on(area, 'dragover', (e) => {
    e.preventDefault();
    area.classList.add('drag-over');
  });
  on(area, 'dragleave', (e) => {
    if (!area.contains(e.relatedTarget)) area.classList.remove('drag-over');
  });
  on(area, 'drop', (e) => {
    e.preventDefault();
    area.classList.remove('drag-over');
    addImages([...(e.dataTransfer?.files ?? [])]);
  });
  on(window, 'resize', () => drawModeSwitch());
  const onInjected = () => drawBanner();
  on(window, ERROR_INJECTED_EVENT, onInjected);
  state.unbind.push(bindCompositionTracking(els.input, tracker));
  state.unbind.push(bindMessageCopyButtons(els.messages, { wrapperSel: '.ast-msg', bubbleSel: '.ast-msg-bubble', iconFn: svgIcon }));
}

function useSkill(id) {
  const card = findCard(id);
  if (!card) return;
  if (normalizeMode(state.settings.mode) === 'chat') leaveChatMode({ announce: true });
  submit(skillPrompt(id));
}

function choosePreset(preset) {
  if (preset === state.settings.promptPreset || !PROMPT_PRESETS.includes(preset)) return;
  state.settings = saveAssistantSettings({ ...state.settings, promptPreset: preset });
  toast(tx('toast_preset_switched', { label: tx(`preset_${preset}`) }), 'success');
  updateSnapshot();
}

// The dialog comes in its own chunk, loaded on first use.
async function openSettings() {
  const { openSettingsDialog } = await import('../shared/assistant-settings-dialog.js');
  openSettingsDialog({
    onSaved: ({ settings, name, modelBadge } = {}) => {
      state.settings = settings ? loadAssistantSettings() : state.settings;
      if (!state.els) return;
      state.els.root.querySelector('.ast-name').textContent = name ?? assistantDisplayName(state.settings);
      state.els.root.querySelector('.ast-model-badge').textContent = modelBadge ?? (state.settings.model || tx('config_model_unconfigured'));
      drawAll();
      drawModeSwitch();
      updateSnapshot();
    },
  });
}

function takeSessionValue(key) {
  try {
    const value = window.sessionStorage.getItem(key);
    if (value !== null) window.sessionStorage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

export function render() {
  migrateAssistantStorageKeys(local());
  state.settings = loadAssistantSettings();
  if (state.sessions === null) state.sessions = readSessions();
  ensureRuntime();
  const forced = takeSessionValue(FORCE_PRESET_KEY);
  if (forced && PROMPT_PRESETS.includes(forced)) state.settings = saveAssistantSettings({ ...state.settings, promptPreset: forced });
  Promise.resolve()
    .then(() => api.ensureDataDir())
    .catch((err) => console.warn('数据目录初始化失败:', err));
  if (state.sessions.length && !session()) state.currentId = state.sessions.at(-1).id;

  const wrapper = document.createElement('div');
  wrapper.className = 'page ast-page-wrap';
  wrapper.innerHTML = frameMarkup({
    name: assistantDisplayName(state.settings, getLoadedPersona()),
    modelBadge: state.settings.model || tx('config_model_unconfigured'),
    mode: normalizeMode(state.settings.mode),
    sidebarOpen: state.sidebarOpen,
  });
  const root = wrapper.firstElementChild;
  state.els = {
    root,
    sessionList: root.querySelector('.ast-session-list'),
    messages: root.querySelector('.ast-messages'),
    queue: root.querySelector('.ast-queue'),
    preview: root.querySelector('.ast-preview'),
    input: root.querySelector('.ast-input'),
    send: root.querySelector('.ast-send-btn'),
    fileInput: root.querySelector('.ast-file-input'),
    modeSwitch: root.querySelector('.ast-mode-switch'),
    conversation: root.querySelector('.ast-conversation'),
    modeCard: null,
  };
  const tracker = createCompositionTracker();
  bindEvents(root, tracker);
  setToolHooks({
    questionCard: (q) => {
      if (!state.els) return null;
      const holder = document.createElement('div');
      holder.className = 'ast-question-holder';
      state.openCard = holder;
      state.els.messages.appendChild(holder);
      state.els.messages.scrollTop = state.els.messages.scrollHeight;
      return renderQuestionCard(holder, q).finally(() => {
        if (state.openCard === holder) state.openCard = null;
      });
    },
    sessionState: (status) => {
      if (state.reply) setStatus(state.reply.sessionId, status);
    },
  });
  state.viewId = attachRuntimeView(state.runtimeId, () => drawSessionList());
  drawAll();
  drawPreview();
  drawSendButton();
  requestAnimationFrame(() => drawModeSwitch());
  updateSnapshot();
  if (state.busy) startBackgroundRedraw();

  const auto = takeSessionValue(AUTO_PROMPT_KEY);
  if (auto && auto.trim()) {
    leaveChatMode();
    setTimeout(() => submit(auto), TIMING.autoPromptDelayMs);
  }
  if (errorContext()) later(() => drawBanner(), TIMING.bannerDelayMs);
  return wrapper;
}

export function cleanup() {
  saver.flush();
  stopBackgroundRedraw();
  clearTimeout(state.drawTimer);
  state.drawTimer = null;
  for (const id of state.timers) clearTimeout(id);
  state.timers.clear();
  state.pending = [];
  closeMessageMenu();
  if (state.runtimeId && state.viewId) detachRuntimeView(state.runtimeId, state.viewId);
  state.viewId = null;
  for (const fn of state.unbind.splice(0)) {
    try {
      fn();
    } catch {
      // the element is going anyway
    }
  }
  setToolHooks({ questionCard: null, sessionState: (status) => state.reply && state.statuses.set(state.reply.sessionId, status) });
  state.els?.modeCard?.remove();
  state.els = null;
}

// For tests: the module's state, read only.
export function _state() {
  return state;
}
