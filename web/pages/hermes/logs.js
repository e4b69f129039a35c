// Page of the route /h/logs: Hermes Agent's own log files (newest first, with sizes) and the tail
// of the chosen one, filtered by level in the backend and searched in the page. Log lines are
// outside text and go into the page only as escaped text.
import './ops.css';
import { escapeMarkup } from '../../shared/escape.js';
import { stripTerminalCodes } from '../../shared/log-text.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';

export const LEVELS = Object.freeze(['ALL', 'DEBUG', 'INFO', 'WARNING', 'ERROR', 'CRITICAL']);
export const LINE_CHOICES = Object.freeze([100, 200, 500, 1000]);
export const DEFAULT_LINES = 200;

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;
const messageOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// ---------------------------------------------------------------------------------------------
// Decisions without the page

// A file size as the list shows it: bytes below 1 KB, else KB or MB with one decimal.
export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The first hh:mm:ss in a timestamp, else the whole timestamp.
export function timeOf(timestamp) {
  const text = String(timestamp ?? '');
  return text.match(/\d{2}:\d{2}:\d{2}/)?.[0] ?? text;
}

const LEVEL_CLASSES = Object.freeze({
  DEBUG: 'debug',
  INFO: 'info',
  WARNING: 'warn',
  WARN: 'warn',
  ERROR: 'error',
  CRITICAL: 'error',
  FATAL: 'error',
});

// The colour class of a level ("" for a level outside the list).
export function levelClass(level) {
  const key = String(level ?? '').toUpperCase();
  return Object.hasOwn(LEVEL_CLASSES, key) ? LEVEL_CLASSES[key] : '';
}

// The text of an entry as searched: its raw line, else its message, without terminal codes.
const searchTextOf = (e) => stripTerminalCodes(e?.raw || e?.message || '').toLowerCase();

// The entries that hold the search text (case-insensitive) in their raw text, else their message.
export function filterEntries(entries, search) {
  const needle = String(search ?? '').toLowerCase();
  if (!needle) return entries;
  return entries.filter((e) => searchTextOf(e).includes(needle));
}

// The lines choice as a number; 200 for a value that does not read as one.
export function linesValue(value) {
  const n = Number.parseInt(String(value ?? ''), 10);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_LINES;
}

// ---------------------------------------------------------------------------------------------
// State and markup

let state = null;
let pageEl = null;

export function createState() {
  return { files: [], selected: null, entries: [], loading: false, level: 'ALL', lines: DEFAULT_LINES, search: '', readSeq: 0 };
}

function entryMarkup(e) {
  if (e && typeof e.timestamp === 'string' && e.timestamp !== '') {
    const level = String(e.level ?? '').toUpperCase();
    const cls = levelClass(level);
    return (
      `<div class="hl-entry${cls ? ` hl-entry-${cls}` : ''}"><span class="hl-time">${esc(timeOf(e.timestamp))}</span>` +
      `<span class="hl-level${cls ? ` hl-level-${cls}` : ''}">${esc(level || '-')}</span>` +
      `<span class="hl-msg">${esc(stripTerminalCodes(e.message))}</span></div>`
    );
  }
  return `<div class="hl-entry hl-entry-raw"><span class="hl-msg">${esc(stripTerminalCodes(e?.raw))}</span></div>`;
}

// Every loaded entry is drawn once per read; the search only hides the rows that do not match.
function entriesMarkup() {
  if (state.loading) return `<div class="hl-count"></div><div class="hl-empty">${esc(tx('logsLoading'))}</div>`;
  const shown = new Set(filterEntries(state.entries, state.search));
  const rows = state.entries.map((e) => (shown.has(e) ? entryMarkup(e) : entryMarkup(e).replace('<div ', '<div hidden ')));
  return (
    `<div class="hl-count">${esc(`${shown.size} ${tx('logsEntries')}`)}</div>` +
    `<div class="hl-empty"${shown.size ? ' hidden' : ''}>${esc(tx('logsEmpty'))}</div>` +
    `<div class="hl-lines" dir="ltr"${state.entries.length ? '' : ' hidden'}>${rows.join('')}</div>`
  );
}

// The search over the rows already drawn: hide, show, count.
function applySearch() {
  const area = pageEl?.querySelector('.hl-entries');
  const rows = area?.querySelector('.hl-lines')?.children;
  if (!rows || state.loading || rows.length !== state.entries.length) return paintEntries();
  const needle = String(state.search ?? '').toLowerCase();
  let count = 0;
  for (let i = 0; i < rows.length; i += 1) {
    const e = state.entries[i];
    const hit = !needle || searchTextOf(e).includes(needle);
    if (hit) count += 1;
    if (rows[i].hidden === hit) rows[i].hidden = !hit;
  }
  area.querySelector('.hl-count').textContent = `${count} ${tx('logsEntries')}`;
  area.querySelector('.hl-empty').hidden = count > 0;
}

function filesMarkup() {
  if (state.files.length === 0) return `<div class="hl-empty hl-files-empty">${esc(tx('logsNoFiles'))}</div>`;
  return state.files
    .map((f) => {
      const on = f?.name === state.selected ? ' hl-file-active' : '';
      return (
        `<button type="button" class="hl-file${on}" data-hl-file="${esc(f?.name ?? '')}" title="${esc(f?.name ?? '')}">` +
        `${svgIcon('file-text', 14)}<span class="hl-file-name" dir="ltr">${esc(f?.name ?? '')}</span>` +
        `<span class="hl-file-size">${esc(formatSize(f?.size))}</span></button>`
      );
    })
    .join('');
}

function paint() {
  if (!pageEl) return;
  const levelOptions = LEVELS.map((l) => `<option value="${l}"${l === state.level ? ' selected' : ''}>${l}</option>`).join('');
  const lineOptions = LINE_CHOICES.map(
    (n) => `<option value="${n}"${n === state.lines ? ' selected' : ''}>${esc(`${n} ${tx('logsLines')}`)}</option>`,
  ).join('');
  pageEl.innerHTML =
    `<div class="page-header hl-header"><div><h1 class="page-title">${esc(t('comp.header.page_logs'))}</h1></div>` +
    '<div class="page-actions hl-controls">' +
    `<select class="form-input hl-level-choice" data-hl="level" aria-label="${esc(tx('logsLevel'))}">${levelOptions}</select>` +
    `<select class="form-input hl-lines-choice" data-hl="lines" aria-label="${esc(tx('logsLines'))}">${lineOptions}</select>` +
    `<input class="form-input hl-search" type="search" data-hl="search" placeholder="${esc(tx('logsSearch'))}" value="${esc(state.search)}">` +
    `<button type="button" class="btn btn-secondary btn-sm" data-hl="refresh">${svgIcon('refresh-cw', 14)}${esc(tx('logsRefresh'))}</button>` +
    '</div></div>' +
    '<div class="hl-body">' +
    `<aside class="hl-files"><div class="hl-files-title">${esc(tx('logsFiles'))}</div><div class="hl-file-list">${filesMarkup()}</div></aside>` +
    `<section class="hl-entries">${entriesMarkup()}</section></div>`;
}

// Only the entry area is drawn again (the search field keeps its focus and caret).
function paintEntries({ toEnd = false } = {}) {
  const area = pageEl?.querySelector('.hl-entries');
  if (!area) return;
  area.innerHTML = entriesMarkup();
  if (toEnd) area.scrollTop = area.scrollHeight;
}

// ---------------------------------------------------------------------------------------------
// Actions

async function read() {
  const s = state;
  const seq = ++s.readSeq;
  if (!s.selected) {
    s.entries = [];
    s.loading = false;
    paintEntries();
    return;
  }
  s.loading = true;
  paintEntries();
  let entries;
  try {
    const got = await api.hermesLogsRead(s.selected, s.lines, s.level === 'ALL' ? null : s.level);
    entries = Array.isArray(got) ? got : [];
  } catch (err) {
    entries = [{ raw: `⚠️ ${tx('logsLoadFailed')}: ${messageOf(err)}` }];
  }
  if (s !== state || seq !== s.readSeq) return;
  s.entries = entries;
  s.loading = false;
  paintEntries({ toEnd: true });
}

async function open() {
  const s = state;
  let files;
  try {
    const got = await api.hermesLogsList();
    files = Array.isArray(got) ? got : [];
  } catch {
    files = [];
  }
  if (s !== state) return;
  s.files = files;
  if (!s.selected && files.length > 0) s.selected = files[0]?.name ?? null;
  paint();
  await read();
}

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const file = target.closest('[data-hl-file]');
  if (file) {
    state.selected = file.dataset.hlFile;
    for (const el of pageEl.querySelectorAll('[data-hl-file]')) el.classList.toggle('hl-file-active', el === file);
    read();
    return;
  }
  if (target.closest('[data-hl="refresh"]')) read();
}

function onChange(event) {
  const role = event.target?.dataset?.hl;
  if (role === 'level') {
    state.level = LEVELS.includes(event.target.value) ? event.target.value : 'ALL';
    read();
  } else if (role === 'lines') {
    state.lines = linesValue(event.target.value);
    read();
  }
}

function onInput(event) {
  if (event.target?.dataset?.hl !== 'search') return;
  state.search = event.target.value;
  applySearch();
}

export function render() {
  state = createState();
  const page = document.createElement('div');
  page.className = 'page hermes-logs';
  pageEl = page;
  page.addEventListener('click', onClick);
  page.addEventListener('change', onChange);
  page.addEventListener('input', onInput);
  state.loading = true;
  paint();
  open();
  return page;
}

export function cleanup() {
  pageEl = null;
}
