// @vitest-environment jsdom
// What the page knows about OpenClaw and its gateway: detection, the status poll, instances, the
// auto-connect step, the gateway banner and the feature gates.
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
let banner;
let features;
let wsClient;

async function load(answers) {
  backend = installFakeBackend(answers);
  delete window.__brisvontaWsClient;
  vi.resetModules();
  appState = await import('../../web/shell/app-state.js');
  banner = await import('../../web/shell/gateway-banner.js');
  features = await import('../../web/shell/features.js');
  ({ wsClient } = await import('../../web/shell/ws-client.js'));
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
});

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
  it('marks a running gateway stopped only at the third poll that misses it', async () => {
    await load({ check_installation: { installed: true }, get_services_status: [row()] });
    await appState.detectOpenclawStatus();
    expect(appState.isGatewayRunning()).toBe(true);

    backend.set('get_services_status', [row({ running: false })]);
    const { invalidate } = await import('../../web/shell/api.js');
    for (const expected of [true, true, false]) {
      invalidate();
      await appState.refreshGatewayStatus();
      expect(appState.isGatewayRunning()).toBe(expected);
    }
  });

  it('marks a gateway that became foreign at once', async () => {
    await load({ check_installation: { installed: true }, get_services_status: [row()] });
    await appState.detectOpenclawStatus();
    backend.set('get_services_status', [row({ owned_by_current_instance: false })]);
    const { invalidate } = await import('../../web/shell/api.js');
    invalidate();
    await appState.refreshGatewayStatus();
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
    expect(wsClient.target).toEqual({ host: '127.0.0.1:19001', hasToken: true });
  });

  it('takes the default port and skips the reload when nothing changed; failures are not fatal', async () => {
    await load({ read_openclaw_config: {}, auto_pair_device: '设备已配对', reload_gateway: null });
    await appState.autoConnectGateway();
    expect(backend.count('reload_gateway')).toBe(0);
    expect(wsClient.target).toEqual({ host: '127.0.0.1:18789', hasToken: false });
  });
});

describe('gateway banner', () => {
  const el = () => document.getElementById('gw-banner');
  const shown = () => !el().classList.contains('gw-banner-hidden');

  it('offers to start a stopped gateway and hides for the session once closed', async () => {
    await load({ check_installation: { installed: true }, get_services_status: [row({ running: false })] });
    await appState.detectOpenclawStatus();
    banner.initGatewayBanner();

    expect(shown()).toBe(true);
    expect(el().querySelector('.gw-banner-text').textContent).toBe('main.gw_not_running');
    expect(el().querySelector('#btn-gw-start')).not.toBeNull();
    expect(el().querySelector('a[href="#/services"]')).not.toBeNull();

    el().querySelector('#btn-gw-dismiss').click();
    expect(shown()).toBe(false);
    expect(window.sessionStorage.getItem('gw-banner-dismissed')).toBe('1');
  });

  it('offers the claim for a foreign gateway and disappears when the gateway runs', async () => {
    await load({ check_installation: { installed: true }, get_services_status: [row({ owned_by_current_instance: false })] });
    await appState.detectOpenclawStatus();
    banner.initGatewayBanner();
    expect(el().querySelector('#btn-gw-claim')).not.toBeNull();

    backend.set('get_services_status', [row()]);
    const { invalidate } = await import('../../web/shell/api.js');
    invalidate();
    await appState.refreshGatewayStatus();
    expect(shown()).toBe(false);
  });

  it('shows a failed start with its cut error text', async () => {
    await load({
      check_installation: { installed: true },
      get_services_status: [row({ running: false })],
      start_service: () => {
        throw `端口被占用 ${'x'.repeat(200)}`;
      },
    });
    await appState.detectOpenclawStatus();
    banner.initGatewayBanner();
    el().querySelector('#btn-gw-start').click();
    await vi.waitFor(() => expect(el().querySelector('#btn-gw-retry')).not.toBeNull());
    expect(el().querySelector('.gw-banner-detail').textContent).toHaveLength(121);
    expect(el().querySelector('a[href="#/logs"]')).not.toBeNull();
  });

  it('shows the guardian banner even after a dismissal, with the message escaped', async () => {
    await load({});
    window.sessionStorage.setItem('gw-banner-dismissed', '1');
    banner.showGuardianBanner('<b>bad</b> config');
    expect(shown()).toBe(true);
    expect(el().querySelector('.gw-banner-detail').textContent).toBe('<b>bad</b> config');
    expect(el().querySelector('b')).toBeNull();
    expect(el().querySelector('#btn-gw-recover-fix')).not.toBeNull();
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
