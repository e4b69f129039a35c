// Page of the route /dashboard: the OpenClaw engine's at-a-glance view. Whether the gateway runs,
// the installed OpenClaw version against the recommended one, the counts of agents, models, MCP
// servers and backups, the page's gateway WebSocket, the configured messaging channels, the active
// sessions and the last gateway log lines; with start, stop and restart of the gateway, a version
// check, a configuration backup and a link that opens OpenClaw's own control UI in the browser.
//
// Each load asks every backend call at once, each under its own time limit; a call that fails or
// runs late counts as its default and only the services and version failures are announced. One
// load runs at a time: a load asked for while one runs is dropped.
import '../styles/dashboard.css';
import { escapeMarkup as esc } from '../shared/escape.js';
import { stripTerminalCodes } from '../shared/log-text.js';
import { api, invalidate, isDesktop, withTimeout } from '../shell/api.js';
import { onGatewayChange } from '../shell/app-state.js';
import { invoke } from '../shell/bridge.js';
import { getActiveEngineId } from '../shell/engine-manager.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';
import { wsClient } from '../shell/ws-client.js';

export const GATEWAY_LABEL = 'ai.openclaw.gateway';
export const DEFAULT_GATEWAY_PORT = 18789;
// A gateway change reloads the page at most once in this time.
export const GATEWAY_CHANGE_GAP_MS = 5_000;
export const RESTART_POLL_MS = 1_500;
export const RESTART_POLL_LIMIT_MS = 30_000;
const LOG_LINES = 20;
const SESSION_ROWS = 5;
const DEFAULT_CONCURRENCY = 4;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const asList = (value) => (Array.isArray(value) ? value : []);
const asObject = (value) => (isObject(value) ? value : {});
const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const k = (key, params) => t(`pages.dashboard.${key}`, params);

// The calls of one load: the time limit (none for the log tail, a quick read) and the value that
// stands in for an answer that failed or came too late.
export const LOAD_CALLS = Object.freeze({
  services: { run: () => api.getServicesStatus(), timeoutMs: 12_000, fallback: () => [] },
  version: { run: () => api.getVersionInfo(), timeoutMs: 8_000, fallback: () => ({}) },
  config: { run: () => api.readOpenclawConfig(), timeoutMs: 5_000, fallback: () => null },
  agents: { run: () => api.listAgents(), timeoutMs: 10_000, fallback: () => [] },
  mcp: { run: () => api.readMcpConfig(), timeoutMs: 10_000, fallback: () => null },
  backups: { run: () => api.listBackups(), timeoutMs: 10_000, fallback: () => [] },
  summary: { run: () => api.getStatusSummary(), timeoutMs: 10_000, fallback: () => null },
  channels: { run: () => api.listConfiguredPlatforms(), timeoutMs: 10_000, fallback: () => [] },
  logs: { run: () => api.readLogTail('gateway', LOG_LINES), timeoutMs: 0, fallback: () => '' },
});

async function settle(name) {
  const call = LOAD_CALLS[name];
  try {
    const pending = call.run();
    const value = call.timeoutMs ? await withTimeout(pending, call.timeoutMs) : await pending;
    return { ok: true, value };
  } catch (err) {
    return { ok: false, value: call.fallback(), error: err };
  }
}

// ---------------------------------------------------------------------------------------------
// The configuration the panel needs

// Brings `config` (changed in place) into the form the panel's gateway start needs: a `gateway`
// object whose `mode` is set ("local" when missing or empty), and no top-level `mode` key with a
// value (an older panel's leftover the gateway refuses). Tool permissions and session visibility
// are the user's choice on the gateway page and are left as they are. True when anything changed.
export function normaliseConfig(config) {
  if (!isObject(config)) return false;
  let changed = false;
  if (!isObject(config.gateway)) {
    config.gateway = {};
    changed = true;
  }
  const mode = config.gateway.mode;
  if (mode === undefined || mode === null || mode === '') {
    config.gateway.mode = 'local';
    changed = true;
  }
  if (Object.hasOwn(config, 'mode')) {
    const top = config.mode;
    if (!(top === false || top === null || top === 0 || top === '')) {
      delete config.mode;
      changed = true;
    }
  }
  return changed;
}

// Writes the normalised configuration when `loaded` needs it. The whole file is written, so it is
// read afresh first (the loaded copy may be a cached one that misses another writer's change).
// Runs in the background; a failure is only logged.
async function normaliseFile(loaded) {
  if (!normaliseConfig(structuredClone(loaded))) return;
  try {
    invalidate('read_openclaw_config');
    const fresh = structuredClone(await api.readOpenclawConfig());
    if (normaliseConfig(fresh)) await api.writeOpenclawConfig(fresh);
  } catch (err) {
    console.error('[dashboard] writeOpenclawConfig:', err);
  }
}

// ---------------------------------------------------------------------------------------------
// Pure parts

export function gatewayRow(services, { orFirst = false } = {}) {
  const rows = asList(services);
  return rows.find((row) => row?.label === GATEWAY_LABEL) ?? (orFirst ? rows[0] : undefined);
}

export function gatewayPort(config) {
  const port = Number(asObject(asObject(config).gateway).port);
  return Number.isInteger(port) && port > 0 && port <= 65535 ? port : DEFAULT_GATEWAY_PORT;
}

function gatewayToken(config) {
  const token = asObject(asObject(asObject(config).gateway).auth).token;
  return typeof token === 'string' ? token : '';
}

// The address of OpenClaw's control UI. The token goes only into this address (which is opened,
// never shown or logged).
export function controlUiUrl(config, { desktop, location } = {}) {
  const host = desktop ? '127.0.0.1' : location?.hostname || '127.0.0.1';
  const scheme = location?.protocol === 'https:' ? 'https' : 'http';
  const token = gatewayToken(config);
  const query = token ? `?token=${encodeURIComponent(token)}` : '';
  return `${scheme}://${host}:${gatewayPort(config)}/${query}`;
}

// `text` with the token, raw or URL-encoded, replaced by "***" (an opener's failure names the
// address it was given).
export function maskToken(text, token) {
  let out = String(text ?? '');
  if (!token) return out;
  for (const form of new Set([encodeURIComponent(token), token])) out = out.split(form).join('***');
  return out;
}

// A token count in thousands: "12k" ("—" for something that is not a number).
export function thousands(n) {
  const value = Number(n);
  return Number.isFinite(value) ? `${Math.round(value / 1000)}k` : '—';
}

// The colour of a session's context use: red above 80 %, amber above 50 %, else green.
export function usageTone(percent) {
  if (percent > 80) return 'red';
  if (percent > 50) return 'amber';
  return 'green';
}

// Local month-day and hours:minutes of a time in seconds: "4-12 09:05".
export function backupTime(seconds) {
  const date = new Date(Number(seconds) * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getMonth() + 1}-${date.getDate()} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

const LEVELS = 'DEBUG|INFO|WARNING|WARN|ERROR|FATAL|TRACE';
// A date-time (optionally in "[" or "（"), then a level (optionally bracketed), then the message.
const DATED_LINE = new RegExp(
  `^[\\[（]?(\\d{4}[-/]\\d{2}[-/]\\d{2})[T ](\\d{2}:\\d{2}:\\d{2})(?:[.,]\\d+)?[\\]）]?\\s*` +
    `[\\[（]?(${LEVELS})(?![A-Za-z])[\\]）]?:?\\s*(.*)$`,
  'i',
);
// A level closed by "]", "）" or ":" at the start of the line.
const LEVEL_LINE = new RegExp(`^[\\[（]?(${LEVELS})[\\]）:]\\s*(.*)$`, 'i');

function levelName(text) {
  const upper = text.toUpperCase();
  return upper === 'WARNING' ? 'WARN' : upper;
}

// One log line: {time, level, message} for a line that parses (time null when the line has none),
// else {plain}.
export function parseLogLine(line) {
  const text = String(line ?? '');
  let m = DATED_LINE.exec(text);
  if (m) return { time: `${m[1]} ${m[2]}`, level: levelName(m[3]), message: m[4] };
  m = LEVEL_LINE.exec(text);
  if (m) return { time: null, level: levelName(m[1]), message: m[2] };
  return { plain: text };
}

const LEVEL_TONES = { ERROR: 'red', FATAL: 'red', WARN: 'amber', INFO: 'blue', DEBUG: 'grey', TRACE: 'grey' };

export function logMarkup(tail) {
  const text = typeof tail === 'string' ? stripTerminalCodes(tail).trim() : '';
  if (!text) return `<div class="dash-log-empty">${esc(k('no_logs'))}</div>`;
  return text
    .split(/\r?\n/)
    .map((line) => {
      const parsed = parseLogLine(line);
      if ('plain' in parsed) return `<div class="dash-log-line">${esc(parsed.plain)}</div>`;
      const time = parsed.time ? `<span class="dash-log-time">${esc(parsed.time)}</span>` : '';
      return (
        '<div class="dash-log-line">' +
        time +
        `<span class="dash-log-level tone-${LEVEL_TONES[parsed.level]}">${esc(parsed.level)}</span>` +
        `<span class="dash-log-msg">${esc(parsed.message)}</span>` +
        '</div>'
      );
    })
    .join('');
}

// The state of the page's gateway WebSocket: {tone, key, version?, attempts?}.
export function wsState(client = wsClient) {
  const info = typeof client?.getConnectionInfo === 'function' ? asObject(client.getConnectionInfo()) : {};
  const pick = (name) => (client?.[name] !== undefined ? client[name] : info[name]);
  if (pick('gatewayReady')) return { tone: 'green', key: 'ws_connected', version: pick('serverVersion') || null };
  if (pick('connected')) return { tone: 'amber', key: 'ws_handshaking' };
  const reconnect = pick('reconnectState');
  if (reconnect === 'attempting' || reconnect === 'scheduled') {
    return { tone: 'amber', key: 'ws_reconnecting', attempts: Number(pick('reconnectAttempts')) || 0 };
  }
  return { tone: 'grey', key: 'ws_disconnected' };
}

export function wsMarkup(state) {
  let detail = '';
  if (state.version) detail = `<span class="dash-ws-detail">Gateway ${esc(state.version)}</span>`;
  else if (state.key === 'ws_reconnecting') detail = `<span class="dash-ws-detail">#${esc(state.attempts)}</span>`;
  return (
    `<span class="dash-dot tone-${state.tone}"></span>` +
    '<span class="dash-ws-name">WebSocket</span>' +
    `<span class="dash-ws-state tone-${state.tone}">${esc(k(state.key))}</span>` +
    detail
  );
}

const CHANNEL_ICONS = {
  qqbot: 'message-circle',
  qq: 'message-circle',
  weixin: 'message-circle',
  wechat: 'message-circle',
  line: 'message-circle',
  feishu: 'message-square',
  discord: 'message-square',
  dingtalk: 'bell',
  telegram: 'send',
  slack: 'hash',
  webchat: 'globe',
  whatsapp: 'smartphone',
  teams: 'users',
  matrix: 'link',
};

export function channelIcon(id) {
  return Object.hasOwn(CHANNEL_ICONS, id) ? CHANNEL_ICONS[id] : 'radio';
}

// ---------------------------------------------------------------------------------------------
// Markup

function dot(tone) {
  return `<span class="dash-dot tone-${tone}"></span>`;
}

function statCard({ label, value, dotTone, meta, attrs = '', tag = 'div', extraClass = '' }) {
  return (
    `<${tag} class="stat-card dash-stat-card${extraClass}"${attrs}>` +
    `<div class="stat-card-header"><span class="stat-card-label">${label}</span></div>` +
    `<div class="stat-card-value">${dotTone ? dot(dotTone) : ''}<span class="dash-stat-text">${value}</span></div>` +
    `<div class="stat-card-meta">${meta}</div>` +
    `</${tag}>`
  );
}

function versionMeta(info) {
  const { recommended, latest } = info;
  const upstream = info.latest_update_available && latest;
  if (recommended) {
    let text;
    if (info.ahead_of_recommended) text = k('version_ahead', { version: recommended });
    else text = `${k(info.is_recommended ? 'version_stable' : 'version_recommended')} ${recommended}`;
    if (upstream) text += ` · ${k('version_latest_upstream')} ${latest}`;
    return esc(text);
  }
  if (upstream) return esc(`${k('version_latest_upstream')}: ${latest}`);
  return esc(k('version_unknown'));
}

function sourceLabel(source) {
  if (source === 'official') return k('source_official');
  if (source === 'chinese') return k('source_chinese');
  return k('version_unknown');
}

function providerModels(config) {
  const providers = asObject(asObject(asObject(config).models).providers);
  const entries = Object.values(providers);
  const models = entries.reduce((sum, provider) => sum + asList(provider?.models).length, 0);
  return { providers: entries.length, models };
}

export function statCardsMarkup({ services, version, config, agents }) {
  const rows = asList(services);
  const gw = gatewayRow(rows);
  const running = gw?.running === true;
  const pid = gw?.pid ?? null;
  let gwMeta;
  if (pid !== null && pid !== undefined) gwMeta = `PID: ${esc(pid)}`;
  else gwMeta = esc(k(running ? 'port_detect' : 'not_started'));

  const info = asObject(version);
  const agentList = asList(agents);
  const main = agentList.find((agent) => agent?.id === 'main');
  const { providers, models } = providerModels(config);
  const up = rows.filter((row) => row?.running === true).length;
  const rate = rows.length ? Math.round((up / rows.length) * 100) : 0;

  return [
    statCard({
      label: 'Gateway',
      dotTone: running ? 'green' : 'red',
      value: esc(k(running ? 'running' : 'stopped')),
      meta: gwMeta,
      extraClass: ' dash-stat-gateway',
    }),
    statCard({
      label: esc(`${k('version_label')} · ${sourceLabel(info.source)}`),
      value: esc(info.current || k('version_unknown')),
      meta: versionMeta(info),
    }),
    statCard({
      label: esc(k('agent_fleet')),
      value: esc(k('count_unit', { count: agentList.length })),
      meta: esc(k('default_agent', { name: main?.name || 'main' })),
    }),
    statCard({
      label: esc(k('model_pool')),
      value: esc(models),
      meta: esc(k('provider_count', { count: providers })),
    }),
    statCard({
      label: esc(k('base_services')),
      value: esc(`${up}/${rows.length}`),
      meta: esc(k('alive_rate', { rate })),
    }),
    statCard({
      tag: 'button',
      attrs: ` type="button" id="card-control-ui" title="${esc(k('open_control_ui'))}"`,
      extraClass: ' stat-card-clickable',
      label: 'Control UI',
      value: esc(k('native_panel')),
      meta: esc(k(running ? 'click_open_browser' : 'gw_not_running')),
    }),
  ].join('');
}

function overviewCard({ nav, tone, title, value, meta, actions = '' }) {
  const navAttr = nav ? ` data-nav="${esc(nav)}"` : '';
  return (
    `<div class="dash-ov-card${nav ? ' is-link' : ''}${tone ? ` tone-${tone}` : ''}"${navAttr}>` +
    `<div class="dash-ov-title">${title}</div>` +
    `<div class="dash-ov-value">${value}</div>` +
    `<div class="dash-ov-meta">${meta}</div>` +
    (actions ? `<div class="dash-ov-actions">${actions}</div>` : '') +
    '</div>'
  );
}

function actionButton(action, key, style) {
  return `<button type="button" class="btn btn-xs ${style}" data-gw-action="${action}">${esc(k(key))}</button>`;
}

function sessionsMarkup(summary) {
  const sessions = asObject(asObject(summary).sessions);
  const recent = asList(sessions.recent);
  if (recent.length === 0) return '';
  const defaults = asObject(sessions.defaults);
  const context = defaults.contextTokens ? thousands(defaults.contextTokens) : '—';
  const head =
    `<div class="dash-section-title">${esc(k('active_sessions'))}</div>` +
    '<div class="dash-sessions-facts">' +
    `<span>${esc(k('count_unit', { count: Number(sessions.count) || 0 }))}</span>` +
    `<span>${esc(k('default_model'))} <b>${esc(defaults.model || '—')}</b></span>` +
    `<span>${esc(k('context'))} <b>${esc(context)}</b></span>` +
    '</div>';
  const rows = recent.slice(0, SESSION_ROWS).map((entry) => {
    const session = asObject(entry);
    const key = String(session.key ?? '').replace(/^agent:main:/, '') || '—';
    const chips = [session.model, ...asList(session.flags)]
      .filter((chip) => chip !== undefined && chip !== null && chip !== '')
      .map((chip) => `<span class="dash-chip">${esc(chip)}</span>`)
      .join('');
    const raw = Number(session.percentUsed);
    const percent = Number.isFinite(raw) ? Math.min(Math.max(raw, 0), 100) : 0;
    const total = session.totalTokens ? thousands(session.totalTokens) : '0';
    const ctx = session.contextTokens ? thousands(session.contextTokens) : '—';
    const left = session.remainingTokens !== undefined && session.remainingTokens !== null
      ? thousands(session.remainingTokens)
      : ctx;
    return (
      '<div class="dash-session">' +
      `<div class="dash-session-head"><span class="dash-session-key">${esc(key)}</span>${chips}</div>` +
      `<div class="dash-bar"><div class="dash-bar-fill tone-${usageTone(percent)}" style="width:${percent}%"></div></div>` +
      '<div class="dash-session-usage">' +
      `<bdi>${esc(`${total} / ${ctx}`)}</bdi> · <bdi>${esc(`${k('remaining')} ${left}`)}</bdi> · <bdi>${Math.round(percent)}%</bdi>` +
      '</div>' +
      '</div>'
    );
  });
  return `<section class="dash-section dash-sessions">${head}${rows.join('')}</section>`;
}

function channelsMarkup(channels) {
  const list = asList(channels).filter(isObject);
  if (list.length === 0) return '';
  const chips = list
    .map((channel) => {
      const id = String(channel.id ?? '');
      return (
        `<span class="dash-channel" data-channel="${esc(id)}">` +
        dot(channel.enabled === false ? 'grey' : 'green') +
        svgIcon(channelIcon(id), 14) +
        `<span>${esc(id)}</span></span>`
      );
    })
    .join('');
  return (
    '<section class="dash-section dash-channels">' +
    `<div class="dash-section-title">${esc(k('connected_channels'))} <span class="dash-count">${list.length}</span></div>` +
    `<div class="dash-channel-list">${chips}</div>` +
    '</section>'
  );
}

export function overviewMarkup({ services, config, agents, mcp, backups, summary, channels, engineId, ws }) {
  const doc = asObject(config);
  const gw = gatewayRow(services);
  const running = gw?.running === true && engineId !== 'hermes';
  const pid = gw?.pid ?? null;
  let gwMeta = `${k('port')} ${gatewayPort(doc)}`;
  if (pid !== null && pid !== undefined) gwMeta += ` · PID ${pid}`;
  const gwActions = running
    ? actionButton('stop', 'stop', 'btn-danger') + actionButton('restart', 'restart', 'btn-secondary')
    : actionButton('start', 'start', 'btn-primary');

  const defaults = asObject(asObject(doc.agents).defaults);
  const primary = asObject(defaults.model).primary;
  const concurrency = defaults.maxConcurrent ?? DEFAULT_CONCURRENCY;
  const mcpCount = Object.keys(asObject(asObject(mcp).mcpServers)).length;
  const backupList = asList(backups).filter(isObject);
  const newest = backupList.reduce(
    (best, entry) => (best === null || Number(entry.created_at) > Number(best.created_at) ? entry : best),
    null,
  );
  const agentList = asList(agents);
  const workspaces = agentList.filter((agent) => agent?.workspace).length;
  const runtime = asObject(summary).runtimeVersion;
  const touched = asObject(doc.meta).lastTouchedVersion;

  const cards = [
    overviewCard({
      nav: '/gateway',
      tone: running ? 'green' : 'red',
      title: 'Gateway',
      value: `${dot(running ? 'green' : 'red')}${esc(k(running ? 'running' : 'stopped'))}`,
      meta: esc(gwMeta),
      actions: gwActions,
    }),
    overviewCard({
      nav: '/models',
      title: esc(k('primary_model')),
      value: `<span class="dash-ov-text">${esc(primary || k('not_set'))}</span>`,
      meta: esc(k('concurrency_limit', { count: concurrency })),
    }),
    overviewCard({
      nav: '/skills',
      title: esc(k('mcp_tools')),
      value: esc(mcpCount),
      meta: esc(k('mounted_extensions')),
    }),
    overviewCard({
      nav: '/services',
      title: esc(k('recent_backup')),
      value: esc(newest ? backupTime(newest.created_at) : k('no_backup')),
      meta: esc(k('backup_count', { count: backupList.length })),
    }),
    overviewCard({
      nav: '/agents',
      title: esc(k('agent_fleet')),
      value: esc(agentList.length),
      meta: esc(k('workspace_count', { count: workspaces })),
    }),
    overviewCard({
      title: esc(k('runtime_version')),
      value: `<span class="dash-ov-text">${esc(runtime || touched || k('version_unknown'))}</span>`,
      meta: esc(runtime ? 'OpenClaw Runtime' : 'openclaw.json'),
    }),
  ];
  return (
    `<div class="dash-ov-grid">${cards.join('')}</div>` +
    `<section class="dash-section dash-ws" id="dash-ws">${wsMarkup(ws)}</section>` +
    channelsMarkup(channels) +
    sessionsMarkup(summary)
  );
}

// ---------------------------------------------------------------------------------------------
// Page state (kept across visits)

let pageEl = null;
let unsubscribeGateway = null;
let unsubscribeWs = null;
let loading = false;
let lastChangeReload = 0;
const pendingTimers = new Set();

function later(ms, fn) {
  const timer = setTimeout(() => {
    pendingTimers.delete(timer);
    fn();
  }, ms);
  pendingTimers.add(timer);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function part(selector) {
  return pageEl?.querySelector(selector) ?? null;
}

function drawStatCards(data, agents) {
  const area = part('#stat-cards');
  if (area) area.innerHTML = statCardsMarkup({ ...data, agents });
}

function drawOverview(data) {
  const area = part('#dashboard-overview-container');
  if (area) area.innerHTML = overviewMarkup({ ...data, engineId: getActiveEngineId(), ws: wsState() });
}

function drawLogs(tail) {
  const box = part('#recent-logs');
  if (!box) return;
  box.innerHTML = logMarkup(tail);
  box.scrollTop = box.scrollHeight;
}

function drawWs() {
  const area = part('#dash-ws');
  if (area) area.innerHTML = wsMarkup(wsState());
}

// One load of every call; dropped while another runs. Each part is drawn as soon as its answers
// are in, into the page shown at that moment.
export async function load() {
  if (loading || !pageEl) return;
  loading = true;
  const startedFor = pageEl;
  const data = {};
  try {
    const batchA = Promise.all([settle('services'), settle('version'), settle('config')]);
    const batchB = Promise.all([settle('agents'), settle('mcp'), settle('backups'), settle('summary'), settle('channels')]);
    const logs = settle('logs');

    const phaseA = batchA.then(([services, version, config]) => {
      if (!services.ok) toast(k('toast_services_failed'), 'error');
      if (!version.ok) toast(k('toast_version_failed'), 'error');
      data.services = asList(services.value);
      data.version = asObject(version.value);
      data.config = config.value;
      if (isObject(config.value)) normaliseFile(config.value);
      drawStatCards(data, []);
    });
    const phaseB = Promise.all([phaseA, batchB]).then(([, [agents, mcp, backups, summary, channels]]) => {
      Object.assign(data, {
        agents: asList(agents.value),
        mcp: mcp.value,
        backups: asList(backups.value),
        summary: summary.value,
        channels: asList(channels.value),
      });
      drawStatCards(data, data.agents);
      drawOverview(data);
    });
    const phaseLogs = logs.then((tail) => {
      data.logs = typeof tail.value === 'string' ? tail.value : '';
      drawLogs(data.logs);
    });
    await Promise.all([phaseA, phaseB, phaseLogs]);
    // The page was shown afresh while this load ran: it gets every part.
    if (pageEl && pageEl !== startedFor) {
      drawStatCards(data, data.agents);
      drawOverview(data);
      drawLogs(data.logs);
    }
  } finally {
    loading = false;
  }
}

// A gateway change reloads the page, at most once per GATEWAY_CHANGE_GAP_MS.
function onGatewayChanged() {
  const now = Date.now();
  if (now - lastChangeReload < GATEWAY_CHANGE_GAP_MS) return;
  lastChangeReload = now;
  load();
}

// ---------------------------------------------------------------------------------------------
// Actions

// Puts `button` into its busy state with `label`; returns what restores it.
function busy(button, label) {
  const original = button.textContent;
  button.disabled = true;
  button.classList.add('btn-loading');
  button.textContent = label;
  return () => {
    button.disabled = false;
    button.classList.remove('btn-loading');
    button.textContent = original;
  };
}

async function openControlUi() {
  let token = '';
  try {
    const config = await api.readOpenclawConfig();
    token = gatewayToken(config);
    const url = controlUiUrl(config, { desktop: isDesktop(), location: window.location });
    if (isDesktop()) await invoke('plugin:opener|open_url', { url });
    else window.open(url, '_blank', 'noopener,noreferrer');
  } catch (err) {
    toast(k('toast_open_control_failed', { error: maskToken(errorText(err), token) }), 'error');
  }
}

const GATEWAY_ACTIONS = {
  start: { run: () => api.startService(GATEWAY_LABEL), busy: 'starting', done: 'toast_gw_start_sent', failed: 'toast_start_failed', reloadMs: 2_000 },
  stop: { run: () => api.stopService(GATEWAY_LABEL), busy: 'stopping', done: 'toast_gw_stopped', failed: 'toast_stop_failed', reloadMs: 1_500 },
  restart: { run: () => api.restartService(GATEWAY_LABEL), busy: 'restarting', done: 'toast_gw_restart_sent', failed: 'toast_restart_failed', reloadMs: 3_000 },
};

async function gatewayAction(button, name) {
  const action = GATEWAY_ACTIONS[name];
  if (!action) return;
  const page = pageEl;
  const restore = busy(button, k(action.busy));
  try {
    await action.run();
    toast(k(action.done), 'success');
    later(action.reloadMs, () => {
      if (pageEl === page) load();
    });
  } catch (err) {
    toast(k(action.failed, { error: errorText(err) }), 'error');
  } finally {
    restore();
  }
}

// Restarts the gateway and follows it until it runs again (or 30 s have passed).
export async function restartAndWait(button) {
  const restore = busy(button, k('restarting'));
  try {
    await api.restartService(GATEWAY_LABEL);
  } catch (err) {
    toast(k('toast_restart_failed', { error: errorText(err) }), 'error');
    restore();
    return;
  }
  const started = Date.now();
  for (;;) {
    await sleep(RESTART_POLL_MS);
    const elapsed = Date.now() - started;
    button.textContent = `${k('restarting')} ${Math.floor(elapsed / 1000)}s`;
    try {
      invalidate('get_services_status');
      const row = gatewayRow(await api.getServicesStatus(), { orFirst: true });
      if (row?.running === true) {
        toast(k('toast_gw_restarted', { pid: row.pid ?? '—' }), 'success');
        restore();
        load();
        return;
      }
    } catch {
      // one failed look does not end the wait
    }
    if (Date.now() - started >= RESTART_POLL_LIMIT_MS) {
      toast(k('toast_restart_timeout'), 'warning');
      restore();
      load();
      return;
    }
  }
}

async function checkUpdate(button) {
  const restore = busy(button, k('checking'));
  try {
    invalidate('get_version_info');
    const info = asObject(await api.getVersionInfo());
    if (info.ahead_of_recommended && info.recommended) {
      toast(k('toast_version_ahead', { current: info.current ?? '', recommended: info.recommended }), 'warning');
    } else if (info.update_available && info.recommended) {
      toast(k('toast_update_found', { version: info.recommended }), 'info');
    } else if (info.latest_update_available && info.latest) {
      toast(k('toast_aligned_latest', { version: info.latest }), 'info');
    } else {
      toast(k('toast_aligned'), 'success');
    }
  } catch (err) {
    toast(k('toast_check_update_failed', { error: errorText(err) }), 'error');
  } finally {
    restore();
  }
}

async function createBackup(button) {
  const restore = busy(button, k('backing_up'));
  try {
    const result = await api.createBackup();
    toast(k('toast_backup_done', { name: result?.name ?? '' }), 'success');
    later(500, () => load());
  } catch (err) {
    toast(k('toast_backup_failed', { error: errorText(err) }), 'error');
  } finally {
    restore();
  }
}

function onPageClick(event) {
  const button = event.target.closest('button');
  if (button) {
    if (button.disabled) return;
    if (button.id === 'card-control-ui') openControlUi();
    else if (button.id === 'btn-restart-gw') restartAndWait(button);
    else if (button.id === 'btn-check-update') checkUpdate(button);
    else if (button.id === 'btn-create-backup') createBackup(button);
    else if (button.dataset.gwAction) gatewayAction(button, button.dataset.gwAction);
    return;
  }
  const card = event.target.closest('[data-nav]');
  if (card) navigate(card.dataset.nav);
}

// ---------------------------------------------------------------------------------------------
// Route

function skeleton() {
  const row = '<div class="dash-skeleton-row">' + '<div class="loading-placeholder"></div>'.repeat(2) + '</div>';
  return row.repeat(2);
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page dashboard-page';
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${esc(k('title'))}</h1>` +
    `<p class="page-desc">${esc(k('status_overview'))}</p>` +
    '</div>' +
    `<div id="stat-cards" class="stat-cards dash-stat-cards">${'<div class="stat-card loading-placeholder"></div>'.repeat(6)}</div>` +
    `<div id="dashboard-overview-container" class="dash-overview">${skeleton()}</div>` +
    '<div class="dash-quick-actions">' +
    `<button type="button" id="btn-restart-gw" class="btn btn-secondary btn-sm">${esc(k('restart_gw'))}</button>` +
    `<button type="button" id="btn-check-update" class="btn btn-secondary btn-sm">${esc(k('check_update'))}</button>` +
    `<button type="button" id="btn-create-backup" class="btn btn-secondary btn-sm">${esc(k('create_backup'))}</button>` +
    '</div>' +
    '<section class="dash-section dash-logs">' +
    `<div class="dash-section-title">${esc(k('recent_logs'))}</div>` +
    '<div id="recent-logs" class="dash-log-box"></div>' +
    '</section>';
  page.addEventListener('click', onPageClick);

  pageEl = page;
  load();
  unsubscribeGateway?.();
  unsubscribeGateway = onGatewayChange(onGatewayChanged);
  unsubscribeWs?.();
  unsubscribeWs = typeof wsClient.onStatusChange === 'function' ? wsClient.onStatusChange(() => drawWs()) : null;
  return page;
}

export function cleanup() {
  unsubscribeGateway?.();
  unsubscribeGateway = null;
  unsubscribeWs?.();
  unsubscribeWs = null;
  for (const timer of pendingTimers) clearTimeout(timer);
  pendingTimers.clear();
  pageEl = null;
}
