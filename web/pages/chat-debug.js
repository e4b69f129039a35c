// Page of the route /chat-debug: the system diagnostics of the live chat. One view of what the
// chat depends on (OpenClaw readiness, the gateway process, the shared WebSocket client, Node.js,
// versions, openclaw.json, the gateway service, the device key with a freshly signed connect
// request) with advice, OpenClaw's doctor, the request log of the API object, a WebSocket test on
// a socket of its own, and a one-click pairing repair that rewrites the pairing, restarts the
// gateway and proves the handshake.
//
// The gateway token never reaches the screen: the logged address carries a mask in its place,
// frames are shown with their secret members masked, and every line, frame view, doctor output
// and request-log row has the token's text (as written, URL-encoded and JSON-escaped) replaced.
import '../styles/chat-debug.css';
import { NODE_DOWNLOAD_URL } from '../shared/addresses.js';
import { escapeMarkup, truncateText } from '../shared/escape.js';
import { api, clearRequestLogs, getRequestLogs, isDesktop, maskSecrets } from '../shell/api.js';
import { GATEWAY_LABEL, isGatewayRunning, isOpenclawReady } from '../shell/app-state.js';
import { challengeNonce, isChallenge, isConnectResponse, responseSucceeded } from '../shell/gateway-protocol.js';
import { t } from '../shell/i18n.js';
import { statusIcon, svgIcon } from '../shell/icons.js';
import { wsClient } from '../shell/ws-client.js';

export const DEFAULT_PORT = 18789;
export const TEST_NONCE = 'test-nonce';
export const TOKEN_MASK = '***';
export const STOP_WAIT_MS = 3_000;
export const START_WAIT_MS = 5_000;
export const REFRESH_AFTER_FIX_MS = 2_000;
// How long the repair button stays busy waiting for the test handshake to end one way or another.
export const FIX_OUTCOME_WAIT_MS = 20_000;
const PUBKEY_SHOWN = 32;
const ARGS_SHOWN = 80;
// A token shorter than this is masked where it is known to stand (the address, the frame's auth
// member) but not searched for in free text, where it would match ordinary words and numbers.
const FREE_TEXT_MIN = 4;
const SOCKET_OPEN = 1;

const tx = (key, params) => t(`pages.chat_debug.${key}`, params);
const esc = escapeMarkup;
const failureText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// The gateway token and its masks

// The configured gateway token when it is a text, else "" (absent, or kept as a secret reference).
export function configToken(config) {
  const token = config?.gateway?.auth?.token;
  return typeof token === 'string' ? token : '';
}

// "set", "secretref" (an object: a reference the gateway resolves) or "unset".
export function tokenState(config) {
  const token = config?.gateway?.auth?.token;
  if (isObject(token)) return 'secretref';
  return typeof token === 'string' && token !== '' ? 'set' : 'unset';
}

// The text with every occurrence of the token replaced by the mask: as written, URL-encoded and
// JSON-escaped, so a token inside an address or a JSON view is caught as well.
export function maskTokenText(text, token) {
  let out = String(text ?? '');
  if (typeof token !== 'string' || token.length < FREE_TEXT_MIN) return out;
  const forms = new Set([token, encodeURIComponent(token), JSON.stringify(token).slice(1, -1)]);
  for (const form of forms) out = out.split(form).join(TOKEN_MASK);
  return out;
}

// A value as indented JSON fit for the screen: members named like secrets (the connect frame's
// `auth.token`, a device token in the gateway's answer) masked, then the token's text.
export function maskedJson(value, token) {
  let text;
  try {
    text = JSON.stringify(maskSecrets(value), null, 2);
  } catch {
    text = String(value);
  }
  return maskTokenText(text ?? String(value), token);
}

// Where the test socket goes: {url, shownUrl, token}. The desktop window reaches the gateway on
// loopback; a web deploy reaches it through the page's own host (wss under HTTPS).
export function socketTarget(config, { desktop = isDesktop(), location = globalThis.window?.location } = {}) {
  const token = configToken(config);
  const port = Number(config?.gateway?.port) || DEFAULT_PORT;
  const secure = !desktop && location?.protocol === 'https:';
  const host = desktop ? `127.0.0.1:${port}` : location?.host ?? `127.0.0.1:${port}`;
  const base = `${secure ? 'wss' : 'ws'}://${host}/ws?token=`;
  return { url: base + encodeURIComponent(token), shownUrl: base + (token ? TOKEN_MASK : ''), token };
}

// ---------------------------------------------------------------------------------------------
// Status snapshot

function nowStamp() {
  return new Date().toLocaleString('zh-CN', { hour12: false });
}

function clockStamp() {
  return new Date().toLocaleTimeString('zh-CN', { hour12: false });
}

// Everything the status view shows. Each command's failure is kept as its text; none stops the
// others.
export async function gatherStatus() {
  const snapshot = {
    timestamp: nowStamp(),
    appState: { openclawReady: !!isOpenclawReady(), gatewayRunning: !!isGatewayRunning() },
    wsClient: {
      connected: !!wsClient?.connected,
      gatewayReady: !!wsClient?.gatewayReady,
      sessionKey: wsClient?.sessionKey || null,
    },
  };
  const [config, services, version, node, dir] = await Promise.allSettled([
    api.readOpenclawConfig(),
    api.getServicesStatus(),
    api.getVersionInfo(),
    api.checkNode(),
    api.getOpenclawDir(),
  ]);
  const keep = (name, outcome) => {
    if (outcome.status === 'fulfilled') snapshot[name] = outcome.value;
    else snapshot[`${name}Error`] = failureText(outcome.reason);
  };
  keep('config', config);
  keep('services', services);
  keep('version', version);
  keep('node', node);
  snapshot.openclawDir = dir.status === 'fulfilled' ? dir.value : null;
  try {
    snapshot.connectFrame = await api.createConnectFrame(TEST_NONCE, configToken(snapshot.config));
  } catch (err) {
    snapshot.connectFrameError = failureText(err);
  }
  return snapshot;
}

const firstService = (s) => (Array.isArray(s.services) ? s.services[0] : undefined);

export function overallOk(s) {
  return !!(s.appState?.openclawReady && s.appState?.gatewayRunning && s.wsClient?.gatewayReady);
}

// The advice lines that apply: [{key, params, kind}], kind "warn" or "ok".
export function adviceFor(s) {
  const out = [];
  const add = (key, params) => out.push({ key, params, kind: key === 'advice_all_ok' ? 'ok' : 'warn' });
  const row = firstService(s);
  const serviceRunning = row?.running === true;

  if (!s.nodeError && s.node?.installed !== true) add('advice_no_node');
  if (s.configError) add('advice_config_err');
  if (s.servicesError || !row || row.cli_installed === false) add('advice_no_cli');
  if (!serviceRunning) add('advice_gw_stopped');
  if (!s.configError) {
    const state = tokenState(s.config);
    if (state === 'unset') add('advice_no_token');
    else if (state === 'secretref') add('advice_token_secretref');
  }
  if (s.connectFrameError) add('advice_device_fail');
  if (!s.wsClient?.connected && serviceRunning) {
    add('advice_ws_origin', { port: Number(s.config?.gateway?.port) || DEFAULT_PORT });
  }
  if (s.wsClient?.connected && !s.wsClient?.gatewayReady) add('advice_ws_handshake');
  if (overallOk(s)) add('advice_all_ok');
  return out;
}

// ---------------------------------------------------------------------------------------------
// Status markup

const icon = (ok, warn = false) => statusIcon(ok ? 'ok' : warn ? 'warn' : 'err', 14);

function row(label, valueHtml, { mono = false } = {}) {
  return (
    `<div class="debug-row"><span class="debug-label">${esc(label)}</span>` +
    `<span class="debug-value${mono ? ' debug-mono' : ''}">${mono ? `<bdi>${valueHtml}</bdi>` : valueHtml}</span></div>`
  );
}

const flag = (ok, yes, no, warn = false) => `${icon(ok, warn)}<span>${esc(ok ? yes : no)}</span>`;
const failure = (text) => `<div class="debug-section-error">${statusIcon('err', 14)}<span>${esc(text)}</span></div>`;
const shown = (value, fallback) => (value === undefined || value === null || value === '' ? fallback : String(value));

function appSection(s) {
  const { openclawReady, gatewayRunning } = s.appState;
  return (
    row(tx('app_openclaw_ready'), icon(openclawReady)) +
    row(tx('app_gw_running'), icon(gatewayRunning))
  );
}

function wsSection(s) {
  const ws = s.wsClient;
  return (
    row(tx('ws_status'), flag(ws.connected, tx('ws_connected'), tx('ws_disconnected'))) +
    row(tx('ws_handshake'), flag(ws.gatewayReady, tx('ws_handshake_done'), tx('ws_handshake_pending'), true)) +
    row(tx('ws_session_key'), esc(shown(ws.sessionKey, tx('ws_empty'))), { mono: true })
  );
}

function nodeSection(s) {
  if (s.nodeError) return failure(s.nodeError);
  const installed = s.node?.installed === true;
  return (
    row(tx('node_installed'), flag(installed, tx('node_installed_yes'), tx('node_installed_no'))) +
    row(tx('node_version'), esc(shown(s.node?.version, tx('node_version_unknown'))), { mono: true })
  );
}

function versionSection(s) {
  if (s.versionError) return failure(s.versionError);
  const v = isObject(s.version) ? s.version : {};
  // Without an installed OpenClaw there is no standing and no update to speak of.
  const installed = typeof v.current === 'string' && v.current.trim() !== '';
  const notInstalled = `${icon(false, true)}<span>${esc(t('common.not_installed'))}</span>`;
  let standing;
  if (!installed) standing = notInstalled;
  else if (v.ahead_of_recommended === true) standing = `${icon(false, true)}<span>${esc(tx('ver_ahead_yes'))}</span>`;
  else if (v.is_recommended === true) standing = `${icon(true)}<span>${esc(tx('ver_ahead_aligned'))}</span>`;
  else standing = `${icon(false, true)}<span>${esc(tx('ver_ahead_switch'))}</span>`;
  const update = v.latest_update_available === true;
  return (
    row(tx('ver_current'), esc(shown(v.current, '-')), { mono: true }) +
    row(tx('ver_recommended'), esc(shown(v.recommended, tx('ver_recommended_none'))), { mono: true }) +
    row(tx('ver_panel'), esc(shown(v.panel_version, '-')), { mono: true }) +
    row(tx('ver_latest'), esc(shown(v.latest, '-')), { mono: true }) +
    row(tx('ver_ahead'), standing) +
    row(
      tx('ver_latest_update'),
      installed
        ? `${icon(!update, true)}<span>${esc(tx(update ? 'ver_latest_update_yes' : 'ver_latest_update_no'))}</span>`
        : notInstalled,
    )
  );
}

function configSection(s) {
  const dir = row(tx('config_dir'), esc(shown(s.openclawDir?.path, tx('config_dir_unknown'))), { mono: true });
  if (s.configError) return dir + failure(s.configError);
  const gateway = isObject(s.config?.gateway) ? s.config.gateway : {};
  const state = tokenState(s.config);
  let token = `${icon(false, true)}<span>${esc(tx('config_token_unset'))}</span>`;
  if (state !== 'unset') {
    token = `${icon(true)}<span>${esc(tx('config_token_set'))}</span>`;
    if (state === 'secretref') token += `<span class="debug-muted">${esc(tx('config_token_secretref'))}</span>`;
  }
  const enabled = gateway.enabled !== false;
  return (
    dir +
    row('gateway.port', esc(shown(gateway.port, tx('config_port_unset'))), { mono: true }) +
    row('gateway.auth.token', token) +
    row('gateway.enabled', `${icon(enabled)}<span>${enabled ? 'true' : 'false'}</span>`) +
    row('gateway.mode', esc(shown(gateway.mode, 'local')), { mono: true })
  );
}

function servicesSection(s) {
  if (s.servicesError) return failure(s.servicesError);
  const svc = firstService(s);
  const cli = !!svc && svc.cli_installed !== false;
  const running = svc?.running === true;
  return (
    row(tx('svc_cli'), flag(cli, tx('svc_cli_yes'), tx('svc_cli_no'))) +
    row(tx('svc_running'), flag(running, tx('svc_running_yes'), tx('svc_running_no'))) +
    row(tx('svc_pid'), esc(shown(svc?.pid, tx('svc_pid_none'))), { mono: true }) +
    row(tx('svc_label'), esc(shown(svc?.label, tx('svc_label_unknown'))), { mono: true })
  );
}

function deviceSection(s, token) {
  if (s.connectFrameError) return failure(s.connectFrameError);
  const device = s.connectFrame?.params?.device ?? {};
  const publicKey = typeof device.publicKey === 'string' ? device.publicKey : '';
  const key = publicKey ? `${publicKey.slice(0, PUBKEY_SHOWN)}...` : '';
  return (
    `<div class="debug-section-ok">${statusIcon('ok', 14)}<span>${esc(tx('device_ok'))}</span></div>` +
    row(tx('device_id'), esc(shown(device.id, tx('device_id_none'))), { mono: true }) +
    row(tx('device_pubkey'), esc(shown(key, tx('device_pubkey_none'))), { mono: true }) +
    row(tx('device_signed_at'), esc(shown(device.signedAt, '-')), { mono: true }) +
    `<details class="debug-frame"><summary>${esc(tx('device_view_frame'))}</summary>` +
    `<pre class="debug-pre">${esc(maskedJson(s.connectFrame, token))}</pre></details>`
  );
}

function adviceMarkup(s) {
  const lines = adviceFor(s).map(({ key, params, kind }) => {
    const link =
      key === 'advice_no_node'
        ? ` <a href="${esc(NODE_DOWNLOAD_URL)}" target="_blank" rel="noopener noreferrer">${esc(NODE_DOWNLOAD_URL)}</a>`
        : '';
    return (
      `<li class="debug-advice debug-advice-${kind}" data-advice="${esc(key)}">${statusIcon(kind, 14)}` +
      `<span>${esc(tx(key, params))}${link}</span></li>`
    );
  });
  return `<ul class="debug-advice-list">${lines.join('')}</ul>`;
}

// One section card; a section whose data is malformed beyond what it expects shows that failure
// in its own card and leaves the others standing.
function card(id, iconName, titleKey, build, extraClass = '') {
  let body;
  try {
    body = build();
  } catch (err) {
    body = failure(failureText(err));
  }
  return (
    `<section class="debug-card${extraClass}" data-section="${esc(id)}">` +
    `<h2 class="debug-card-title">${svgIcon(iconName, 16)}<span>${esc(tx(titleKey))}</span></h2>` +
    `${body}</section>`
  );
}

export function statusMarkup(s, token = configToken(s.config)) {
  const ok = overallOk(s);
  const overall =
    `<div class="debug-overall ${ok ? 'debug-overall-ok' : 'debug-overall-warn'}" data-overall="${ok ? 'ok' : 'warn'}">` +
    `${statusIcon(ok ? 'ok' : 'warn', 22)}<div>` +
    `<div class="debug-overall-title">${esc(tx(ok ? 'status_ok' : 'status_warn'))}</div>` +
    `<div class="debug-overall-hint">${esc(tx(ok ? 'status_ok_hint' : 'status_warn_hint'))}</div></div></div>`;
  const cards = [
    card('app', 'monitor', 'section_app', () => appSection(s)),
    card('ws', 'radio', 'section_ws', () => wsSection(s)),
    card('node', 'terminal', 'section_node', () => nodeSection(s)),
    card('version', 'package', 'section_version', () => versionSection(s)),
    card('config', 'file-text', 'section_config', () => configSection(s)),
    card('services', 'zap', 'section_services', () => servicesSection(s)),
    card('device', 'key', 'section_device', () => deviceSection(s, token)),
  ].join('');
  const advice = card('advice', 'lightbulb', 'section_advice', () => adviceMarkup(s), ' debug-card-wide');
  return (
    overall +
    `<div class="debug-grid">${cards}</div>` +
    advice +
    `<div class="debug-check-time">${esc(tx('check_time', { time: s.timestamp }))}</div>`
  );
}

// ---------------------------------------------------------------------------------------------
// Doctor

export function doctorText(result) {
  if (!isObject(result)) return '';
  const lines = [`success: ${result.success === true}`];
  if (result.exitCode !== undefined && result.exitCode !== null) lines.push(`exitCode: ${result.exitCode}`);
  const output = result.output ?? result.stdout;
  const errors = result.errors ?? result.stderr;
  if (output) lines.push('', '[stdout]', String(output));
  if (errors) lines.push('', '[stderr]', String(errors));
  return lines.join('\n');
}

// ---------------------------------------------------------------------------------------------
// Request log

const durationMs = (entry) => Number.parseInt(String(entry?.duration ?? ''), 10) || 0;

// {total, cached, avg}: avg is the mean of the uncached calls' durations in whole milliseconds.
export function networkSummary(entries) {
  const list = Array.isArray(entries) ? entries : [];
  const cached = list.filter((entry) => entry?.cached).length;
  const uncached = list.filter((entry) => !entry?.cached).map(durationMs);
  const avg = uncached.length ? Math.round(uncached.reduce((a, b) => a + b, 0) / uncached.length) : 0;
  return { total: list.length, cached, avg };
}

export function networkMarkup(entries, token) {
  const list = Array.isArray(entries) ? entries : [];
  if (list.length === 0) return `<div class="debug-empty">${esc(tx('network_empty'))}</div>`;
  const { total, cached, avg } = networkSummary(list);
  const rows = [...list].reverse().map((entry) => {
    const args = maskTokenText(entry?.args ?? '', token);
    const ms = durationMs(entry);
    let durationClass = '';
    if (entry?.cached) durationClass = 'debug-dur-cached';
    else if (ms > 1000) durationClass = 'debug-dur-slow';
    else if (ms > 500) durationClass = 'debug-dur-warn';
    return (
      '<tr>' +
      `<td class="debug-mono">${esc(entry?.time)}</td>` +
      `<td class="debug-mono">${esc(entry?.cmd)}</td>` +
      `<td class="debug-mono debug-args" title="${esc(args)}">${esc(truncateText(args, ARGS_SHOWN))}</td>` +
      `<td class="debug-mono ${durationClass}">${esc(entry?.duration)}</td>` +
      `<td>${entry?.cached ? statusIcon('ok', 14) : '-'}</td>` +
      '</tr>'
    );
  });
  const head = ['network_col_time', 'network_col_cmd', 'network_col_args', 'network_col_duration', 'network_col_cache']
    .map((key) => `<th>${esc(tx(key))}</th>`)
    .join('');
  return (
    '<div class="debug-network-summary">' +
    `<span>${esc(tx('network_total', { n: total }))}</span>` +
    `<span>${esc(tx('network_cached', { n: cached }))}</span>` +
    `<span>${esc(tx('network_avg_time', { n: avg }))}</span></div>` +
    `<div class="debug-table-wrap"><table class="debug-table"><thead><tr>${head}</tr></thead>` +
    `<tbody>${rows.join('')}</tbody></table></div>`
  );
}

// ---------------------------------------------------------------------------------------------
// The page

function pageMarkup() {
  const button = (id, key, iconName, cls = 'btn-secondary') =>
    `<button type="button" id="${id}" class="btn ${cls} btn-sm">${svgIcon(iconName, 14)}<span>${esc(tx(key))}</span></button>`;
  const panelHead = (titleKey, actions = '') =>
    `<div class="debug-panel-head"><h2 class="debug-card-title">${esc(tx(titleKey))}</h2>` +
    `<div class="debug-panel-actions">${actions}</div></div>`;
  const small = (id, key) => `<button type="button" id="${id}" class="btn btn-ghost btn-xs">${esc(tx(key))}</button>`;
  return (
    '<div class="page-header">' +
    `<h1 class="page-title">${esc(tx('title'))}</h1>` +
    `<p class="page-desc">${esc(tx('desc'))}</p>` +
    '</div>' +
    '<div class="debug-toolbar">' +
    button('btn-debug-refresh', 'btn_refresh', 'refresh-cw', 'btn-primary') +
    button('btn-debug-ws', 'btn_test_ws', 'radio') +
    button('btn-debug-network', 'btn_network_log', 'list') +
    button('btn-debug-doctor', 'btn_doctor_check', 'search') +
    button('btn-debug-doctor-fix', 'btn_doctor_fix', 'wrench') +
    button('btn-debug-fix-pairing', 'btn_fix_pairing', 'link') +
    '</div>' +
    '<div id="debug-status" class="debug-status"><div class="loading-placeholder debug-placeholder"></div></div>' +
    `<section id="debug-doctor" class="debug-panel" hidden>${panelHead('doctor_title')}` +
    '<pre id="debug-doctor-output" class="debug-pre debug-doctor-output"></pre></section>' +
    '<section id="debug-ws" class="debug-panel" hidden>' +
    panelHead('ws_test_title', small('btn-debug-ws-clear', 'ws_test_clear')) +
    '<div id="debug-ws-log" class="debug-log" role="log"></div></section>' +
    `<section id="debug-network" class="debug-panel" hidden>${panelHead(
      'network_title',
      small('btn-debug-network-refresh', 'network_refresh') + small('btn-debug-network-clear', 'network_clear'),
    )}<div id="debug-network-body"></div></section>`
  );
}

// The state of the page on screen; `cleanup` ends it.
let current = null;

function closeTestSocket(view, code) {
  const socket = view.socket;
  if (!socket) return;
  view.socket = null;
  socket.ws.onopen = socket.ws.onmessage = socket.ws.onerror = socket.ws.onclose = null;
  try {
    if (code) socket.ws.close(code);
    else socket.ws.close();
  } catch {
    // already closed
  }
  socket.settle();
}

function reveal(panel, block = 'nearest') {
  panel.hidden = false;
  panel.scrollIntoView?.({ block, behavior: 'smooth' });
}

export function render() {
  if (current) disposeView(current);
  const page = document.createElement('div');
  page.className = 'page chat-debug-page';
  page.innerHTML = pageMarkup();
  const $ = (selector) => page.querySelector(selector);

  const view = { disposed: false, socket: null, timers: new Set(), token: '', refreshGen: 0 };
  current = view;

  const statusEl = $('#debug-status');
  const doctorPanel = $('#debug-doctor');
  const doctorOut = $('#debug-doctor-output');
  const wsPanel = $('#debug-ws');
  const wsLog = $('#debug-ws-log');
  const networkPanel = $('#debug-network');
  const networkBody = $('#debug-network-body');
  const refreshBtn = $('#btn-debug-refresh');
  const doctorBtns = [$('#btn-debug-doctor'), $('#btn-debug-doctor-fix')];
  const fixBtn = $('#btn-debug-fix-pairing');

  const later = (fn, ms) => {
    const timer = setTimeout(() => {
      view.timers.delete(timer);
      if (!view.disposed) fn();
    }, ms);
    view.timers.add(timer);
  };
  const learnToken = (config) => {
    const token = configToken(config);
    if (token) view.token = token;
  };

  // One line of the WebSocket panel: [HH:MM:SS] text, the token masked.
  const log = (text, kind = 'info') => {
    const line = document.createElement('div');
    line.className = `debug-log-line debug-log-${kind}`;
    line.textContent = maskTokenText(`[${clockStamp()}] ${text}`, view.token);
    wsLog.appendChild(line);
    wsLog.scrollTop = wsLog.scrollHeight;
  };

  async function refresh() {
    const gen = ++view.refreshGen;
    refreshBtn.disabled = true;
    refreshBtn.classList.add('btn-loading');
    try {
      const snapshot = await gatherStatus();
      if (view.disposed || gen !== view.refreshGen) return;
      learnToken(snapshot.config);
      statusEl.innerHTML = statusMarkup(snapshot, view.token);
    } catch (err) {
      if (!view.disposed && gen === view.refreshGen) statusEl.innerHTML = failure(failureText(err));
    } finally {
      if (gen === view.refreshGen) {
        refreshBtn.disabled = false;
        refreshBtn.classList.remove('btn-loading');
      }
    }
  }

  async function runDoctor(fix) {
    reveal(doctorPanel);
    doctorOut.classList.remove('debug-doctor-failed');
    doctorOut.textContent = tx(fix ? 'doctor_running_fix' : 'doctor_running');
    for (const btn of doctorBtns) btn.disabled = true;
    try {
      const result = await (fix ? api.doctorFix() : api.doctorCheck());
      doctorOut.textContent = maskTokenText(doctorText(result) || tx('doctor_no_output'), view.token);
    } catch (err) {
      doctorOut.classList.add('debug-doctor-failed');
      doctorOut.textContent = maskTokenText(tx('doctor_fail', { error: failureText(err) }), view.token);
    } finally {
      for (const btn of doctorBtns) btn.disabled = false;
    }
  }

  // Opens the test socket to `target` (closing any earlier one) and reports on it: every frame in
  // the WebSocket test, the repair's own lines in the pairing repair. Resolves when the handshake
  // has an outcome or the socket ends. Throws when the socket cannot be created.
  function openSocket(target, { fix }) {
    closeTestSocket(view);
    const ws = new WebSocket(target.url);
    let settle;
    const outcome = new Promise((resolve) => {
      settle = resolve;
    });
    const socket = { ws, settle };
    view.socket = socket;
    const live = () => view.socket === socket && !view.disposed;
    const { token } = target;

    ws.onopen = () => {
      if (!live()) return;
      if (fix) log(tx('fix_ws_connected'), 'ok');
      else {
        log(tx('ws_test_connected'), 'ok');
        log(tx('ws_test_wait_challenge'));
      }
    };

    ws.onmessage = async (event) => {
      if (!live()) return;
      const raw = typeof event.data === 'string' ? event.data : String(event.data);
      let frame;
      try {
        frame = JSON.parse(raw);
      } catch (err) {
        if (!fix) {
          log(tx('ws_test_parse_fail', { error: failureText(err) }), 'err');
          log(tx('ws_test_raw', { raw }));
        }
        return;
      }
      if (!fix) log(tx('ws_test_received', { frame: maskedJson(frame, token) }));

      if (isChallenge(frame)) {
        const nonce = challengeNonce(frame);
        if (fix) log(tx('fix_challenge_ok'));
        else {
          log(tx('ws_test_challenge_received', { nonce }));
          log(tx('ws_test_gen_frame'));
        }
        try {
          const connectFrame = await api.createConnectFrame(nonce, token);
          if (!live()) return;
          if (!fix) {
            log(tx('ws_test_frame_ok'), 'ok');
            log(tx('ws_test_send_frame', { frame: maskedJson(connectFrame, token) }));
          }
          if (ws.readyState === SOCKET_OPEN) ws.send(JSON.stringify(connectFrame));
          if (fix) log(tx('fix_frame_sent'));
        } catch (err) {
          if (!live()) return;
          if (fix) {
            log(tx('fix_fail', { error: failureText(err) }), 'err');
            log(tx('fix_manual_hint'), 'warn');
            settle();
          } else {
            log(tx('ws_test_frame_fail', { error: failureText(err) }), 'err');
          }
        }
        return;
      }

      if (isConnectResponse(frame)) {
        if (responseSucceeded(frame)) {
          if (fix) {
            log(tx('fix_handshake_ok'), 'ok');
            log(tx('fix_reconnecting'));
            closeTestSocket(view, 1000);
            if (typeof wsClient?.reconnect === 'function') {
              try {
                wsClient.reconnect();
              } catch {
                // the status view shows how the shared connection fares
              }
            }
            later(refresh, REFRESH_AFTER_FIX_MS);
            return;
          }
          log(tx('ws_test_handshake_ok'), 'ok');
          log(`Snapshot: ${maskedJson(frame.payload, token)}`);
          const snapshot = frame.payload?.snapshot;
          const sessionKey = snapshot?.sessionDefaults?.mainSessionKey ?? snapshot?.mainSessionKey;
          if (sessionKey) log(`Session Key: ${sessionKey}`);
        } else {
          const error = frame.error?.message || frame.error?.code || tx('unknown_error');
          if (fix) {
            log(tx('fix_handshake_fail', { error }), 'err');
            if (String(error).toLowerCase().includes('origin not allowed')) log(tx('fix_origin_reason'), 'warn');
            else log(tx('fix_manual_hint'), 'warn');
          } else {
            log(tx('ws_test_handshake_fail', { error }), 'err');
          }
        }
        settle();
      }
    };

    ws.onerror = (event) => {
      if (!live()) return;
      if (fix) log(tx('fix_ws_fail'), 'err');
      else log(tx('ws_test_ws_error', { error: event?.type ?? 'error' }), 'err');
      settle();
    };

    ws.onclose = (event) => {
      if (view.socket === socket) view.socket = null;
      settle();
      if (view.disposed) return;
      const code = event?.code;
      const reason = event?.reason ?? '';
      if (fix) {
        if (code === 1008) {
          log(tx('fix_rejected'), 'err');
          log(tx('fix_rejected_hint'), 'warn');
        } else if (code !== 1000) {
          log(tx('fix_closed', { code }), 'warn');
        }
        return;
      }
      log(tx('ws_test_closed', { code, reason: reason || tx('ws_empty') }), code === 1000 ? 'info' : 'warn');
      // A policy close names its cause; the origin advice fits only an origin refusal (or a close
      // that gives no reason at all), not a refused token or device.
      if (code === 1008 && (!reason || /origin/i.test(reason))) {
        log(tx('ws_test_origin_rejected'), 'err');
        log(tx('ws_test_origin_fix'), 'warn');
      } else if (code === 4001) {
        log(tx('ws_test_auth_fail'), 'err');
      } else if (code === 1006) {
        log(tx('ws_test_abnormal_close'), 'err');
      }
    };

    return outcome;
  }

  async function runWsTest() {
    reveal(wsPanel);
    wsLog.innerHTML = '';
    closeTestSocket(view);
    log(tx('ws_test_start'));
    let config;
    try {
      config = await api.readOpenclawConfig();
    } catch (err) {
      log(tx('ws_test_config_fail', { error: failureText(err) }), 'err');
      return;
    }
    if (view.disposed) return;
    learnToken(config);
    const target = socketTarget(config);
    log(tx('ws_test_address', { url: target.shownUrl }));
    log(`Token: ${target.token ? tx('config_token_set') : tx('ws_empty')}`);
    log(tx('ws_test_connecting'));
    try {
      openSocket(target, { fix: false });
    } catch (err) {
      log(tx('ws_test_create_fail', { error: failureText(err) }), 'err');
    }
  }

  async function runFixPairing() {
    fixBtn.disabled = true;
    fixBtn.textContent = tx('fixing');
    reveal(wsPanel, 'start');
    wsLog.innerHTML = '';
    closeTestSocket(view);
    try {
      log(tx('fix_start'));
      log(tx('fix_writing'));
      const answer = await api.autoPairDevice();
      log(typeof answer === 'string' ? answer : JSON.stringify(answer), 'ok');
      log(tx('fix_origin_ok'), 'ok');

      log(tx('fix_stop_gw'));
      try {
        await api.stopService(GATEWAY_LABEL);
      } catch {
        // not running, or already on its way down: the start below is what counts
      }
      log(tx('fix_wait_exit'));
      await sleep(STOP_WAIT_MS);

      log(tx('fix_start_gw'));
      await api.startService(GATEWAY_LABEL);
      log(tx('fix_start_gw_ok'), 'ok');
      log(tx('fix_wait_ready'));
      await sleep(START_WAIT_MS);

      log(tx('fix_check_gw'));
      const services = await api.getServicesStatus();
      const running = Array.isArray(services) && services[0]?.running === true;
      log(tx(running ? 'fix_gw_running' : 'fix_gw_starting'), running ? 'ok' : 'warn');

      log(tx('fix_test_ws'));
      const config = await api.readOpenclawConfig();
      if (view.disposed) return;
      learnToken(config);
      const outcome = openSocket(socketTarget(config), { fix: true });
      await Promise.race([outcome, sleep(FIX_OUTCOME_WAIT_MS)]);
    } catch (err) {
      if (!view.disposed) {
        log(tx('fix_fail', { error: failureText(err) }), 'err');
        log(tx('fix_manual_hint'), 'warn');
      }
    } finally {
      fixBtn.disabled = false;
      fixBtn.innerHTML = `${svgIcon('link', 14)}<span>${esc(tx('btn_fix_pairing'))}</span>`;
    }
  }

  const showNetwork = () => {
    networkBody.innerHTML = networkMarkup(getRequestLogs(), view.token);
  };

  refreshBtn.addEventListener('click', () => refresh());
  $('#btn-debug-ws').addEventListener('click', () => runWsTest());
  $('#btn-debug-ws-clear').addEventListener('click', () => {
    wsLog.innerHTML = '';
  });
  $('#btn-debug-network').addEventListener('click', () => {
    if (!networkPanel.hidden) {
      networkPanel.hidden = true;
      return;
    }
    showNetwork();
    reveal(networkPanel);
  });
  $('#btn-debug-network-refresh').addEventListener('click', showNetwork);
  $('#btn-debug-network-clear').addEventListener('click', () => {
    clearRequestLogs();
    showNetwork();
  });
  doctorBtns[0].addEventListener('click', () => runDoctor(false));
  doctorBtns[1].addEventListener('click', () => runDoctor(true));
  fixBtn.addEventListener('click', () => runFixPairing());

  refresh();
  return page;
}

function disposeView(view) {
  view.disposed = true;
  for (const timer of view.timers) clearTimeout(timer);
  view.timers.clear();
  closeTestSocket(view);
}

export function cleanup() {
  if (current) disposeView(current);
  current = null;
}
