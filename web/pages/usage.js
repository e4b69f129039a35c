// Page of the route /usage: the tokens, cost, messages and tool calls the OpenClaw gateway has
// recorded for the last 1, 7 or 30 days, with top lists, a daily chart and the latest sessions.
// Everything comes from the gateway's `sessions.usage` method over the page's WebSocket; no
// backend command is called.
import '../styles/usage.css';
import { escapeMarkup } from '../shared/escape.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { wsClient } from '../shell/ws-client.js';

export const PERIODS = Object.freeze([
  { days: 1, key: 'pages.usage.btn_today' },
  { days: 7, key: 'pages.usage.btn_7days' },
  { days: 30, key: 'pages.usage.btn_30days' },
]);
const SESSION_LIMIT = 20;
const SESSIONS_SHOWN = 10;
const TOP_ENTRIES = 5;
const DAY_MS = 24 * 60 * 60 * 1000;

// Kept while the module lives, so the chosen period survives leaving and re-entering the page.
let periodDays = 7;
let pageEl = null;
let stopWaiting = null;
// Each load takes a number; only the latest may draw, so a slow reply for an earlier period never
// replaces the one the user asked for last.
let loadSeq = 0;

// ---------------------------------------------------------------------------------------------
// Number forms

// A figure from the reply; anything that is not a finite number counts as 0.
export function num(value) {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function formatCount(value) {
  const n = num(value);
  if (n === 0) return '0';
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

export function formatCost(value) {
  const n = num(value);
  return n > 0 ? `$${n.toFixed(4)}` : '$0';
}

export function formatRate(part, whole) {
  const w = num(whole);
  if (w === 0) return '—';
  return `${((num(part) / w) * 100).toFixed(1)}%`;
}

// ---------------------------------------------------------------------------------------------
// Period

const utcDate = (ms) => new Date(ms).toISOString().slice(0, 10);

// {startDate, endDate} of a period of `days` days ending today, as UTC dates.
export function periodRange(days, now = Date.now()) {
  return { startDate: utcDate(now - (days - 1) * DAY_MS), endDate: utcDate(now) };
}

// Height of a day's bar in percent of the largest day: rounded, never below 1.
export function barHeight(tokens, largest) {
  const max = Math.max(num(largest), 1);
  return Math.max(1, Math.round((num(tokens) / max) * 100));
}

// ---------------------------------------------------------------------------------------------
// Markup

const text = (key, params) => escapeMarkup(t(key, params));

// The markup of a text whose parameters are figures or names: each parameter is escaped and set
// apart in <bdi>, so "$0.2342" or "3.6%" keeps its own order inside a right-to-left sentence.
function textIsolated(key, params) {
  const names = Object.keys(params);
  const marks = Object.fromEntries(names.map((name, i) => [name, `\u0001${i}\u0002`]));
  return escapeMarkup(t(key, marks)).replace(/\u0001(\d+)\u0002/g, (_, i) => figure(params[names[Number(i)]]));
}

// A figure or name inside a sentence, kept in its own direction.
const figure = (value) => `<bdi>${escapeMarkup(value)}</bdi>`;
const pair = (first, second) => `${first} · ${second}`;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const obj = (value) => (isObject(value) ? value : {});
const list = (value) => (Array.isArray(value) ? value.filter(isObject) : []);
const present = (value) => value !== undefined && value !== null && value !== '';

const placeholders = () =>
  '<div class="loading-placeholder" style="height:120px"></div>' +
  '<div class="loading-placeholder usage-gap" style="height:200px"></div>';

// `meta` is markup.
function card(labelKey, value, meta) {
  return (
    '<div class="stat-card usage-card">' +
    `<div class="stat-card-header"><span class="stat-card-label">${text(labelKey)}</span></div>` +
    `<div class="stat-card-value">${figure(value)}</div>` +
    `<div class="stat-card-meta">${meta}</div></div>`
  );
}

function cardsMarkup(reply) {
  const totals = obj(reply.totals);
  const aggregates = obj(reply.aggregates);
  const messages = obj(aggregates.messages);
  const tools = obj(aggregates.tools);
  const sessions = list(reply.sessions);
  const range = `${figure(reply.startDate)} ~ ${figure(reply.endDate)}`;
  return (
    '<div class="stat-cards usage-cards">' +
    card(
      'pages.usage.card_messages',
      formatCount(messages.total),
      pair(
        textIsolated('pages.usage.meta_user', { n: formatCount(messages.user) }),
        textIsolated('pages.usage.meta_assistant', { n: formatCount(messages.assistant) }),
      ),
    ) +
    card('pages.usage.card_tool_calls', formatCount(tools.totalCalls), textIsolated('pages.usage.meta_tools', { n: formatCount(tools.uniqueTools) })) +
    card(
      'pages.usage.card_errors',
      formatCount(messages.errors),
      textIsolated('pages.usage.meta_error_rate', { rate: formatRate(messages.errors, messages.total) }),
    ) +
    card(
      'pages.usage.card_tokens',
      formatCount(totals.totalTokens),
      pair(
        textIsolated('pages.usage.meta_input', { n: formatCount(totals.input) }),
        textIsolated('pages.usage.meta_output', { n: formatCount(totals.output) }),
      ),
    ) +
    card(
      'pages.usage.card_cost',
      formatCost(totals.totalCost),
      pair(
        textIsolated('pages.usage.meta_input_cost', { n: formatCost(totals.inputCost) }),
        textIsolated('pages.usage.meta_output_cost', { n: formatCost(totals.outputCost) }),
      ),
    ) +
    card('pages.usage.card_sessions', String(sessions.length), range) +
    '</div>'
  );
}

function topList(titleKey, entries, row) {
  if (entries.length === 0) return '';
  const rows = entries
    .slice(0, TOP_ENTRIES)
    .map((entry) => {
      const [name, figure] = row(entry);
      return (
        '<div class="usage-top-row">' +
        `<span class="usage-top-name" dir="auto" title="${escapeMarkup(name)}">${escapeMarkup(name)}</span>` +
        `<span class="usage-top-figure">${figure}</span></div>`
      );
    })
    .join('');
  return `<div class="usage-panel usage-top"><div class="usage-panel-title">${text(titleKey)}</div>${rows}</div>`;
}

function topListsMarkup(aggregates) {
  const tools = obj(aggregates.tools);
  const unknown = t('pages.usage.unknown');
  const nameOr = (value, fallback) => (present(value) ? String(value) : fallback);
  const lists = [
    topList('pages.usage.top_models', list(aggregates.byModel), (e) => [
      nameOr(e.model, unknown),
      pair(figure(formatCost(obj(e.totals).totalCost)), figure(formatCount(obj(e.totals).totalTokens))),
    ]),
    topList('pages.usage.top_providers', list(aggregates.byProvider), (e) => [
      nameOr(e.provider, unknown),
      pair(figure(formatCost(obj(e.totals).totalCost)), textIsolated('pages.usage.calls_count', { n: formatCount(e.count) })),
    ]),
    topList('pages.usage.top_tools', list(tools.tools), (e) => [
      nameOr(e.name, unknown),
      textIsolated('pages.usage.calls_suffix', { n: formatCount(e.count) }),
    ]),
    topList('pages.usage.top_agents', list(aggregates.byAgent), (e) => [nameOr(e.agentId, 'main'), figure(formatCost(obj(e.totals).totalCost))]),
    topList('pages.usage.top_channels', list(aggregates.byChannel), (e) => [nameOr(e.channel, 'webchat'), figure(formatCost(obj(e.totals).totalCost))]),
  ].join('');
  return lists ? `<div class="usage-top-grid">${lists}</div>` : '';
}

function breakdownMarkup(totals) {
  const item = (cls, key, value) =>
    `<span class="usage-legend-item"><span class="usage-swatch ${cls}"></span>${textIsolated(key, { n: formatCount(value) })}</span>`;
  return (
    '<div class="usage-panel usage-section">' +
    `<div class="usage-panel-title">${text('pages.usage.section_token_breakdown')}</div>` +
    '<div class="usage-legend">' +
    item('usage-swatch-output', 'pages.usage.token_output', totals.output) +
    item('usage-swatch-input', 'pages.usage.token_input', totals.input) +
    item('usage-swatch-cache-read', 'pages.usage.token_cache_read', totals.cacheRead) +
    item('usage-swatch-cache-write', 'pages.usage.token_cache_write', totals.cacheWrite) +
    '</div></div>'
  );
}

function dailyMarkup(days) {
  if (days.length === 0) return '';
  const largest = Math.max(...days.map((d) => num(d.tokens)));
  const bars = days
    .map((d) => {
      const date = String(d.date ?? '');
      const tip = `${date}: ${formatCount(d.tokens)} tokens · ${num(d.messages)} msgs`;
      return (
        `<div class="usage-day" title="${escapeMarkup(tip)}">` +
        `<div class="usage-bar-track"><div class="usage-bar" style="height:${barHeight(d.tokens, largest)}%"></div></div>` +
        `<div class="usage-day-label">${escapeMarkup(date.slice(5))}</div></div>`
      );
    })
    .join('');
  return (
    '<div class="usage-panel usage-section">' +
    `<div class="usage-panel-title">${text('pages.usage.section_daily')}</div>` +
    `<div class="usage-daily">${bars}</div></div>`
  );
}

// The name a session row shows: its key without the main agent's prefix, else the start of its
// session id, else a dash.
export function sessionLabel(session) {
  const key = present(session.key) ? String(session.key) : '';
  const short = key.startsWith('agent:main:') ? key.slice('agent:main:'.length) : key;
  if (short) return short;
  if (present(session.sessionId)) return String(session.sessionId).slice(0, 12);
  return '—';
}

function sessionsMarkup(sessions) {
  if (sessions.length === 0) return '';
  const shown = sessions.slice(0, SESSIONS_SHOWN);
  const rows = shown
    .map((s) => {
      const usage = obj(s.usage);
      const firstModel = obj(list(usage.modelUsage)[0]);
      const model = present(s.model) ? s.model : firstModel.model;
      const provider = present(firstModel.provider) ? firstModel.provider : s.modelProvider;
      const chips = [s.agentId, model, provider]
        .filter(present)
        .map((value) => `<span class="usage-chip" dir="auto" title="${escapeMarkup(value)}">${escapeMarkup(value)}</span>`)
        .join('');
      const counts = obj(usage.messageCounts);
      const errors = num(counts.errors);
      let meta = `${formatCount(usage.totalTokens)} tokens · ${formatCost(usage.totalCost)} · ${num(counts.total)} msgs`;
      if (errors > 0) meta += ` · ${errors} err`;
      return (
        '<div class="usage-session-row">' +
        '<div class="usage-session-head">' +
        `<span class="usage-session-key" dir="auto" title="${escapeMarkup(s.key ?? '')}">${escapeMarkup(sessionLabel(s))}</span>` +
        `${chips}</div>` +
        `<div class="usage-session-meta" dir="ltr">${escapeMarkup(meta)}</div></div>`
      );
    })
    .join('');
  return (
    '<div class="usage-panel usage-section">' +
    '<div class="usage-panel-title usage-sessions-title">' +
    `<span>${text('pages.usage.section_sessions')}</span>` +
    `<span class="usage-sessions-count">${textIsolated('pages.usage.sessions_recent', { n: shown.length })}</span></div>` +
    `${rows}</div>`
  );
}

// The whole report of one `sessions.usage` reply.
export function reportMarkup(reply) {
  const aggregates = obj(reply.aggregates);
  return (
    cardsMarkup(reply) +
    topListsMarkup(aggregates) +
    breakdownMarkup(obj(reply.totals)) +
    dailyMarkup(list(aggregates.daily)) +
    sessionsMarkup(list(reply.sessions))
  );
}

const isEmptyReply = (reply) => !isObject(reply) || Object.keys(reply).length === 0;

function notice(mainMarkup, hintMarkup, extra = '') {
  return (
    '<div class="usage-notice">' +
    `<div class="usage-notice-text">${mainMarkup}</div>` +
    (hintMarkup ? `<div class="usage-notice-hint">${hintMarkup}</div>` : '') +
    extra +
    '</div>'
  );
}

// ---------------------------------------------------------------------------------------------
// Loading

function dropWait() {
  if (stopWaiting) {
    const stop = stopWaiting;
    stopWaiting = null;
    try {
      stop();
    } catch {
      // the subscription is gone already
    }
  }
}

async function load() {
  const page = pageEl;
  const content = page?.querySelector('#usage-content');
  if (!content) return;
  const seq = ++loadSeq;
  content.innerHTML = placeholders();

  if (!wsClient.gatewayReady) {
    content.innerHTML = notice(text('pages.usage.gw_connecting'), text('pages.usage.gw_connecting_hint'));
    dropWait();
    stopWaiting = wsClient.onReady(() => {
      dropWait();
      if (pageEl === page) load();
    });
    return;
  }

  const range = periodRange(periodDays);
  let reply;
  try {
    reply = await wsClient.request('sessions.usage', { ...range, limit: SESSION_LIMIT });
  } catch (err) {
    if (seq !== loadSeq || pageEl !== page) return;
    const message = typeof err === 'string' ? err : err?.message ?? String(err);
    content.innerHTML = notice(
      text('pages.usage.load_fail', { error: message }),
      text('pages.usage.load_fail_hint'),
      `<button type="button" class="btn btn-secondary btn-sm usage-retry">${text('pages.usage.btn_retry')}</button>`,
    );
    content.querySelector('.usage-retry').addEventListener('click', () => page.querySelector('#btn-usage-refresh')?.click());
    return;
  }
  if (seq !== loadSeq || pageEl !== page) return;
  content.innerHTML = isEmptyReply(reply) ? notice(text('pages.usage.no_data'), '') : reportMarkup(reply);
}

export function render() {
  dropWait();
  const page = document.createElement('div');
  page.className = 'page usage-page';
  const buttons = PERIODS.map(
    ({ days, key }) =>
      `<button type="button" class="btn btn-sm usage-period${days === periodDays ? ' active' : ''}" data-days="${days}" ` +
      `aria-pressed="${days === periodDays}">${text(key)}</button>`,
  ).join('');
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${text('pages.usage.title')}</h1>` +
    `<p class="page-desc">${text('pages.usage.desc')}</p></div>` +
    '<div class="usage-toolbar">' +
    `<div class="usage-periods" role="group">${buttons}</div>` +
    `<button type="button" id="btn-usage-refresh" class="btn btn-secondary btn-sm">${svgIcon('refresh-cw', 14)}<span>${text('pages.usage.btn_refresh')}</span></button>` +
    '</div>' +
    '<div id="usage-content"></div>';

  page.querySelector('.usage-periods').addEventListener('click', (event) => {
    const button = event.target.closest('.usage-period');
    if (!button) return;
    periodDays = Number(button.dataset.days);
    for (const b of page.querySelectorAll('.usage-period')) {
      const on = b === button;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', String(on));
    }
    load();
  });
  page.querySelector('#btn-usage-refresh').addEventListener('click', () => load());

  pageEl = page;
  load();
  return page;
}

export function cleanup() {
  pageEl = null;
  dropWait();
}
