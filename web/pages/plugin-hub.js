// Page of the route /plugin-hub: every OpenClaw plugin the OpenClaw directory knows, as cards with
// a search box; each installed plugin switched on or off; any package installed by name. A failed
// install is handed to the doctor assistant.
import '../styles/route-map-stats.css';
import '../styles/plugin-hub.css';
import { escapeMarkup } from '../shared/escape.js';
import { api } from '../shell/api.js';
import { openAIDrawerWithError } from '../shell/assistant-drawer.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';

export const SUCCESS_CHARS = 120;
export const FAILURE_CHARS = 100;
export const HIDE_AFTER_MS = 5000;

const ICONS = {
  qqbot: 'message-circle',
  feishu: 'message-square',
  dingtalk: 'bell',
  telegram: 'send',
  discord: 'message-square',
  slack: 'hash',
  weixin: 'message-circle',
  wechat: 'message-circle',
  webchat: 'globe',
  whatsapp: 'smartphone',
  signal: 'lock',
  line: 'message-circle',
  teams: 'users',
  matrix: 'link',
  irc: 'radio',
};

// The page's state for as long as the program runs: the last rows and the search text.
let rows = [];
let search = '';
let startTimer = null;
let hideTimer = null;

const tk = (key, params) => t(`pages.plugin_hub.${key}`, params);
const tx = (key, params) => escapeMarkup(tk(key, params));
const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
// The first `max` characters (code points) of a text.
const head = (text, max) => Array.from(text).slice(0, max).join('');
const charCount = (text) => Array.from(text).length;

export function pluginIcon(id) {
  const key = String(id ?? '').toLowerCase();
  return Object.hasOwn(ICONS, key) ? ICONS[key] : 'package';
}

// The rows whose id, description or version (lower case) holds the search text.
export function filterPlugins(list, query) {
  if (!query) return list;
  return list.filter((row) =>
    [row?.id, row?.description, row?.version].some(
      (value) => typeof value === 'string' && value.toLowerCase().includes(query),
    ),
  );
}

function status(row) {
  if (row.enabled === true) return ['enabled', 'plugin-status-enabled'];
  if (row.installed === true) return ['disabled', 'plugin-status-disabled'];
  return ['notInstalled', 'plugin-status-missing'];
}

export function cardMarkup(row) {
  const id = String(row?.id ?? '');
  const [statusKey, dotClass] = status(row);
  const hasVersion = typeof row.version === 'string' && row.version !== '';
  const description = typeof row.description === 'string' && row.description !== '' ? row.description : null;
  let button = '';
  if (row.installed === true) {
    const on = row.enabled === true;
    button =
      `<button type="button" class="btn btn-xs ${on ? 'btn-secondary' : 'btn-primary'} plugin-toggle" ` +
      `data-toggle-plugin="${escapeMarkup(id)}" data-toggle-to="${on ? 'false' : 'true'}">${tx(on ? 'disable' : 'enable')}</button>`;
  }
  return (
    `<div class="plugin-card${row.enabled === true ? '' : ' plugin-card-inactive'}" data-plugin="${escapeMarkup(id)}">` +
    '<div class="plugin-card-head">' +
    `<span class="plugin-card-icon">${svgIcon(pluginIcon(id), 22)}</span>` +
    '<div class="plugin-card-title">' +
    `<span class="plugin-card-id" title="${escapeMarkup(id)}">${escapeMarkup(id)}</span>` +
    '<span class="plugin-card-badges">' +
    (row.builtin === true ? `<span class="plugin-badge plugin-badge-builtin">${tx('builtin')}</span>` : '') +
    (hasVersion ? `<span class="plugin-badge plugin-badge-version">${tx('version')} ${escapeMarkup(row.version)}</span>` : '') +
    '</span></div>' +
    `<span class="plugin-status-dot ${dotClass}" title="${tx(statusKey)}"></span>` +
    '</div>' +
    `<div class="plugin-card-desc${description === null ? ' plugin-card-desc-empty' : ''}">${description === null ? tx('noDescription') : escapeMarkup(description)}</div>` +
    '<div class="plugin-card-foot">' +
    `<span class="plugin-card-status">${tx(statusKey)}</span>${button}` +
    '</div></div>'
  );
}

function drawList(page) {
  const list = page.querySelector('#ph-list');
  const shown = filterPlugins(rows, search);
  if (search && !shown.length) {
    list.innerHTML = `<div class="plugin-empty-card">${tx('noSearchResults', { query: search })}</div>`;
    return;
  }
  list.innerHTML =
    `<div class="plugin-grid">${shown.map(cardMarkup).join('')}</div>` +
    `<div class="plugin-restart-hint">${svgIcon('info', 14)}<span>${tx('restartHint')}</span></div>`;
}

function statMarkup(value, key) {
  return (
    `<div class="route-map-stat"><span class="route-map-stat-value">${escapeMarkup(value)}</span>` +
    `<span class="route-map-stat-label">${tx(key)}</span></div>`
  );
}

async function load(page) {
  const list = page.querySelector('#ph-list');
  const stats = page.querySelector('#ph-stats');
  list.innerHTML = `<div class="plugin-placeholder">${tx('loading')}</div>`;
  try {
    const result = await api.listAllPlugins();
    rows = Array.isArray(result?.plugins) ? result.plugins : [];
    if (!rows.length) {
      stats.innerHTML = '';
      list.innerHTML = `<div class="plugin-empty-card">${tx('noPlugins')}</div>`;
      return;
    }
    const enabled = rows.filter((r) => r?.enabled === true).length;
    const builtin = rows.filter((r) => r?.builtin === true).length;
    stats.innerHTML =
      statMarkup(rows.length, 'statsInstalled') +
      statMarkup(enabled, 'statsEnabled') +
      (builtin ? statMarkup(builtin, 'statsBuiltin') : '');
    drawList(page);
  } catch (err) {
    list.innerHTML = `<div class="plugin-error">${escapeMarkup(errorText(err))}</div>`;
  }
}

async function toggle(page, button) {
  const id = button.getAttribute('data-toggle-plugin');
  const to = button.getAttribute('data-toggle-to') === 'true';
  const label = button.textContent;
  button.disabled = true;
  button.textContent = '...';
  try {
    await api.togglePlugin(id, to);
    toast(tk('toggleSuccess'), 'success');
    await load(page);
  } catch (err) {
    toast(`${tk('toggleFailed')}: ${errorText(err)}`, 'error');
    button.disabled = false;
    button.textContent = label;
  }
}

function showMessage(page, markup, kind) {
  const box = page.querySelector('#ph-install-msg');
  clearTimeout(hideTimer);
  box.className = `plugin-install-msg${kind ? ` plugin-install-msg-${kind}` : ''}`;
  box.innerHTML = markup;
  box.hidden = false;
  return box;
}

function failureMarkup(message) {
  const long = charCount(message) > FAILURE_CHARS;
  const shown = long ? `${head(message, FAILURE_CHARS)}...` : message;
  return (
    `<div class="plugin-install-msg-line">${svgIcon('x-circle', 16)}` +
    `<span class="plugin-install-msg-text">${tx('installFailed')}: ${escapeMarkup(shown)}</span></div>` +
    (long
      ? `<button type="button" class="plugin-link-btn" id="ph-install-msg-toggle">${tx('showDetail')}</button>` +
        `<pre class="plugin-install-msg-detail" id="ph-install-msg-detail" hidden>${escapeMarkup(message)}</pre>`
      : '')
  );
}

async function install(page) {
  const input = page.querySelector('#ph-pkg-input');
  const name = input.value.trim();
  if (!name) return;
  const button = page.querySelector('#ph-install-btn');
  button.disabled = true;
  button.textContent = tk('installing');
  showMessage(page, `<div class="plugin-install-msg-line"><span>${tx('installing')}</span></div>`, 'busy');
  try {
    const result = await api.installPlugin(name);
    const output = typeof result?.output === 'string' ? result.output : '';
    const detail = output ? ` — ${escapeMarkup(head(output, SUCCESS_CHARS))}` : '';
    showMessage(
      page,
      `<div class="plugin-install-msg-line">${svgIcon('check-circle', 16)}<span class="plugin-install-msg-text">${tx('installSuccess')}${detail}</span></div>`,
      'ok',
    );
    toast(tk('installSuccess'), 'success');
    input.value = '';
    await load(page);
    hideTimer = setTimeout(() => {
      page.querySelector('#ph-install-msg').hidden = true;
    }, HIDE_AFTER_MS);
  } catch (err) {
    const message = errorText(err);
    showMessage(page, failureMarkup(message), 'err');
    toast(tk('installFailed'), 'error');
    openAIDrawerWithError({
      scene: 'plugin-install',
      title: `${tk('installFailed')}: ${name}`,
      hint: tk('installPlaceholder'),
      error: message,
    });
  } finally {
    button.disabled = false;
    button.textContent = tk('installBtn');
  }
}

export function render() {
  search = '';
  const page = document.createElement('div');
  page.className = 'page plugin-hub-page';
  page.innerHTML =
    '<div class="page-header ph-header">' +
    `<h1 class="page-title">${tx('title')}</h1>` +
    '<div class="ph-header-actions">' +
    `<button type="button" class="btn-pill-filled" id="ph-refresh">${tx('refresh')}</button>` +
    `<button type="button" class="btn-pill-outline" id="ph-go-channels">${tx('goToChannels')}</button>` +
    '</div></div>' +
    `<p class="page-desc ph-subtitle">${tx('subtitle')}</p>` +
    '<div class="route-map-stats" id="ph-stats"></div>' +
    '<div class="ph-toolbar">' +
    `<label class="ph-search">${svgIcon('search', 15)}` +
    `<input type="search" class="form-input" id="ph-search" placeholder="${tx('searchPlaceholder')}" autocomplete="off"></label>` +
    '<div class="ph-install">' +
    `<input type="text" class="form-input" id="ph-pkg-input" placeholder="${tx('installPlaceholder')}" autocomplete="off" spellcheck="false">` +
    `<button type="button" class="btn-pill-filled" id="ph-install-btn">${tx('installBtn')}</button>` +
    '</div></div>' +
    '<div class="plugin-install-msg" id="ph-install-msg" hidden></div>' +
    `<div id="ph-list"><div class="plugin-placeholder">${tx('loading')}</div></div>`;

  page.querySelector('#ph-refresh').addEventListener('click', () => load(page));
  page.querySelector('#ph-go-channels').addEventListener('click', () => navigate('/channels'));
  page.querySelector('#ph-install-btn').addEventListener('click', () => install(page));
  page.querySelector('#ph-pkg-input').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) install(page);
  });
  page.querySelector('#ph-search').addEventListener('input', (event) => {
    search = event.target.value.trim().toLowerCase();
    drawList(page);
  });
  page.addEventListener('click', (event) => {
    const toggleButton = event.target.closest?.('[data-toggle-plugin]');
    if (toggleButton && !toggleButton.disabled) {
      toggle(page, toggleButton);
      return;
    }
    if (event.target.closest?.('#ph-install-msg-toggle')) {
      const detail = page.querySelector('#ph-install-msg-detail');
      const link = page.querySelector('#ph-install-msg-toggle');
      detail.hidden = !detail.hidden;
      link.textContent = tk(detail.hidden ? 'showDetail' : 'hideDetail');
    }
  });

  clearTimeout(startTimer);
  startTimer = setTimeout(() => load(page), 0);
  return page;
}

export function cleanup() {
  clearTimeout(startTimer);
  clearTimeout(hideTimer);
  startTimer = null;
  hideTimer = null;
}
