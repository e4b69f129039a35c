// Page of the route /h/setup: the wizard from a bare machine to a running Hermes Agent in five
// phases (detect, install, configure, gateway, complete). It detects Python and Hermes Agent,
// installs Hermes Agent with live log and progress (or connects to a gateway that runs elsewhere),
// stores a model provider, starts the gateway and hands over to the Hermes dashboard. Everything
// that comes from the backend, a provider or the user goes into the page as text.
import './setup.css';
import { escapeMarkup } from '../../shared/escape.js';
import { providerPresets } from '../../shared/model-presets.js';
import { api, invalidate } from '../../shell/api.js';
import { listen } from '../../shell/bridge.js';
import { noteHermesStatus } from '../../shell/engines/hermes.js';
import { getActiveEngine } from '../../shell/engine-manager.js';
import { t } from '../../shell/i18n.js';
import { statusIcon, svgIcon } from '../../shell/icons.js';
import { navigate } from '../../shell/router.js';

export const PHASES = Object.freeze(['detect', 'install', 'configure', 'gateway', 'complete']);
const PHASE_KEYS = Object.freeze({
  detect: 'phaseDetect',
  install: 'phaseInstall',
  configure: 'phaseConfigure',
  gateway: 'phaseGateway',
  complete: 'phaseComplete',
});
export const DEFAULT_CUSTOM_URL = 'http://127.0.0.1:8642';
export const DOCS_INSTALL_URL = 'https://hermes-agent.nousresearch.com/docs/getting-started/installation/';
const DETECT_PAUSE_MS = 800;
const FETCH_LIMIT_MS = 15_000;

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;
const messageOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// ---------------------------------------------------------------------------------------------
// Decisions without the page

// The phase after detection: complete when the gateway runs, gateway when a configuration exists,
// configure when only the program is there, else install.
export function choosePhase(hermes) {
  if (hermes?.installed && hermes?.gatewayRunning) return 'complete';
  if (hermes?.installed && hermes?.configExists) return 'gateway';
  if (hermes?.installed) return 'configure';
  return 'install';
}

// A text that parses as an absolute URL ("10.0.0.1:8642" does not: it has no scheme).
export function isAbsoluteUrl(text) {
  try {
    const url = new URL(text);
    return /^[a-z][a-z0-9+.-]*:$/i.test(url.protocol) && (url.host !== '' || url.protocol === 'file:');
  } catch {
    return false;
  }
}

// The base of a provider's API as the model list wants it: no trailing "/", and no trailing
// endpoint path (one of them, with or without a "/" after it).
export function normalizeBase(raw) {
  let base = String(raw ?? '').replace(/\/+$/, '');
  for (const tail of ['/chat/completions', '/completions', '/responses', '/messages', '/models']) {
    if (base.endsWith(tail)) {
      base = base.slice(0, -tail.length);
      break;
    }
  }
  return base.replace(/\/+$/, '');
}

// The visible presets (hidden ones left out).
export function visiblePresets(presets = providerPresets) {
  return presets.filter((p) => !p.hidden);
}

// The preset whose base URL is exactly `baseUrl`, if any.
export function presetForBase(baseUrl, presets = visiblePresets()) {
  if (!baseUrl) return null;
  return presets.find((p) => p.baseUrl === baseUrl) ?? null;
}

export function apiTypeFor(baseUrl, presets = visiblePresets()) {
  return presetForBase(baseUrl, presets)?.api ?? 'openai-completions';
}

export function providerFor(baseUrl, presets = visiblePresets()) {
  return presetForBase(baseUrl, presets)?.key ?? 'openai';
}

// The one GET that lists the provider's models: {url, headers, pick(body) -> names}.
export function modelListRequest(rawBase, key, apiType) {
  let base = normalizeBase(rawBase);
  if (apiType === 'anthropic-messages') {
    if (!base.endsWith('/v1')) base += '/v1';
    return {
      url: `${base}/models`,
      headers: { 'Content-Type': 'application/json', 'anthropic-version': '2023-06-01', 'x-api-key': key },
      pick: (body) => (Array.isArray(body?.data) ? body.data.map((m) => m?.id) : []),
    };
  }
  if (apiType === 'google-generative-ai' || apiType === 'google-gemini') {
    return {
      url: `${base}/models?key=${encodeURIComponent(key)}`,
      headers: {},
      pick: (body) =>
        Array.isArray(body?.models) ? body.models.map((m) => String(m?.name ?? '').replace('models/', '')) : [],
    };
  }
  return {
    url: `${base}/models`,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
    pick: (body) => (Array.isArray(body?.data) ? body.data.map((m) => m?.id) : []),
  };
}

// Non-empty names, sorted by code unit.
export function cleanModelNames(names) {
  return names
    .filter((n) => typeof n === 'string' && n !== '')
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// How a failed fetch is shown: "notSupported" for refusals and unreachable lists, else "failed".
export function fetchErrorClass(message) {
  const text = String(message ?? '');
  return ['403', '404', '405', 'timeout', 'Failed to fetch'].some((m) => text.includes(m)) ? 'notSupported' : 'failed';
}

// Fetches the model list with a time limit; resolves to sorted names, rejects with an Error.
export async function fetchModelList(rawBase, key, apiType, fetchImpl = globalThis.fetch) {
  const req = modelListRequest(rawBase, key, apiType);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), FETCH_LIMIT_MS);
  let res;
  try {
    res = await fetchImpl(req.url, { method: 'GET', headers: req.headers, signal: controller.signal });
  } catch (err) {
    throw new Error(err?.name === 'AbortError' ? 'timeout' : messageOf(err));
  } finally {
    clearTimeout(timer);
  }
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body = await res.json();
  return cleanModelNames(req.pick(body));
}

// ---------------------------------------------------------------------------------------------
// State

let state = null;
let pageEl = null;
let docClick = null;

export function createState() {
  return {
    phase: 'detect',
    python: null,
    hermes: null,
    logs: [],
    busy: false,
    error: null,
    mode: 'local',
    customUrl: DEFAULT_CUSTOM_URL,
    progress: 0,
    unsubscribe: null,
    // Kept across renders of the configure card.
    form: { baseUrl: '', apiKey: '', model: '', preset: null, models: [] },
  };
}

// ---------------------------------------------------------------------------------------------
// Markup

function header() {
  return (
    `<div class="page-header"><h1 class="page-title">${esc(t('comp.header.page_setup'))}</h1>` +
    `<p class="page-desc">${esc(tx('hermesSetupDesc'))}</p></div>`
  );
}

function phaseBar() {
  const current = PHASES.indexOf(state.phase);
  const parts = PHASES.map((phase, i) => {
    const label = esc(tx(PHASE_KEYS[phase]));
    if (i < current) {
      return (
        `<button type="button" class="hs-phase hs-phase-done" data-hs-phase="${phase}" title="${esc(tx('hermesPhaseClickHint'))}">` +
        `<span class="hs-phase-dot">${svgIcon('check', 14)}</span><span class="hs-phase-label">${label}</span></button>`
      );
    }
    const cls = i === current ? 'hs-phase hs-phase-active' : 'hs-phase';
    return `<div class="${cls}"><span class="hs-phase-dot">${i + 1}</span><span class="hs-phase-label">${label}</span></div>`;
  });
  return `<div class="hs-phases">${parts.join('<span class="hs-phase-line"></span>')}</div>`;
}

function row(kind, text) {
  const icon = statusIcon(kind === 'plain' ? 'warn' : kind);
  return `<li class="hs-row hs-row-${kind}">${icon}<span>${esc(text)}</span></li>`;
}

function detectCard() {
  const rows = [];
  const { python, hermes } = state;
  if (!python && !hermes) {
    rows.push(`<li class="hs-row"><span class="hs-spinner"></span><span>${esc(tx('detecting'))}</span></li>`);
  }
  if (python) {
    if (python.installed && python.versionOk) rows.push(row('ok', tx('pythonFound', { version: python.version ?? '' })));
    else if (python.installed) rows.push(row('warn', tx('pythonTooOld', { version: python.version ?? '' })));
    else rows.push(row('warn', tx('pythonNotFound')));
    rows.push(python.hasUv ? row('ok', tx('uvFound')) : row('warn', tx('uvNotFound')));
    rows.push(python.hasGit ? row('ok', tx('gitFound')) : row('err', tx('gitNotFound')));
  }
  if (hermes) {
    if (hermes.installed) {
      rows.push(row('ok', tx('hermesFound', { version: hermes.version ?? '' })));
      if (hermes.gatewayRunning) rows.push(row('ok', tx('hermesReady')));
    } else {
      rows.push(row('plain', tx('hermesNotFound')));
    }
  }
  return (
    `<div class="hs-card"><p class="hs-intro">${esc(tx('hermesSetupIntro'))}</p>` +
    `<ul class="hs-rows">${rows.join('')}</ul></div>`
  );
}

function modeSwitch() {
  const btn = (mode, key) =>
    `<button type="button" class="btn ${state.mode === mode ? 'btn-primary' : 'btn-secondary'} btn-sm" data-hs-mode="${mode}">${esc(tx(key))}</button>`;
  return `<div class="hs-modes">${btn('local', 'installModeLocal')}${btn('custom', 'installModeCustom')}</div>`;
}

function errorAlert() {
  if (!state.error) return '';
  return (
    `<div class="hs-alert" role="alert"><div class="hs-alert-title">${statusIcon('err')}<span>${esc(tx('installFailed'))}</span></div>` +
    `<div class="hs-alert-text">${esc(state.error)}</div></div>`
  );
}

function statusText() {
  if (state.error) return tx('installFailed');
  if (state.progress >= 100) return tx('installSuccess');
  return tx('installingBtn');
}

function installLocal() {
  let body;
  if (state.busy || state.logs.length > 0) {
    const width = Math.max(0, Math.min(100, state.progress));
    body =
      `<div class="hs-progress${state.error ? ' hs-progress-failed' : ''}"><div class="hs-progress-bar" style="width:${width}%"></div></div>` +
      `<div class="hs-progress-meta"><span class="hs-progress-status">${esc(statusText())}</span>` +
      `<span class="hs-progress-pct">${Math.min(100, state.progress)}%</span></div>` +
      `<pre class="hs-log" dir="ltr">${state.logs.map((l) => `${esc(l)}\n`).join('')}</pre>`;
  } else {
    body =
      '<ul class="hs-rows hs-info">' +
      `<li class="hs-row">${svgIcon('check', 16)}<span>${esc(tx('installInfoUv'))}</span></li>` +
      `<li class="hs-row">${svgIcon('check', 16)}<span>${esc(tx('installInfoCore'))}</span></li>` +
      `<li class="hs-row hs-muted">${svgIcon('info', 16)}<span>${esc(tx('installInfoExtrasLater'))}</span></li></ul>`;
  }
  let button;
  if (state.busy) {
    button = `<button type="button" class="btn btn-primary" data-hs-action="install" disabled><span class="hs-spinner"></span>${esc(tx('installingBtn'))}</button>`;
  } else {
    const label = state.error ? tx('retryBtn') : tx('installBtn');
    button = `<button type="button" class="btn btn-primary" data-hs-action="install">${svgIcon('rocket', 16)}${esc(label)}</button>`;
  }
  return (
    `<div class="hs-card"><h2 class="hs-card-title">${esc(tx('installTitle'))}</h2>` +
    `<p class="hs-card-desc">${esc(tx('installDescSimple'))}</p>${modeSwitch()}${errorAlert()}${body}` +
    `<div class="hs-actions">${button}</div></div>`
  );
}

function installCustom() {
  const button = state.busy
    ? `<button type="button" class="btn btn-primary" data-hs-action="connect" disabled><span class="hs-spinner"></span>${esc(tx('installCustomTesting'))}</button>`
    : `<button type="button" class="btn btn-primary" data-hs-action="connect">${esc(tx('installCustomConnect'))}</button>`;
  return (
    `<div class="hs-card"><h2 class="hs-card-title">${esc(tx('installTitle'))}</h2>` +
    `<p class="hs-card-desc">${esc(tx('installCustomDesc'))}</p>${modeSwitch()}${errorAlert()}` +
    '<label class="form-label" for="hs-custom-url">Gateway URL</label>' +
    `<input id="hs-custom-url" class="form-input" type="text" dir="ltr" placeholder="${DEFAULT_CUSTOM_URL}" value="${esc(state.customUrl)}">` +
    `<p class="form-hint">${esc(tx('installCustomHint'))}</p><div class="hs-actions">${button}</div></div>`
  );
}

function configureCard() {
  const f = state.form;
  const presets = visiblePresets()
    .map((p) => {
      const active = f.preset === p.key ? ' hs-preset-active' : '';
      const badge = p.badge ? `<span class="hs-badge">${esc(p.badge)}</span>` : '';
      return `<button type="button" class="hs-preset${active}" data-hs-preset="${esc(p.key)}">${esc(p.label)}${badge}</button>`;
    })
    .join('');
  const options = f.models.map((m) => `<button type="button" class="hs-model-option" data-hs-model="${esc(m)}">${esc(m)}</button>`);
  return (
    `<div class="hs-card"><h2 class="hs-card-title">${esc(tx('configTitle'))}</h2>` +
    `<p class="hs-card-desc">${esc(tx('configDesc'))}</p>` +
    `<div class="form-label">${esc(tx('configProvider'))}</div><div class="hs-presets">${presets}</div>` +
    '<div class="hs-preset-detail" hidden></div>' +
    '<label class="form-label" for="hs-base-url">API Base URL</label>' +
    `<input id="hs-base-url" class="form-input" type="text" dir="ltr" placeholder="https://api.openai.com/v1" value="${esc(f.baseUrl)}">` +
    `<label class="form-label" for="hs-api-key">${esc(tx('configApiKey'))}</label>` +
    '<div class="hs-key-row">' +
    `<input id="hs-api-key" class="form-input" type="password" dir="ltr" placeholder="sk-..." autocomplete="off" value="${esc(f.apiKey)}">` +
    `<button type="button" class="btn btn-secondary" data-hs-action="fetch-models">${esc(tx('configFetchModels'))}</button></div>` +
    '<div class="hs-fetch-result"></div>' +
    `<label class="form-label" for="hs-model">${esc(tx('configModel'))}</label>` +
    '<div class="hs-model-wrap">' +
    `<input id="hs-model" class="form-input" type="text" dir="ltr" placeholder="anthropic/claude-sonnet-4-20250514" value="${esc(f.model)}">` +
    `<div class="hs-model-list" hidden>${options.join('')}</div></div>` +
    `<div class="hs-actions"><button type="button" class="btn btn-primary" data-hs-action="save">${esc(tx('configSaveBtn'))}</button>` +
    `<button type="button" class="btn btn-text" data-hs-action="skip">${esc(tx('configSkipBtn'))}</button></div></div>`
  );
}

function gatewayCard() {
  const running = state.hermes?.gatewayRunning === true;
  const status = running
    ? row('ok', tx('gatewayRunning', { port: state.hermes?.gatewayPort ?? 8642 }))
    : row('warn', tx('gatewayStopped'));
  const start = running
    ? ''
    : `<button type="button" class="btn btn-primary" data-hs-action="start-gateway">${esc(tx('gatewayStartBtn'))}</button>`;
  const next = running
    ? `<button type="button" class="btn btn-primary" data-hs-action="finish">${esc(tx('goToDashboard'))}</button>`
    : `<button type="button" class="btn btn-text" data-hs-action="finish">${esc(tx('gatewaySkipBtn'))}</button>`;
  return (
    `<div class="hs-card"><h2 class="hs-card-title">${esc(tx('gatewayTitle'))}</h2>` +
    `<p class="hs-card-desc">${esc(tx('gatewayDesc'))}</p><ul class="hs-rows">${status}</ul>` +
    '<div class="hs-gateway-error hs-alert" role="alert" hidden></div>' +
    `<div class="hs-actions">${start}${next}</div></div>`
  );
}

function completeCard() {
  return (
    `<div class="hs-card hs-complete"><div class="hs-complete-icon">${statusIcon('ok', 56)}</div>` +
    `<h2 class="hs-card-title">${esc(tx('setupComplete'))}</h2><p class="hs-card-desc">${esc(tx('setupCompleteDesc'))}</p>` +
    `<div class="hs-actions"><button type="button" class="btn btn-primary" data-hs-action="dashboard">${esc(tx('goToDashboard'))}</button></div></div>`
  );
}

function card() {
  switch (state.phase) {
    case 'install':
      return state.mode === 'custom' ? installCustom() : installLocal();
    case 'configure':
      return configureCard();
    case 'gateway':
      return gatewayCard();
    case 'complete':
      return completeCard();
    default:
      return detectCard();
  }
}

function paint() {
  if (!pageEl) return;
  pageEl.innerHTML =
    `${header()}${phaseBar()}<div class="hs-body">${card()}</div>` +
    `<a class="hs-doc-link" href="${DOCS_INSTALL_URL}" target="_blank" rel="noopener noreferrer">${esc(tx('hermesSetupDocLink'))} →</a>`;
  const log = pageEl.querySelector('.hs-log');
  if (log) log.scrollTop = log.scrollHeight;
}

// ---------------------------------------------------------------------------------------------
// Actions

async function detect() {
  state.phase = 'detect';
  paint();
  invalidate('check_hermes', 'check_python');
  try {
    const [python, hermes] = await Promise.all([api.checkPython(), api.checkHermes()]);
    noteHermesStatus(hermes);
    state.python = python;
    state.hermes = hermes;
    paint();
    await new Promise((r) => setTimeout(r, DETECT_PAUSE_MS));
    state.phase = choosePhase(hermes);
  } catch (err) {
    state.logs.push(tx('detectError', { error: messageOf(err) }));
    state.phase = 'install';
  }
  paint();
}

async function toDashboard() {
  try {
    await getActiveEngine()?.detect?.();
  } catch {
    // the dashboard looks again itself
  }
  navigate('/h/dashboard');
}

async function recheck() {
  invalidate('check_hermes');
  try {
    state.hermes = await api.checkHermes();
    noteHermesStatus(state.hermes);
  } catch {
    // the previous result stays
  }
  if (state.hermes?.installed && state.hermes?.gatewayRunning) {
    state.phase = 'complete';
    paint();
    await toDashboard();
    return;
  }
  paint();
}

function updateProgressInPlace() {
  const bar = pageEl?.querySelector('.hs-progress-bar');
  if (bar) bar.style.width = `${Math.max(0, Math.min(100, state.progress))}%`;
  const status = pageEl?.querySelector('.hs-progress-status');
  if (status) status.textContent = state.progress >= 100 ? tx('installSuccess') : tx('installingBtn');
  const pct = pageEl?.querySelector('.hs-progress-pct');
  if (pct) pct.textContent = `${Math.min(100, state.progress)}%`;
}

async function install() {
  const s = state;
  s.busy = true;
  s.error = null;
  s.progress = 0;
  s.logs = [];
  paint();
  const offs = [];
  try {
    offs.push(
      await listen('hermes-install-log', (line) => {
        const text = String(line ?? '');
        s.logs.push(text);
        const log = pageEl?.querySelector('.hs-log');
        if (log && s === state) {
          log.append(document.createTextNode(`${text}\n`));
          log.scrollTop = log.scrollHeight;
        }
      }),
    );
    offs.push(
      await listen('hermes-install-progress', (value) => {
        const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
        s.progress = n;
        if (s === state) updateProgressInPlace();
      }),
    );
  } catch {
    // no live updates; the install goes on
  }
  s.unsubscribe = () => offs.forEach((off) => off?.());
  try {
    await api.installHermes('uv-tool', []);
    s.busy = false;
    s.progress = 100;
    s.logs.push(`✅ ${tx('installSuccess')}`);
    s.phase = 'configure';
  } catch (err) {
    s.busy = false;
    s.error = messageOf(err);
    s.logs.push(`❌ ${tx('installFailed')}: ${s.error}`);
  } finally {
    s.unsubscribe();
    s.unsubscribe = null;
  }
  if (s === state) paint();
}

async function connect() {
  const url = String(pageEl.querySelector('#hs-custom-url')?.value ?? '').trim();
  if (!url) {
    state.error = tx('installCustomEmpty');
    paint();
    return;
  }
  if (!isAbsoluteUrl(url)) {
    state.error = tx('installCustomInvalidUrl');
    paint();
    return;
  }
  state.customUrl = url;
  state.busy = true;
  state.error = null;
  paint();
  try {
    await api.hermesSetGatewayUrl(url);
    const health = await api.hermesHealthCheck();
    if (health === null || health === undefined) throw new Error(tx('installCustomNoResponse'));
    state.busy = false;
    state.phase = 'configure';
  } catch (err) {
    state.busy = false;
    state.error = tx('installCustomFailed', { error: messageOf(err) });
  }
  paint();
}

function readForm() {
  const f = state.form;
  f.baseUrl = String(pageEl.querySelector('#hs-base-url')?.value ?? '');
  f.apiKey = String(pageEl.querySelector('#hs-api-key')?.value ?? '');
  f.model = String(pageEl.querySelector('#hs-model')?.value ?? '');
}

function showPreset(key) {
  const preset = visiblePresets().find((p) => p.key === key);
  if (!preset) return;
  state.form.preset = key;
  const base = pageEl.querySelector('#hs-base-url');
  if (base) base.value = preset.baseUrl ?? '';
  for (const btn of pageEl.querySelectorAll('[data-hs-preset]')) {
    btn.classList.toggle('hs-preset-active', btn.dataset.hsPreset === key);
  }
  const detail = pageEl.querySelector('.hs-preset-detail');
  if (!detail) return;
  detail.replaceChildren();
  if (preset.desc) {
    const p = document.createElement('p');
    p.textContent = preset.desc;
    detail.append(p);
  }
  if (preset.site) {
    const a = document.createElement('a');
    a.href = preset.site;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = tx('presetSite', { label: preset.label });
    detail.append(a);
  }
  detail.hidden = !preset.desc && !preset.site;
}

function setFetchResult(kind, text) {
  const area = pageEl.querySelector('.hs-fetch-result');
  if (!area) return;
  area.className = `hs-fetch-result hs-fetch-${kind}`;
  area.textContent = text;
}

async function fetchModels(button) {
  const base = String(pageEl.querySelector('#hs-base-url')?.value ?? '').trim();
  const key = String(pageEl.querySelector('#hs-api-key')?.value ?? '').trim();
  if (!base) return setFetchResult('warn', tx('configFetchNeedUrl'));
  if (!key) return setFetchResult('warn', tx('configFetchNeedKey'));
  button.disabled = true;
  button.textContent = tx('configFetching');
  setFetchResult('info', tx('configFetching'));
  try {
    const models = await fetchModelList(base, key, apiTypeFor(base));
    state.form.models = models;
    const list = pageEl.querySelector('.hs-model-list');
    if (models.length === 0) {
      setFetchResult('warn', tx('configFetchNotSupported'));
    } else {
      setFetchResult('ok', `✓ ${tx('configFetchSuccess', { count: models.length })}`);
      if (list) {
        list.replaceChildren(
          ...models.map((m) => {
            const option = document.createElement('button');
            option.type = 'button';
            option.className = 'hs-model-option';
            option.dataset.hsModel = m;
            option.textContent = m;
            return option;
          }),
        );
        list.hidden = false;
      }
    }
  } catch (err) {
    const message = messageOf(err);
    if (fetchErrorClass(message) === 'notSupported') setFetchResult('warn', tx('configFetchNotSupported'));
    else setFetchResult('err', `✗ ${tx('configFetchFailed', { error: message })}`);
  } finally {
    button.disabled = false;
    button.textContent = tx('configFetchModels');
  }
}

async function save() {
  readForm();
  const base = state.form.baseUrl.trim();
  const key = state.form.apiKey.trim();
  const model = state.form.model.trim();
  if (!key) {
    window.alert(tx('configNeedApiKey'));
    return;
  }
  try {
    await api.configureHermes(providerFor(base), key, model || null, base || null);
  } catch (err) {
    window.alert(tx('configSaveFailed', { error: messageOf(err) }));
    return;
  }
  state.phase = 'gateway';
  await recheck();
}

async function startGateway(button) {
  button.disabled = true;
  button.textContent = tx('gatewayStarting');
  try {
    await api.hermesGatewayAction('start');
    await recheck();
  } catch (err) {
    const text = messageOf(err).replace(/^Error: /, '') || tx('gatewayStartFailed');
    const area = pageEl?.querySelector('.hs-gateway-error');
    if (area) {
      area.textContent = text;
      area.hidden = false;
    } else {
      window.alert(text);
    }
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.textContent = tx('gatewayStartBtn');
    }
  }
}

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const phase = target.closest('[data-hs-phase]');
  if (phase) {
    if (state.phase === 'configure') readForm();
    state.phase = phase.dataset.hsPhase;
    paint();
    return;
  }
  const mode = target.closest('[data-hs-mode]');
  if (mode) {
    if (mode.dataset.hsMode !== state.mode) {
      state.mode = mode.dataset.hsMode;
      state.error = null;
      paint();
    }
    return;
  }
  const preset = target.closest('[data-hs-preset]');
  if (preset) return showPreset(preset.dataset.hsPreset);
  const option = target.closest('[data-hs-model]');
  if (option) {
    const input = pageEl.querySelector('#hs-model');
    if (input) input.value = option.dataset.hsModel;
    pageEl.querySelector('.hs-model-list')?.setAttribute('hidden', '');
    return;
  }
  const action = target.closest('[data-hs-action]');
  if (!action || action.disabled) return;
  switch (action.dataset.hsAction) {
    case 'install':
      if (!state.busy) install();
      break;
    case 'connect':
      if (!state.busy) connect();
      break;
    case 'fetch-models':
      fetchModels(action);
      break;
    case 'save':
      save();
      break;
    case 'skip':
      readForm();
      state.phase = 'gateway';
      recheck();
      break;
    case 'start-gateway':
      startGateway(action);
      break;
    case 'finish':
      state.phase = 'complete';
      paint();
      break;
    case 'dashboard':
      toDashboard();
      break;
    default:
  }
}

function onFocusIn(event) {
  if (event.target?.id !== 'hs-model') return;
  const list = pageEl.querySelector('.hs-model-list');
  if (list && state.form.models.length > 0) list.hidden = false;
}

export function renderPage() {
  if (docClick) document.removeEventListener('click', docClick);
  state = createState();
  pageEl = document.createElement('div');
  pageEl.className = 'page hermes-setup';
  pageEl.addEventListener('click', onClick);
  pageEl.addEventListener('focusin', onFocusIn);
  const el = pageEl;
  docClick = (event) => {
    if (!el.isConnected) {
      document.removeEventListener('click', docClick);
      return;
    }
    if (event.target instanceof Element && event.target.closest('input, select, textarea, .hs-model-option')) return;
    el.querySelector('.hs-model-list')?.setAttribute('hidden', '');
  };
  document.addEventListener('click', docClick);
  paint();
  detect();
  return pageEl;
}

// Leaving the page: the document listener goes; a running install keeps its own subscriptions
// until its call returns.
export function cleanup() {
  if (docClick) document.removeEventListener('click', docClick);
  docClick = null;
  pageEl = null;
}

export { renderPage as render };
