// Page of the route /logs: the tail of one of five OpenClaw log files, and a case-insensitive
// search in it with the matches highlighted. Every line from a log is shown literally.
import { escapeMarkup } from '../shared/escape.js';
import { stripTerminalCodes } from '../shared/log-text.js';
import { api, classifyBackendError } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/toast.js';

export const LOG_TABS = Object.freeze([
  { name: 'gateway', labelKey: 'pages.logs.tab_gateway' },
  { name: 'gateway-err', labelKey: 'pages.logs.tab_gateway_err' },
  { name: 'guardian', labelKey: 'pages.logs.tab_guardian' },
  { name: 'guardian-backup', labelKey: 'pages.logs.tab_guardian_backup' },
  { name: 'config-audit', labelKey: 'pages.logs.tab_config_audit' },
]);

export const TAIL_LINES = 200;
export const SEARCH_RESULTS = 50;
export const SEARCH_DELAY_MS = 300;
const PLACEHOLDER_BARS = 4;

// One search timer for the module: typing restarts it, leaving the page cancels it.
let searchTimer = null;
let currentLog = LOG_TABS[0].name;

function cancelSearchTimer() {
  if (searchTimer !== null) clearTimeout(searchTimer);
  searchTimer = null;
}

const failureText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// A backend that does not offer the command yet reads as "nothing to show", not as a failure.
const notBuilt = (err) => classifyBackendError(err).kind === 'unsupported_runtime';

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The line as markup: its own text (without terminal colour codes) escaped, each case-insensitive
// occurrence of `query` (taken literally) wrapped in <mark>. Matching runs on the plain text, so a
// query can never match inside the entities that the escaping produces.
export function highlightLine(line, query) {
  const text = stripTerminalCodes(line);
  if (!query) return escapeMarkup(text);
  const pattern = new RegExp(escapeRegExp(query), 'giu');
  let out = '';
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match[0] === '') continue;
    out += escapeMarkup(text.slice(last, match.index));
    out += `<mark>${escapeMarkup(match[0])}</mark>`;
    last = match.index + match[0].length;
  }
  return out + escapeMarkup(text.slice(last));
}

const lineMarkup = (html) => `<div class="log-line">${html}</div>`;

function messageMarkup(text, isError = false) {
  const style = isError ? 'color:var(--error)' : 'color:var(--text-tertiary)';
  return `<div class="log-message" style="${style}">${escapeMarkup(text)}</div>`;
}

function pageMarkup() {
  const tabs = LOG_TABS.map(
    (tab, i) =>
      `<button type="button" class="tab${i === 0 ? ' active' : ''}" data-log="${escapeMarkup(tab.name)}">` +
      `${escapeMarkup(t(tab.labelKey))}</button>`,
  ).join('');
  const placeholders = '<div class="loading-placeholder log-placeholder"></div>'.repeat(PLACEHOLDER_BARS);
  return (
    '<div class="page-header">' +
    `<h1 class="page-title">${escapeMarkup(t('pages.logs.title'))}</h1>` +
    `<p class="page-desc">${escapeMarkup(t('pages.logs.page_desc'))}</p>` +
    '</div>' +
    `<div class="tab-bar log-tabs" role="tablist">${tabs}</div>` +
    '<div class="log-toolbar">' +
    `<input type="text" id="log-search" class="form-input log-search" autocomplete="off" spellcheck="false" placeholder="${escapeMarkup(t('pages.logs.search_placeholder'))}">` +
    `<button type="button" id="btn-refresh" class="btn btn-secondary btn-sm">${escapeMarkup(t('common.refresh'))}</button>` +
    '<label class="log-autoscroll-label"><input type="checkbox" id="log-autoscroll" checked>' +
    `<span>${escapeMarkup(t('pages.logs.auto_scroll'))}</span></label>` +
    '</div>' +
    `<div id="log-content" class="log-viewer">${placeholders}</div>`
  );
}

export function render() {
  cancelSearchTimer();
  currentLog = LOG_TABS[0].name;

  const page = document.createElement('div');
  page.className = 'page logs-page';
  page.innerHTML = pageMarkup();

  const content = page.querySelector('#log-content');
  const search = page.querySelector('#log-search');
  const refresh = page.querySelector('#btn-refresh');
  const autoscroll = page.querySelector('#log-autoscroll');
  let firstLoad = true;

  const showLines = (lines, query) => {
    content.innerHTML = lines.map((line) => lineMarkup(highlightLine(line, query))).join('');
  };

  const showFailure = (key, err) => {
    const text = t(key, { error: failureText(err) });
    content.innerHTML = messageMarkup(text, true);
    toast(text, 'error');
  };

  async function loadTail() {
    // The first load keeps the placeholder bars; later loads show the spinner.
    if (!firstLoad) {
      content.innerHTML =
        '<div class="log-loading"><span class="service-spinner"></span>' +
        `<span>${escapeMarkup(t('pages.logs.loading'))}</span></div>`;
    }
    firstLoad = false;
    refresh.disabled = true;
    refresh.classList.add('btn-loading');
    try {
      const text = await api.readLogTail(currentLog, TAIL_LINES);
      const body = typeof text === 'string' ? text : '';
      if (!body.trim()) {
        content.innerHTML = messageMarkup(t('pages.logs.empty'));
        return;
      }
      showLines(body.trim().split('\n'), '');
      if (autoscroll.checked) content.scrollTop = content.scrollHeight;
    } catch (err) {
      if (notBuilt(err)) content.innerHTML = messageMarkup(t('pages.logs.empty'));
      else showFailure('pages.logs.load_failed', err);
    } finally {
      refresh.disabled = false;
      refresh.classList.remove('btn-loading');
    }
  }

  async function runSearch(query) {
    try {
      const found = await api.searchLog(currentLog, query, SEARCH_RESULTS);
      const lines = Array.isArray(found) ? found.map((line) => String(line ?? '')) : [];
      if (lines.length === 0) {
        content.innerHTML = messageMarkup(t('pages.logs.search_empty'));
        return;
      }
      showLines(lines, query);
    } catch (err) {
      if (notBuilt(err)) content.innerHTML = messageMarkup(t('pages.logs.search_empty'));
      else showFailure('pages.logs.search_failed', err);
    }
  }

  page.querySelector('.log-tabs').addEventListener('click', (event) => {
    const tab = event.target.closest('.tab[data-log]');
    if (!tab) return;
    for (const other of page.querySelectorAll('.log-tabs .tab')) other.classList.toggle('active', other === tab);
    currentLog = tab.dataset.log;
    search.value = '';
    cancelSearchTimer();
    loadTail();
  });

  search.addEventListener('input', () => {
    cancelSearchTimer();
    searchTimer = setTimeout(() => {
      searchTimer = null;
      const query = search.value.trim();
      if (query) runSearch(query);
      else loadTail();
    }, SEARCH_DELAY_MS);
  });

  refresh.addEventListener('click', () => loadTail());

  loadTail();
  return page;
}

export function cleanup() {
  cancelSearchTimer();
}
