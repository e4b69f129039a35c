// The live chat's session sidebar: the gateway's sessions with their labels, ages and message
// counts, and switching, creating, deleting, resetting and renaming sessions. Session keys have
// the form "agent:<agent id>:<name>"; a name the user gives a session is kept in local storage and
// replaces its label everywhere.
//
// `createSessionManager(page)` works on the chat page through this object (every member but
// `state` is optional):
//   state            the page's state; reads and writes `sessionKey` (the current session)
//   client           the gateway client (default: the shared one)
//   els              {sessionList, title}: the list container and the header title
//   loadHistory(), finishStreaming(), clearMessages(), clearSignature(), followBottom(),
//   addSystemLine(text), updateFastButton(): the page's own steps
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { showConfirm, showModal } from '../../shell/modal.js';
import { navigate } from '../../shell/router.js';
import { toast } from '../../shell/toast.js';
import { wsClient } from '../../shell/ws-client.js';
import { escapeMarkup } from '../../shared/escape.js';
import { LAST_SESSION_KEY, SESSION_NAMES_KEY, readJsonObject, writeJsonObject, writeText } from './stored-values.js';

export const SESSION_LIST_LIMIT = 50;
export const DEFAULT_MAIN_SESSION_KEY = 'agent:main:main';
export const NEW_AGENT_VALUE = '__new__';
const LOG = '[chat-sessions]';

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

// ---------------------------------------------------------------------------------------------
// Names and labels

export function readSessionNames() {
  const names = readJsonObject(SESSION_NAMES_KEY);
  const out = {};
  for (const [key, name] of Object.entries(names)) {
    if (typeof name === 'string' && name) out[key] = name;
  }
  return out;
}

// Stores a name for a session, or removes its stored name when `name` is empty.
export function setSessionName(sessionKey, name) {
  const names = readSessionNames();
  if (name) names[sessionKey] = name;
  else delete names[sessionKey];
  writeJsonObject(SESSION_NAMES_KEY, names);
}

// The label made from the key alone.
export function sessionKeyLabel(sessionKey) {
  const key = typeof sessionKey === 'string' ? sessionKey : '';
  const parts = key.split(':');
  if (parts.length < 3) return key || t('common.unknown');
  const agent = parts[1] || 'main';
  const rest = parts.slice(2).join(':');
  if (agent === 'main' && rest === 'main') return t('pages.chat.main_session');
  if (agent === 'main') return rest;
  return `${agent} / ${rest}`;
}

// The label the user sees: the stored name, else the key's label.
export function sessionLabel(sessionKey, names = readSessionNames()) {
  const name = names?.[sessionKey];
  return typeof name === 'string' && name ? name : sessionKeyLabel(sessionKey);
}

// The agent part of a key ("" for a key of another form).
export function sessionAgent(sessionKey) {
  const parts = String(sessionKey ?? '').split(':');
  return parts.length < 3 ? '' : parts[1] || 'main';
}

export function mainSessionKey(snapshot) {
  return snapshot?.sessionDefaults?.mainSessionKey || snapshot?.mainSessionKey || DEFAULT_MAIN_SESSION_KEY;
}

export function defaultAgentId(snapshot) {
  return snapshot?.sessionDefaults?.defaultAgentId || snapshot?.defaultAgentId || 'main';
}

// ---------------------------------------------------------------------------------------------
// Times

// Milliseconds of a session time; values below 10^12 are seconds. 0 when there is none.
export function toMillis(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n < 1e12 ? n * 1000 : n;
}

const pad2 = (n) => String(n).padStart(2, '0');

// "just now", minutes, hours or days ago, or the month and day of older times.
export function sessionAgeText(value, now = Date.now()) {
  const ms = toMillis(value);
  if (!ms) return '';
  const diff = Math.max(0, now - ms);
  if (diff < MINUTE_MS) return t('pages.chat.time_just_now');
  if (diff < HOUR_MS) return t('pages.chat.time_minutes_ago', { count: Math.floor(diff / MINUTE_MS) });
  if (diff < DAY_MS) return t('pages.chat.time_hours_ago', { count: Math.floor(diff / HOUR_MS) });
  if (diff < 7 * DAY_MS) return t('pages.chat.time_days_ago', { count: Math.floor(diff / DAY_MS) });
  const date = new Date(ms);
  return `${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export const sessionKeyOf = (session) => String(session?.sessionKey || session?.key || '');

// Newest activity first.
export function sortSessions(sessions) {
  const at = (s) => toMillis(s?.updatedAt) || toMillis(s?.lastActivity);
  return (Array.isArray(sessions) ? sessions : []).filter((s) => s && typeof s === 'object').sort((a, b) => at(b) - at(a));
}

// The meta line of a card: agent (unless "main"), message count, age.
export function sessionMetaParts(session, now = Date.now()) {
  const key = sessionKeyOf(session);
  const parts = [];
  const agent = sessionAgent(key);
  if (agent && agent !== 'main') parts.push(agent);
  const count = Number(session?.messageCount ?? session?.messages);
  if (Number.isFinite(count) && count > 0) parts.push(t('pages.chat.msg_count', { count }));
  const age = sessionAgeText(session?.updatedAt || session?.lastActivity || session?.createdAt, now);
  if (age) parts.push(age);
  return parts;
}

// ---------------------------------------------------------------------------------------------
// The list

// Fills `container` with one card per session (`.chat-session-card`, `active` for the current
// one, `data-key` its key): the label, a delete button and the meta line. Every text from the
// gateway goes in as text. Handlers: onSelect(key), onDelete(key), onRename(labelEl, key).
// Drawing the list again keeps the card of each session still listed, the same element updated in
// place: a double click whose first click selected the card (and so asked for the list again)
// still lands on the label it began on.
const listHandlers = new WeakMap();

function sessionCard(container, key) {
  const doc = container.ownerDocument;
  const card = doc.createElement('div');
  card.dataset.key = key;
  card.setAttribute('role', 'button');
  card.tabIndex = 0;

  const head = doc.createElement('div');
  head.className = 'chat-session-head';
  const label = doc.createElement('span');
  label.className = 'chat-session-label';
  label.title = t('pages.chat.dblclick_rename');
  const del = doc.createElement('button');
  del.type = 'button';
  del.className = 'chat-session-delete';
  del.textContent = '×';
  del.title = t('common.delete');
  del.setAttribute('aria-label', t('common.delete'));
  head.append(label, del);

  const meta = doc.createElement('div');
  meta.className = 'chat-session-meta';
  card.append(head, meta);

  const handlers = () => listHandlers.get(container) ?? {};
  card.addEventListener('click', (event) => {
    if (event.target.closest('.chat-session-delete, .chat-session-rename')) return;
    handlers().onSelect?.(key);
  });
  card.addEventListener('keydown', (event) => {
    if (event.target === card && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      handlers().onSelect?.(key);
    }
  });
  del.addEventListener('click', (event) => {
    event.stopPropagation();
    handlers().onDelete?.(key);
  });
  label.addEventListener('dblclick', (event) => {
    event.stopPropagation();
    handlers().onRename?.(label, key);
  });
  return card;
}

export function renderSessionList(container, sessions, options = {}) {
  if (!container) return;
  const { currentKey = '', names = readSessionNames(), now = Date.now(), onSelect, onDelete, onRename } = options;
  listHandlers.set(container, { onSelect, onDelete, onRename });
  const list = sortSessions(sessions);
  if (list.length === 0) {
    const empty = container.ownerDocument.createElement('div');
    empty.className = 'chat-session-empty';
    empty.textContent = t('pages.chat.no_sessions');
    container.replaceChildren(empty);
    return;
  }
  const shown = new Map();
  for (const card of container.querySelectorAll(':scope > .chat-session-card')) {
    if (!shown.has(card.dataset.key)) shown.set(card.dataset.key, card);
  }
  const cards = list.map((session) => {
    const key = sessionKeyOf(session);
    const card = shown.get(key) ?? sessionCard(container, key);
    shown.delete(key);
    card.className = `chat-session-card${key === currentKey ? ' active' : ''}`;
    const label = card.querySelector('.chat-session-label');
    if (!label.querySelector('input')) label.textContent = sessionLabel(key, names);
    card.querySelector('.chat-session-meta').textContent = sessionMetaParts(session, now).join(' · ');
    return card;
  });
  // Cards already in place stay where they are; only the others are moved or added.
  for (const node of [...container.childNodes]) {
    if (!cards.includes(node)) node.remove();
  }
  cards.forEach((card, i) => {
    if (container.children[i] !== card) container.insertBefore(card, container.children[i] ?? null);
  });
}

// Turns a label into a text field for its session's name. Leaving the field keeps the trimmed
// text as the name when it is non-empty and differs from the key's label, and drops the stored
// name otherwise; Enter leaves it, Escape leaves it unchanged. `onDone(changed)` runs after.
export function editSessionName(labelEl, sessionKey, onDone) {
  if (!labelEl || labelEl.querySelector('input')) return;
  const previous = sessionLabel(sessionKey);
  const input = labelEl.ownerDocument.createElement('input');
  input.type = 'text';
  input.className = 'chat-session-rename';
  input.value = previous;
  labelEl.replaceChildren(input);
  input.focus();
  input.select();

  let finished = false;
  const finish = (keep) => {
    if (finished) return;
    finished = true;
    const before = readSessionNames()[sessionKey] ?? '';
    if (keep) {
      const text = input.value.trim();
      setSessionName(sessionKey, text && text !== sessionKeyLabel(sessionKey) ? text : '');
    }
    const after = readSessionNames()[sessionKey] ?? '';
    labelEl.replaceChildren(labelEl.ownerDocument.createTextNode(sessionLabel(sessionKey)));
    onDone?.(after !== before, after);
  };
  input.addEventListener('click', (event) => event.stopPropagation());
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.isComposing || event.keyCode === 229) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      input.blur();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
}

// ---------------------------------------------------------------------------------------------
// Operations on the page

const errorText = (err) => String(err?.message ?? err ?? '');

function agentOptionLabel(agent) {
  const id = String(agent?.id ?? '');
  let label = agent?.isDefault ? t('pages.chat.agent_default', { name: id }) : id;
  const identity = typeof agent?.identityName === 'string' ? agent.identityName.split(',')[0].trim() : '';
  if (identity) label += ` — ${identity}`;
  return label;
}

export function createSessionManager(page) {
  const state = page.state;
  const client = () => page.client ?? wsClient;
  const els = () => page.els ?? {};
  let lastSessions = [];

  function updateTitle() {
    const title = els().title;
    if (!title) return;
    title.textContent = state.sessionKey ? sessionLabel(state.sessionKey) : t('pages.chat.title');
  }

  let renderPending = false;

  function render() {
    // A name being edited survives the refresh that selecting its card started (the first click
    // of a double click); the list is drawn again once the edit ends.
    if (els().sessionList?.querySelector('input.chat-session-rename')) {
      renderPending = true;
      return;
    }
    renderPending = false;
    renderSessionList(els().sessionList, lastSessions, {
      currentKey: state.sessionKey,
      onSelect: (key) => {
        if (key !== state.sessionKey) switchSession(key);
      },
      onDelete: (key) => deleteSession(key),
      onRename: (labelEl, key) => renameSession(labelEl, key),
    });
  }

  async function refreshSessionList() {
    const gw = client();
    if (!gw.gatewayReady) return;
    try {
      const reply = await gw.sessionsList(SESSION_LIST_LIMIT);
      lastSessions = Array.isArray(reply?.sessions) ? reply.sessions : Array.isArray(reply) ? reply : [];
    } catch (err) {
      console.warn(LOG, '加载会话列表失败:', err);
      return;
    }
    render();
  }

  // A run of `key` has ended. A session the gateway did not list yet has just got its first
  // message (the gateway lists a session once it holds one): the list is asked for again.
  function noteSessionMessage(key) {
    const wanted = String(key ?? '').toLowerCase();
    if (!wanted || lastSessions.some((session) => sessionKeyOf(session).toLowerCase() === wanted)) return Promise.resolve();
    return refreshSessionList();
  }

  function switchSession(key) {
    state.sessionKey = key;
    writeText(LAST_SESSION_KEY, key);
    page.clearSignature?.();
    page.followBottom?.();
    page.finishStreaming?.();
    updateTitle();
    page.updateFastButton?.();
    page.clearMessages?.();
    page.loadHistory?.();
    return refreshSessionList();
  }

  function newSession() {
    const preset = defaultAgentId(client().snapshot);
    const presetOptions = [
      { value: 'main', label: escapeMarkup(t('pages.chat.agent_default', { name: 'main' })) },
      { value: NEW_AGENT_VALUE, label: escapeMarkup(t('pages.chat.new_agent')) },
    ];
    if (preset !== 'main') presetOptions.unshift({ value: preset, label: escapeMarkup(preset) });
    showModal(
      escapeMarkup(t('pages.chat.new_session')),
      [
        {
          name: 'name',
          label: escapeMarkup(t('pages.chat.session_name')),
          placeholder: t('pages.chat.session_name_placeholder'),
        },
        { name: 'agent', label: 'Agent', type: 'select', value: preset, options: presetOptions },
      ],
      (values) => {
        const name = String(values?.name ?? '').trim();
        const agent = String(values?.agent ?? '') || preset;
        if (!name) {
          toast(t('pages.chat.toast_enter_name'), 'warning');
          return;
        }
        if (agent === NEW_AGENT_VALUE) {
          navigate('/agents');
          toast(t('pages.chat.toast_create_agent_hint'), 'info');
          return;
        }
        // The gateway keeps session keys in lower case; the name as typed is kept for display.
        const key = `agent:${agent}:${name}`.toLowerCase();
        if (sessionKeyLabel(key) !== name) setSessionName(key, name);
        switchSession(key);
        toast(t('pages.chat.toast_session_created'), 'success');
      },
    );
    // The dialog just opened is the last one on the page; its agent list is replaced by the
    // configured agents once they are known.
    const overlays = document.querySelectorAll('.modal-overlay');
    const select = overlays[overlays.length - 1]?.querySelector('select[name="agent"]');
    return Promise.resolve()
      .then(() => api.listAgents())
      .then((agents) => {
        if (!select?.isConnected || !Array.isArray(agents)) return;
        const chosen = select.value;
        const options = agents
          .filter((agent) => agent && typeof agent.id === 'string' && agent.id)
          .map((agent) => new Option(agentOptionLabel(agent), agent.id));
        options.push(new Option(t('pages.chat.new_agent'), NEW_AGENT_VALUE));
        select.replaceChildren(...options);
        const values = options.map((o) => o.value);
        select.value = values.includes(chosen) ? chosen : values.includes(preset) ? preset : values[0];
      })
      .catch((err) => console.warn(LOG, '加载 Agent 列表失败:', err));
  }

  async function deleteSession(key) {
    const main = mainSessionKey(client().snapshot);
    if (key === main) {
      toast(t('pages.chat.toast_cannot_delete_main'), 'warning');
      return false;
    }
    if (!(await showConfirm(t('pages.chat.confirm_delete_session', { name: sessionLabel(key) })))) return false;
    try {
      await client().sessionsDelete(key);
    } catch (err) {
      toast(t('pages.chat.toast_delete_failed', { error: errorText(err) }), 'error');
      return false;
    }
    toast(t('pages.chat.toast_session_deleted'), 'success');
    if (key === state.sessionKey) await switchSession(main);
    else await refreshSessionList();
    return true;
  }

  async function resetSession() {
    const key = state.sessionKey;
    if (!key) return false;
    if (!(await showConfirm(t('pages.chat.confirm_reset_session', { name: sessionLabel(key) })))) return false;
    try {
      await client().sessionsReset(key);
    } catch (err) {
      toast(t('pages.chat.toast_reset_failed', { error: errorText(err) }), 'error');
      return false;
    }
    page.clearMessages?.();
    page.clearSignature?.();
    page.addSystemLine?.(t('pages.chat.session_reset'));
    toast(t('pages.chat.toast_session_reset'), 'success');
    return true;
  }

  function renameSession(labelEl, key) {
    editSessionName(labelEl, key, (changed, name) => {
      if (changed && name) toast(t('pages.chat.toast_session_renamed'), 'success');
      if (key === state.sessionKey) updateTitle();
      if (renderPending) render();
    });
  }

  return {
    refreshSessionList,
    noteSessionMessage,
    switchSession,
    newSession,
    deleteSession,
    resetSession,
    renameSession,
    updateTitle,
    get sessions() {
      return lastSessions;
    },
  };
}
