// Page of the route /models: OpenClaw's model providers and models in openclaw.json, the primary
// model of all agents and its fallbacks. The page edits one in-memory copy of the whole
// configuration; every change is written back 300 ms after the last one and the gateway is
// restarted so that it takes effect. Models can be listed from the provider and tested one by one
// or in a batch through the backend's probing commands.
import { escapeMarkup } from '../shared/escape.js';
import { appendInSlices, SLICE_SIZE } from '../shared/slices.js';
import {
  apiTypeOptions,
  applyPresetChoice,
  defaultModelsByProvider,
  providerPresets,
  resolvePresetChoice,
} from '../shared/model-presets.js';
import { api } from '../shell/api.js';
import { getLocale, t } from '../shell/i18n.js';
import { closeModal, showConfirm, showModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';

export const SAVE_DELAY_MS = 300;
export const UNDO_LIMIT = 20;
const DEFAULT_API = 'openai-completions';
const TEST_ERROR_CHARS = 100;
const REPLY_PREVIEW_CHARS = 50;
const INPUT_TEXT_IMAGE = Object.freeze(['text', 'image']);

// Endpoint paths a user may paste with the base URL; at most one is cut off.
const URL_SUFFIXES = [
  '/api/chat',
  '/api/generate',
  '/api/tags',
  '/api',
  '/chat/completions',
  '/completions',
  '/responses',
  '/messages',
  '/models',
];

// The sort choices; `key` names the option's text in pages.models.
export const SORT_OPTIONS = Object.freeze([
  { value: 'default', key: 'sort_default' },
  { value: 'name-asc', key: 'sort_name_asc' },
  { value: 'name-desc', key: 'sort_name_desc' },
  { value: 'latency-asc', key: 'sort_latency_asc' },
  { value: 'latency-desc', key: 'sort_latency_desc' },
  { value: 'context-asc', key: 'sort_context_asc' },
  { value: 'context-desc', key: 'sort_context_desc' },
]);

const tx = (key, params) => t(`pages.models.${key}`, params);
const errText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const isObject = (value) => !!value && typeof value === 'object' && !Array.isArray(value);
const firstChars = (text, count) => Array.from(String(text ?? '')).slice(0, count).join('');
const seconds = (ms) => (ms / 1000).toFixed(1);

// ---------------------------------------------------------------------------------------------
// The configuration: pure helpers (exported for the tests)

// A stored base URL made usable: endpoint paths pasted with it cut off, and /v1 added where the
// API type needs it. Unlike the backend's rule, the type ollama keeps the bare port 11434.
export function normalizeBaseUrl(url, apiType) {
  let out = String(url).replace(/\/+$/, '');
  for (const suffix of URL_SUFFIXES) {
    if (out.endsWith(suffix)) {
      out = out.slice(0, -suffix.length);
      break;
    }
  }
  out = out.replace(/\/+$/, '');
  const type = String(apiType || DEFAULT_API).toLowerCase();
  if (type === 'anthropic-messages') {
    if (!out.endsWith('/v1')) out += '/v1';
  } else if (type !== 'google-gemini' && type !== 'ollama' && out.endsWith(':11434')) {
    out += '/v1';
  }
  return out;
}

export function providersOf(config) {
  const providers = config?.models?.providers;
  return isObject(providers) ? providers : {};
}

// The providers object of `config`, created (with `models.mode` "replace") when missing.
export function ensureProviders(config) {
  if (!isObject(config.models)) config.models = { mode: 'replace', providers: {} };
  if (!isObject(config.models.providers)) config.models.providers = {};
  return config.models.providers;
}

// Normalises every provider's non-empty base URL in place; true when any changed.
export function normalizeProviders(config) {
  let changed = false;
  for (const provider of Object.values(providersOf(config))) {
    if (!isObject(provider) || typeof provider.baseUrl !== 'string' || provider.baseUrl === '') continue;
    const fixed = normalizeBaseUrl(provider.baseUrl, provider.api);
    if (fixed !== provider.baseUrl) {
      provider.baseUrl = fixed;
      changed = true;
    }
  }
  return changed;
}

// The id of a model entry: the text itself, or the object's `id`; '' when it has none.
export function modelIdOf(entry) {
  if (typeof entry === 'string') return entry;
  if (isObject(entry) && typeof entry.id === 'string') return entry.id;
  return '';
}

function modelNameOf(entry) {
  if (isObject(entry) && typeof entry.name === 'string' && entry.name) return entry.name;
  return modelIdOf(entry);
}

export function modelsOf(provider) {
  return isObject(provider) && Array.isArray(provider.models) ? provider.models : [];
}

// Every model of the configuration in provider order, then stored order.
export function listModels(config) {
  const out = [];
  for (const [providerKey, provider] of Object.entries(providersOf(config))) {
    modelsOf(provider).forEach((entry, index) => {
      const modelId = modelIdOf(entry);
      if (modelId) out.push({ providerKey, modelId, full: `${providerKey}/${modelId}`, entry, index });
    });
  }
  return out;
}

export function primaryOf(config) {
  const model = config?.agents?.defaults?.model;
  if (typeof model === 'string') return model;
  return isObject(model) && typeof model.primary === 'string' ? model.primary : '';
}

// The `agents.defaults.model` object, created along the way (a plain text there is its primary).
function defaultModelObject(config) {
  if (!isObject(config.agents)) config.agents = {};
  if (!isObject(config.agents.defaults)) config.agents.defaults = {};
  const defaults = config.agents.defaults;
  if (typeof defaults.model === 'string') defaults.model = { primary: defaults.model };
  else if (!isObject(defaults.model)) defaults.model = {};
  return defaults.model;
}

export function setPrimary(config, full) {
  defaultModelObject(config).primary = full;
}

// Keeps the primary pointing at an existing model and fills empty fallbacks and model maps; runs
// only when a primary is set. Returns the full id the primary was switched to, else null.
export function upkeepPrimary(config) {
  const primary = primaryOf(config);
  if (!primary) return null;
  const models = listModels(config);
  let current = primary;
  let switched = null;
  if (models.length === 0) current = '';
  else if (!models.some((m) => m.full === primary)) {
    current = models[0].full;
    switched = current;
  }
  const model = defaultModelObject(config);
  model.primary = current;
  const others = [...new Set(models.map((m) => m.full))].filter((full) => full !== current);
  if (!Array.isArray(model.fallbacks) || model.fallbacks.length === 0) model.fallbacks = others;
  const defaults = config.agents.defaults;
  if (!isObject(defaults.models) || Object.keys(defaults.models).length === 0) {
    const map = {};
    if (current) map[current] = {};
    for (const full of others) map[full] = {};
    defaults.models = map;
  }
  return switched;
}

// The indices of the provider's entries whose id or name contains `search` (lower case).
export function matchingIndices(models, search) {
  const out = [];
  models.forEach((entry, index) => {
    if (!search) {
      out.push(index);
      return;
    }
    const id = modelIdOf(entry).toLowerCase();
    const name = isObject(entry) && typeof entry.name === 'string' ? entry.name.toLowerCase() : '';
    if (id.includes(search) || name.includes(search)) out.push(index);
  });
  return out;
}

const knownLatency = (entry) => (isObject(entry) && typeof entry.latency === 'number' ? entry.latency : null);
const contextOf = (entry) =>
  isObject(entry) && typeof entry.contextWindow === 'number' && Number.isFinite(entry.contextWindow)
    ? entry.contextWindow
    : 0;
const byNumber = (a, b) => (a === b ? 0 : a < b ? -1 : 1);

// A sorted copy of a provider's models (stable); `key` is one of the sort options.
export function sortModels(models, key, locale = 'zh-CN') {
  const list = [...models];
  const name = (entry) => modelNameOf(entry).toLowerCase();
  const latencyOr = (fallback) => (entry) => knownLatency(entry) ?? fallback;
  const compare = {
    'name-asc': (a, b) => name(a).localeCompare(name(b), locale),
    'name-desc': (a, b) => name(b).localeCompare(name(a), locale),
    'latency-asc': (a, b) => byNumber(latencyOr(Infinity)(a), latencyOr(Infinity)(b)),
    'latency-desc': (a, b) => byNumber(latencyOr(-1)(b), latencyOr(-1)(a)),
    'context-asc': (a, b) => byNumber(contextOf(a), contextOf(b)),
    'context-desc': (a, b) => byNumber(contextOf(b), contextOf(a)),
  }[key];
  return compare ? list.sort(compare) : list;
}

// The provider's models after a drag: `newOrder` lists the indices of the shown entries in their
// new order; they take the places the shown entries had, and hidden entries keep theirs.
export function applyDragOrder(models, newOrder) {
  const slots = [...newOrder].sort((a, b) => a - b);
  const out = [...models];
  slots.forEach((slot, i) => {
    out[slot] = models[newOrder[i]];
  });
  return out;
}

// Deep copies of earlier configurations, newest last, at most `limit`.
export class UndoStack {
  constructor(limit = UNDO_LIMIT) {
    this.limit = limit;
    this.items = [];
  }

  push(config) {
    this.items.push(structuredClone(config));
    while (this.items.length > this.limit) this.items.shift();
  }

  pop() {
    return this.items.pop() ?? null;
  }

  get size() {
    return this.items.length;
  }
}

// Stores a test outcome on an object entry; a text entry cannot carry it.
export function recordTestResult(entry, outcome, now = Date.now()) {
  if (!isObject(entry)) return;
  entry.lastTestAt = now;
  if (outcome.ok) {
    entry.latency = outcome.elapsed;
    entry.testStatus = 'ok';
    delete entry.testError;
  } else {
    entry.latency = null;
    entry.testStatus = 'fail';
    entry.testError = firstChars(outcome.error, TEST_ERROR_CHARS);
  }
}

// Tests `targets` one after another with `testOne` (resolving to {ok, ...}) until done or
// `control.abort` is set; `onStep(target, outcome, done, total)` after each.
export async function runBatchTest(targets, testOne, control, onStep) {
  let ok = 0;
  let fail = 0;
  for (const target of targets) {
    if (control.abort) break;
    const outcome = await testOne(target);
    if (outcome.ok) ok += 1;
    else fail += 1;
    onStep?.(target, outcome, ok + fail, targets.length);
  }
  return { ok, fail, skipped: targets.length - ok - fail, aborted: control.abort === true };
}

// The age of a test as one of the four texts (counts rounded down).
export function testAgeText(lastTestAt, now = Date.now()) {
  const age = Math.max(0, now - lastTestAt) / 1000;
  if (age < 60) return t('pages.models.test_just_now');
  if (age < 3600) return t('pages.models.test_minutes_ago', { count: Math.floor(age / 60) });
  if (age < 86400) return t('pages.models.test_hours_ago', { count: Math.floor(age / 3600) });
  return t('pages.models.test_days_ago', { count: Math.floor(age / 86400) });
}

export function latencyTone(latency) {
  if (latency < 3000) return 'success';
  if (latency < 8000) return 'warning';
  return 'error';
}

function apiTypeLabel(apiType) {
  if (!apiType) return t('pages.models.api_type_unknown');
  return apiTypeOptions.find((o) => o.value === apiType)?.label ?? apiType;
}

function parseContext(text) {
  const value = Number.parseInt(String(text).trim(), 10);
  return Number.isFinite(value) ? value : 0;
}

// ---------------------------------------------------------------------------------------------
// Markup

const button = (action, label, className = 'btn btn-secondary btn-xs', extra = '') =>
  `<button type="button" class="${className}" data-action="${action}"${extra}>${escapeMarkup(label)}</button>`;

function pageMarkup() {
  return (
    '<div class="page-header">' +
    `<h1 class="page-title">${escapeMarkup(t('pages.models.title'))}</h1>` +
    `<p class="page-desc">${escapeMarkup(t('pages.models.page_desc'))}</p>` +
    '</div>' +
    '<div class="models-toolbar">' +
    `<button type="button" id="btn-add-provider" class="btn btn-primary btn-sm">${escapeMarkup(t('pages.models.btn_add_provider'))}</button>` +
    `<button type="button" id="btn-undo" class="btn btn-secondary btn-sm" disabled>${escapeMarkup(t('pages.models.btn_undo'))}</button>` +
    '</div>' +
    `<p class="models-hint">${escapeMarkup(t('pages.models.provider_hint'))}</p>` +
    '<div id="default-model-bar" class="config-section models-current"></div>' +
    `<input type="search" id="model-search" class="form-input models-search" autocomplete="off" spellcheck="false" placeholder="${escapeMarkup(t('pages.models.search_placeholder'))}">` +
    '<div id="providers-list" class="providers-list">' +
    '<div class="loading-placeholder models-placeholder"></div>'.repeat(2) +
    '</div>'
  );
}

function currentBarMarkup(config) {
  const primary = primaryOf(config);
  const others = listModels(config)
    .map((m) => m.full)
    .filter((full) => full !== primary);
  const primaryValue = primary
    ? `<span class="models-current-value" style="color:var(--success)">${escapeMarkup(primary)}</span>`
    : `<span class="models-current-value" style="color:var(--error)">${escapeMarkup(t('pages.models.primary_unset'))}</span>`;
  const fallbackValue = others.length
    ? `<span class="models-current-value">${escapeMarkup(others.join(', '))}</span>`
    : `<span class="models-current-value models-muted">${escapeMarkup(t('pages.models.fallback_none'))}</span>`;
  return (
    `<div class="config-section-title">${escapeMarkup(t('pages.models.section_current_config'))}</div>` +
    `<div class="models-current-row"><span class="models-current-label">${escapeMarkup(t('pages.models.label_primary_model'))}</span>${primaryValue}</div>` +
    `<div class="models-current-row"><span class="models-current-label">${escapeMarkup(t('pages.models.label_fallback_models'))}</span>${fallbackValue}</div>` +
    `<div class="form-hint">${escapeMarkup(t('pages.models.fallback_hint'))}</div>`
  );
}

function badgesMarkup(entry, isPrimary) {
  let out = '';
  if (isPrimary) out += `<span class="badge badge-success">${escapeMarkup(t('pages.models.badge_primary'))}</span>`;
  if (isObject(entry) && entry.reasoning === true) out += `<span class="badge badge-accent">${escapeMarkup(t('pages.models.badge_reasoning'))}</span>`;
  if (isObject(entry) && entry.testStatus === 'fail') {
    out += `<span class="badge badge-error" title="${escapeMarkup(entry.testError)}">${escapeMarkup(t('pages.models.badge_unavailable'))}</span>`;
  } else {
    const latency = knownLatency(entry);
    if (latency !== null) {
      out += `<span class="badge badge-${latencyTone(latency)} model-latency">${seconds(latency)}s</span>`;
    }
  }
  return out;
}

function detailMarkup(entry, now) {
  if (!isObject(entry)) return '';
  const parts = [];
  if (typeof entry.name === 'string' && entry.name && entry.name !== entry.id) parts.push(entry.name);
  if (typeof entry.contextWindow === 'number' && entry.contextWindow > 0) {
    parts.push(t('pages.models.context_k', { size: entry.contextWindow / 1000 }));
  }
  if (typeof entry.lastTestAt === 'number') parts.push(testAgeText(entry.lastTestAt, now));
  return parts.length ? `<div class="model-detail">${escapeMarkup(parts.join(' · '))}</div>` : '';
}

// The texts every card repeats, looked up once per drawing.
function cardTexts() {
  return {
    test: button('test', t('pages.models.btn_test')),
    testing: button('test', tx('btn_testing'), 'btn btn-secondary btn-xs', ' disabled'),
    setPrimary: button('set-primary', t('pages.models.btn_set_primary')),
    edit: button('edit-model', t('pages.models.btn_edit_model')),
    remove: button('delete-model', t('pages.models.btn_delete_model'), 'btn btn-danger btn-xs'),
  };
}

function cardMarkup(state, draw, providerKey, entry, index, hidden) {
  const { now, primary, texts } = draw;
  const id = modelIdOf(entry);
  const full = `${providerKey}/${id}`;
  const isPrimary = full === primary;
  const selected = state.selected.get(providerKey)?.has(id) === true;
  const testing = state.testing.has(entry);
  const current = state.batch?.current === entry;
  const classes = ['model-card', isPrimary ? 'model-primary' : '', current ? 'model-testing' : '']
    .filter(Boolean)
    .join(' ');
  return (
    `<div class="${classes}" data-model-id="${escapeMarkup(id)}" data-full="${escapeMarkup(full)}" data-index="${index}"${hidden ? ' hidden' : ''}>` +
    '<span class="model-drag-handle" aria-hidden="true">⋮⋮</span>' +
    `<input type="checkbox" class="model-select" data-action="select"${selected ? ' checked' : ''}>` +
    '<div class="model-main">' +
    `<div class="model-line"><span class="model-id">${escapeMarkup(id)}</span>${badgesMarkup(entry, isPrimary)}</div>` +
    detailMarkup(entry, now) +
    '</div>' +
    '<div class="model-actions">' +
    (testing ? texts.testing : texts.test) +
    (isPrimary ? '' : texts.setPrimary) +
    texts.edit +
    texts.remove +
    '</div></div>'
  );
}

// `slices` ({left, later}) caps how many cards are drawn now across the sections; the cards past
// the cap go to `later` as [provider key, markup maker] for the slices that follow.
function sectionMarkup(state, draw, providerKey, provider, slices = { left: Infinity, later: [] }) {
  const models = modelsOf(provider);
  const shown = matchingIndices(models, state.search);
  const apiType = isObject(provider) && typeof provider.api === 'string' ? provider.api : '';
  const running = state.batch?.providerKey === providerKey;
  const noneTicked = !(state.selected.get(providerKey)?.size > 0);
  let out =
    `<section class="config-section provider-section" data-provider="${escapeMarkup(providerKey)}" ` +
    `style="contain-intrinsic-size:auto ${sectionEstimate(models.length, shown.length)}px">` +
    '<div class="provider-head"><div class="provider-title">' +
    `<span class="provider-key">${escapeMarkup(providerKey)}</span>` +
    `<span class="badge provider-api">${escapeMarkup(apiTypeLabel(apiType))}</span>` +
    `<span class="provider-count">${escapeMarkup(t('pages.models.label_models_count', { count: models.length }))}</span>` +
    '</div><div class="provider-actions">' +
    button('edit-provider', t('pages.models.btn_edit_provider')) +
    button('add-model', t('pages.models.btn_add_model')) +
    button('fetch-models', t('pages.models.btn_fetch_models')) +
    button('delete-provider', t('pages.models.btn_delete_provider'), 'btn btn-danger btn-xs') +
    '</div></div>';
  if (models.length >= 2) {
    const options = SORT_OPTIONS.map((o) => `<option value="${o.value}">${escapeMarkup(tx(o.key))}</option>`).join('');
    out +=
      '<div class="provider-batch-row">' +
      (running
        ? button('batch-test', tx('btn_stop_test'), 'btn btn-danger btn-xs')
        : button('batch-test', t('pages.models.btn_batch_test'))) +
      button('select-all', t('pages.models.btn_select_all')) +
      button(
        'batch-delete',
        t('pages.models.btn_batch_delete'),
        'btn btn-secondary btn-xs',
        state.noneAfterToggle.has(providerKey) && noneTicked ? ' disabled' : '',
      ) +
      `<label class="provider-sort">${escapeMarkup(tx('sort_label'))} ` +
      `<select class="form-input provider-sort-select" data-action="sort">${options}</select></label>` +
      '</div>';
  }
  // Every card is drawn, those the search hides with `hidden`, so that typing in the search field
  // only flips that flag (applySearch) instead of drawing the list again.
  out += '<div class="provider-models">';
  const visible = new Set(shown);
  models.forEach((entry, index) => {
    const make = () => cardMarkup(state, draw, providerKey, entry, index, !visible.has(index));
    if (slices.left > 0) {
      slices.left -= 1;
      out += make();
    } else slices.later.push([providerKey, make]);
  });
  out += '</div>';
  if (models.length === 0) out += `<div class="models-empty">${escapeMarkup(t('pages.models.empty_models'))}</div>`;
  else out += hiddenCountMarkup(models.length - shown.length);
  return `${out}</section>`;
}

function hiddenCountMarkup(hidden) {
  const text = hidden > 0 ? t('pages.models.hidden_count', { count: hidden }) : '';
  return `<div class="models-hidden-count"${hidden > 0 ? '' : ' hidden'}>${escapeMarkup(text)}</div>`;
}

// Header, batch row and shown cards: roughly the height a section takes until it has been drawn.
function sectionEstimate(total, shown) {
  return 90 + (total >= 2 ? 50 : 0) + Math.max(shown * 52, 30);
}

// ---------------------------------------------------------------------------------------------
// The page's own dialogs (add provider, quick-add, remote list, provider edit): overlay, title,
// form groups and action buttons like the shell's, closed by a click on the backdrop.

function openDialog({ title, body, confirmLabel = t('common.confirm'), onConfirm, onOpen, wide = false }) {
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay';
  overlay.innerHTML =
    `<div class="modal models-dialog${wide ? ' models-dialog-wide' : ''}" role="dialog" aria-modal="true" tabindex="-1">` +
    `<div class="modal-title">${title}</div>` +
    `<div class="modal-body">${body}</div>` +
    '<div class="modal-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" data-dialog="cancel">${escapeMarkup(t('common.cancel'))}</button>` +
    `<button type="button" class="btn btn-primary btn-sm" data-dialog="confirm">${escapeMarkup(confirmLabel)}</button>` +
    '</div></div>';
  document.body.appendChild(overlay);
  const close = () => closeModal(overlay);
  overlay.close = close;
  const confirm = async () => {
    if (overlay.getAttribute('aria-hidden') === 'true') return;
    const keep = await onConfirm?.(overlay);
    if (keep !== false) close();
  };
  let pressedInside = false;
  overlay.addEventListener('mousedown', (e) => {
    pressedInside = e.target !== overlay;
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay && !pressedInside) close();
    pressedInside = false;
  });
  overlay.querySelector('[data-dialog="cancel"]').addEventListener('click', close);
  overlay.querySelector('[data-dialog="confirm"]').addEventListener('click', confirm);
  overlay.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement && e.target.type !== 'checkbox') {
      e.preventDefault();
      confirm();
    }
  });
  // Show/hide of masked key fields.
  overlay.addEventListener('click', (e) => {
    const toggle = e.target.closest('[data-action="toggle-secret"]');
    if (!toggle) return;
    const input = toggle.parentElement.querySelector('input');
    const reveal = input.type === 'password';
    input.type = reveal ? 'text' : 'password';
    toggle.textContent = reveal ? t('pages.models.key_hide') : t('pages.models.key_show');
    toggle.setAttribute('aria-pressed', reveal ? 'true' : 'false');
  });
  onOpen?.(overlay);
  if (!overlay.contains(document.activeElement)) {
    (overlay.querySelector('.modal-body input:not([readonly]), .modal-body select') ?? overlay.querySelector('.modal')).focus({
      preventScroll: true,
    });
  }
  return overlay;
}

let fieldSeq = 0;

// Addresses, keys and ids read left to right in every language (`ltr`), else their punctuation
// lands at the wrong end in right-to-left text.
function textField({ name, label, value = '', placeholder = '', hint = '', ltr = false }) {
  const id = `models-field-${++fieldSeq}`;
  return (
    `<div class="form-group" data-group="${name}"><label class="form-label" for="${id}">${escapeMarkup(label)}</label>` +
    `<input type="text" id="${id}" class="form-input" data-name="${name}"${ltr ? ' dir="ltr"' : ''} value="${escapeMarkup(value)}" ` +
    `placeholder="${escapeMarkup(placeholder)}" autocomplete="off" spellcheck="false">` +
    `<div class="form-hint">${hint}</div></div>`
  );
}

// A key field: masked, with a button that shows and hides it.
function secretField({ name, label, value = '', placeholder = '', hint = '' }) {
  const id = `models-field-${++fieldSeq}`;
  return (
    `<div class="form-group" data-group="${name}"><label class="form-label" for="${id}">${escapeMarkup(label)}</label>` +
    '<div class="models-secret">' +
    `<input type="password" id="${id}" class="form-input" data-name="${name}" dir="ltr" value="${escapeMarkup(value)}" ` +
    `placeholder="${escapeMarkup(placeholder)}" autocomplete="off" spellcheck="false">` +
    `<button type="button" class="btn btn-secondary btn-sm models-secret-toggle" data-action="toggle-secret" aria-pressed="false">${escapeMarkup(t('pages.models.key_show'))}</button>` +
    `</div><div class="form-hint">${hint}</div></div>`
  );
}

function apiSelectField(value, hint) {
  const id = `models-field-${++fieldSeq}`;
  const current = value || DEFAULT_API;
  const known = apiTypeOptions.some((o) => o.value === current);
  const options = (known ? apiTypeOptions : [...apiTypeOptions, { value: current, label: current }])
    .map(
      (o) =>
        `<option value="${escapeMarkup(o.value)}"${o.value === current ? ' selected' : ''}>${escapeMarkup(o.label)}</option>`,
    )
    .join('');
  return (
    `<div class="form-group" data-group="api"><label class="form-label" for="${id}">${escapeMarkup(tx('field_api_type'))}</label>` +
    `<select id="${id}" class="form-input" data-name="api">${options}</select>` +
    `<div class="form-hint">${escapeMarkup(hint)}</div></div>`
  );
}

// Field hints as markup (escaped texts).
const hintBaseUrl = () => escapeMarkup(tx('hint_base_url'));
const hintApiKey = () => escapeMarkup(tx('hint_api_key'));
const hintKeyName = () => escapeMarkup(tx('hint_key_name'));

function manualModelFields(prefill = {}) {
  const edit = prefill.edit === true;
  return [
    { name: 'id', label: tx('field_model_id'), value: prefill.id ?? '', placeholder: tx('placeholder_model_id'), hint: tx('hint_model_id') },
    {
      name: 'name',
      label: tx(edit ? 'field_model_name' : 'field_model_name_optional'),
      value: prefill.name ?? '',
      placeholder: tx('placeholder_model_name'),
      hint: tx('hint_model_name'),
    },
    {
      name: 'contextWindow',
      label: tx(edit ? 'field_context' : 'field_context_optional'),
      value: prefill.contextWindow ?? '',
      placeholder: tx('placeholder_context'),
      hint: tx('hint_context'),
    },
    {
      name: 'reasoning',
      label: tx(edit ? 'field_reasoning' : 'field_reasoning_examples'),
      type: 'checkbox',
      value: prefill.reasoning === true,
      hint: tx('hint_reasoning'),
    },
  ];
}

function fieldValue(overlay, name) {
  return overlay.querySelector(`[data-name="${name}"]`)?.value ?? '';
}

// ---------------------------------------------------------------------------------------------
// The page

// The page shown now (its state), and a save that leaving the page carried out, which the next
// load waits for so that it reads what was written.
let active = null;
let pendingFlush = null;

function createState(root) {
  return {
    root,
    config: null,
    search: '',
    undo: new UndoStack(UNDO_LIMIT),
    undoUsed: false,
    saveTimer: null,
    saveRestart: false,
    batch: null,
    testing: new Set(),
    selected: new Map(),
    noneAfterToggle: new Set(),
    drag: null,
    closed: false,
  };
}

function el(state, id) {
  return state.root.querySelector(`#${id}`);
}

function redraw(state) {
  if (!state.config) return;
  const draw = { now: Date.now(), primary: primaryOf(state.config), texts: cardTexts() };
  const bar = el(state, 'default-model-bar');
  bar.innerHTML = currentBarMarkup(state.config);
  const list = el(state, 'providers-list');
  const entries = Object.entries(providersOf(state.config));
  // A long list: the first slice of cards now, the rest a slice per task (no long task).
  const slices = { left: SLICE_SIZE, later: [] };
  list.innerHTML = entries.length
    ? entries.map(([key, provider]) => sectionMarkup(state, draw, key, provider, slices)).join('')
    : `<div class="models-empty models-empty-providers">${escapeMarkup(t('pages.models.empty_providers'))}</div>`;
  const hosts = new Map(
    [...list.querySelectorAll('.provider-section')].map((section) => [section.dataset.provider, section.querySelector('.provider-models')]),
  );
  appendInSlices(state, slices.later.map(([key, make]) => [hosts.get(key), make]));
  renderUndo(state);
}

// A new search text over the drawn list: cards are shown or hidden and the hidden counts updated;
// a list that does not match the configuration any more is drawn again instead.
function applySearch(state) {
  if (!state.config) return;
  const sections = el(state, 'providers-list').querySelectorAll('.provider-section');
  const providers = providersOf(state.config);
  const keys = Object.keys(providers);
  if (sections.length !== keys.length) {
    redraw(state);
    return;
  }
  for (const section of sections) {
    const models = modelsOf(providers[section.dataset.provider]);
    const cards = section.querySelectorAll('.model-card');
    if (!Object.hasOwn(providers, section.dataset.provider) || cards.length !== models.length) {
      redraw(state);
      return;
    }
    const shown = new Set(matchingIndices(models, state.search));
    for (const card of cards) card.hidden = !shown.has(Number(card.dataset.index));
    const count = section.querySelector('.models-hidden-count');
    if (count) count.outerHTML = hiddenCountMarkup(models.length - shown.size);
    section.style.containIntrinsicSize = `auto ${sectionEstimate(models.length, shown.size)}px`;
  }
}

function renderUndo(state) {
  const undo = el(state, 'btn-undo');
  const size = state.undo.size;
  undo.disabled = size === 0;
  undo.textContent = state.undoUsed && size > 0 ? `${t('pages.models.btn_undo')} (${size})` : t('pages.models.btn_undo');
}

function snapshot(state) {
  state.undo.push(state.config);
  state.undoUsed = true;
}

// The end of every edit: redraw, then (re)start the save timer.
function changed(state, { restart = true } = {}) {
  redraw(state);
  scheduleSave(state, restart);
}

function scheduleSave(state, restart) {
  if (state.saveTimer !== null) clearTimeout(state.saveTimer);
  state.saveRestart = state.saveRestart || restart;
  state.saveTimer = setTimeout(() => {
    state.saveTimer = null;
    const withRestart = state.saveRestart;
    state.saveRestart = false;
    save(state, withRestart);
  }, SAVE_DELAY_MS);
}

function restartButton() {
  const retry = document.createElement('button');
  retry.type = 'button';
  retry.className = 'btn btn-secondary btn-xs toast-action';
  retry.textContent = t('common.retry');
  retry.addEventListener('click', async () => {
    retry.disabled = true;
    toast(tx('toast_restarting'), 'info');
    try {
      await api.restartGateway();
      toast(tx('toast_restarted'), 'success');
    } catch (err) {
      toast(tx('toast_restart_failed', { error: errText(err) }), 'error');
    }
  });
  return retry;
}

// Upkeep, normalisation, write and (with `restart`) the gateway restart.
async function save(state, restart) {
  const config = state.config;
  const switched = upkeepPrimary(config);
  if (switched) toast(tx('toast_primary_switched', { model: switched }), 'info');
  normalizeProviders(config);
  if (!state.closed) redraw(state);
  try {
    await api.writeOpenclawConfig(config);
  } catch (err) {
    toast(tx(restart ? 'toast_autosave_failed' : 'toast_save_failed', { error: errText(err) }), 'error');
    return;
  }
  if (!restart) return;
  toast(tx('toast_saved_restarting'), 'info');
  try {
    await api.restartGateway();
    toast(tx('toast_applied'), 'success');
  } catch (err) {
    // Long enough to reach the retry button.
    toast(tx('toast_saved_restart_failed', { error: errText(err) }), 'warning', { action: restartButton(), duration: 8000 });
  }
}

async function load(state) {
  if (pendingFlush) await pendingFlush.catch(() => {});
  let raw;
  try {
    raw = await api.readOpenclawConfig();
    if (!isObject(raw)) throw new Error(tx('err_not_object'));
  } catch (err) {
    const text = t('pages.models.toast_load_failed', { error: errText(err) });
    el(state, 'providers-list').innerHTML = `<div class="models-load-failed" style="color:var(--error)">${escapeMarkup(text)}</div>`;
    toast(text, 'error');
    return;
  }
  if (state.closed) return;
  // The API object may hand out a cached document: the page edits its own copy.
  state.config = structuredClone(raw);
  if (normalizeProviders(state.config)) {
    try {
      await api.writeOpenclawConfig(state.config);
      toast(t('pages.models.toast_url_fixed'), 'info');
    } catch (err) {
      toast(tx('toast_autosave_failed', { error: errText(err) }), 'error');
    }
  }
  if (!state.closed) redraw(state);
}

function undo(state) {
  const previous = state.undo.pop();
  if (!previous) {
    renderUndo(state);
    return;
  }
  if (state.saveTimer !== null) clearTimeout(state.saveTimer);
  state.saveTimer = null;
  state.saveRestart = false;
  state.config = previous;
  redraw(state);
  save(state, true);
  toast(t('pages.models.toast_undone'), 'info');
}

// ---------------------------------------------------------------------------------------------
// Actions

function providerOf(state, key) {
  const provider = providersOf(state.config)[key];
  return isObject(provider) ? provider : null;
}

function selectionOf(state, key) {
  if (!state.selected.has(key)) state.selected.set(key, new Set());
  return state.selected.get(key);
}

function openAddProvider(state) {
  const presets = providerPresets.filter((p) => !p.hidden);
  const presetButtons = presets
    .map(
      (p) =>
        `<button type="button" class="preset-btn" data-preset="${escapeMarkup(p.key)}">${escapeMarkup(p.label)}` +
        (p.badge ? ` <span class="badge badge-accent">${escapeMarkup(p.badge)}</span>` : '') +
        '</button>',
    )
    .join('');
  const body =
    `<div class="form-group"><div class="form-label">${escapeMarkup(tx('quick_select'))}</div>` +
    `<div class="preset-buttons">${presetButtons}</div>` +
    `<div class="form-hint">${escapeMarkup(tx('quick_select_hint'))}</div>` +
    '<div class="preset-detail" hidden></div></div>' +
    textField({ name: 'key', label: tx('field_provider_key'), placeholder: tx('placeholder_provider_key'), hint: hintKeyName(), ltr: true }) +
    textField({ name: 'baseUrl', label: tx('field_base_url'), placeholder: 'https://api.openai.com/v1', hint: hintBaseUrl(), ltr: true }) +
    secretField({ name: 'apiKey', label: tx('field_api_key'), placeholder: 'sk-...', hint: hintApiKey() }) +
    apiSelectField(DEFAULT_API, tx('hint_api_type'));

  let preset = null;
  let choice = null;

  const fill = (overlay) => {
    const keyInput = overlay.querySelector('[data-name="key"]');
    const keyHint = overlay.querySelector('[data-group="key"] .form-hint');
    const apiKey = overlay.querySelector('[data-name="apiKey"]');
    keyInput.value = choice.providerKey;
    overlay.querySelector('[data-name="baseUrl"]').value = choice.baseUrl ?? '';
    const select = overlay.querySelector('[data-name="api"]');
    if (![...select.options].some((o) => o.value === choice.api)) select.add(new Option(choice.api, choice.api));
    select.value = choice.api || DEFAULT_API;
    if (choice.lockProviderKey) {
      keyInput.readOnly = true;
      keyInput.classList.add('models-readonly');
      keyHint.innerHTML = tx('hint_key_locked', { key: escapeMarkup(choice.providerKey) });
    } else {
      keyInput.readOnly = false;
      keyInput.classList.remove('models-readonly');
      keyHint.innerHTML = hintKeyName();
    }
    apiKey.placeholder = choice.apiKeyPlaceholder || 'sk-...';

    const detail = overlay.querySelector('.preset-detail');
    const choices = Array.isArray(preset.choices) ? preset.choices : [];
    let html = '';
    if (preset.hint) html += `<div class="preset-detail-hint"><b>${escapeMarkup(preset.hint)}</b></div>`;
    if (preset.desc) html += `<div class="preset-detail-desc">${escapeMarkup(preset.desc)}</div>`;
    if (choices.length >= 2) {
      html +=
        `<div class="preset-choices"><div class="form-label">${escapeMarkup(tx('access_methods'))}</div><div class="preset-buttons">` +
        choices
          .map(
            (c) =>
              `<button type="button" class="preset-choice-btn${c.choiceKey === choice.choiceKey ? ' active' : ''}" ` +
              `data-choice="${escapeMarkup(c.choiceKey)}" title="${escapeMarkup(c.hint)}">${escapeMarkup(c.label)}</button>`,
          )
          .join('') +
        '</div></div>';
    }
    if (choice.defaultModel) {
      const model = `${escapeMarkup(choice.providerKey)}/${escapeMarkup(choice.defaultModel)}`;
      html += `<div class="preset-detail-note">${tx('default_model_note', { model })}</div>`;
    }
    if (choice.note) html += `<div class="preset-detail-note">${escapeMarkup(choice.note)}</div>`;
    if (choice.signupUrl) {
      html += `<a class="preset-detail-link" href="${escapeMarkup(choice.signupUrl)}" target="_blank" rel="noopener noreferrer">→ ${escapeMarkup(tx('open_signup'))}</a>`;
    }
    detail.innerHTML = html;
    detail.hidden = html === '';
    if (!apiKey.value) apiKey.focus({ preventScroll: true });
  };

  openDialog({
    title: escapeMarkup(tx('dialog_add_provider')),
    body,
    wide: true,
    onOpen(overlay) {
      overlay.querySelector('.preset-buttons').addEventListener('click', (e) => {
        const target = e.target.closest('[data-preset]');
        if (!target) return;
        preset = presets.find((p) => p.key === target.dataset.preset) ?? null;
        if (!preset) return;
        choice = resolvePresetChoice(preset.key);
        for (const b of overlay.querySelectorAll('[data-preset]')) {
          const chosen = b === target;
          b.classList.toggle('active', chosen);
          b.classList.toggle('dimmed', !chosen);
        }
        fill(overlay);
      });
      overlay.querySelector('.preset-detail').addEventListener('click', (e) => {
        const target = e.target.closest('[data-choice]');
        if (!target || !preset) return;
        choice = resolvePresetChoice(preset.key, target.dataset.choice);
        fill(overlay);
      });
    },
    onConfirm(overlay) {
      const typedKey = fieldValue(overlay, 'key').trim();
      if (!typedKey) {
        toast(tx('toast_provider_key_required'), 'warning');
        return false;
      }
      const baseUrl = fieldValue(overlay, 'baseUrl').trim();
      const apiKey = fieldValue(overlay, 'apiKey').trim();
      const apiType = fieldValue(overlay, 'api') || DEFAULT_API;
      snapshot(state);
      if (choice) {
        const result = applyPresetChoice(state.config, choice, {
          providerKey: choice.lockProviderKey ? choice.providerKey : typedKey,
          baseUrl,
          apiKey,
          api: apiType,
        });
        const added = result.addedModelIds.length;
        const key = `toast_provider_${result.created ? 'added' : 'updated'}${added > 0 ? '_with_models' : ''}`;
        toast(tx(key, { key: result.providerKey, count: added }), 'success');
      } else {
        ensureProviders(state.config)[typedKey] = { baseUrl, apiKey, api: apiType, models: [] };
        toast(tx('toast_provider_added', { key: typedKey }), 'success');
      }
      changed(state);
      return true;
    },
  });
}

function openEditProvider(state, key) {
  const provider = providerOf(state, key);
  if (!provider) return;
  const body =
    textField({ name: 'baseUrl', label: tx('field_base_url'), value: provider.baseUrl ?? '', placeholder: 'https://api.openai.com/v1', hint: hintBaseUrl(), ltr: true }) +
    secretField({ name: 'apiKey', label: tx('field_api_key'), value: provider.apiKey ?? '', placeholder: 'sk-...', hint: escapeMarkup(tx('hint_api_key_edit')) }) +
    apiSelectField(provider.api, tx('hint_api_type'));
  openDialog({
    title: escapeMarkup(tx('dialog_edit_provider', { key })),
    body,
    onConfirm(overlay) {
      const current = providerOf(state, key);
      if (!current) return true;
      snapshot(state);
      current.baseUrl = fieldValue(overlay, 'baseUrl');
      current.apiKey = fieldValue(overlay, 'apiKey');
      current.api = fieldValue(overlay, 'api') || DEFAULT_API;
      toast(tx('toast_provider_saved'), 'success');
      changed(state);
      return true;
    },
  });
}

async function deleteProvider(state, key) {
  if (!(await showConfirm(tx('confirm_delete_provider', { key })))) return;
  if (!providerOf(state, key) && !Object.hasOwn(providersOf(state.config), key)) return;
  snapshot(state);
  delete providersOf(state.config)[key];
  state.selected.delete(key);
  toast(tx('toast_deleted', { name: key }), 'info');
  changed(state);
}

function addManualModel(state, key, values) {
  const id = String(values.id ?? '').trim();
  if (!id) {
    toast(tx('toast_model_id_required'), 'warning');
    return false;
  }
  const provider = providerOf(state, key);
  if (!provider) return true;
  const name = String(values.name ?? '').trim() || id;
  const entry = { id, name, reasoning: values.reasoning === true, input: [...INPUT_TEXT_IMAGE] };
  const context = String(values.contextWindow ?? '').trim();
  if (context) entry.contextWindow = parseContext(context);
  snapshot(state);
  if (!Array.isArray(provider.models)) provider.models = [];
  provider.models.push(entry);
  toast(tx('toast_model_added', { name }), 'success');
  changed(state);
  return true;
}

function openAddModel(state, key) {
  const provider = providerOf(state, key);
  if (!provider) return;
  const have = new Set(modelsOf(provider).map(modelIdOf));
  const quick = (defaultModelsByProvider[key] ?? []).filter((m) => !have.has(m.id));
  const title = escapeMarkup(tx('dialog_add_model', { key }));
  if (quick.length === 0) {
    showModal(title, manualModelFields(), (values) => addManualModel(state, key, values));
    return;
  }
  const buttons = quick
    .map(
      (m) =>
        `<button type="button" class="preset-btn" data-quick="${escapeMarkup(m.id)}">${escapeMarkup(m.reasoning ? tx('quick_model_reasoning', { name: m.name }) : m.name)}</button>`,
    )
    .join('');
  const manual = manualModelFields()
    .map((f) =>
      f.type === 'checkbox'
        ? '<div class="form-group"><label class="form-checkbox">' +
          `<input type="checkbox" data-name="${f.name}"><span>${escapeMarkup(f.label)}</span></label>` +
          `<div class="form-hint">${escapeMarkup(f.hint)}</div></div>`
        : textField({ ...f, hint: escapeMarkup(f.hint) }),
    )
    .join('');
  openDialog({
    title,
    body:
      `<div class="form-group"><div class="form-label">${escapeMarkup(tx('quick_add'))}</div>` +
      `<div class="preset-buttons">${buttons}</div>` +
      `<div class="form-hint">${escapeMarkup(tx('quick_add_hint'))}</div></div>` +
      `<hr class="models-rule"><div class="form-label models-manual-title">${escapeMarkup(tx('manual_add'))}</div>` +
      manual,
    onOpen(overlay) {
      overlay.querySelector('.preset-buttons').addEventListener('click', (e) => {
        const target = e.target.closest('[data-quick]');
        if (!target) return;
        const model = quick.find((m) => m.id === target.dataset.quick);
        const current = providerOf(state, key);
        if (!model || !current) return;
        snapshot(state);
        if (!Array.isArray(current.models)) current.models = [];
        const entry = structuredClone(model);
        entry.input = [...INPUT_TEXT_IMAGE];
        current.models.push(entry);
        toast(tx('toast_model_added', { name: entry.name }), 'success');
        changed(state);
        overlay.close();
      });
    },
    onConfirm(overlay) {
      return addManualModel(state, key, {
        id: fieldValue(overlay, 'id'),
        name: fieldValue(overlay, 'name'),
        contextWindow: fieldValue(overlay, 'contextWindow'),
        reasoning: overlay.querySelector('[data-name="reasoning"]')?.checked === true,
      });
    },
  });
}

function openEditModel(state, key, index) {
  const provider = providerOf(state, key);
  const entry = modelsOf(provider)[index];
  if (entry === undefined) return;
  const id = modelIdOf(entry);
  const prefill = {
    edit: true,
    id,
    name: isObject(entry) ? entry.name ?? '' : '',
    contextWindow: isObject(entry) && entry.contextWindow !== undefined ? String(entry.contextWindow) : '',
    reasoning: isObject(entry) && entry.reasoning === true,
  };
  showModal(escapeMarkup(tx('dialog_edit_model', { id })), manualModelFields(prefill), (values) => {
    const newId = String(values.id ?? '').trim();
    if (!newId) return;
    const models = modelsOf(providerOf(state, key));
    const at = models.indexOf(entry);
    if (at < 0) return;
    snapshot(state);
    const updated = isObject(entry) ? entry : {};
    updated.id = newId;
    updated.name = String(values.name ?? '').trim() || newId;
    updated.reasoning = values.reasoning === true;
    const context = String(values.contextWindow ?? '').trim();
    if (context) updated.contextWindow = parseContext(context);
    models[at] = updated;
    toast(tx('toast_model_updated'), 'success');
    changed(state);
  });
}

async function deleteModel(state, key, index) {
  const entry = modelsOf(providerOf(state, key))[index];
  if (entry === undefined) return;
  const id = modelIdOf(entry);
  if (!(await showConfirm(tx('confirm_delete_model', { id })))) return;
  const models = modelsOf(providerOf(state, key));
  const at = models.indexOf(entry);
  if (at < 0) return;
  snapshot(state);
  models.splice(at, 1);
  toast(tx('toast_deleted', { name: id }), 'info');
  changed(state);
}

function setPrimaryAction(state, full) {
  snapshot(state);
  setPrimary(state.config, full);
  toast(tx('toast_primary_set'), 'success');
  changed(state);
}

function selectAll(state, key) {
  const models = modelsOf(providerOf(state, key));
  const shownIds = matchingIndices(models, state.search).map((i) => modelIdOf(models[i]));
  const selection = selectionOf(state, key);
  const allOn = shownIds.length > 0 && shownIds.every((id) => selection.has(id));
  for (const id of shownIds) {
    if (allOn) selection.delete(id);
    else selection.add(id);
  }
  if (selection.size === 0) state.noneAfterToggle.add(key);
  else state.noneAfterToggle.delete(key);
  redraw(state);
}

async function batchDelete(state, key) {
  const selection = selectionOf(state, key);
  const models = modelsOf(providerOf(state, key));
  const ids = [...new Set(models.map(modelIdOf).filter((id) => selection.has(id)))];
  if (ids.length === 0) {
    toast(tx('toast_tick_to_delete'), 'warning');
    return;
  }
  if (!(await showConfirm(tx('confirm_batch_delete', { count: ids.length, ids: ids.join(', ') })))) return;
  const provider = providerOf(state, key);
  if (!provider) return;
  snapshot(state);
  const doomed = new Set(ids);
  provider.models = modelsOf(provider).filter((entry) => !doomed.has(modelIdOf(entry)));
  selection.clear();
  toast(tx('toast_batch_deleted', { count: ids.length }), 'info');
  changed(state);
}

async function fetchModels(state, key, trigger) {
  const provider = providerOf(state, key);
  if (!provider) return;
  trigger.textContent = tx('btn_fetching');
  trigger.disabled = true;
  let ids;
  try {
    ids = await api.listRemoteModels(provider.baseUrl ?? '', provider.apiKey || '', provider.api || DEFAULT_API);
  } catch (err) {
    toast(tx('toast_fetch_failed', { error: errText(err) }), 'error');
    return;
  } finally {
    trigger.textContent = t('pages.models.btn_fetch_models');
    trigger.disabled = false;
  }
  openRemoteList(state, key, Array.isArray(ids) ? ids.map(String) : []);
}

function openRemoteList(state, key, ids) {
  const have = new Set(modelsOf(providerOf(state, key)).map(modelIdOf));
  const addedNote = `<span class="remote-model-note">${escapeMarkup(tx('remote_added'))}</span>`;
  const rows = ids
    .map((id) => {
      const added = have.has(id);
      return (
        `<label class="remote-model${added ? ' remote-model-added' : ''}" data-remote="${escapeMarkup(id.toLowerCase())}">` +
        `<input type="checkbox" value="${escapeMarkup(id)}"${added ? ' disabled' : ''}>` +
        `<span class="remote-model-id">${escapeMarkup(id)}</span>${added ? addedNote : ''}</label>`
      );
    })
    .join('');
  openDialog({
    title: escapeMarkup(tx('dialog_remote_list', { key, count: ids.length })),
    confirmLabel: tx('btn_add_selected'),
    wide: true,
    body:
      '<div class="remote-toolbar">' +
      `<input type="text" class="form-input remote-filter" placeholder="${escapeMarkup(tx('remote_search'))}" autocomplete="off" spellcheck="false">` +
      `<button type="button" class="btn btn-secondary btn-sm remote-select-all">${escapeMarkup(tx('btn_select_all'))}</button>` +
      `<span class="remote-count">${escapeMarkup(tx('remote_selected', { count: 0 }))}</span></div>` +
      `<div class="remote-list">${rows}</div>`,
    onOpen(overlay) {
      const boxes = () => [...overlay.querySelectorAll('.remote-list input[type="checkbox"]')];
      const count = () => {
        overlay.querySelector('.remote-count').textContent = tx('remote_selected', { count: boxes().filter((b) => b.checked).length });
      };
      overlay.querySelector('.remote-filter').addEventListener('input', (e) => {
        const query = e.target.value.trim().toLowerCase();
        for (const row of overlay.querySelectorAll('.remote-model')) row.hidden = !!query && !row.dataset.remote.includes(query);
      });
      // Over the boxes that can be ticked and that the filter shows.
      overlay.querySelector('.remote-select-all').addEventListener('click', () => {
        const open = boxes().filter((b) => !b.disabled && !b.closest('.remote-model').hidden);
        const allOn = open.length > 0 && open.every((b) => b.checked);
        for (const box of open) box.checked = !allOn;
        count();
      });
      overlay.querySelector('.remote-list').addEventListener('change', count);
    },
    onConfirm(overlay) {
      const picked = [...overlay.querySelectorAll('.remote-list input:checked:not(:disabled)')].map((b) => b.value);
      if (picked.length === 0) {
        toast(tx('toast_pick_one'), 'warning');
        return false;
      }
      const provider = providerOf(state, key);
      if (!provider) return true;
      snapshot(state);
      if (!Array.isArray(provider.models)) provider.models = [];
      for (const id of picked) provider.models.push({ id, input: [...INPUT_TEXT_IMAGE] });
      toast(tx('toast_models_added', { count: picked.length }), 'success');
      changed(state);
      return true;
    },
  });
}

// Tests one entry; records the outcome on it and resolves to {ok, elapsed, reply | error}.
async function testEntry(state, key, entry) {
  const provider = providerOf(state, key) ?? {};
  const id = modelIdOf(entry);
  state.testing.add(entry);
  const started = performance.now();
  let outcome;
  try {
    const reply = await api.testModel(provider.baseUrl ?? '', provider.apiKey || '', id, provider.api || DEFAULT_API);
    outcome = { ok: true, elapsed: Math.round(performance.now() - started), reply: String(reply ?? '') };
  } catch (err) {
    outcome = { ok: false, elapsed: Math.round(performance.now() - started), error: errText(err) };
  } finally {
    state.testing.delete(entry);
  }
  recordTestResult(entry, outcome);
  return { ...outcome, id };
}

async function testOne(state, key, index) {
  const entry = modelsOf(providerOf(state, key))[index];
  if (entry === undefined || state.testing.has(entry)) return;
  state.testing.add(entry);
  redraw(state);
  const outcome = await testEntry(state, key, entry);
  if (outcome.ok) {
    const reply = firstChars(outcome.reply, REPLY_PREVIEW_CHARS);
    toast(tx('toast_test_ok', { id: outcome.id, seconds: seconds(outcome.elapsed), reply }), 'success');
  } else {
    toast(tx('toast_test_failed', { id: outcome.id, seconds: seconds(outcome.elapsed), error: outcome.error }), 'error');
  }
  if (state.closed) return;
  changed(state, { restart: false });
}

async function batchTest(state, key) {
  if (state.batch) {
    state.batch.abort = true;
    toast(tx('toast_batch_stopping'), 'warning');
    return;
  }
  const models = modelsOf(providerOf(state, key));
  const selection = state.selected.get(key);
  const ticked = selection?.size ? models.filter((entry) => selection.has(modelIdOf(entry))) : [];
  const targets = ticked.length ? ticked : [...models];
  if (targets.length === 0) {
    toast(tx('toast_nothing_to_test'), 'warning');
    return;
  }
  const control = { abort: false, providerKey: key, current: null };
  state.batch = control;
  const result = await runBatchTest(
    targets,
    (entry) => {
      control.current = entry;
      if (!state.closed) redraw(state);
      return testEntry(state, key, entry);
    },
    control,
    (entry, outcome, done, total) => {
      control.current = null;
      if (!state.closed) redraw(state);
      const latency = outcome.ok ? ` ${seconds(outcome.elapsed)}s` : '';
      toast(`${outcome.ok ? '✓' : '✗'} ${modelIdOf(entry)}${latency} (${done}/${total})`, outcome.ok ? 'success' : 'error');
    },
  );
  state.batch = null;
  // Once the page is left, its copy may be older than what another page writes meanwhile, and
  // the batch changed nothing but test marks, which are never stored: no late save then.
  if (!state.closed) changed(state);
  if (result.aborted) {
    toast(tx('toast_batch_aborted', { ok: result.ok, fail: result.fail, skipped: result.skipped }), 'warning');
  } else {
    toast(tx('toast_batch_done', { ok: result.ok, fail: result.fail }), result.fail === 0 ? 'success' : 'warning');
  }
}

function sortProvider(state, key, sortKey) {
  const provider = providerOf(state, key);
  if (!provider || sortKey === 'default') {
    redraw(state);
    return;
  }
  snapshot(state);
  provider.models = sortModels(modelsOf(provider), sortKey, getLocale());
  changed(state);
  toast(tx('toast_sorted'), 'success');
}

// ---------------------------------------------------------------------------------------------
// Drag to reorder: the card follows the pointer, a dashed placeholder of its height marks where it
// will land.

function startDrag(state, event, handle) {
  const card = handle.closest('.model-card');
  const container = card?.parentElement;
  const key = card?.closest('[data-provider]')?.dataset.provider;
  if (!card || !container || key === undefined || state.drag) return;
  event.preventDefault();
  const shownCards = () => [...container.querySelectorAll('.model-card:not([hidden])')];
  const before = shownCards().map((c) => Number(c.dataset.index));
  const rect = card.getBoundingClientRect();
  const placeholder = document.createElement('div');
  placeholder.className = 'model-drag-placeholder';
  placeholder.style.height = `${rect.height}px`;
  container.insertBefore(placeholder, card);
  const offsetX = event.clientX - rect.left;
  const offsetY = event.clientY - rect.top;
  card.classList.add('model-dragging');
  Object.assign(card.style, {
    position: 'fixed',
    left: `${rect.left}px`,
    top: `${rect.top}px`,
    width: `${rect.width}px`,
    zIndex: '1000',
    pointerEvents: 'none',
  });

  const move = (e) => {
    card.style.left = `${e.clientX - offsetX}px`;
    card.style.top = `${e.clientY - offsetY}px`;
    const others = shownCards().filter((c) => c !== card);
    const below = others.find((c) => {
      const r = c.getBoundingClientRect();
      return r.top + r.height / 2 > e.clientY;
    });
    if (below) container.insertBefore(placeholder, below);
    else if (others.length) others[others.length - 1].after(placeholder);
  };
  const finish = (commit) => {
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', up);
    document.removeEventListener('pointercancel', cancel);
    state.drag = null;
    container.insertBefore(card, placeholder);
    placeholder.remove();
    card.classList.remove('model-dragging');
    for (const prop of ['position', 'left', 'top', 'width', 'zIndex', 'pointerEvents']) card.style[prop] = '';
    const after = shownCards().map((c) => Number(c.dataset.index));
    const provider = providerOf(state, key);
    if (!commit || !provider || after.every((index, i) => index === before[i])) {
      redraw(state);
      return;
    }
    snapshot(state);
    provider.models = applyDragOrder(modelsOf(provider), after);
    changed(state);
  };
  const up = () => finish(true);
  const cancel = () => finish(false);
  state.drag = { cancel };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', up);
  document.addEventListener('pointercancel', cancel);
}

// ---------------------------------------------------------------------------------------------
// Entry points

function wire(state) {
  const { root } = state;
  el(state, 'btn-add-provider').addEventListener('click', () => {
    if (state.config) openAddProvider(state);
  });
  el(state, 'btn-undo').addEventListener('click', () => undo(state));
  el(state, 'model-search').addEventListener('input', (e) => {
    state.search = e.target.value.trim().toLowerCase();
    applySearch(state);
  });
  const list = el(state, 'providers-list');
  list.addEventListener('click', (e) => {
    const target = e.target.closest('[data-action]');
    if (!target || !state.config || target.disabled) return;
    const key = target.closest('[data-provider]')?.dataset.provider;
    const card = target.closest('.model-card');
    const index = card ? Number(card.dataset.index) : -1;
    switch (target.dataset.action) {
      case 'edit-provider':
        return openEditProvider(state, key);
      case 'add-model':
        return openAddModel(state, key);
      case 'fetch-models':
        return fetchModels(state, key, target);
      case 'delete-provider':
        return deleteProvider(state, key);
      case 'batch-test':
        return batchTest(state, key);
      case 'select-all':
        return selectAll(state, key);
      case 'batch-delete':
        return batchDelete(state, key);
      case 'test':
        return testOne(state, key, index);
      case 'set-primary':
        return setPrimaryAction(state, card.dataset.full);
      case 'edit-model':
        return openEditModel(state, key, index);
      case 'delete-model':
        return deleteModel(state, key, index);
      default:
        return undefined;
    }
  });
  list.addEventListener('change', (e) => {
    const target = e.target;
    const key = target.closest('[data-provider]')?.dataset.provider;
    if (key === undefined || !state.config) return;
    if (target.dataset.action === 'select') {
      const id = target.closest('.model-card').dataset.modelId;
      const selection = selectionOf(state, key);
      if (target.checked) selection.add(id);
      else selection.delete(id);
      const batchDelete = target.closest('[data-provider]').querySelector('[data-action="batch-delete"]');
      if (batchDelete && selection.size > 0) batchDelete.disabled = false;
    } else if (target.dataset.action === 'sort') {
      sortProvider(state, key, target.value);
    }
  });
  list.addEventListener('pointerdown', (e) => {
    const handle = e.target.closest('.model-drag-handle');
    if (handle && e.button === 0 && state.config) startDrag(state, e, handle);
  });
  return root;
}

export function render() {
  const root = document.createElement('div');
  root.className = 'page models-page';
  root.innerHTML = pageMarkup();
  const state = createState(root);
  active = state;
  wire(state);
  load(state);
  return root;
}

// Leaving the page: a running batch test stops after its current model, and a save still waiting
// out its delay is carried out now rather than lost.
export function cleanup() {
  const state = active;
  active = null;
  if (!state) return;
  state.closed = true;
  if (state.batch) state.batch.abort = true;
  state.drag?.cancel();
  if (state.saveTimer !== null) {
    clearTimeout(state.saveTimer);
    state.saveTimer = null;
    const restart = state.saveRestart;
    state.saveRestart = false;
    const flush = save(state, restart);
    pendingFlush = flush;
    flush.finally(() => {
      if (pendingFlush === flush) pendingFlush = null;
    });
  }
}
