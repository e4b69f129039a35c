// Page of the route /research: the workbench of the outside research engine. It shows the
// engine's readiness with the actions that fit it, the configuration dialog, threads, the task
// composer and the event timeline with approval and question panels, the observed Scientists,
// the coordinator persona put in front of each task, and the export of a finished task. All it
// learns of the engine comes through the service module; only the export reaches the backend.
import '../styles/kelvoran.css';
import {
  createAssistantRuntime,
  setRuntimeHandlers,
  updateRuntimeSnapshot,
} from '../shared/assistant-runtime.js';
import { identityName, joinPath, loadAssistantSettings } from '../shared/assistant-settings.js';
import { escapeMarkup } from '../shared/escape.js';
import { bindCompositionTracking, copyToClipboard, createCompositionTracker, isSubmitEnter } from '../shared/input-helpers.js';
import { renderMarkdown } from '../shared/markdown.js';
import { apiFamilyOf, apiTypeForProvider, loadPrimaryModel } from '../shared/model-presets.js';
import { api, isDesktop } from '../shell/api.js';
import { BRAND_ID } from '../shell/brand.js';
import { invoke } from '../shell/bridge.js';
import { t } from '../shell/i18n.js';
import { showContentModal } from '../shell/modal.js';
import { currentRoute } from '../shell/router.js';
import { toast } from '../shell/toast.js';
import { buildExport, downloadBytes, saveToFolder } from './kelvoran/export.js';
import {
  ARCHETYPES,
  LEVELS,
  OPEN_CONFIG_KEY,
  PROVIDERS,
  WORKSPACE_KEY,
  answersPayload,
  archetypeOf,
  buildOverlay,
  buildPack,
  composeMessage,
  cutSummary,
  decisionsPayload,
  defaultPersona,
  failedStatus,
  isSecretField,
  joinLabels,
  levelRule,
  loadPersona,
  missingFields,
  normalizeConfig,
  normalizeQuestions,
  normalizeStatus,
  normalizeThreads,
  packFileName,
  parsePack,
  providerOf,
  readinessOf,
  rejectAllowed,
  relativeTime,
  savePersona,
  scoreLevels,
} from './kelvoran/logic.js';
import { EVENTS, callService, listenService } from './kelvoran/service.js';

const k = (key, params) => t(`pages.kelvoran.${key}`, params);
export const SEND_LOCK_MS = 30_000;
const LOG_KEEP = 200;
const LOG_SHOWN = 80;
const INSTALL_LOG_KEEP = 200;
const RING_SIZE = 8;
const TABS = ['chat', 'settings'];
const errorText = (err) => (typeof err === 'string' ? err : err?.message ? String(err.message) : String(err));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function button(label, action, className = 'btn btn-secondary btn-sm') {
  const b = el('button', className, label);
  b.type = 'button';
  b.dataset.action = action;
  return b;
}

const storage = (kind) => {
  try {
    return kind === 'session' ? window.sessionStorage : window.localStorage;
  } catch {
    return null;
  }
};

// ---------------------------------------------------------------------------------------------
// State. It lives as long as the page module, so a tab change or a revisit keeps the timeline.

const runtimeId = createAssistantRuntime('kelvoran');
let seq = 0;

function freshState() {
  let workspaceDir = '';
  try {
    workspaceDir = storage('local')?.getItem(WORKSPACE_KEY) ?? '';
  } catch {
    workspaceDir = '';
  }
  return {
    status: normalizeStatus(null),
    loaded: false,
    threads: [],
    threadId: null,
    workspaceDir,
    timeline: [],
    userCount: 0,
    streamEntry: null,
    sending: false,
    sendLock: null,
    eventSinceSend: false,
    taskStart: 0,
    taskOutput: '',
    interrupt: null,
    questions: null,
    scientists: [],
    installing: false,
    installProgress: 0,
    installLog: [],
    busy: '',
    persona: loadPersona(storage('local')),
    agents: [],
    exportFolder: null,
    exportFolderKnown: false,
    exporting: false,
    tab: 'chat',
  };
}

let S = freshState();
let pageEl = null;
let stops = [];
let unbindComposition = null;

// For tests: forget everything the page learnt.
export function resetResearchPage() {
  clearSendLock();
  S = freshState();
}

export const getResearchState = () => S;
export const researchRuntimeId = () => runtimeId;

function readiness() {
  if (!isDesktop()) return { state: 'unsupported', message: k('readiness_desktop_only') };
  return readinessOf(S.status);
}

function publishSnapshot() {
  updateRuntimeSnapshot(runtimeId, {
    surface: 'kelvoran',
    streaming: S.sending,
    status: S.sending ? 'streaming' : 'idle',
    readiness: readiness().state,
    threadId: S.threadId,
    title: k('title'),
    messageCount: S.userCount,
  });
}

setRuntimeHandlers(runtimeId, {
  send: (payload) => sendTask(typeof payload === 'string' ? payload : payload?.text ?? payload?.message ?? ''),
  abort: () => stopBridge(),
});

// ---------------------------------------------------------------------------------------------
// Talking to the service

async function refreshStatus({ report = false } = {}) {
  try {
    S.status = normalizeStatus(await callService('getKelvoranStatus'));
  } catch (err) {
    if (report) {
      toast(k('toast_refresh_failed', { error: errorText(err) }), 'error');
      addEntry({ kind: 'error', content: k('toast_refresh_failed', { error: errorText(err) }) });
    }
    S.status = failedStatus(errorText(err));
  }
  S.loaded = true;
  if (S.status.currentThreadId && !S.threadId) S.threadId = S.status.currentThreadId;
  if (S.status.sessions.length) S.threads = normalizeThreads(S.status.sessions);
  drawAll();
}

async function refreshThreads({ report = true } = {}) {
  try {
    const result = await callService('listKelvoranSessions', 20);
    S.threads = normalizeThreads(Array.isArray(result) ? result : result?.sessions);
  } catch (err) {
    if (report) toast(k('toast_threads_failed', { error: errorText(err) }), 'error');
  }
  drawThreads();
}

async function install() {
  if (S.installing) return;
  S.installing = true;
  S.installProgress = 0;
  S.installLog = [];
  drawReadiness();
  try {
    const status = await callService('installKelvoran');
    if (status) S.status = normalizeStatus(status);
    else await refreshStatus();
    toast(k('toast_install_done'), 'success');
  } catch (err) {
    const text = k('toast_install_failed', { error: errorText(err) });
    toast(text, 'error');
    addEntry({ kind: 'error', content: text });
  } finally {
    S.installing = false;
    drawAll();
  }
}

async function startBridge() {
  if (!S.status.installed) {
    toast(k('toast_install_first'), 'warning');
    return;
  }
  const missing = missingFields(S.status.config);
  if (missing.length) {
    openConfigDialog();
    toast(k('toast_config_missing', { fields: joinLabels(missing) }), 'warning');
    return;
  }
  S.busy = 'start';
  drawReadiness();
  try {
    const status = await callService('startKelvoranBridge');
    if (status) S.status = normalizeStatus(status);
    toast(k('toast_bridge_starting'), 'info');
  } catch (err) {
    toast(k('toast_start_failed', { error: errorText(err) }), 'error');
    await refreshStatus();
  } finally {
    S.busy = '';
    drawAll();
  }
}

async function stopBridge() {
  S.busy = 'stop';
  drawReadiness();
  try {
    await callService('stopKelvoranBridge');
    S.status = { ...S.status, bridgeRunning: false, bridgeReady: false };
    S.sending = false;
    clearSendLock();
    toast(k('toast_bridge_stopped'), 'info');
  } catch (err) {
    toast(k('toast_stop_failed', { error: errorText(err) }), 'error');
  } finally {
    S.busy = '';
    drawAll();
  }
}

async function saveConfig(config, { onSaved } = {}) {
  if (!S.status.installed) {
    toast(k('toast_install_first'), 'warning');
    return false;
  }
  try {
    const answer = await callService('saveKelvoranConfig', config);
    const previous = S.status.config?.default_workdir ?? '';
    S.status = { ...S.status, config: normalizeConfig(answer?.config ?? config) };
    if (config.default_workdir && config.default_workdir !== previous) setWorkspace(config.default_workdir);
    toast(k('toast_config_saved'), 'success');
    onSaved?.();
    await refreshStatus();
    if (readiness().state === 'stopped') await startBridge();
    return true;
  } catch (err) {
    toast(k('toast_save_config_failed', { error: errorText(err) }), 'error');
    return false;
  }
}

function setWorkspace(dir) {
  S.workspaceDir = dir || '';
  try {
    if (dir) storage('local')?.setItem(WORKSPACE_KEY, dir);
  } catch {
    // the directory is still used for this visit
  }
}

// ---------------------------------------------------------------------------------------------
// Sending and the send lock

function clearSendLock() {
  if (S.sendLock) clearTimeout(S.sendLock);
  S.sendLock = null;
}

function armSendLock() {
  clearSendLock();
  if (S.eventSinceSend) return;
  S.sendLock = setTimeout(() => {
    S.sendLock = null;
    if (S.eventSinceSend || !S.sending) return;
    S.sending = false;
    addEntry({ kind: 'system', content: k('entry_send_lock_released') });
    drawComposer();
    publishSnapshot();
  }, SEND_LOCK_MS);
}

export async function sendTask(raw) {
  const task = String(raw ?? '').trim();
  if (!task || S.sending) return false;
  if (readiness().state !== 'ready') {
    toast(k('toast_not_ready'), 'warning');
    return false;
  }
  if (S.interrupt || S.questions) {
    S.interrupt = null;
    S.questions = null;
    toast(k('toast_pending_skipped'), 'info');
    drawPanels();
  }
  addEntry({ kind: 'user', content: task });
  S.taskStart = S.timeline.length - 1;
  S.taskOutput = '';
  S.streamEntry = null;
  S.sending = true;
  S.eventSinceSend = false;
  drawComposer();
  drawExport();
  publishSnapshot();
  const message = composeMessage(task, S.persona, S.scientists);
  try {
    await callService('sendKelvoranMessage', runtimeId, message, S.threadId || null, S.workspaceDir || null);
    if (S.sending) armSendLock();
    return true;
  } catch (err) {
    S.sending = false;
    const text = k('toast_send_failed', { error: errorText(err) });
    toast(text, 'error');
    addEntry({ kind: 'error', content: text });
    drawComposer();
    publishSnapshot();
    return false;
  }
}

async function resume(payload) {
  const threadId = S.threadId;
  S.interrupt = null;
  S.questions = null;
  S.sending = true;
  S.eventSinceSend = false;
  drawPanels();
  drawComposer();
  try {
    await callService('resumeKelvoranInterrupt', runtimeId, threadId, payload, S.workspaceDir || null);
    if (S.sending) armSendLock();
  } catch (err) {
    S.sending = false;
    const text = k('toast_resume_failed', { error: errorText(err) });
    toast(text, 'error');
    addEntry({ kind: 'error', content: text });
    drawComposer();
  }
}

function decide(type) {
  const interrupt = S.interrupt;
  if (!interrupt) return;
  if (type === 'reject' && !rejectAllowed(interrupt)) {
    toast(k('toast_reject_not_allowed'), 'error');
    return;
  }
  addEntry({ kind: 'system', content: type === 'reject' ? k('entry_rejected') : k('entry_approved') });
  resume(decisionsPayload(interrupt, type));
}

function submitAnswers(cancel = false) {
  if (!S.questions) return;
  if (cancel) {
    addEntry({ kind: 'system', content: k('entry_questions_cancelled') });
    resume({ status: 'cancelled' });
    return;
  }
  const inputs = [...(pageEl?.querySelectorAll('.kv-question-input') ?? [])];
  const answers = inputs.map((input) => input.value);
  const result = answersPayload(S.questions, answers);
  if (result.missing) {
    toast(k('toast_answer_required', { n: result.missing }), 'warning');
    inputs[result.missing - 1]?.focus();
    return;
  }
  addEntry({ kind: 'system', content: k('entry_questions_answered') });
  resume(result.payload);
}

function switchThread(id) {
  if (S.interrupt || S.questions) {
    toast(k('toast_thread_switch_blocked'), 'warning');
    return;
  }
  S.threadId = id;
  S.timeline = [];
  S.userCount = 0;
  S.streamEntry = null;
  S.taskOutput = '';
  addEntry({ kind: 'system', content: id ? k('entry_thread_switched', { id }) : k('entry_thread_new') });
  drawAll();
}

// ---------------------------------------------------------------------------------------------
// Events

function addEntry(entry) {
  if (S.streamEntry && S.streamEntry !== entry) S.streamEntry.streaming = false;
  const full = { id: `kv-${++seq}`, timestamp: Date.now(), streaming: false, ...entry };
  S.timeline.push(full);
  if (full.kind === 'user') S.userCount += 1;
  appendEntryNode(full);
  return full;
}

function streamInto(kind, text) {
  if (S.streamEntry && S.streamEntry.kind === kind && S.streamEntry.streaming) {
    S.streamEntry.content += text;
    updateEntryNode(S.streamEntry);
    return;
  }
  S.streamEntry = addEntry({ kind, content: text, streaming: true });
}

function observeScientist(name) {
  const clean = String(name || '').trim();
  if (!clean) return;
  const known = S.scientists.find((s) => s.name === clean);
  if (known) known.count += 1;
  else S.scientists.push({ name: clean, archetype: archetypeOf(clean), count: 1 });
  drawSwarm();
}

function finishTask(response) {
  const task = S.timeline.slice(S.taskStart);
  const joined = (list) => list.map((e) => String(e.content ?? '').trim()).filter(Boolean).join('\n\n');
  S.taskOutput =
    joined(task.filter((e) => e.kind === 'assistant')) ||
    joined(task.filter((e) => e.kind.startsWith('subagent_'))) ||
    String(response ?? '');
  S.sending = false;
  clearSendLock();
  if (S.streamEntry) {
    S.streamEntry.streaming = false;
    updateEntryNode(S.streamEntry);
    S.streamEntry = null;
  }
  addEntry({ kind: 'system', content: k('entry_task_done') });
  drawComposer();
  drawExport();
}

const textOf = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : JSON.stringify(value));

function onEngineEvent(event) {
  const e = isObject(event) && isObject(event.event) ? event.event : {};
  const type = String(e.type ?? '');
  if (type === 'thinking') streamInto('thinking', textOf(e.content ?? e.text ?? e.delta));
  else if (type === 'text') streamInto('assistant', textOf(e.content ?? e.text ?? e.delta));
  else if (type === 'tool_call') addEntry({ kind: 'tool_call', name: textOf(e.name), args: e.args ?? null });
  else if (type === 'tool_result') addEntry({ kind: 'tool_result', name: textOf(e.name), content: textOf(e.content), success: e.success !== false });
  else if (type.startsWith('subagent_')) {
    const name = textOf(e.subagent ?? e.name) || type.slice('subagent_'.length);
    observeScientist(name);
    addEntry({ kind: type, name, content: textOf(e.content) });
  } else if (type === 'interrupt') {
    S.interrupt = {
      action_requests: Array.isArray(e.action_requests) ? e.action_requests : [],
      review_configs: Array.isArray(e.review_configs) ? e.review_configs : [],
    };
    addEntry({ kind: 'interrupt', payload: S.interrupt });
    drawPanels();
  } else if (type === 'ask_user') {
    S.questions = normalizeQuestions(e.questions);
    addEntry({ kind: 'ask_user', payload: S.questions });
    drawPanels();
  } else if (type === 'usage_stats') {
    addEntry({ kind: 'usage', inputTokens: Number(e.input_tokens) || 0, outputTokens: Number(e.output_tokens) || 0 });
  } else if (type === 'done') finishTask(e.response);
  else if (type === 'error') addEntry({ kind: 'error', content: textOf(e.message) || k('entry_unknown_error') });
  else addEntry({ kind: 'system', content: JSON.stringify(e) });
}

export function handleKelvoranEvent(payload) {
  if (!isObject(payload) || payload.sessionId !== runtimeId) return;
  S.eventSinceSend = true;
  clearSendLock();
  if (typeof payload.threadId === 'string' && payload.threadId) S.threadId = payload.threadId;
  if (typeof payload.workspaceDir === 'string' && payload.workspaceDir) setWorkspace(payload.workspaceDir);
  switch (payload.kind) {
    case 'bridge': {
      const type = payload.type;
      S.status = { ...S.status, bridgeRunning: type !== 'stopping', bridgeReady: type === 'ready' };
      drawReadiness();
      drawBlocking();
      drawComposer();
      break;
    }
    case 'log': {
      const line = `[${textOf(payload.stream)}] ${textOf(payload.message)}`;
      const tail = [...S.status.logTail, line].slice(-LOG_KEEP);
      S.status = { ...S.status, logTail: tail };
      if (payload.stream === 'stderr') S.status.lastError = textOf(payload.message);
      drawDebug();
      break;
    }
    case 'error':
      S.sending = false;
      addEntry({ kind: 'error', content: textOf(payload.message) || k('entry_unknown_error') });
      drawComposer();
      break;
    case 'result':
      S.sending = false;
      if (!payload.paused) {
        S.interrupt = null;
        S.questions = null;
        drawPanels();
      }
      drawComposer();
      break;
    case 'event':
      onEngineEvent(payload);
      break;
    default:
      break;
  }
  publishSnapshot();
}

function onInstallLog(line) {
  S.installLog = [...S.installLog, textOf(line)].slice(-INSTALL_LOG_KEEP);
  drawInstall();
}

function onInstallProgress(value) {
  const n = Number(value);
  if (Number.isFinite(n)) S.installProgress = Math.max(0, Math.min(100, n));
  drawInstall();
}

// ---------------------------------------------------------------------------------------------
// Drawing

const $ = (sel) => pageEl?.querySelector(sel) ?? null;

function drawAll() {
  if (!pageEl) return;
  drawTabs();
  drawReadiness();
  drawThreads();
  drawBlocking();
  drawPanels();
  drawComposer();
  drawSwarm();
  drawExport();
  drawSettings();
  drawDebug();
  publishSnapshot();
}

function drawTabs() {
  for (const tab of TABS) {
    const b = $(`.kv-tab-btn[data-tab="${tab}"]`);
    b?.classList.toggle('active', S.tab === tab);
    b?.setAttribute('aria-selected', String(S.tab === tab));
    const panel = $(`.kv-panel-${tab}`);
    if (panel) panel.hidden = S.tab !== tab;
  }
}

function readinessActions(state) {
  const out = [];
  if (state === 'not_installed') out.push(button(S.installing ? k('btn_installing') : k('btn_install'), 'install', 'btn btn-primary btn-sm'));
  if (state === 'needs_config') out.push(button(k('btn_configure'), 'configure', 'btn btn-primary btn-sm'));
  if ((state === 'stopped' || state === 'error') && S.status.installed) out.push(button(k('btn_start'), 'start', 'btn btn-primary btn-sm'));
  if (state === 'starting' || state === 'ready') out.push(button(k('btn_stop'), 'stop'));
  if (state === 'ready' && S.tab !== 'chat') out.push(button(k('btn_enter_chat'), 'enter-chat', 'btn btn-primary btn-sm'));
  if (state !== 'unsupported') out.push(button(k('btn_refresh'), 'refresh'));
  for (const b of out) {
    if (S.installing && b.dataset.action === 'install') b.disabled = true;
    if (S.busy && ['start', 'stop'].includes(b.dataset.action)) b.disabled = true;
  }
  return out;
}

function drawReadiness() {
  const box = $('.kv-readiness');
  if (!box) return;
  const { state, message } = readiness();
  box.dataset.state = state;
  box.querySelector('.kv-badge').textContent = k(`status_${state}`);
  box.querySelector('.kv-badge').className = `kv-badge kv-badge-${state}`;
  box.querySelector('.kv-readiness-title').textContent = k(`readiness_${state}`);
  box.querySelector('.kv-readiness-msg').textContent = S.loaded || !isDesktop() ? message : k('readiness_checking');
  box.querySelector('.kv-readiness-hint').textContent = S.loaded || !isDesktop() ? k(`ui_next_${state}`) : '';
  const actions = box.querySelector('.kv-readiness-actions');
  actions.replaceChildren(...(S.loaded || !isDesktop() ? readinessActions(state) : []));
  drawInstall();
}

function drawInstall() {
  const box = $('.kv-install');
  if (!box) return;
  box.hidden = !S.installing && S.installLog.length === 0;
  const bar = box.querySelector('.kv-install-bar span');
  bar.style.width = `${S.installProgress}%`;
  box.querySelector('.kv-install-pct').textContent = k('ui_install_progress', { n: Math.round(S.installProgress) });
  box.querySelector('.kv-install-log').textContent = S.installLog.join('\n');
}

function drawThreads() {
  const list = $('.kv-thread-list');
  if (!list) return;
  const items = [];
  const current = el('button', `kv-thread${S.threadId ? '' : ' active'}`);
  current.type = 'button';
  current.dataset.action = 'new-thread';
  current.append(el('span', 'kv-thread-title', k('ui_new_thread')));
  items.push(current);
  for (const thread of S.threads) {
    const item = el('button', `kv-thread${thread.id === S.threadId ? ' active' : ''}`);
    item.type = 'button';
    item.dataset.action = 'thread';
    item.dataset.thread = thread.id;
    item.append(el('span', 'kv-thread-title', thread.preview || k('ui_thread_untitled')));
    item.append(el('span', 'kv-thread-meta', relativeTime(thread.updatedAt) || thread.id));
    items.push(item);
  }
  if (!S.threads.length) items.push(el('div', 'kv-muted kv-thread-empty', k('ui_no_threads')));
  list.replaceChildren(...items);
}

function drawBlocking() {
  const block = $('.kv-blocking');
  const timeline = $('.kv-timeline');
  if (!block || !timeline) return;
  const { state } = readiness();
  const show = state !== 'ready' && S.timeline.length === 0;
  block.hidden = !show;
  timeline.hidden = show;
  if (show) {
    block.querySelector('.kv-blocking-title').textContent = k(`blocking_${state}_title`);
    block.querySelector('.kv-blocking-text').textContent = k(`blocking_${state}_text`);
  }
}

const entryTitle = (entry) => {
  if (entry.kind.startsWith('subagent_')) return k('tl_subagent', { name: entry.name || entry.kind.slice(9) });
  if (entry.kind === 'tool_call' || entry.kind === 'tool_result') return k(`tl_${entry.kind}`, { name: entry.name || '?' });
  return k(`tl_${entry.kind}`);
};

function pre(text) {
  return el('pre', 'kv-pre', text);
}

function fillEntry(node, entry) {
  node.className = `kv-entry kv-entry-${entry.kind.startsWith('subagent_') ? 'subagent' : entry.kind}${entry.streaming ? ' streaming' : ''}`;
  const head = el('div', 'kv-entry-head');
  head.append(el('span', 'kv-entry-title', entryTitle(entry)));
  if (entry.kind === 'tool_result') head.append(el('span', `kv-chip ${entry.success ? 'ok' : 'err'}`, entry.success ? k('entry_success') : k('entry_failure')));
  head.append(el('span', 'kv-entry-time', new Date(entry.timestamp).toLocaleTimeString()));
  const body = el('div', 'kv-entry-body');
  switch (entry.kind) {
    case 'assistant':
      // the shared renderer escapes the text before it adds its own markup
      body.classList.add('markdown-body');
      body.innerHTML = renderMarkdown(entry.content ?? '');
      break;
    case 'tool_call':
      body.append(pre(entry.args === null || entry.args === undefined ? '' : JSON.stringify(entry.args, null, 2)));
      break;
    case 'tool_result':
      body.append(pre(entry.content ?? ''));
      break;
    case 'interrupt':
      for (const action of entry.payload.action_requests) {
        body.append(el('div', 'kv-entry-action', textOf(action?.name ?? action?.action) || '?'));
        if (action?.args !== undefined) body.append(pre(JSON.stringify(action.args, null, 2)));
        if (action?.description) body.append(el('div', 'kv-muted', textOf(action.description)));
      }
      break;
    case 'ask_user': {
      const list = el('ol', 'kv-entry-questions');
      for (const q of entry.payload) list.append(el('li', '', q.text));
      body.append(list);
      break;
    }
    case 'usage':
      body.textContent = k('entry_usage', { input: entry.inputTokens, output: entry.outputTokens });
      break;
    default:
      body.textContent = entry.content ?? '';
  }
  node.replaceChildren(head, body);
}

// Scrolls to the newest entry once per frame, however many entries arrived in it.
let scrollFrame = 0;
function scrollTimeline() {
  if (scrollFrame) return;
  const run = () => {
    scrollFrame = 0;
    const box = $('.kv-timeline-scroll');
    if (box) box.scrollTop = box.scrollHeight;
  };
  scrollFrame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : setTimeout(run, 16);
}

function appendEntryNode(entry) {
  const list = $('.kv-timeline-list');
  if (!list) return;
  const node = el('div');
  node.dataset.entry = entry.id;
  fillEntry(node, entry);
  list.append(node);
  drawBlocking();
  scrollTimeline();
}

function updateEntryNode(entry) {
  const node = $(`[data-entry="${entry.id}"]`);
  if (node) fillEntry(node, entry);
  scrollTimeline();
}

function drawTimeline() {
  const list = $('.kv-timeline-list');
  if (!list) return;
  list.replaceChildren();
  for (const entry of S.timeline) {
    const node = el('div');
    node.dataset.entry = entry.id;
    fillEntry(node, entry);
    list.append(node);
  }
  drawBlocking();
}

function drawPanels() {
  const approval = $('.kv-approval');
  const questions = $('.kv-questions');
  if (!approval || !questions) return;
  approval.hidden = !S.interrupt;
  if (S.interrupt) {
    const list = approval.querySelector('.kv-approval-list');
    list.replaceChildren(
      ...S.interrupt.action_requests.map((a) => {
        const row = el('div', 'kv-approval-item');
        row.append(el('strong', '', textOf(a?.name ?? a?.action) || '?'));
        if (a?.args !== undefined) row.append(pre(JSON.stringify(a.args, null, 2)));
        if (a?.description) row.append(el('div', 'kv-muted', textOf(a.description)));
        return row;
      }),
    );
    if (!S.interrupt.action_requests.length) list.append(el('div', 'kv-muted', k('interrupt_no_details')));
    approval.querySelector('[data-action="reject"]').hidden = !rejectAllowed(S.interrupt);
    approval.querySelector('.kv-reject-note').hidden = rejectAllowed(S.interrupt);
  }
  questions.hidden = !S.questions;
  if (S.questions) {
    const list = questions.querySelector('.kv-question-list');
    list.replaceChildren(
      ...S.questions.map((q, i) => {
        const row = el('label', 'kv-question');
        const head = el('span', 'kv-question-text', `${i + 1}. ${q.text}`);
        if (!q.required) head.append(el('span', 'kv-muted', ` ${k('ask_user_optional')}`));
        const input = el('textarea', 'form-input kv-question-input');
        input.rows = 2;
        input.placeholder = q.options.length ? q.options.join(' / ') : k('ask_user_placeholder');
        row.append(head, input);
        return row;
      }),
    );
  }
}

function drawComposer() {
  const input = $('.kv-composer-input');
  const send = $('.kv-send');
  if (!input || !send) return;
  const { state } = readiness();
  input.placeholder = k(`composer_${state}`);
  send.disabled = S.sending || state !== 'ready';
  send.textContent = S.sending ? k('btn_sending') : k('btn_send');
  $('.kv-sending')?.toggleAttribute('hidden', !S.sending);
}

function drawSwarm() {
  const ring = $('.kv-ring');
  if (!ring) return;
  const shown = S.scientists.slice(0, RING_SIZE);
  const nodes = [el('div', 'kv-ring-center', k('coordinator_label'))];
  shown.forEach((s, i) => {
    const angle = (2 * Math.PI * i) / Math.max(shown.length, 1) - Math.PI / 2;
    const node = el('div', `kv-ring-node kv-arch-${s.archetype}`, s.name);
    node.style.left = `${50 + 40 * Math.cos(angle)}%`;
    node.style.top = `${50 + 40 * Math.sin(angle)}%`;
    node.title = `${k(`archetype_${s.archetype}`)} · ${k('swarm_events', { n: s.count })}`;
    nodes.push(node);
  });
  ring.replaceChildren(...nodes);
  $('.kv-swarm-empty').hidden = shown.length > 0;
  $('.kv-swarm-count').textContent = k('swarm_count', { n: S.scientists.length });
}

function drawExport() {
  const box = $('.kv-export');
  if (!box) return;
  box.hidden = !S.taskOutput;
  box.querySelector('.kv-export-folder').textContent = S.exportFolder
    ? k('export_folder', { path: S.exportFolder })
    : k('export_folder_download');
  for (const b of box.querySelectorAll('[data-format]')) b.disabled = S.exporting;
  box.querySelector('[data-action="export-use-download"]').hidden = !S.exportFolder;
}

function drawDebug() {
  const box = $('.kv-debug-body');
  if (!box) return;
  const s = S.status;
  const rows = [
    ['supported', s.supported],
    ['installed', s.installed],
    ['bridgeRunning', s.bridgeRunning],
    ['bridgeReady', s.bridgeReady],
    ['lastError', s.lastError || '—'],
    ['installProbeError', s.installProbeError || '—'],
    ['currentThreadId', S.threadId || '—'],
    ['currentWorkspaceDir', S.workspaceDir || s.currentWorkspaceDir || '—'],
    ['defaultWorkspaceDir', s.defaultWorkspaceDir || '—'],
    ['workspaceRoot', s.workspaceRoot || '—'],
    ['configPath', s.configPath || '—'],
    ['sessionsDbPath', s.sessionsDbPath || '—'],
    ['runtimeId', runtimeId],
  ];
  const dl = el('dl', 'kv-debug-fields');
  for (const [name, value] of rows) dl.append(el('dt', '', name), el('dd', '', String(value)));
  const logs = s.logTail.slice(-LOG_SHOWN);
  box.replaceChildren(dl, el('div', 'kv-debug-log-title', k('debug_log_title', { n: logs.length })), pre(logs.join('\n') || k('debug_log_empty')));
}

// ---------------------------------------------------------------------------------------------
// Configuration form (dialog and the settings tab's quick configuration)

function configFormMarkup(config, prefix) {
  const c = normalizeConfig(config);
  const provider = providerOf(c.provider) ?? PROVIDERS[0];
  const options = PROVIDERS.map(
    (p) => `<option value="${escapeMarkup(p.id)}"${p.id === provider.id ? ' selected' : ''}>${escapeMarkup(p.label)}</option>`,
  ).join('');
  const field = (name, required) => {
    const type = isSecretField(name) ? 'password' : 'text';
    return `<label class="form-group"><span class="form-label">${escapeMarkup(k(`config_field_${name}`))}${required ? ' *' : ''}</span>
      <input class="form-input" type="${type}" data-field="${escapeMarkup(name)}" value="${escapeMarkup(c[name] ?? '')}" autocomplete="off" spellcheck="false"></label>`;
  };
  return `<div class="kv-config-form" data-form="${escapeMarkup(prefix)}">
    <div class="kv-config-grid">
      <label class="form-group"><span class="form-label">${escapeMarkup(k('config_field_provider'))} *</span>
        <select class="form-input" data-field="provider">${options}</select></label>
      ${field('model', true).replace('value=', `placeholder="${escapeMarkup(k('config_model_placeholder'))}" value=`)}
    </div>
    <div class="kv-config-grid kv-config-provider">${provider.fields.map(([name, required]) => field(name, required)).join('')}</div>
    <div class="kv-config-grid">
      ${field('tavily_api_key', false)}
      ${field('default_workdir', false)}
    </div>
    <label class="kv-check"><input type="checkbox" data-field="auto_approve"${c.auto_approve ? ' checked' : ''}> ${escapeMarkup(k('config_field_auto_approve'))}</label>
    <label class="kv-check"><input type="checkbox" data-field="enable_ask_user"${c.enable_ask_user ? ' checked' : ''}> ${escapeMarkup(k('config_field_enable_ask_user'))}</label>
    <p class="kv-muted kv-config-missing"></p>
  </div>`;
}

function readConfigForm(form, base) {
  const out = normalizeConfig(base);
  for (const input of form.querySelectorAll('[data-field]')) {
    out[input.dataset.field] = input.type === 'checkbox' ? input.checked : input.value.trim();
  }
  return out;
}

function wireConfigForm(form, base) {
  const update = () => {
    const missing = missingFields(readConfigForm(form, base));
    form.querySelector('.kv-config-missing').textContent = missing.length ? k('config_missing', { fields: joinLabels(missing) }) : k('config_complete');
  };
  form.addEventListener('input', update);
  form.addEventListener('change', (event) => {
    if (event.target?.dataset?.field !== 'provider') return;
    const current = readConfigForm(form, base);
    const holder = document.createElement('div');
    holder.innerHTML = configFormMarkup(current, form.dataset.form);
    form.querySelector('.kv-config-provider').replaceWith(holder.querySelector('.kv-config-provider'));
    update();
  });
  update();
}

async function loadFromOpenClaw(form, base) {
  try {
    const { parsed } = await loadPrimaryModel();
    let provider = apiFamilyOf(apiTypeForProvider(parsed.providerKey), parsed.baseUrl);
    if (parsed.providerKey === 'ollama') provider = 'ollama';
    const config = { ...readConfigForm(form, base), provider, model: parsed.modelId };
    const urlField = providerOf(provider)?.fields.find(([name]) => name.endsWith('_base_url'));
    if (urlField && parsed.baseUrl) config[urlField[0]] = parsed.baseUrl;
    const holder = document.createElement('div');
    holder.innerHTML = configFormMarkup(config, form.dataset.form);
    const fresh = holder.firstElementChild;
    form.replaceChildren(...fresh.childNodes);
    form.dispatchEvent(new Event('input'));
    toast(k('toast_openclaw_loaded', { model: `${parsed.providerKey}/${parsed.modelId}` }), 'success');
  } catch (err) {
    const reason = errorText(err);
    if (reason === 'no-models') toast(k('config_openclaw_no_models'), 'error');
    else if (reason === 'no-primary') toast(k('config_openclaw_no_primary'), 'error');
    else toast(k('config_openclaw_failed', { error: reason }), 'error');
  }
}

export function openConfigDialog() {
  const base = S.status.config ?? normalizeConfig(null);
  const overlay = showContentModal(
    k('config_title'),
    `<p class="kv-muted">${escapeMarkup(k('config_desc'))}</p>${configFormMarkup(base, 'dialog')}`,
    [
      { id: 'kv-config-openclaw', label: escapeMarkup(k('btn_load_openclaw')), className: 'btn btn-secondary btn-sm' },
      { id: 'kv-config-save', label: escapeMarkup(k('btn_save_config')), className: 'btn btn-primary btn-sm' },
    ],
    600,
  );
  overlay.classList.add('kv-config-dialog');
  const form = overlay.querySelector('.kv-config-form');
  wireConfigForm(form, base);
  overlay.querySelector('#kv-config-openclaw').addEventListener('click', () => loadFromOpenClaw(form, base));
  overlay.querySelector('#kv-config-save').addEventListener('click', async (event) => {
    event.currentTarget.disabled = true;
    const saved = await saveConfig(readConfigForm(form, base), { onSaved: () => overlay.close() });
    if (!saved && overlay.isConnected) overlay.querySelector('#kv-config-save').disabled = false;
  });
  return overlay;
}

// ---------------------------------------------------------------------------------------------
// Settings tab: quick configuration and the persona editor

function drawSettings() {
  drawQuickConfig();
  drawPersona();
}

let quickConfigDrawn = { box: null, value: '' };

// Redrawn only when the stored configuration changed, so a refresh keeps what is being typed.
function drawQuickConfig() {
  const box = $('.kv-quick-config-body');
  if (!box) return;
  const config = S.status.config ?? normalizeConfig(null);
  const drawn = JSON.stringify([config, S.workspaceDir, S.status.defaultWorkspaceDir]);
  if (quickConfigDrawn.box === box && quickConfigDrawn.value === drawn) return;
  quickConfigDrawn = { box, value: drawn };
  box.innerHTML = configFormMarkup(config, 'quick');
  const form = box.querySelector('.kv-config-form');
  wireConfigForm(form, config);
  const actions = el('div', 'kv-row');
  actions.append(button(k('btn_load_openclaw'), 'quick-openclaw'), button(k('btn_save_config'), 'quick-save', 'btn btn-primary btn-sm'));
  box.append(actions);
  const ws = el('div', 'kv-muted kv-workspace-line', k('ui_workspace', { path: S.workspaceDir || S.status.defaultWorkspaceDir || '—' }));
  box.append(ws);
}

function personaField(name, label, multiline, placeholder) {
  const row = el('label', 'form-group');
  row.append(el('span', 'form-label', label));
  const input = el(multiline ? 'textarea' : 'input', 'form-input');
  if (multiline) input.rows = 3;
  else input.type = 'text';
  input.dataset.persona = name;
  input.value = S.persona[name] ?? '';
  if (placeholder) input.placeholder = placeholder;
  row.append(input);
  return row;
}

function drawPersona() {
  const box = $('.kv-persona-body');
  if (!box) return;
  const p = S.persona;
  const toggle = el('label', 'kv-check kv-persona-toggle');
  const check = el('input');
  check.type = 'checkbox';
  check.dataset.persona = 'overlayEnabled';
  check.checked = p.overlayEnabled;
  toggle.append(check, document.createTextNode(` ${k('persona_overlay_enabled')}`));
  const source = el('span', 'kv-chip', k('persona_source', { source: k(`persona_source_${p.source.replace('-', '_')}`) }));
  const head = el('div', 'kv-row kv-persona-head');
  head.append(toggle, source);

  const grid = el('div', 'kv-config-grid');
  grid.append(personaField('name', k('persona_name'), false), personaField('roleLabel', k('persona_role'), false));
  const levels = el('div', 'kv-levels');
  for (const level of LEVELS) {
    const row = el('div', 'kv-level');
    const label = el('div', 'kv-level-head');
    label.append(el('span', '', k(`persona_level_${level}`)), el('span', 'kv-level-value', `${p.levels[level]}/5`));
    const range = el('input', 'kv-level-range');
    range.type = 'range';
    range.min = '1';
    range.max = '5';
    range.step = '1';
    range.value = String(p.levels[level]);
    range.dataset.level = level;
    range.setAttribute('aria-label', k(`persona_level_${level}`));
    row.append(label, range, el('div', 'kv-muted kv-level-rule', levelRule(level, p.levels[level])));
    levels.append(row);
  }

  const agentRow = el('div', 'kv-row kv-agent-row');
  const select = el('select', 'form-input kv-agent-select');
  select.setAttribute('aria-label', k('agent_select'));
  const none = el('option', '', S.agents.length ? k('agent_select') : k('agent_none'));
  none.value = '';
  select.append(none);
  for (const agent of S.agents) {
    const o = el('option', '', `${agent.emoji} ${agent.name}`);
    o.value = agent.id;
    select.append(o);
  }
  agentRow.append(select, button(k('btn_sync_agent'), 'persona-sync-agent'));

  const actions = el('div', 'kv-row kv-persona-actions');
  actions.append(
    button(k('btn_sync_assistant'), 'persona-sync-assistant'),
    button(k('btn_persona_export'), 'persona-export'),
    button(k('btn_persona_import'), 'persona-import'),
    button(k('btn_persona_copy'), 'persona-copy'),
    button(k('btn_persona_reset'), 'persona-reset', 'btn btn-danger btn-sm'),
  );
  const file = el('input', 'kv-persona-file');
  file.type = 'file';
  file.accept = 'application/json,.json';
  file.hidden = true;

  const preview = el('details', 'kv-persona-preview');
  preview.append(el('summary', '', k('persona_preview')), pre(buildOverlay({ ...p, overlayEnabled: true }, S.scientists)));

  box.replaceChildren(
    head,
    grid,
    personaField('summary', k('persona_summary'), true, k('persona_summary_placeholder')),
    personaField('directive', k('persona_directive'), true, k('persona_directive_placeholder')),
    personaField('boundaries', k('persona_boundaries'), true, k('persona_boundaries_placeholder')),
    el('div', 'kv-subtitle', k('persona_levels')),
    levels,
    el('div', 'kv-subtitle', k('agent_sync_title')),
    agentRow,
    actions,
    file,
    preview,
  );
}

function personaChanged(target) {
  const p = { ...S.persona, levels: { ...S.persona.levels } };
  if (target.dataset.level) {
    p.levels[target.dataset.level] = Number(target.value);
    const row = target.closest('.kv-level');
    row.querySelector('.kv-level-value').textContent = `${target.value}/5`;
    row.querySelector('.kv-level-rule').textContent = levelRule(target.dataset.level, Number(target.value));
  } else if (target.dataset.persona === 'overlayEnabled') p.overlayEnabled = target.checked;
  else p[target.dataset.persona] = target.value;
  S.persona = savePersona(storage('local'), p);
  const previewPre = $('.kv-persona-preview .kv-pre');
  if (previewPre) previewPre.textContent = buildOverlay({ ...S.persona, overlayEnabled: true }, S.scientists);
}

function assistantSnapshot() {
  const s = loadAssistantSettings();
  return {
    name: s.assistantName,
    personality: s.assistantPersonality,
    soulSource: s.soulSource,
    promptPreset: s.promptPreset,
    knowledgeCount: s.knowledgeFiles.filter((f) => f.enabled && f.content).length,
  };
}

function applyPersona(p, message) {
  S.persona = savePersona(storage('local'), p);
  drawPersona();
  if (message) toast(message, 'success');
}

function syncFromAssistant() {
  const snap = assistantSnapshot();
  const source = snap.soulSource.startsWith('openclaw:') ? 'openclaw' : 'assistant';
  applyPersona(
    {
      ...S.persona,
      source,
      name: snap.name,
      summary: cutSummary(snap.personality),
      levels: scoreLevels(`${snap.personality}\n${S.persona.directive}\n${S.persona.boundaries}`),
    },
    k('toast_persona_synced', { name: snap.name }),
  );
}

async function syncFromAgent() {
  const id = $('.kv-agent-select')?.value;
  const agent = S.agents.find((a) => a.id === id);
  if (!agent) {
    toast(k('toast_agent_choose'), 'warning');
    return;
  }
  if (!agent.workspace) {
    toast(k('toast_agent_no_workspace', { name: agent.name }), 'error');
    return;
  }
  const read = (name) => api.assistantReadFile(joinPath(agent.workspace, name)).then((text) => String(text ?? ''), () => '');
  const [soul, identity] = await Promise.all([read('SOUL.md'), read('IDENTITY.md')]);
  if (!soul.trim() && !identity.trim()) {
    toast(k('toast_soul_missing', { name: agent.name }), 'error');
    return;
  }
  applyPersona(
    {
      ...S.persona,
      source: 'agent-fleet',
      name: identityName(identity) || agent.name,
      summary: cutSummary(soul || identity),
      levels: scoreLevels(`${soul}\n${identity}`),
    },
    k('toast_persona_synced', { name: agent.name }),
  );
}

function exportPack() {
  const pack = buildPack({
    persona: S.persona,
    assistantSnapshot: assistantSnapshot(),
    scientists: S.scientists,
    threadId: S.threadId,
    workspaceDir: S.workspaceDir,
    profileId: BRAND_ID,
  });
  const name = packFileName();
  downloadBytes(new TextEncoder().encode(JSON.stringify(pack, null, 2)), name, 'application/json');
  toast(k('toast_persona_exported', { name }), 'success');
}

async function importPack(file) {
  try {
    const persona = parsePack(await file.text());
    applyPersona(persona, k('toast_persona_imported', { name: persona.name }));
  } catch (err) {
    toast(k('toast_persona_import_failed', { error: errorText(err) }), 'error');
  }
}

async function loadAgents() {
  try {
    const rows = await api.listAgents();
    S.agents = (Array.isArray(rows) ? rows : [])
      .filter((r) => isObject(r) && typeof r.id === 'string' && r.id)
      .map((r) => ({
        id: r.id,
        name: (typeof r.identityName === 'string' && r.identityName.split(',')[0].trim()) || r.id || k('agent_unnamed'),
        emoji: (typeof r.identityEmoji === 'string' && r.identityEmoji) || '🤖',
        workspace: typeof r.workspace === 'string' ? r.workspace : '',
      }));
  } catch {
    S.agents = [];
  }
  drawPersona();
}

// The desktop folder through the shell's path facility; none when the shell cannot tell.
async function loadExportFolder() {
  if (S.exportFolderKnown) return;
  S.exportFolderKnown = true;
  if (!isDesktop()) return;
  try {
    const dir = await invoke('plugin:path|resolve_directory', { directory: 18 });
    if (typeof dir === 'string' && dir.startsWith('/')) S.exportFolder = dir;
  } catch {
    S.exportFolder = null;
  }
  drawExport();
}

async function exportAs(format) {
  if (!S.taskOutput || S.exporting) return;
  S.exporting = true;
  drawExport();
  try {
    const { name, bytes, mime } = await buildExport(format, S.taskOutput);
    if (S.exportFolder) {
      const result = await saveToFolder(bytes, S.exportFolder, name);
      if (result.saved) {
        toast(k('toast_export_saved', { path: result.saved }), 'success', { duration: 5000 });
        return;
      }
      if (result.refused) toast(result.refused, 'error');
    }
    downloadBytes(bytes, name, mime);
    toast(k('toast_export_downloading', { name }), 'info');
  } catch (err) {
    toast(k('toast_export_failed', { error: errorText(err) }), 'error');
  } finally {
    S.exporting = false;
    drawExport();
  }
}

// ---------------------------------------------------------------------------------------------
// The page

function skeleton() {
  const page = el('div', 'page kelvoran-page');
  page.innerHTML = `
  <div class="page-header kv-header">
    <div><h1 class="page-title">${escapeMarkup(k('title'))}</h1>
      <p class="page-desc">${escapeMarkup(k('desc_page'))}</p></div>
    <div class="kv-tabs" role="tablist">
      ${TABS.map((tab) => `<button type="button" class="kv-tab-btn" role="tab" data-action="tab" data-tab="${tab}">${escapeMarkup(k(`ui_tab_${tab}`))}</button>`).join('')}
    </div>
  </div>
  <section class="card kv-readiness">
    <div class="kv-readiness-main">
      <span class="kv-badge"></span>
      <div class="kv-readiness-text"><div class="kv-readiness-title"></div><div class="kv-readiness-msg"></div>
        <div class="kv-muted kv-readiness-hint"></div></div>
      <div class="kv-readiness-actions"></div>
    </div>
    <div class="kv-install" hidden>
      <div class="kv-install-bar"><span></span></div><div class="kv-muted kv-install-pct"></div>
      <pre class="kv-pre kv-install-log"></pre>
    </div>
  </section>
  <div class="kv-panel-chat kv-chat">
    <aside class="card kv-threads">
      <div class="kv-card-head"><span>${escapeMarkup(k('ui_threads'))}</span>
        <button type="button" class="btn btn-ghost btn-xs" data-action="refresh-threads" title="${escapeMarkup(k('btn_refresh_threads'))}">${escapeMarkup(k('btn_refresh_threads'))}</button></div>
      <div class="kv-thread-list"></div>
    </aside>
    <section class="card kv-main">
      <div class="kv-card-head"><span>${escapeMarkup(k('ui_timeline'))}</span>
        <span class="kv-sending kv-muted" hidden>${escapeMarkup(k('ui_sending'))}</span>
        <button type="button" class="btn btn-ghost btn-xs" data-action="clear-timeline">${escapeMarkup(k('btn_clear_timeline'))}</button></div>
      <div class="kv-timeline-scroll">
        <div class="kv-blocking"><div class="kv-blocking-title"></div><div class="kv-blocking-text kv-muted"></div></div>
        <div class="kv-timeline"><div class="kv-timeline-list"></div></div>
      </div>
      <div class="kv-approval" hidden>
        <div class="kv-panel-title">${escapeMarkup(k('interrupt_title'))}</div>
        <div class="kv-muted">${escapeMarkup(k('interrupt_desc'))}</div>
        <div class="kv-approval-list"></div>
        <div class="kv-muted kv-reject-note" hidden>${escapeMarkup(k('reject_not_offered'))}</div>
        <div class="kv-row"><button type="button" class="btn btn-primary btn-sm" data-action="approve">${escapeMarkup(k('approve_btn'))}</button>
          <button type="button" class="btn btn-danger btn-sm" data-action="reject">${escapeMarkup(k('reject_btn'))}</button></div>
      </div>
      <div class="kv-questions" hidden>
        <div class="kv-panel-title">${escapeMarkup(k('ask_user_title'))}</div>
        <div class="kv-question-list"></div>
        <div class="kv-row"><button type="button" class="btn btn-primary btn-sm" data-action="answer">${escapeMarkup(k('ask_user_submit'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" data-action="answer-cancel">${escapeMarkup(k('ask_user_cancel'))}</button></div>
      </div>
      <div class="kv-gallery">
        ${['competitor', 'audit', 'guide']
          .map((g) => `<button type="button" class="kv-gallery-item" data-action="gallery" data-gallery="${g}"><strong>${escapeMarkup(k(`gallery_${g}_title`))}</strong><span>${escapeMarkup(k(`gallery_${g}_desc`))}</span></button>`)
          .join('')}
      </div>
      <div class="kv-composer">
        <textarea class="form-input kv-composer-input" rows="3" aria-label="${escapeMarkup(k('composer_label'))}"></textarea>
        <button type="button" class="btn btn-primary kv-send" data-action="send"></button>
      </div>
    </section>
    <aside class="kv-side">
      <section class="card kv-swarm">
        <div class="kv-card-head"><span>${escapeMarkup(k('swarm_title'))}</span><span class="kv-muted kv-swarm-count"></span></div>
        <div class="kv-ring"></div>
        <div class="kv-muted kv-swarm-empty">${escapeMarkup(k('swarm_empty'))}</div>
        <div class="kv-legend">${ARCHETYPES.map((a) => `<span class="kv-legend-item kv-arch-${a}">${escapeMarkup(k(`archetype_${a}`))}</span>`).join('')}</div>
      </section>
      <section class="card kv-export" hidden>
        <div class="kv-card-head"><span>${escapeMarkup(k('export_title'))}</span></div>
        <div class="kv-muted">${escapeMarkup(k('export_desc'))}</div>
        <div class="kv-row">
          <button type="button" class="btn btn-primary btn-sm" data-action="export" data-format="docx">${escapeMarkup(k('export_docx'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" data-action="export" data-format="pptx">${escapeMarkup(k('export_pptx'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" data-action="export" data-format="html">${escapeMarkup(k('export_html'))}</button>
        </div>
        <div class="kv-muted kv-export-folder"></div>
        <div class="kv-row"><button type="button" class="btn btn-ghost btn-xs" data-action="export-folder">${escapeMarkup(k('export_choose_folder'))}</button>
          <button type="button" class="btn btn-ghost btn-xs" data-action="export-use-download">${escapeMarkup(k('export_use_download'))}</button></div>
      </section>
    </aside>
  </div>
  <div class="kv-panel-settings kv-settings" hidden>
    <section class="card kv-quick-config">
      <div class="kv-card-head"><span>${escapeMarkup(k('config_quick_title'))}</span>
        <button type="button" class="btn btn-ghost btn-xs" data-action="configure">${escapeMarkup(k('btn_configure'))}</button></div>
      <div class="kv-quick-config-body"></div>
    </section>
    <section class="card kv-persona">
      <div class="kv-card-head"><span>${escapeMarkup(k('persona_title'))}</span></div>
      <div class="kv-muted">${escapeMarkup(k('persona_desc'))}</div>
      <div class="kv-persona-body"></div>
    </section>
    <details class="card kv-debug">
      <summary>${escapeMarkup(k('debug_title'))}</summary>
      <div class="kv-debug-body"></div>
    </details>
  </div>`;
  return page;
}

function setTab(tab) {
  S.tab = TABS.includes(tab) ? tab : 'chat';
  try {
    const hash = S.tab === 'chat' ? '#/research' : `#/research?tab=${S.tab}`;
    if (window.location.hash !== hash) window.history.replaceState(window.history.state, '', hash);
  } catch {
    // the tab still changes on the page
  }
  drawTabs();
  drawReadiness();
}

function onClick(event) {
  const target = event.target.closest?.('[data-action]');
  if (!target || target.disabled || !pageEl?.contains(target)) return;
  const action = target.dataset.action;
  switch (action) {
    case 'tab':
      setTab(target.dataset.tab);
      break;
    case 'install':
      install();
      break;
    case 'configure':
      openConfigDialog();
      break;
    case 'start':
      startBridge();
      break;
    case 'stop':
      stopBridge();
      break;
    case 'enter-chat':
      setTab('chat');
      $('.kv-composer-input')?.focus();
      break;
    case 'refresh':
      refreshStatus({ report: true }).then(() => S.status.installed && refreshThreads());
      break;
    case 'refresh-threads':
      refreshThreads();
      break;
    case 'new-thread':
      switchThread(null);
      break;
    case 'thread':
      switchThread(target.dataset.thread);
      break;
    case 'clear-timeline':
      S.timeline = [];
      S.userCount = 0;
      S.streamEntry = null;
      drawTimeline();
      break;
    case 'send': {
      const input = $('.kv-composer-input');
      sendTask(input.value).then((sent) => {
        if (sent && input.isConnected) input.value = '';
      });
      break;
    }
    case 'approve':
      decide('approve');
      break;
    case 'reject':
      decide('reject');
      break;
    case 'answer':
      submitAnswers(false);
      break;
    case 'answer-cancel':
      submitAnswers(true);
      break;
    case 'gallery': {
      const input = $('.kv-composer-input');
      input.value = k(`gallery_${target.dataset.gallery}_prompt`);
      input.focus();
      break;
    }
    case 'export':
      exportAs(target.dataset.format);
      break;
    case 'export-folder':
      api.pickFolder(k('export_choose_folder')).then((dir) => {
        if (typeof dir === 'string' && dir) S.exportFolder = dir;
        drawExport();
      }, (err) => toast(k('toast_export_failed', { error: errorText(err) }), 'error'));
      break;
    case 'export-use-download':
      S.exportFolder = null;
      drawExport();
      break;
    case 'quick-save': {
      const form = $('.kv-quick-config-body .kv-config-form');
      saveConfig(readConfigForm(form, S.status.config));
      break;
    }
    case 'quick-openclaw':
      loadFromOpenClaw($('.kv-quick-config-body .kv-config-form'), S.status.config);
      break;
    case 'persona-sync-assistant':
      syncFromAssistant();
      break;
    case 'persona-sync-agent':
      syncFromAgent();
      break;
    case 'persona-reset':
      applyPersona(defaultPersona(), k('toast_persona_reset'));
      break;
    case 'persona-export':
      exportPack();
      break;
    case 'persona-import':
      $('.kv-persona-file')?.click();
      break;
    case 'persona-copy':
      copyToClipboard(buildOverlay({ ...S.persona, overlayEnabled: true }, S.scientists)).then(
        () => toast(k('toast_persona_copied'), 'success'),
        () => toast(k('toast_copy_failed'), 'error'),
      );
      break;
    default:
      break;
  }
}

function onInput(event) {
  const target = event.target;
  if (target?.dataset?.persona || target?.dataset?.level) personaChanged(target);
}

function onChange(event) {
  const target = event.target;
  if (target?.classList?.contains('kv-persona-file') && target.files?.[0]) {
    importPack(target.files[0]);
    target.value = '';
  } else if (target?.dataset?.persona === 'overlayEnabled') personaChanged(target);
}

async function start(page) {
  for (const [name, handler] of [
    ['kelvoran-event', handleKelvoranEvent],
    ['kelvoran-install-log', onInstallLog],
    ['kelvoran-install-progress', onInstallProgress],
  ]) {
    listenService(name, handler).then(
      (stop) => {
        if (pageEl === page) stops.push(stop);
        else stop();
      },
      () => {},
    );
  }
  if (!isDesktop()) {
    S.loaded = true;
    drawAll();
    return;
  }
  loadAgents();
  loadExportFolder();
  await refreshStatus();
  if (pageEl !== page) return;
  if (S.status.installed) refreshThreads();
  let openConfig = false;
  try {
    openConfig = storage('session')?.getItem(OPEN_CONFIG_KEY) === '1';
    if (openConfig) storage('session').removeItem(OPEN_CONFIG_KEY);
  } catch {
    openConfig = false;
  }
  if (openConfig) openConfigDialog();
  if (readiness().state === 'stopped') startBridge();
}

export function render() {
  cleanup();
  const page = skeleton();
  pageEl = page;
  const query = currentRoute().query ?? {};
  S.tab = TABS.includes(query.tab) ? query.tab : 'chat';
  page.addEventListener('click', onClick);
  page.addEventListener('input', onInput);
  page.addEventListener('change', onChange);
  const input = page.querySelector('.kv-composer-input');
  const tracker = createCompositionTracker();
  unbindComposition = bindCompositionTracking(input, tracker);
  input.addEventListener('keydown', (event) => {
    if (!isSubmitEnter(event, { localIsComposing: tracker.isActive() })) return;
    event.preventDefault();
    sendTask(input.value).then((sent) => {
      if (sent && input.isConnected) input.value = '';
    });
  });
  drawAll();
  drawTimeline();
  start(page);
  return page;
}

export function cleanup() {
  for (const stop of stops) {
    try {
      stop();
    } catch {
      // already gone
    }
  }
  stops = [];
  unbindComposition?.();
  unbindComposition = null;
  pageEl = null;
}

export { EVENTS };
