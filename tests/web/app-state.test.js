// @vitest-environment jsdom
// What the page knows about OpenClaw and its gateway: detection, the status poll, the page-side
// restart of a web deploy, instances, the auto-connect step and the feature gates.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

const row = (extra = {}) => ({
  label: 'ai.openclaw.gateway',
  running: true,
  cli_installed: true,
  owned_by_current_instance: true,
  ...extra,
});

let backend;
let appState;
let api;
let features;
let wsClient;

async function importModules() {
  delete window.__brisvontaWsClient;
  vi.resetModules();
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  await i18n.setLocale('zh-CN');
  appState = await import('../../web/shell/app-state.js');
  api = await import('../../web/shell/api.js');
  features = await import('../../web/shell/features.js');
  ({ wsClient } = await import('../../web/shell/ws-client.js'));
  vi.spyOn(wsClient, 'connect').mockImplementation(() => {});
}

// The desktop window: commands go through the bridge.
async function load(answers) {
  backend = installFakeBackend(answers);
  await importModules();
}

// A plain browser (web deploy): no bridge, commands are posts to the page's own host, answered
// from the same kind of table.
async function loadWeb(answers) {
  delete window.__TAVLIN__;
  const table = { ...answers };
  const calls = [];
  const reply = (status, body) => ({
    status,
    headers: { get: () => 'application/json' },
    json: async () => structuredClone(body),
  });
  globalThis.fetch = vi.fn(async (url, init) => {
    const cmd = String(url).replace('/__api/', '');
    const args = JSON.parse(init?.body ?? '{}');
    calls.push({ cmd, args });
    if (!Object.hasOwn(table, cmd)) return reply(500, { error: `未实现的命令: ${cmd}` });
    try {
      const answer = typeof table[cmd] === 'function' ? table[cmd](args) : table[cmd];
      return reply(200, answer ?? null);
    } catch (err) {
      return reply(500, { error: String(err) });
    }
  });
  backend = {
    calls,
    set: (cmd, answer) => {
      table[cmd] = answer;
    },
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
  };
  await importModules();
}

// One poll step with the listing asked afresh.
async function poll() {
  api.invalidate();
  return appState.refreshGatewayStatus();
}

beforeEach(() => {
  document.body.innerHTML = '<div id="gw-banner" class="gw-banner gw-banner-hidden"></div>';
  window.sessionStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  appState?.resetAppState();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
  delete globalThis.fetch;
});

const logged = () => [...console.log.mock.calls, ...console.warn.mock.calls].map((args) => args.join(' '));

describe('detectOpenclawStatus', () => {
  it.each([
    ['installed with its program', { installed: true }, [row()], true],
    ['installed, no service listed', { installed: true }, [], false],
    ['installed, program missing', { installed: true }, [row({ cli_installed: false })], false],
    ['not installed', { installed: false }, [row()], false],
    ['commands not built', undefined, undefined, false],
  ])('%s → ready %s', async (_, installation, listing, ready) => {
    const answers = {};
    if (installation !== undefined) answers.check_installation = installation;
    if (listing !== undefined) answers.get_services_status = listing;
    await load(answers);
    const heard = vi.fn();
    appState.onReadyChange(heard);

    await expect(appState.detectOpenclawStatus()).resolves.toBe(ready);
    expect(appState.isOpenclawReady()).toBe(ready);
    expect(heard).toHaveBeenCalledWith(ready);
  });

  it('reads the gateway row, not the first row, and tells a foreign gateway from a stopped one', async () => {
    const node = { label: 'ai.openclaw.node', running: false, cli_installed: true };
    await load({ check_installation: { installed: true }, get_services_status: [node, row({ owned_by_current_instance: false })] });
    const heard = vi.fn();
    appState.onGatewayChange(heard);

    await appState.detectOpenclawStatus();

    expect(appState.isGatewayRunning()).toBe(false);
    expect(appState.isGatewayForeign()).toBe(true);
    expect(heard).toHaveBeenCalledWith(false, true);
  });

  it('counts as ready while an upgrade runs', async () => {
    await load({});
    appState.setUpgrading(true);
    expect(appState.isOpenclawReady()).toBe(true);
  });
});

describe('gateway poll', () => {
  const STOPPED = [row({ running: false })];
  const FAILS = () => {
    throw '获取服务状态失败';
  };

  // Each step's listing (an answer, or a function that throws) and the running flag after it.
  it.each([
    ['three stopped listings', [STOPPED, STOPPED, STOPPED], [true, true, false]],
    ['three failed listings', [FAILS, FAILS, FAILS], [true, true, false]],
    ['failed and stopped listings in a row', [FAILS, STOPPED, FAILS], [true, true, false]],
    [
      'a running listing in between starts the count again',
      [STOPPED, STOPPED, [row()], STOPPED, STOPPED],
      [true, true, true, true, true],
    ],
    ['empty listings', [[], [], [], []], [true, true, true, true]],
  ])('a running gateway after %s', async (_, answers, expected) => {
    await load({ check_installation: { installed: true }, get_services_status: [row()] });
    await appState.detectOpenclawStatus();
    const heard = vi.fn();
    appState.onGatewayChange(heard);

    const seen = [];
    for (const answer of answers) {
      backend.set('get_services_status', answer);
      seen.push(await poll());
    }
    expect(seen).toEqual(expected);
    expect(heard.mock.calls).toEqual(expected.includes(false) ? [[false, false]] : []);
  });

  it('marks a stopped gateway that is seen stopped again without waiting, and a started one at once', async () => {
    await load({ check_installation: { installed: true }, get_services_status: STOPPED });
    await appState.detectOpenclawStatus();
    const heard = vi.fn();
    appState.onGatewayChange(heard);
    await poll();
    expect(heard).not.toHaveBeenCalled();

    backend.set('get_services_status', [row()]);
    await expect(poll()).resolves.toBe(true);
    expect(heard.mock.calls).toEqual([[true, false]]);
  });

  it('marks a gateway that became foreign at once', async () => {
    await load({ check_installation: { installed: true }, get_services_status: [row()] });
    await appState.detectOpenclawStatus();
    backend.set('get_services_status', [row({ owned_by_current_instance: false })]);
    await poll();
    expect([appState.isGatewayRunning(), appState.isGatewayForeign()]).toEqual([false, true]);
  });

  it('asks afresh every 15 s despite the 3 s cache, runs once, and stops', async () => {
    vi.useFakeTimers();
    await load({ get_services_status: [row()] });
    appState.startGatewayPoll();
    appState.startGatewayPoll();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(backend.count('get_services_status')).toBe(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(backend.count('get_services_status')).toBe(2);

    appState.stopGatewayPoll();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.count('get_services_status')).toBe(2);
  });
});

describe('page-side restart (web deploy)', () => {
  const STOPPED = [row({ running: false })];
  const restarts = () => backend.count('start_service');
  const restartLines = () => logged().filter((line) => line.startsWith('[guardian] Gateway 意外停止'));
  const wait = (ms) => vi.advanceTimersByTimeAsync(ms);

  // A web deploy page whose poll has seen the gateway running.
  async function webGateway(answers = {}) {
    vi.useFakeTimers();
    await loadWeb({ check_installation: { installed: true }, get_services_status: [row()], start_service: null, ...answers });
    await appState.detectOpenclawStatus();
    expect(appState.isGatewayRunning()).toBe(true);
  }

  // The poll sees the gateway gone (the third step in a row that misses it).
  async function stops() {
    backend.set('get_services_status', STOPPED);
    for (let i = 0; i < 3; i++) await poll();
    expect(appState.isGatewayRunning()).toBe(false);
  }

  async function comesBack() {
    backend.set('get_services_status', [row()]);
    await poll();
    expect(appState.isGatewayRunning()).toBe(true);
  }

  // Restart n: the stop, the 3 s wait and the gateway up again.
  async function restartCycle(n) {
    await stops();
    await wait(3_000);
    expect(restarts()).toBe(n);
    await comesBack();
  }

  it('restarts a gateway that stopped on its own 3 s after the stop was seen', async () => {
    await webGateway();
    await stops();
    const listings = backend.count('get_services_status');
    await wait(2_999);
    expect(restarts()).toBe(0);

    await wait(1);
    // The listing is read afresh first, then the gateway is started.
    expect(backend.calls.slice(-2)).toEqual([
      { cmd: 'get_services_status', args: {} },
      { cmd: 'start_service', args: { label: 'ai.openclaw.gateway' } },
    ]);
    expect(backend.count('get_services_status')).toBe(listings + 1);
    expect(logged()).toEqual(
      expect.arrayContaining(['[guardian] Gateway 意外停止，自动重启 (1/3)...', '[guardian] Gateway 自动重启成功']),
    );
  });

  it('logs a failed restart and counts it all the same', async () => {
    await webGateway({
      start_service: () => {
        throw '启动失败: 端口被占用';
      },
    });
    await stops();
    await wait(3_000);
    expect(console.warn).toHaveBeenCalledWith(
      '[guardian] Gateway 自动重启失败:',
      expect.objectContaining({ message: '启动失败: 端口被占用' }),
    );
    await comesBack();
    await wait(61_000);
    await stops();
    await wait(3_000);
    expect(restartLines().at(-1)).toBe('[guardian] Gateway 意外停止，自动重启 (2/3)...');
  });

  const foreignTakesOver = async () => {
    backend.set('get_services_status', [row({ owned_by_current_instance: false })]);
    await poll();
  };

  it.each([
    ['the user stopped it', {}, () => appState.setUserStopped(true), stops],
    ['an upgrade runs', {}, () => appState.setUpgrading(true), stops],
    ['OpenClaw is not ready', { check_installation: { installed: false } }, () => {}, stops],
    ["another panel's gateway took its place", {}, () => {}, foreignTakesOver],
  ])('leaves the gateway down when %s', async (_, answers, before, stop) => {
    await webGateway(answers);
    before();
    await stop();
    await wait(10_000);
    expect(restarts()).toBe(0);
  });

  it('never restarts inside the desktop window (the backend guardian does)', async () => {
    vi.useFakeTimers();
    await load({ check_installation: { installed: true }, get_services_status: [row()], start_service: null });
    await appState.detectOpenclawStatus();
    backend.set('get_services_status', STOPPED);
    for (let i = 0; i < 3; i++) await poll();
    expect(appState.isGatewayRunning()).toBe(false);
    await wait(10_000);
    expect(backend.count('start_service')).toBe(0);
  });

  it('does not restart twice within 60 s, nor later for a stop it let pass', async () => {
    await webGateway();
    await restartCycle(1);
    await wait(40_000);
    await stops();
    await wait(120_000);
    expect(restarts()).toBe(1);

    // A stop more than 60 s after the last restart is restarted again.
    await comesBack();
    await restartCycle(2);
    expect(restartLines()).toEqual([
      '[guardian] Gateway 意外停止，自动重启 (1/3)...',
      '[guardian] Gateway 意外停止，自动重启 (2/3)...',
    ]);
  });

  it('restarts at most three times, then gives up with the console text, the listeners and the recovery banner', async () => {
    await webGateway();
    const banner = await import('../../web/shell/gateway-banner.js');
    banner.initGatewayBanner();
    const gaveUp = vi.fn();
    appState.onGuardianGiveUp(gaveUp);
    appState.onGuardianGiveUp(() => banner.showGuardianBanner());

    for (let n = 1; n <= 3; n++) {
      await restartCycle(n);
      await wait(61_000);
    }
    await stops();
    await wait(10_000);

    expect(restarts()).toBe(3);
    expect(restartLines()).toEqual([1, 2, 3].map((n) => `[guardian] Gateway 意外停止，自动重启 (${n}/3)...`));
    expect(console.warn).toHaveBeenCalledWith('[guardian] Gateway 已达到自动重启上限，停止守护，请手动检查');
    expect(gaveUp).toHaveBeenCalledTimes(1);
    // The "not running" banner of the same stop does not cover the recovery banner.
    const el = document.getElementById('gw-banner');
    expect(el.classList.contains('gw-banner-hidden')).toBe(false);
    expect(el.querySelector('.gw-banner-text').textContent).toBe('Gateway 反复启动失败，可能配置有误');
  });

  it.each([
    [119_000, false],
    [120_000, true],
  ])('after three restarts and %i ms of running, a fourth stop is restarted: %s', async (ranFor, restarted) => {
    await webGateway();
    const gaveUp = vi.fn();
    appState.onGuardianGiveUp(gaveUp);
    for (let n = 1; n <= 3; n++) {
      await restartCycle(n);
      if (n < 3) await wait(61_000);
    }
    await wait(ranFor);
    await poll(); // seen still running: the stable-run rule
    await stops();
    await wait(3_000);

    expect(restarts()).toBe(restarted ? 4 : 3);
    expect(gaveUp).toHaveBeenCalledTimes(restarted ? 0 : 1);
    if (restarted) expect(restartLines().at(-1)).toBe('[guardian] Gateway 意外停止，自动重启 (1/3)...');
  });

  it.each([
    ["this panel's gateway", true, '[guardian] 端口仍在使用中，跳过自动重启'],
    ["another panel's gateway", false, '[guardian] 检测到外部 Gateway 正在占用端口，跳过自动重启'],
  ])('skips the restart when %s holds the port again, without counting it', async (_, owned, text) => {
    await webGateway();
    await stops();
    const heard = vi.fn();
    appState.onGatewayChange(heard);
    backend.set('get_services_status', [row({ owned_by_current_instance: owned })]);
    await wait(3_000);

    expect(restarts()).toBe(0);
    expect(console.log).toHaveBeenCalledWith(text);
    // Only this panel's gateway is marked running again.
    expect(appState.isGatewayRunning()).toBe(owned);
    expect(heard.mock.calls).toEqual(owned ? [[true, false]] : []);

    // Not counted, and no spacing to wait for: the next stop is the first restart.
    await comesBack();
    await restartCycle(1);
    expect(restartLines()).toEqual(['[guardian] Gateway 意外停止，自动重启 (1/3)...']);
  });

  it('forgets the restarts, their spacing and the user stop on resetAutoRestart', async () => {
    await webGateway();
    for (let n = 1; n <= 3; n++) {
      await restartCycle(n);
      if (n < 3) await wait(61_000);
    }
    appState.setUserStopped(true);
    appState.resetAutoRestart();
    expect(appState.isUserStopped()).toBe(false);

    // 6 s after the third restart: neither the limit nor the spacing holds it back.
    await restartCycle(4);
    expect(restartLines().at(-1)).toBe('[guardian] Gateway 意外停止，自动重启 (1/3)...');
  });
});

describe('instances', () => {
  it('keeps the local instance when the instance commands fail', async () => {
    await load({});
    globalThis.fetch = vi.fn(async () => new Response('<html></html>', { headers: { 'Content-Type': 'text/html' } }));
    await expect(appState.loadActiveInstance()).resolves.toMatchObject({ id: 'local', name: '本机', type: 'local' });
    delete globalThis.fetch;
  });
});

describe('autoConnectGateway', () => {
  it('connects to the configured port with the token, reloading the gateway when pairing changed something', async () => {
    await load({
      read_openclaw_config: { gateway: { port: 19001, auth: { token: 'tok' } } },
      auto_pair_device: { changed: true },
      patch_model_vision: false,
      reload_gateway: null,
    });
    await appState.autoConnectGateway();
    expect(backend.count('reload_gateway')).toBe(1);
    expect(wsClient.connect).toHaveBeenCalledWith('127.0.0.1:19001', 'tok');
  });

  it('takes the default port and skips the reload when nothing changed; failures are not fatal', async () => {
    await load({ read_openclaw_config: {}, auto_pair_device: '设备已配对', reload_gateway: null });
    await appState.autoConnectGateway();
    expect(backend.count('reload_gateway')).toBe(0);
    expect(wsClient.connect).toHaveBeenCalledWith('127.0.0.1:18789', '');
  });
});

describe('feature gates', () => {
  it.each([
    [null, 'dreaming', true],
    ['2026.4.12', 'dreaming', true],
    ['0.10.5', 'dreaming', false],
    ['0.10.5', 'memory-palace', false],
    ['0.10.5', 'cron', true],
    ['0.10.5', 'memory', true],
    ['v0.1.0', 'dreaming', true],
    ['0.11.0-beta.1', 'dreaming', true],
    ['0.1', 'chat', true],
  ])('version %s: %s available %s', async (current, feature, available) => {
    await load(current === null ? {} : { get_version_info: { current } });
    await features.refreshOpenclawVersion();
    expect(features.openclawFeatureAvailable(feature)).toBe(available);
  });

  it('reads the version once a minute at most', async () => {
    await load({ get_version_info: { current: '0.10.0' } });
    await features.refreshOpenclawVersion();
    const { invalidate } = await import('../../web/shell/api.js');
    invalidate();
    await expect(features.refreshOpenclawVersion()).resolves.toBe('0.10.0');
    expect(backend.count('get_version_info')).toBe(1);
  });
});
