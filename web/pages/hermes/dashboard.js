// Page of the route /h/dashboard, the Hermes engine's home: the gateway's state in four cards, the
// model block (provider presets, key, model and the provider's model list), gateway start, stop
// and restart, the gateway the panel talks to (local, a Docker container or a custom address),
// quick links and the common terminal commands with copy buttons. It follows the gateway through
// its two events and a 15 s poll while it is on screen. Everything that comes from the backend,
// the gateway, Docker or the user goes into the page as text.
import './ops.css';
import { clientOs } from '../../shared/client-os.js';
import { escapeMarkup } from '../../shared/escape.js';
import { providerPresets } from '../../shared/model-presets.js';
import { api, invalidate } from '../../shell/api.js';
import { listen } from '../../shell/bridge.js';
import { noteHermesStatus } from '../../shell/engines/hermes.js';
import { t } from '../../shell/i18n.js';
import { statusIcon, svgIcon } from '../../shell/icons.js';
import { navigate } from '../../shell/router.js';

export const POLL_MS = 15_000;
export const RESTART_PAUSE_MS = 1_500;
export const COPY_FLASH_MS = 1_500;
export const DEFAULT_PORT = 8642;
// Where the Hermes Agent package comes from; the backend installs from the same source.
export const HERMES_PACKAGE_SOURCE = 'git+https://github.com/NousResearch/hermes-agent.git';

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;

// A command's failure text without a leading "Error:" and the blanks after it.
export function errorText(err) {
  const text = typeof err === 'string' ? err : (err?.message ?? String(err ?? ''));
  return text.replace(/^Error:\s*/, '');
}

// ---------------------------------------------------------------------------------------------
// Decisions without the page

export function visiblePresets(presets = providerPresets) {
  return presets.filter((p) => !p.hidden);
}

// The preset whose base URL is exactly `baseUrl` (none for an empty one).
export function matchPreset(baseUrl, presets = visiblePresets()) {
  if (!baseUrl) return null;
  return presets.find((p) => p.baseUrl === baseUrl) ?? null;
}

// The provider key that a save sends: the matching preset's key, else "custom".
export function providerForBase(baseUrl, presets = visiblePresets()) {
  return matchPreset(baseUrl, presets)?.key ?? 'custom';
}

export function apiTypeForBase(baseUrl, presets = visiblePresets()) {
  return matchPreset(baseUrl, presets)?.api ?? 'openai-completions';
}

export function dockerContainers(env) {
  const list = env?.docker?.hermesContainers;
  return Array.isArray(list) ? list : [];
}

// What "Apply" does in a connect mode: {url} (null clears the setting, so the local gateway is
// used) or {warn: <text key>} when nothing may be sent.
export function connectTarget(mode, customUrl, env) {
  if (mode === 'custom') {
    const url = String(customUrl ?? '').trim();
    return url ? { url } : { warn: 'dashNeedGatewayUrl' };
  }
  if (mode === 'docker' && dockerContainers(env).length > 0) return { warn: 'dashDockerUseCustom' };
  return { url: null };
}

// The model the cards name: the first non-empty of the form, the configuration, the health reply
// and the Hermes check.
export function currentModel({ form, config, health, hermes }) {
  for (const value of [form?.model, config?.model, health?.model, hermes?.model]) {
    if (typeof value === 'string' && value.trim() !== '') return value;
  }
  return '';
}

// The terminal command rows: [label key, description key, command], for the reader's system.
export function terminalCommands(os = clientOs()) {
  const openConfig = os === 'windows' ? 'explorer %USERPROFILE%\\.hermes' : os === 'mac' ? 'open ~/.hermes' : 'xdg-open ~/.hermes';
  return [
    ['cliChat', 'cliChatDesc', 'hermes chat'],
    ['cliDoctor', 'cliDoctorDesc', 'hermes doctor'],
    ['cliVersion', 'cliVersionDesc', 'hermes version'],
    ['cliGwStart', 'cliGwStartDesc', 'hermes gateway run'],
    ['cliGwStop', 'cliGwStopDesc', 'hermes gateway stop'],
    ['cliUpgrade', 'cliUpgradeDesc', `uv tool install --reinstall "hermes-agent @ ${HERMES_PACKAGE_SOURCE}" --python 3.11`],
    ['cliUninstall', 'cliUninstallDesc', 'uv tool uninstall hermes-agent'],
    ['cliConfig', 'cliConfigDesc', openConfig],
  ];
}

// ---------------------------------------------------------------------------------------------
// State

let state = null;
let pageEl = null;
let pollTimer = null;
let unlisteners = [];
let docClick = null;

export function createState() {
  return {
    hermes: null,
    health: null,
    config: null,
    form: { baseUrl: '', apiKey: '', model: '' },
    formFilled: false,
    models: [],
    env: null,
    connMode: 'local',
    customUrl: '',
    firstLoad: true,
    action: null, // "start" | "stop" | "restart" while one runs
    saving: false,
    fetching: false,
    detecting: false,
    collapsed: true,
    dropdownOpen: false,
    messages: { gateway: null, config: null, connect: null },
  };
}

// ---------------------------------------------------------------------------------------------
// Markup

const message = (msg, cls) => (msg ? `<div class="${cls} hd-msg hd-msg-${msg.kind}" role="status">${esc(msg.text)}</div>` : `<div class="${cls} hd-msg" hidden></div>`);

function header() {
  return (
    '<div class="page-header hd-header"><div><h1 class="page-title">' +
    `${esc(t('comp.header.page_dashboard'))}</h1></div><div class="page-actions">` +
    `<button type="button" class="btn-icon" data-hd="refresh" title="${esc(tx('dashRefresh'))}" aria-label="${esc(tx('dashRefresh'))}">${svgIcon('refresh-cw', 16)}</button>` +
    '</div></div>'
  );
}

function skeleton() {
  const card = '<div class="stat-card"><div class="skeleton hd-sk-line"></div><div class="skeleton hd-sk-value"></div></div>';
  return (
    `${header()}<div class="stat-cards hd-cards">${card.repeat(4)}</div>` +
    '<div class="skeleton hd-sk-block"></div><div class="hd-sk-buttons"><div class="skeleton hd-sk-button"></div><div class="skeleton hd-sk-button"></div></div>'
  );
}

// `markup`, when given, is the value already escaped (with its own line-break hints).
function statCard(label, value, extra = '', cls = '', markup = null) {
  return (
    `<div class="stat-card hd-card${cls}"><div class="stat-card-header"><span class="stat-card-label">${esc(label)}</span></div>` +
    `<div class="hd-card-value">${extra}<span class="hd-card-text" title="${esc(value)}">${markup ?? esc(value)}</span></div></div>`
  );
}

function cards() {
  const running = state.hermes?.gatewayRunning === true;
  const model = currentModel(state);
  const port = state.hermes?.gatewayPort ?? DEFAULT_PORT;
  return (
    '<div class="stat-cards hd-cards">' +
    statCard(tx('dashGatewayStatus'), running ? tx('dashRunning') : tx('dashStopped'), statusIcon(running ? 'ok' : 'err', 18), running ? ' hd-card-running' : ' hd-card-stopped') +
    statCard(tx('dashModel'), model || tx('dashNoModel'), '', model ? ' hd-card-model' : ' hd-card-model hd-card-muted') +
    statCard(tx('dashVersion'), state.hermes?.version || '-') +
    statCard(tx('dashApiEndpoint'), `http://127.0.0.1:${port}`, '', ' hd-card-mono', `http://127.0.0.1<wbr>${esc(`:${port}`)}`) +
    '</div>'
  );
}

function modelBlock() {
  const f = state.form;
  const active = matchPreset(f.baseUrl);
  const presets = visiblePresets()
    .map((p) => {
      const on = active && active.key === p.key ? ' hd-preset-active' : '';
      return `<button type="button" class="hd-preset${on}" data-hd-preset="${esc(p.key)}">${esc(p.label)}</button>`;
    })
    .join('');
  const options = state.models.map((m) => `<button type="button" class="hd-model-option" data-hd-model="${esc(m)}">${esc(m)}</button>`).join('');
  const fetchLabel = state.fetching ? tx('configFetching') : tx('configFetchModels');
  const body = state.collapsed
    ? ''
    : '<div class="hd-model-body">' +
      `<div class="hd-presets">${presets}</div>` +
      '<div class="hd-fields">' +
      '<label class="form-label" for="hd-base-url">API Base URL</label>' +
      `<input id="hd-base-url" class="form-input" type="text" dir="ltr" spellcheck="false" placeholder="https://relay.example.com/v1" value="${esc(f.baseUrl)}">` +
      '<label class="form-label" for="hd-api-key">API Key</label>' +
      `<input id="hd-api-key" class="form-input" type="password" dir="ltr" autocomplete="off" placeholder="sk-..." value="${esc(f.apiKey)}">` +
      `<label class="form-label" for="hd-model">${esc(tx('configModel'))}</label>` +
      '<div class="hd-model-row"><div class="hd-model-wrap">' +
      `<input id="hd-model" class="form-input" type="text" dir="ltr" spellcheck="false" autocomplete="off" placeholder="gpt-4o-mini" value="${esc(f.model)}">` +
      `<div class="hd-model-list"${state.dropdownOpen && state.models.length ? '' : ' hidden'}>${options}</div></div>` +
      `<button type="button" class="btn btn-secondary" data-hd="fetch-models"${state.fetching ? ' disabled' : ''}>${esc(fetchLabel)}</button></div>` +
      '</div>' +
      message(state.messages.config, 'hd-config-msg') +
      `<div class="hd-actions"><button type="button" class="btn btn-primary" data-hd="save"${state.saving ? ' disabled' : ''}>${esc(state.saving ? '...' : tx('configSaveBtn'))}</button></div>` +
      '</div>';
  return (
    `<section class="config-section hd-section hd-model-block${state.collapsed ? ' hd-collapsed' : ''}">` +
    `<button type="button" class="hd-section-toggle" data-hd="toggle-model" aria-expanded="${state.collapsed ? 'false' : 'true'}">` +
    `<span class="hd-chevron">${svgIcon('chevron-right', 16)}</span><span>${esc(tx('dashModelConfig'))}</span></button>${body}</section>`
  );
}

function gatewayBlock() {
  const running = state.hermes?.gatewayRunning === true;
  const busy = state.action !== null ? ' disabled' : '';
  let buttons;
  if (running) {
    buttons =
      `<button type="button" class="btn btn-secondary" data-hd="stop"${busy}>${svgIcon('stop', 14)}${esc(state.action === 'stop' ? tx('dashStopping') : tx('dashStopGw'))}</button>` +
      `<button type="button" class="btn btn-secondary" data-hd="restart"${busy}>${svgIcon('refresh-cw', 14)}${esc(state.action === 'restart' ? tx('dashRestarting') : tx('dashRestartGw'))}</button>`;
  } else {
    buttons = `<button type="button" class="btn btn-primary" data-hd="start"${busy}>${svgIcon('play', 14)}${esc(state.action === 'start' ? tx('gatewayStarting') : tx('dashStartGw'))}</button>`;
  }
  return `<section class="hd-gateway"><div class="hd-actions">${buttons}</div>${message(state.messages.gateway, 'hd-gateway-msg')}</section>`;
}

function connectBlock() {
  const docker = state.env?.docker;
  const containers = dockerContainers(state.env);
  const modeBtn = (mode, label) =>
    `<button type="button" class="btn btn-sm ${state.connMode === mode ? 'btn-primary hd-mode-active' : 'btn-secondary'}" data-hd-mode="${mode}">${esc(label)}</button>`;
  let modes = modeBtn('local', `🖥️ ${tx('dashConnLocal')}`);
  if (docker?.available === true) modes += modeBtn('docker', `🐋 Docker${containers.length ? ' ✅' : ''}`);
  modes += modeBtn('custom', `🌐 ${tx('dashConnCustom')}`);
  let detail = '';
  if (state.connMode === 'docker') {
    const lines = containers.length
      ? containers.map((c) => `<li class="hd-container">${esc(`🔹 ${c?.name ?? ''} (${c?.image ?? ''}) — ${c?.ports ?? ''}`)}</li>`).join('')
      : `<li class="hd-container hd-muted">${esc(tx('dashNoContainers'))}</li>`;
    detail = `<div class="hd-docker"><div class="hd-docker-version">${esc(`Docker ${docker?.version ?? ''}`)}</div><ul class="hd-containers">${lines}</ul></div>`;
  } else if (state.connMode === 'custom') {
    detail = `<input id="hd-custom-url" class="form-input hd-custom-url" type="text" dir="ltr" spellcheck="false" placeholder="http://192.168.1.20:8642" value="${esc(state.customUrl)}">`;
  }
  return (
    '<section class="config-section hd-section hd-connect">' +
    `<div class="hd-section-head"><h2 class="hd-section-title">${esc(tx('dashConnectTarget'))}</h2>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-hd="detect"${state.detecting ? ' disabled' : ''}>${esc(state.detecting ? tx('dashDetecting') : tx('dashDetectEnv'))}</button></div>` +
    `<div class="hd-modes">${modes}</div>${detail}` +
    `<div class="hd-actions"><button type="button" class="btn btn-primary btn-sm" data-hd="apply">${esc(tx('dashConnApply'))}</button></div>` +
    `${message(state.messages.connect, 'hd-connect-msg')}</section>`
  );
}

function quickActions() {
  const card = (route, icon, key) =>
    `<button type="button" class="hd-quick" data-hd-route="${route}">${svgIcon(icon, 18)}<span>${esc(tx(key))}</span>${svgIcon('chevron-right', 14, 'hd-quick-arrow')}</button>`;
  return (
    `<section class="hd-section-plain"><h2 class="hd-section-title">${esc(tx('dashQuickActions'))}</h2>` +
    `<div class="hd-quicks">${card('/h/chat', 'message-circle', 'dashOpenChat')}${card('/h/setup', 'rocket', 'dashOpenSetup')}</div></section>`
  );
}

function terminalBlock() {
  const rows = terminalCommands()
    .map(
      ([label, desc, command], i) =>
        '<li class="hd-cli-row">' +
        `<div class="hd-cli-text"><div class="hd-cli-label">${esc(tx(label))}</div><div class="hd-cli-desc">${esc(tx(desc))}</div></div>` +
        `<code class="hd-cli-cmd" dir="ltr">${esc(command)}</code>` +
        `<button type="button" class="btn-icon hd-copy" data-hd-copy="${i}" title="${esc(t('common.copy'))}" aria-label="${esc(t('common.copy'))}">${svgIcon('copy', 14)}</button></li>`,
    )
    .join('');
  return (
    '<section class="config-section hd-section hd-cli">' +
    `<h2 class="hd-section-title">${svgIcon('terminal', 16)}${esc(tx('dashCliTitle'))}</h2>` +
    `<p class="hd-section-desc">${esc(tx('dashCliDesc'))}</p><ul class="hd-cli-rows">${rows}</ul></section>`
  );
}

// Keeps what the user typed before the markup is rebuilt.
function readInputs() {
  if (!pageEl) return;
  const value = (id) => pageEl.querySelector(`#${id}`);
  if (value('hd-base-url')) state.form.baseUrl = value('hd-base-url').value;
  if (value('hd-api-key')) state.form.apiKey = value('hd-api-key').value;
  if (value('hd-model')) state.form.model = value('hd-model').value;
  if (value('hd-custom-url')) state.customUrl = value('hd-custom-url').value;
}

function paint() {
  if (!pageEl) return;
  readInputs();
  const focused = document.activeElement && pageEl.contains(document.activeElement) ? document.activeElement.id : '';
  if (state.firstLoad) {
    pageEl.innerHTML = skeleton();
    return;
  }
  pageEl.innerHTML = `${header()}${cards()}${modelBlock()}${gatewayBlock()}${connectBlock()}${quickActions()}${terminalBlock()}`;
  if (focused) pageEl.querySelector(`#${focused}`)?.focus({ preventScroll: true });
}

function setMessage(slot, kind, text) {
  state.messages[slot] = { kind, text };
}

// ---------------------------------------------------------------------------------------------
// Loading

// Reads the state afresh (the kept check_hermes answer is dropped first: a reading from before
// an action would show the gateway as it was).
async function load() {
  const s = state;
  invalidate('check_hermes');
  let hermes;
  try {
    hermes = await api.checkHermes();
  } catch {
    hermes = undefined;
  }
  if (hermes !== undefined) noteHermesStatus(hermes);
  if (s !== state) return;
  if (hermes !== undefined) {
    s.hermes = hermes;
    if (hermes?.gatewayRunning) {
      try {
        s.health = await api.hermesHealthCheck();
      } catch {
        // the previous health stays
      }
    } else {
      s.health = null;
    }
    try {
      s.config = await api.hermesReadConfig();
      if (!s.formFilled && s.config) {
        s.formFilled = true;
        s.form = { baseUrl: s.config.base_url ?? '', apiKey: s.config.api_key ?? '', model: s.config.model ?? '' };
        // the fields of the first paint hold nothing yet; their empty values must not win
        pageEl?.querySelectorAll('#hd-base-url, #hd-api-key, #hd-model').forEach((el) => el.remove());
      }
    } catch {
      // the form stays as it is
    }
  }
  if (s !== state) return;
  s.firstLoad = false;
  paint();
}

async function poll() {
  if (!pageEl?.isConnected) {
    stopFollowing();
    return;
  }
  if (state.action !== null || state.saving) return;
  const s = state;
  try {
    const hermes = await api.checkHermes();
    if (s !== state) return;
    const changed = (s.hermes?.gatewayRunning === true) !== (hermes?.gatewayRunning === true);
    s.hermes = hermes;
    if (changed) paint();
  } catch {
    // the next poll tries again
  }
}

function onGatewayStatus(payload) {
  if (!pageEl?.isConnected) return stopFollowing();
  if (!state.hermes || !payload || typeof payload !== 'object') return;
  const running = payload.running === true;
  const changed = (state.hermes.gatewayRunning === true) !== running;
  state.hermes = { ...state.hermes, gatewayRunning: running };
  if (payload.port !== undefined && payload.port !== null) state.hermes.gatewayPort = payload.port;
  if (changed) paint();
}

function onGuardianLog(line) {
  if (!pageEl?.isConnected) return stopFollowing();
  setMessage('gateway', 'ok', String(line ?? ''));
  const slot = pageEl.querySelector('.hd-gateway-msg');
  if (slot) {
    slot.className = 'hd-gateway-msg hd-msg hd-msg-ok';
    slot.hidden = false;
    slot.textContent = state.messages.gateway.text;
  }
}

async function follow(page) {
  for (const [event, handler] of [
    ['hermes-gateway-status', onGatewayStatus],
    ['hermes-guardian-log', onGuardianLog],
  ]) {
    try {
      const off = await listen(event, handler);
      if (pageEl === page) unlisteners.push(off);
      else off?.();
    } catch {
      // no live updates; the poll still follows the gateway
    }
  }
}

function stopFollowing() {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  for (const off of unlisteners) {
    try {
      off?.();
    } catch {
      // already gone
    }
  }
  unlisteners = [];
  if (docClick) document.removeEventListener('click', docClick);
  docClick = null;
}

// ---------------------------------------------------------------------------------------------
// Actions

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function gatewayAction(kind) {
  if (state.action !== null) return;
  const s = state;
  s.action = kind;
  s.messages.gateway = kind === 'start' ? { kind: 'info', text: tx('gatewayStarting') } : null;
  paint();
  try {
    if (kind === 'start') {
      const reply = await api.hermesGatewayAction('start');
      const text = typeof reply === 'string' ? reply : reply == null ? '' : JSON.stringify(reply);
      s.messages.gateway = { kind: 'ok', text: text || tx('dashGatewayStarted') };
    } else if (kind === 'stop') {
      await api.hermesGatewayAction('stop');
      s.messages.gateway = null;
    } else {
      try {
        await api.hermesGatewayAction('stop');
      } catch {
        // a gateway that was not running is started all the same
      }
      await pause(RESTART_PAUSE_MS);
      await api.hermesGatewayAction('start');
      s.messages.gateway = null;
    }
  } catch (err) {
    s.messages.gateway = { kind: 'err', text: errorText(err) };
  }
  s.action = null;
  if (s !== state) return;
  paint();
  await load();
}

async function fetchModels() {
  readInputs();
  const base = state.form.baseUrl.trim();
  const key = state.form.apiKey.trim();
  if (!base) {
    setMessage('config', 'warn', tx('configFetchNeedUrl'));
    return paint();
  }
  if (!key) {
    setMessage('config', 'warn', tx('configFetchNeedKey'));
    return paint();
  }
  const s = state;
  s.fetching = true;
  s.messages.config = null;
  paint();
  try {
    const list = await api.hermesFetchModels({ baseUrl: base, apiKey: key, apiType: apiTypeForBase(base) });
    s.models = Array.isArray(list) ? list.filter((m) => typeof m === 'string' && m !== '') : [];
    s.messages.config = { kind: 'ok', text: `✓ ${tx('configFetchSuccess', { count: s.models.length })}` };
    s.dropdownOpen = s.models.length > 0;
  } catch (err) {
    s.messages.config = { kind: 'err', text: `✗ ${errorText(err)}` };
  }
  s.fetching = false;
  if (s === state) paint();
}

async function save() {
  readInputs();
  const base = state.form.baseUrl.trim();
  const key = state.form.apiKey.trim();
  const model = state.form.model.trim();
  if (!key) {
    setMessage('config', 'warn', tx('configFetchNeedKey'));
    return paint();
  }
  if (!model) {
    setMessage('config', 'warn', tx('dashNeedModel'));
    return paint();
  }
  const s = state;
  s.saving = true;
  s.messages.config = null;
  paint();
  try {
    const reply = await api.configureHermes(providerForBase(base), key, model, base || null);
    s.messages.config = { kind: 'ok', text: `✓ ${typeof reply === 'string' && reply ? reply : tx('dashConfigSaved')}` };
    try {
      s.config = await api.hermesReadConfig();
    } catch {
      // the previous configuration stays
    }
    invalidate('check_hermes');
    try {
      s.hermes = await api.checkHermes();
    } catch {
      // the previous state stays
    }
  } catch (err) {
    s.messages.config = { kind: 'err', text: `✗ ${errorText(err)}` };
  }
  s.saving = false;
  if (s === state) paint();
}

async function detect() {
  const s = state;
  s.detecting = true;
  paint();
  try {
    s.env = await api.hermesDetectEnvironments();
    if (s.connMode === 'docker' && s.env?.docker?.available !== true) s.connMode = 'local';
  } catch (err) {
    s.messages.connect = { kind: 'err', text: tx('dashDetectFailed', { error: errorText(err) }) };
  }
  s.detecting = false;
  if (s === state) paint();
}

async function apply() {
  readInputs();
  const target = connectTarget(state.connMode, state.customUrl, state.env);
  if (target.warn) {
    setMessage('connect', 'warn', tx(target.warn));
    return paint();
  }
  const s = state;
  try {
    const reply = await api.hermesSetGatewayUrl(target.url);
    s.messages.connect = { kind: 'ok', text: `✓ ${typeof reply === 'string' ? reply : ''}` };
  } catch (err) {
    s.messages.connect = { kind: 'err', text: `✗ ${errorText(err)}` };
    if (s === state) paint();
    return;
  }
  if (s !== state) return;
  paint();
  await load();
}

async function copyCommand(button) {
  const command = terminalCommands()[Number(button.dataset.hdCopy)]?.[2];
  if (!command) return;
  try {
    await navigator.clipboard.writeText(command);
  } catch {
    return;
  }
  button.innerHTML = svgIcon('check', 14);
  button.classList.add('hd-copied');
  button.title = tx('dashCopied');
  setTimeout(() => {
    if (!button.isConnected) return;
    button.innerHTML = svgIcon('copy', 14);
    button.classList.remove('hd-copied');
    button.title = t('common.copy');
  }, COPY_FLASH_MS);
}

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const preset = target.closest('[data-hd-preset]');
  if (preset) {
    const p = visiblePresets().find((x) => x.key === preset.dataset.hdPreset);
    const base = pageEl.querySelector('#hd-base-url');
    if (p && base) base.value = p.baseUrl ?? '';
    readInputs();
    return paint();
  }
  const option = target.closest('[data-hd-model]');
  if (option) {
    readInputs();
    state.form.model = option.dataset.hdModel;
    pageEl.querySelector('#hd-model')?.remove();
    state.dropdownOpen = false;
    return paint();
  }
  const mode = target.closest('[data-hd-mode]');
  if (mode) {
    state.connMode = mode.dataset.hdMode;
    return paint();
  }
  const route = target.closest('[data-hd-route]');
  if (route) return navigate(route.dataset.hdRoute);
  const copy = target.closest('[data-hd-copy]');
  if (copy) return copyCommand(copy);
  const action = target.closest('[data-hd]');
  if (!action || action.disabled) return;
  switch (action.dataset.hd) {
    case 'refresh':
      load();
      break;
    case 'toggle-model':
      readInputs();
      state.collapsed = !state.collapsed;
      paint();
      break;
    case 'start':
    case 'stop':
    case 'restart':
      gatewayAction(action.dataset.hd);
      break;
    case 'fetch-models':
      fetchModels();
      break;
    case 'save':
      save();
      break;
    case 'detect':
      detect();
      break;
    case 'apply':
      apply();
      break;
    default:
  }
}

function onFocusIn(event) {
  if (event.target?.id !== 'hd-model' || state.models.length === 0) return;
  state.dropdownOpen = true;
  const list = pageEl.querySelector('.hd-model-list');
  if (list) list.hidden = false;
}

// The preset highlight follows the base URL field as the user types.
function onInput(event) {
  if (event.target?.id !== 'hd-base-url') return;
  const active = matchPreset(event.target.value);
  for (const btn of pageEl.querySelectorAll('[data-hd-preset]')) {
    btn.classList.toggle('hd-preset-active', !!active && btn.dataset.hdPreset === active.key);
  }
}

export function render() {
  stopFollowing();
  state = createState();
  const page = document.createElement('div');
  page.className = 'page hermes-dashboard';
  pageEl = page;
  page.addEventListener('click', onClick);
  page.addEventListener('focusin', onFocusIn);
  page.addEventListener('input', onInput);
  docClick = (event) => {
    if (!page.isConnected) return;
    if (!state.dropdownOpen) return;
    if (event.target instanceof Element && event.target.closest('#hd-model, .hd-model-list, [data-hd="fetch-models"]')) return;
    state.dropdownOpen = false;
    const list = page.querySelector('.hd-model-list');
    if (list) list.hidden = true;
  };
  document.addEventListener('click', docClick);
  paint();
  follow(page);
  pollTimer = setInterval(poll, POLL_MS);
  load();
  return page;
}

// Leaving the page: the events, the poll and the document listener go.
export function cleanup() {
  stopFollowing();
  pageEl = null;
}
