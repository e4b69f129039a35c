// Page of the route /h/chat: the Hermes engine's chat. Local chat sessions (kept in the browser's
// storage, scoped to the workspace) on the left; on the right a model bar, the conversation and
// the input. A message goes to the agent through `hermes_agent_run`; the reply and the agent's tool
// calls stream in through the run events into a stream area that is updated in place, and the
// finished reply is stored in the session that sent the message. Everything from the user, the
// model, tools and the backend goes into the page as text or through the escaping converter.
import './chat/chat.css';
import { escapeMarkup } from '../../shared/escape.js';
import { bindCompositionTracking, createCompositionTracker, isSubmitEnter } from '../../shared/input-helpers.js';
import { api, invalidate } from '../../shell/api.js';
import { listen } from '../../shell/bridge.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';
import {
  FILE_ACCESS_KEY,
  SESSIONS_KEY,
  SLASH_COMMANDS,
  applyToolEvent,
  buildHistory,
  buildInstructions,
  cardSections,
  commandOf,
  failureText,
  fetchModels,
  finalReply,
  firstChars,
  formatDetailValue,
  newSession,
  parseSessions,
  readFileAccess,
  sessionLabel,
  slashMatches,
  statusReply,
  stripReasoning,
  toolIcon,
} from './chat/logic.js';
import { renderChatMarkdown } from './chat/markdown.js';

export const POLL_MS = 10_000;
export const INPUT_MAX_PX = 120;
// After the run call has returned, the run's last events may still be on their way: the run ends
// by itself when none has ended it within this time, so the page never stays busy.
export const SETTLE_MS = 2000;
const RUN_EVENTS = ['hermes-run-delta', 'hermes-run-tool', 'hermes-run-done', 'hermes-run-error'];
const MODEL_PLACEHOLDER = 'anthropic/claude-sonnet-4-20250514';

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;

const PLUS =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 5v14M5 12h14"/></svg>';

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function loadSessions() {
  return parseSessions(storage()?.getItem(SESSIONS_KEY) ?? '');
}

function instructionTexts() {
  return {
    intro: tx('chatFileAccessIntro'),
    windows: tx('chatFileAccessWindows'),
    posix: tx('chatFileAccessPosix'),
    terminal: tx('chatFileAccessTerminal'),
  };
}

// ---------------------------------------------------------------------------------------------
// Markup of pieces

const STATUS_KEYS = { complete: 'chatToolDone', error: 'chatToolFailed', active: 'chatToolRunning' };
const SECTION_KEYS = { input: 'chatToolInput', error: 'chatToolError', output: 'chatToolOutput', raw: 'chatToolDetail' };

export function toolCardMarkup(card, open) {
  const sections = cardSections(card);
  const hasDetails = sections.length > 0;
  const detail = card.detail ? ` — ${card.detail}` : '';
  const marker = hasDetails ? `<span class="hch-tool-marker">${open ? '▼' : '▶'}</span>` : '';
  const body = hasDetails
    ? `<div class="hch-tool-body"${open ? '' : ' hidden'}>${sections
        .map(
          ([kind, value]) =>
            `<div class="hch-tool-section"><div class="hch-tool-label">${esc(tx(SECTION_KEYS[kind]))}</div>` +
            `<pre class="hch-tool-pre" dir="ltr">${esc(formatDetailValue(value))}</pre></div>`,
        )
        .join('')}</div>`
    : '';
  return (
    `<div class="hch-tool hch-tool-${esc(card.status)}">` +
    `<button type="button" class="hch-tool-head"${hasDetails ? ` aria-expanded="${open}"` : ''}>` +
    `<span class="hch-tool-icon" aria-hidden="true">${toolIcon(card.name)}</span>` +
    `<span class="hch-tool-name" dir="ltr">${esc(card.name)}</span>` +
    `<span class="hch-tool-status">${esc(tx(STATUS_KEYS[card.status] ?? 'chatToolRunning'))}${esc(detail)}</span>` +
    `${marker}</button>${body}</div>`
  );
}

function assistantBubble(html, extra = '') {
  return `<div class="hch-msg hch-msg-assistant"><div class="hch-bubble hch-bubble-assistant${extra}">${html}</div></div>`;
}

function messageMarkup(message) {
  if (message.role === 'user') {
    return `<div class="hch-msg hch-msg-user"><div class="hch-bubble hch-bubble-user">${esc(message.content)}</div></div>`;
  }
  if (message.role === 'tool-summary') {
    const cards = Array.isArray(message.tools) ? message.tools : [];
    return `<div class="hch-msg hch-msg-tools">${cards.map((c) => toolCardMarkup(c, false)).join('')}</div>`;
  }
  return assistantBubble(`<div class="hch-md">${renderChatMarkdown(message.content)}</div>`);
}

// ---------------------------------------------------------------------------------------------
// The page

function createPage() {
  const s = {
    sessions: loadSessions(),
    currentId: null,
    running: false,
    online: false,
    model: '',
    models: [],
    dropdownOpen: false,
    slashFilter: null,
    rawStream: '',
    visibleStream: '',
    liveCards: [],
    run: null, // {token, sessionId, offs, settleTimer}
    fileAccess: readFileAccess(storage()?.getItem(FILE_ACCESS_KEY) ?? null),
    disposed: false,
  };
  let runCounter = 0;

  const el = document.createElement('div');
  el.className = 'page chat-page hermes-chat';
  el.innerHTML =
    '<aside class="hch-sidebar">' +
    `<div class="hch-sidebar-head"><span class="hch-sidebar-title">${esc(tx('hermesChatTitle'))}</span>` +
    `<button type="button" class="btn btn-icon btn-ghost hch-new" data-hch="new" title="${esc(tx('chatNewSession'))}" aria-label="${esc(tx('chatNewSession'))}">${PLUS}</button></div>` +
    '<div class="hch-sessions" role="list"></div></aside>' +
    '<section class="hch-main">' +
    '<div class="hch-bar"></div>' +
    '<div class="hch-messages"><div class="hch-history"></div><div class="hch-stream" hidden></div></div>' +
    '<div class="hch-input-area">' +
    `<div class="hch-offline" role="status" hidden>${svgIcon('alert-triangle', 14)}<span>${esc(tx('chatGatewayOffline'))}</span></div>` +
    '<div class="hch-slash" role="listbox" hidden></div>' +
    '<div class="hch-input-row">' +
    `<textarea class="hch-input form-input" rows="1" placeholder="${esc(tx('chatPlaceholder'))}"></textarea>` +
    `<button type="button" class="btn btn-primary hch-send" data-hch="send"></button>` +
    '</div></div></section>';

  const $ = (sel) => el.querySelector(sel);
  const input = $('.hch-input');
  const tracker = createCompositionTracker();
  const unbindComposition = bindCompositionTracking(input, tracker);

  const current = () => s.sessions.find((x) => x.id === s.currentId) ?? null;
  const save = () => {
    try {
      storage()?.setItem(SESSIONS_KEY, JSON.stringify(s.sessions));
    } catch (err) {
      console.warn('[hermes-chat] sessions not saved:', err);
    }
  };

  function addSession() {
    const session = newSession();
    s.sessions.unshift(session);
    s.currentId = session.id;
    save();
    return session;
  }

  // ---- rendering

  function renderSidebar() {
    $('.hch-sessions').innerHTML = s.sessions
      .map((session) => {
        const active = session.id === s.currentId;
        return (
          `<div class="hch-session${active ? ' hch-session-active' : ''}" role="listitem" tabindex="0" data-hch-session="${esc(session.id)}"${active ? ' aria-current="true"' : ''}>` +
          `<span class="hch-session-label">${esc(sessionLabel(session, tx('chatNewSession')))}</span>` +
          `<button type="button" class="hch-session-delete" data-hch-delete="${esc(session.id)}" title="${esc(t('common.delete'))}" aria-label="${esc(t('common.delete'))}">×</button></div>`
        );
      })
      .join('');
  }

  function renderBar() {
    const canOpen = s.models.length > 0;
    const dropdown =
      s.dropdownOpen && canOpen
        ? `<div class="hch-models" role="listbox">${s.models
            .map(
              (m) =>
                `<button type="button" class="hch-model-option${m === s.model ? ' hch-model-current' : ''}" role="option" aria-selected="${m === s.model}" data-hch-model="${esc(m)}" dir="ltr">${esc(m)}</button>`,
            )
            .join('')}</div>`
        : '';
    $('.hch-bar').innerHTML =
      `<label class="hch-bar-label" for="hch-model">${esc(tx('configModel'))}:</label>` +
      '<div class="hch-model-wrap">' +
      `<input id="hch-model" class="form-input hch-model${canOpen ? ' hch-model-pickable' : ''}" type="text" readonly dir="ltr" placeholder="${MODEL_PLACEHOLDER}" value="${esc(s.model)}">` +
      `${dropdown}</div>` +
      `<button type="button" class="hch-file-access${s.fileAccess ? ' hch-file-access-on' : ''}" data-hch="file-access" role="switch" aria-checked="${s.fileAccess}" title="${esc(tx(s.fileAccess ? 'fileAccessOn' : 'fileAccessOff'))}">` +
      `${svgIcon('folder', 14)}<span>${esc(tx('fileAccess'))}</span><span class="hch-switch" aria-hidden="true"></span></button>` +
      `<a class="hch-config-link" href="#/h/dashboard">${esc(tx('dashModelConfig'))} →</a>`;
  }

  function renderHistory() {
    const session = current();
    const messages = session?.messages ?? [];
    $('.hch-history').innerHTML =
      messages.length === 0 && !s.running
        ? `<div class="hch-empty">${svgIcon('message-circle', 36)}<p>${esc(tx('chatEmptyHint'))}</p></div>`
        : messages.map(messageMarkup).join('');
  }

  function renderInput() {
    $('.hch-offline').hidden = s.online;
    input.disabled = !s.online;
    const send = $('.hch-send');
    send.disabled = !s.online || s.running;
    send.textContent = s.running ? '...' : tx('chatSend');
    const slash = $('.hch-slash');
    const matches = s.slashFilter === null ? null : slashMatches(s.slashFilter);
    if (!matches || matches.length === 0) {
      slash.hidden = true;
      slash.replaceChildren();
      return;
    }
    slash.hidden = false;
    slash.innerHTML = matches
      .map(
        (c) =>
          `<button type="button" class="hch-slash-item" role="option" data-hch-slash="${esc(c.name)}">` +
          `<span class="hch-slash-name" dir="ltr">${esc(c.name)}</span><span class="hch-slash-desc">${esc(tx(c.key))}</span></button>`,
      )
      .join('');
  }

  function scrollToEnd() {
    const box = $('.hch-messages');
    box.scrollTop = box.scrollHeight;
  }

  // While the reader stays at the end of the conversation the stream keeps it there. The scroll
  // waits for the next frame, once per frame, so a fast stream does not lay the page out on every
  // delta.
  let pinned = true;
  let scrollPending = false;
  $('.hch-messages').addEventListener(
    'scroll',
    () => {
      const box = $('.hch-messages');
      pinned = box.scrollHeight - box.scrollTop - box.clientHeight < 80;
    },
    { passive: true },
  );
  function followStream() {
    if (!pinned || scrollPending) return;
    scrollPending = true;
    const later = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 16));
    later(() => {
      scrollPending = false;
      if (!s.disposed && s.running) scrollToEnd();
    });
  }

  // The stream area alone: the live cards (details open), then the reply so far, or "Thinking".
  // `part` names what changed ("cards" or "text"); the other part keeps its elements.
  function updateStream(part = 'all') {
    const area = $('.hch-stream');
    if (!s.running) {
      area.hidden = true;
      area.replaceChildren();
      return;
    }
    area.hidden = false;
    if (!area.firstElementChild) area.innerHTML = '<div class="hch-stream-cards"></div><div class="hch-stream-text"></div>';
    const cardsBox = area.firstElementChild;
    const textBox = area.lastElementChild;
    if (part !== 'text') {
      cardsBox.innerHTML = s.liveCards.length
        ? `<div class="hch-msg hch-msg-tools">${s.liveCards.map((c) => toolCardMarkup(c, true)).join('')}</div>`
        : '';
    }
    let bubble = '';
    if (s.visibleStream !== '') bubble = assistantBubble(`<div class="hch-md">${renderChatMarkdown(s.visibleStream)}</div>`, ' hch-streaming');
    else if (s.liveCards.length === 0) bubble = assistantBubble(`<span class="hch-thinking"><span class="hch-dots" aria-hidden="true"></span>${esc(tx('chatThinking'))}</span>`, ' hch-streaming');
    textBox.innerHTML = bubble;
    followStream();
  }

  function render() {
    if (s.disposed) return;
    renderSidebar();
    renderBar();
    renderHistory();
    renderInput();
    updateStream();
    scrollToEnd();
    pinned = true;
  }

  function growInput() {
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, INPUT_MAX_PX)}px`;
  }

  // ---- runs

  function dropRunSubscriptions(run) {
    for (const off of run?.offs ?? []) {
      try {
        off?.();
      } catch {
        // already gone
      }
    }
    if (run) run.offs = [];
  }

  function appendTo(sessionId, ...messages) {
    const session = s.sessions.find((x) => x.id === sessionId);
    if (session) session.messages.push(...messages);
  }

  function endRun(run) {
    if (!run || s.run !== run) return;
    clearTimeout(run.settleTimer);
    dropRunSubscriptions(run);
    s.run = null;
    s.running = false;
    s.rawStream = '';
    s.visibleStream = '';
    s.liveCards = [];
    save();
    render();
  }

  function onRunEvent(run, event, payload) {
    if (s.run !== run) return;
    const p = payload && typeof payload === 'object' ? payload : {};
    switch (event) {
      case 'hermes-run-delta':
        if (typeof p.delta === 'string') s.rawStream += p.delta;
        s.visibleStream = stripReasoning(s.rawStream);
        updateStream('text');
        break;
      case 'hermes-run-tool':
        s.liveCards = applyToolEvent(s.liveCards, p, { unknownError: tx('chatToolUnknownError') });
        updateStream();
        break;
      case 'hermes-run-done': {
        const content = finalReply(p, s.rawStream, s.visibleStream);
        const extra = s.liveCards.length ? [{ role: 'tool-summary', tools: structuredClone(s.liveCards) }] : [];
        appendTo(run.sessionId, ...extra, { role: 'assistant', content });
        endRun(run);
        break;
      }
      case 'hermes-run-error': {
        const error = typeof p.error === 'string' && p.error !== '' ? p.error : 'unknown error';
        appendTo(run.sessionId, { role: 'assistant', content: tx('chatRunFailed', { error }) });
        endRun(run);
        break;
      }
      default:
    }
  }

  async function sendMessage(text) {
    const session = current();
    if (!session) return;
    if (session.messages.length === 0 && !session.title) session.title = firstChars(text);
    session.messages.push({ role: 'user', content: text });
    runCounter += 1;
    const run = { token: runCounter, sessionId: session.id, offs: [], settleTimer: null };
    s.run = run;
    s.running = true;
    s.rawStream = '';
    s.visibleStream = '';
    s.liveCards = [];
    // The message is kept at once, so leaving the page mid-run does not lose what was typed.
    save();
    render();
    const history = buildHistory(session.messages);
    for (const name of RUN_EVENTS) {
      try {
        const off = await listen(name, (payload) => onRunEvent(run, name, payload));
        if (s.run === run && !s.disposed) run.offs.push(off);
        else off?.();
      } catch {
        // no live updates: the call's own end still ends the run
      }
    }
    if (s.run !== run || s.disposed) return;
    try {
      await api.hermesAgentRun({
        input: text,
        sessionId: session.id,
        conversationHistory: history,
        instructions: buildInstructions(s.fileAccess, instructionTexts()),
      });
      if (s.run === run) {
        run.settleTimer = setTimeout(() => {
          if (s.run !== run) return;
          onRunEvent(run, 'hermes-run-done', {});
        }, SETTLE_MS);
      }
    } catch (err) {
      if (s.disposed) return;
      appendTo(run.sessionId, { role: 'assistant', content: `⚠️ ${tx('chatError', { error: failureText(err) })}` });
      if (s.run === run) endRun(run);
      else {
        save();
        render();
      }
    }
  }

  async function runStatus(session) {
    session.messages.push({ role: 'user', content: '/status' });
    render();
    let reply;
    try {
      reply = statusReply(await api.checkHermes(), t);
    } catch (err) {
      reply = tx('chatStatusFailed', { error: failureText(err) });
    }
    session.messages.push({ role: 'assistant', content: reply });
    save();
    render();
  }

  function submit() {
    const text = input.value.trim();
    if (text === '' || s.running || !s.online) return;
    const session = current();
    input.value = '';
    growInput();
    s.slashFilter = null;
    switch (commandOf(text)) {
      case 'help':
        session.messages.push({ role: 'user', content: '/help' }, { role: 'assistant', content: tx('chatHelpText') });
        save();
        render();
        break;
      case 'status':
        runStatus(session);
        break;
      case 'clear':
        session.messages = [];
        session.title = '';
        save();
        render();
        break;
      case 'new':
        addSession();
        render();
        break;
      default:
        sendMessage(text);
    }
  }

  // ---- model

  async function pickModel(model) {
    s.dropdownOpen = false;
    if (model !== s.model) {
      try {
        await api.hermesUpdateModel(model);
        s.model = model;
      } catch {
        // the previous model stays
      }
    }
    if (!s.disposed) renderBar();
  }

  // ---- events of the page

  function onClick(event) {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const del = target.closest('[data-hch-delete]');
    if (del) {
      const id = del.dataset.hchDelete;
      s.sessions = s.sessions.filter((x) => x.id !== id);
      if (s.currentId === id) s.currentId = s.sessions[0]?.id ?? null;
      if (s.sessions.length === 0) addSession();
      save();
      render();
      return;
    }
    const row = target.closest('[data-hch-session]');
    if (row) {
      if (row.dataset.hchSession !== s.currentId) {
        s.currentId = row.dataset.hchSession;
        render();
      }
      return;
    }
    const option = target.closest('[data-hch-model]');
    if (option) {
      pickModel(option.dataset.hchModel);
      return;
    }
    if (target.closest('#hch-model')) {
      if (s.models.length > 0) {
        s.dropdownOpen = !s.dropdownOpen;
        renderBar();
      }
      return;
    }
    const slash = target.closest('[data-hch-slash]');
    if (slash) {
      input.value = `${slash.dataset.hchSlash} `;
      s.slashFilter = null;
      renderInput();
      input.focus();
      return;
    }
    const head = target.closest('.hch-tool-head');
    if (head) {
      const body = head.parentElement?.querySelector('.hch-tool-body');
      const marker = head.querySelector('.hch-tool-marker');
      if (body && marker) {
        body.hidden = !body.hidden;
        marker.textContent = body.hidden ? '▶' : '▼';
        head.setAttribute('aria-expanded', String(!body.hidden));
      }
      return;
    }
    const action = target.closest('[data-hch]');
    if (!action || action.disabled) return;
    switch (action.dataset.hch) {
      case 'new':
        addSession();
        render();
        break;
      case 'send':
        submit();
        break;
      case 'file-access':
        s.fileAccess = !s.fileAccess;
        try {
          storage()?.setItem(FILE_ACCESS_KEY, s.fileAccess ? 'true' : 'false');
        } catch {
          // kept for this visit only
        }
        renderBar();
        break;
      default:
    }
  }

  function onKeyDown(event) {
    const row = event.target instanceof Element && event.key === 'Enter' ? event.target.closest('[data-hch-session]') : null;
    if (row && event.target === row) {
      row.click();
      return;
    }
    if (event.target !== input) return;
    if (event.key === 'Escape' && s.slashFilter !== null) {
      s.slashFilter = null;
      renderInput();
      return;
    }
    if (isSubmitEnter(event, { localIsComposing: tracker.isActive() })) {
      event.preventDefault();
      submit();
    }
  }

  function onInput(event) {
    if (event.target !== input) return;
    growInput();
    s.slashFilter = slashMatches(input.value) ? input.value : null;
    renderInput();
  }

  const onDocClick = (event) => {
    if (!s.dropdownOpen) return;
    if (event.target instanceof Element && event.target.closest('.hch-model-wrap')) return;
    s.dropdownOpen = false;
    renderBar();
  };

  el.addEventListener('click', onClick);
  el.addEventListener('keydown', onKeyDown);
  el.addEventListener('input', onInput);
  document.addEventListener('click', onDocClick);

  // ---- start

  if (s.sessions.length === 0) addSession();
  s.currentId = s.sessions[0].id;
  render();

  let statusOff = null;
  let pollTimer = null;
  let observer = null;

  function dispose() {
    if (s.disposed) return;
    s.disposed = true;
    statusOff?.();
    statusOff = null;
    clearInterval(pollTimer);
    observer?.disconnect();
    if (s.run) {
      clearTimeout(s.run.settleTimer);
      dropRunSubscriptions(s.run);
    }
    document.removeEventListener('click', onDocClick);
    unbindComposition?.();
  }

  function setOnline(value) {
    const online = value === true;
    if (online === s.online || s.disposed) return;
    s.online = online;
    render();
  }

  api
    .checkHermes()
    .then((status) => setOnline(status?.gatewayRunning))
    .catch(() => {});
  api
    .hermesReadConfig()
    .then(async (config) => {
      if (s.disposed) return;
      if (config?.model) s.model = config.model;
      renderBar();
      if (config?.base_url && config?.api_key) {
        const models = await fetchModels(config.base_url, config.api_key);
        if (!s.disposed) {
          s.models = models;
          renderBar();
        }
      }
    })
    .catch(() => {});

  // The event is newer than any kept `check_hermes` answer: the poll must not undo it.
  listen('hermes-gateway-status', (payload) => {
    invalidate('check_hermes');
    setOnline(payload?.running);
  })
    .then((off) => {
      if (s.disposed) off?.();
      else statusOff = off;
    })
    .catch(() => {});
  pollTimer = setInterval(() => {
    if (s.running || s.disposed) return;
    api
      .checkHermes()
      .then((status) => setOnline(status?.gatewayRunning))
      .catch(() => {});
  }, POLL_MS);

  // Clean-up when the page's element leaves the document.
  queueMicrotask(() => {
    if (s.disposed || typeof MutationObserver === 'undefined') return;
    let seen = el.isConnected;
    observer = new MutationObserver(() => {
      if (el.isConnected) seen = true;
      else if (seen) dispose();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });

  return { el, dispose, state: s };
}

let page = null;

export function render() {
  page?.dispose();
  page = createPage();
  return page.el;
}

export function cleanup() {
  page?.dispose();
  page = null;
}

// For tests: the live page's state.
export function pageState() {
  return page?.state ?? null;
}
