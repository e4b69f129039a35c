// What the page knows about OpenClaw and its gateway: whether OpenClaw is ready, whether the
// gateway runs and whether it belongs to another panel, the active instance, the 15 s status
// poll, and the auto-connect step that opens the gateway WebSocket. In a plain browser (web
// deploy) it also restarts a gateway that stops on its own; in the desktop window that is the
// backend guardian's job. Every backend failure here reads as "not installed" or "not running";
// nothing in this module rejects to its callers except `switchInstance`.
import { api, invalidate, isDesktop } from './api.js';
import { wsClient } from './ws-client.js';

export const GATEWAY_LABEL = 'ai.openclaw.gateway';
export const POLL_INTERVAL_MS = 15_000;
const NEGATIVE_POLL_LIMIT = 3;
const DEFAULT_GATEWAY_PORT = 18789;

// Page-side restarts (web deploy only): at most three, never two within a minute, forgotten once
// the gateway has run for two minutes, each started three seconds after the stop was seen.
const AUTO_RESTART_LIMIT = 3;
const AUTO_RESTART_SPACING_MS = 60_000;
const STABLE_RUN_MS = 120_000;
const AUTO_RESTART_DELAY_MS = 3_000;

export const LOCAL_INSTANCE = Object.freeze({ id: 'local', name: '本机', type: 'local' });

let ready = false;
let gatewayRunning = false;
let gatewayForeign = false;
let platform = '';
let deployMode = 'local';
let inDocker = false;
let negativePolls = 0;
let upgrading = false;
let userStopped = false;
let autoRestartCount = 0;
let lastAutoRestartTime = 0; // ms since the epoch
let runningSince = 0; // ms since the epoch; 0 while not running
let activeInstance = { ...LOCAL_INSTANCE };
let pollTimer = null;

const readyListeners = new Set();
const gatewayListeners = new Set();
const giveUpListeners = new Set();
const instanceListeners = new Set();

function subscribe(set, listener) {
  if (typeof listener !== 'function') return () => {};
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

function notify(set, ...args) {
  for (const listener of [...set]) {
    try {
      listener(...args);
    } catch {
      // a failing listener does not keep the others from hearing the change
    }
  }
}

export const onReadyChange = (listener) => subscribe(readyListeners, listener);
export const onGatewayChange = (listener) => subscribe(gatewayListeners, listener);
export const onGuardianGiveUp = (listener) => subscribe(giveUpListeners, listener);
export const onInstanceChange = (listener) => subscribe(instanceListeners, listener);

export const isGatewayRunning = () => gatewayRunning;
export const isGatewayForeign = () => gatewayForeign;
export const isUpgrading = () => upgrading;
export const isOpenclawReady = () => upgrading || ready;
export const getPlatform = () => platform;
export const isMacPlatform = () => platform === 'macos';
export const getDeployMode = () => deployMode;
export const isInDocker = () => inDocker;
export const isDockerAvailable = () => false;
export const getActiveInstance = () => activeInstance;
export const isLocalInstance = () => activeInstance.type === 'local';

export function setUpgrading(flag) {
  upgrading = !!flag;
}

// The user stopped the gateway from this page (the services page sets it).
export function setUserStopped(flag) {
  userStopped = !!flag;
}

export const isUserStopped = () => userStopped;

// The user asked for a fresh start of the gateway (repair, retry): earlier page-side restarts are
// forgotten and the gateway is no longer stopped on purpose.
export function resetAutoRestart() {
  autoRestartCount = 0;
  lastAutoRestartTime = 0;
  runningSince = 0;
  userStopped = false;
}

// The gateway's row of the service listing, else its first row.
function gatewayRow(rows) {
  return rows.find((row) => row?.label === GATEWAY_LABEL) ?? rows[0];
}

function rowState(row) {
  const running = row?.running === true;
  const foreign = running && row?.owned_by_current_instance === false;
  return { running: running && !foreign, foreign };
}

function setGatewayState(running, foreign) {
  if (running === gatewayRunning && foreign === gatewayForeign) return;
  const wasRunning = gatewayRunning;
  gatewayRunning = running;
  gatewayForeign = foreign;
  let restart = false;
  if (running) {
    runningSince = Date.now();
  } else {
    runningSince = 0;
    restart = !isDesktop() && wasRunning && !userStopped && !upgrading && ready && !foreign;
  }
  notify(gatewayListeners, running, foreign);
  // Started after the listeners have heard the stop, so that a give-up banner is not replaced at
  // once by the "not running" banner they render.
  if (restart) pageSideRestart().catch(() => {});
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Web deploy only: brings back a gateway that stopped on its own, within the limits above. A stop
// inside the spacing is not acted on, now or later.
async function pageSideRestart() {
  const now = Date.now();
  if (now - lastAutoRestartTime < AUTO_RESTART_SPACING_MS) return;
  if (autoRestartCount >= AUTO_RESTART_LIMIT) {
    console.warn('[guardian] Gateway 已达到自动重启上限，停止守护，请手动检查');
    notify(giveUpListeners);
    return;
  }
  const count = autoRestartCount + 1;

  await sleep(AUTO_RESTART_DELAY_MS);
  try {
    invalidate('get_services_status');
    const listing = await api.getServicesStatus();
    const row = Array.isArray(listing) && listing.length > 0 ? gatewayRow(listing) : null;
    if (row?.running === true) {
      const foreign = row.owned_by_current_instance === false;
      console.log(
        foreign ? '[guardian] 检测到外部 Gateway 正在占用端口，跳过自动重启' : '[guardian] 端口仍在使用中，跳过自动重启',
      );
      negativePolls = 0;
      if (!foreign) setGatewayState(true, false);
      return;
    }
  } catch {
    // a failed look: restart as planned
  }

  autoRestartCount = count;
  lastAutoRestartTime = now;
  console.log(`[guardian] Gateway 意外停止，自动重启 (${count}/${AUTO_RESTART_LIMIT})...`);
  try {
    await api.startService(GATEWAY_LABEL);
    console.log('[guardian] Gateway 自动重启成功');
  } catch (err) {
    console.warn('[guardian] Gateway 自动重启失败:', err);
  }
}

// Asks for the installation and the service listing side by side. Ready needs OpenClaw installed
// and its program present; a command that fails (or is not built) counts as not there.
export async function detectOpenclawStatus() {
  try {
    const [installation, listing] = await Promise.allSettled([api.checkInstallation(), api.getServicesStatus()]);
    const info = installation.status === 'fulfilled' ? installation.value : null;
    if (typeof info?.platform === 'string' && info.platform) platform = info.platform;
    if (info?.inDocker === true) {
      inDocker = true;
      deployMode = 'docker';
    }
    const rows = listing.status === 'fulfilled' && Array.isArray(listing.value) ? listing.value : [];
    const programPresent = rows.length > 0 && rows[0]?.cli_installed !== false;
    ready = info?.installed === true && programPresent;
    if (rows.length > 0) {
      const state = rowState(gatewayRow(rows));
      setGatewayState(state.running, state.foreign);
    }
  } catch {
    ready = false;
  }
  notify(readyListeners, ready);
  return ready;
}

// One step of the poll. A running gateway is marked stopped only after three steps in a row that
// do not see it, and at once when the listing shows it foreign.
export async function refreshGatewayStatus() {
  let rows;
  try {
    const listing = await api.getServicesStatus();
    rows = Array.isArray(listing) ? listing : [];
  } catch {
    negativePolls += 1;
    if (negativePolls >= NEGATIVE_POLL_LIMIT) setGatewayState(false, false);
    return gatewayRunning;
  }
  if (rows.length === 0) return gatewayRunning;

  const row = gatewayRow(rows);
  const { running, foreign } = rowState(row);
  if (running) {
    negativePolls = 0;
    if (gatewayRunning) {
      // Stable run: two minutes of running since it last came up forgive earlier restarts.
      if (autoRestartCount > 0 && runningSince > 0 && Date.now() - runningSince >= STABLE_RUN_MS) autoRestartCount = 0;
    } else {
      setGatewayState(true, false);
    }
  } else {
    if (row?.running !== true) negativePolls += 1;
    if (foreign || negativePolls >= NEGATIVE_POLL_LIMIT || !gatewayRunning) setGatewayState(false, foreign);
  }
  return gatewayRunning;
}

export function startGatewayPoll() {
  if (pollTimer !== null) return;
  pollTimer = setInterval(() => {
    invalidate('get_services_status');
    refreshGatewayStatus().catch(() => {});
  }, POLL_INTERVAL_MS);
}

export function stopGatewayPoll() {
  if (pollTimer === null) return;
  clearInterval(pollTimer);
  pollTimer = null;
}

export function isGatewayPollRunning() {
  return pollTimer !== null;
}

// ---------------------------------------------------------------------------------------------
// Instances (a web deploy feature: in the desktop window the instance commands fail and the local
// instance stays active)

function pickInstance(data, id) {
  const list = Array.isArray(data?.instances) ? data.instances : [];
  const wanted = id ?? data?.activeId;
  return list.find((inst) => inst?.id === wanted) ?? list[0] ?? null;
}

function asInstance(inst) {
  return {
    id: String(inst.id ?? 'local'),
    name: String(inst.name ?? inst.id ?? ''),
    type: inst.type === 'remote' || inst.type === 'docker' ? inst.type : 'local',
    endpoint: inst.endpoint ?? null,
    gatewayPort: inst.gatewayPort ?? null,
  };
}

export async function loadActiveInstance() {
  try {
    const picked = pickInstance(await api.instanceList());
    activeInstance = picked ? asInstance(picked) : { ...LOCAL_INSTANCE };
  } catch {
    activeInstance = { ...LOCAL_INSTANCE };
  }
  return activeInstance;
}

export async function switchInstance(id) {
  await api.instanceSetActive(id);
  const picked = pickInstance(await api.instanceList(), id);
  if (picked) activeInstance = asInstance(picked);
  notify(instanceListeners, activeInstance);
  return activeInstance;
}

// ---------------------------------------------------------------------------------------------
// Auto-connect: prepares the gateway's device pairing and model vision, reloads it when either
// changed something, then opens the WebSocket. Failures are logged only.

function gatewayHost(port) {
  const inst = activeInstance;
  if (inst.type !== 'local' && inst.endpoint) {
    try {
      const url = new URL(inst.endpoint);
      return `${url.hostname}:${inst.gatewayPort || port}`;
    } catch {
      // an endpoint that is not a URL: connect as to the local instance
    }
  }
  return isDesktop() ? `127.0.0.1:${port}` : window.location.host;
}

export async function autoConnectGateway() {
  try {
    console.log(`[main] 自动连接 WebSocket (实例: ${activeInstance.name})...`);
    const config = await api.readOpenclawConfig();
    const port = Number(config?.gateway?.port) || DEFAULT_GATEWAY_PORT;
    const token = typeof config?.gateway?.auth?.token === 'string' ? config.gateway.auth.token : '';

    let changed = false;
    try {
      const answer = await api.autoPairDevice();
      console.log('[main] 设备配对 + origins 已就绪:', answer);
      if (answer && typeof answer === 'object' && answer.changed === true) changed = true;
      else if (typeof answer === 'string' && answer !== '设备已配对') changed = true;
    } catch (err) {
      console.warn('[main] autoPairDevice 失败（非致命）:', err);
    }
    try {
      if ((await api.patchModelVision()) === true) {
        console.log('[main] 已为模型添加 vision 支持');
        changed = true;
      }
    } catch (err) {
      console.warn('[main] patchModelVision 失败（非致命）:', err);
    }
    if (changed) {
      try {
        await api.reloadGateway();
        console.log('[main] Gateway 已重载');
      } catch (err) {
        console.warn('[main] reloadGateway 失败（非致命）:', err);
      }
    }

    const host = gatewayHost(port);
    wsClient.connect(host, token);
    console.log(`[main] WebSocket 连接已启动 -> ${host}`);
  } catch (err) {
    console.warn('[main] 自动连接 WebSocket 失败:', err);
  }
}

// For tests: back to the state of a fresh page.
export function resetAppState() {
  stopGatewayPoll();
  ready = false;
  gatewayRunning = false;
  gatewayForeign = false;
  platform = '';
  deployMode = 'local';
  inDocker = false;
  negativePolls = 0;
  upgrading = false;
  userStopped = false;
  autoRestartCount = 0;
  lastAutoRestartTime = 0;
  runningSince = 0;
  activeInstance = { ...LOCAL_INSTANCE };
  for (const set of [readyListeners, gatewayListeners, giveUpListeners, instanceListeners]) set.clear();
}
