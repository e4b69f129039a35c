// @vitest-environment jsdom
// The system diagnostics page: its advice, sections that fail on their own, the gateway token kept
// off the screen everywhere (the logged address, frame views, doctor output, the request log), the
// request-log totals, the WebSocket test's close verdicts and the one-click pairing repair.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { useChineseLocale } from './support/page-env.js';
import { versionInfo } from './support/version-info.js';

// The shared gateway client as the page reads it; each test sets what it needs.
vi.mock('../../web/shell/ws-client.js', () => ({
  wsClient: new Proxy({}, { get: (_, name) => globalThis.__debugWsClient?.[name] }),
}));

// Quotes, an ampersand, a slash, a plus and an angle bracket: every form of escaping shows.
const TOKEN = 'Zq7"Xw9&Vp2/Lm5+Tk8<Rj4';
const DEVICE_TOKEN = 'devtok-Hh3Ww8Yy1Bb6';

const row = (extra = {}) => ({
  label: 'ai.openclaw.gateway',
  pid: 4242,
  running: true,
  description: 'OpenClaw Gateway',
  cli_installed: true,
  ownership: 'owned',
  owned_by_current_instance: true,
  ...extra,
});

const VERSION = versionInfo({ latest: '2026.4.14', latest_update_available: true });

const connectFrame = ({ nonce, gatewayToken }) => ({
  id: 'connect-6553f100-0a1b',
  method: 'connect',
  params: {
    auth: { token: gatewayToken },
    client: { id: 'openclaw-control-ui', mode: 'ui' },
    device: { id: 'd'.repeat(64), nonce, publicKey: 'P'.repeat(43), signature: 'S'.repeat(86), signedAt: 1700000000000 },
    role: 'operator',
  },
  type: 'req',
});

function answers(over = {}) {
  return {
    check_installation: { installed: true },
    read_openclaw_config: { gateway: { port: 19001, mode: 'local', auth: { token: TOKEN } } },
    get_services_status: [row()],
    get_version_info: VERSION,
    check_node: { installed: true, version: 'v22.14.0', meets_minimum: true },
    get_openclaw_dir: { path: '/home/u/.openclaw', isCustom: false },
    create_connect_frame: connectFrame,
    auto_pair_device: '设备已配对',
    stop_service: null,
    start_service: null,
    doctor_check: { success: true, output: 'ok', errors: '', exitCode: 0 },
    doctor_fix: { success: true, output: 'fixed', errors: '', exitCode: 0 },
    search_log: [],
    ...over,
  };
}

class FakeSocket {
  static all = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.readyState = 0;
    this.closedWith = undefined;
    FakeSocket.all.push(this);
  }

  send(data) {
    this.sent.push(data);
  }

  close(code) {
    this.closedWith = code ?? null;
    this.readyState = 3;
  }

  // What the gateway does to it.
  open() {
    this.readyState = 1;
    this.onopen?.({ type: 'open' });
  }

  receive(frame) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }

  fail() {
    this.onerror?.({ type: 'error' });
  }

  serverClose(code, reason = '') {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
}

let backend;
let page;
let debug;
let tr;
let apiModule;

const flush = async (times = 6) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const tx = (key, params) => tr(`pages.chat_debug.${key}`, params);
const logLines = () => [...page.querySelectorAll('#debug-ws-log .debug-log-line')].map((el) => el.textContent);
const logText = () => logLines().join('\n');
const lastSocket = () => FakeSocket.all.at(-1);
const click = (id) => page.querySelector(`#${id}`).click();

async function load({ over = {}, ws = {}, detect = true } = {}) {
  vi.resetModules();
  globalThis.__debugWsClient = { connected: false, gatewayReady: false, sessionKey: null, reconnect: vi.fn(), ...ws };
  backend = installFakeBackend(answers(over));
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  tr = i18n.t;
  apiModule = await import('../../web/shell/api.js');
  if (detect) await (await import('../../web/shell/app-state.js')).detectOpenclawStatus();
  debug = await import('../../web/pages/chat-debug.js');
}

async function show(options) {
  await load(options);
  page = debug.render();
  document.body.appendChild(page);
  await flush();
  return page;
}

beforeEach(() => {
  useChineseLocale();
  FakeSocket.all = [];
  vi.stubGlobal('WebSocket', FakeSocket);
});

afterEach(() => {
  debug?.cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  delete globalThis.__debugWsClient;
});

// ---------------------------------------------------------------------------------------------

const healthy = () => ({
  timestamp: '2026/4/20 10:00:00',
  appState: { openclawReady: true, gatewayRunning: true },
  wsClient: { connected: true, gatewayReady: true, sessionKey: 'agent:main:main' },
  config: { gateway: { port: 19001, auth: { token: 'x' } } },
  services: [row()],
  version: VERSION,
  node: { installed: true, version: 'v22.14.0' },
  connectFrame: connectFrame({ nonce: 'test-nonce', gatewayToken: 'x' }),
  openclawDir: { path: '/home/u/.openclaw' },
});

describe('advice', () => {
  it.each([
    ['everything working', (s) => s, ['advice_all_ok']],
    // The overall verdict follows the app state and the shared client alone.
    ['Node.js missing', (s) => ({ ...s, node: { installed: false, version: null } }), ['advice_no_node', 'advice_all_ok']],
    [
      'no openclaw.json: no token advice on top',
      (s) => ({ ...s, config: undefined, configError: '读取配置失败: 文件不存在' }),
      ['advice_config_err', 'advice_all_ok'],
    ],
    [
      'service listing failed',
      (s) => ({ ...s, services: undefined, servicesError: 'boom', wsClient: { connected: false } }),
      ['advice_no_cli', 'advice_gw_stopped'],
    ],
    [
      'empty service listing',
      (s) => ({ ...s, services: [], appState: { openclawReady: false, gatewayRunning: false } }),
      ['advice_no_cli', 'advice_gw_stopped'],
    ],
    [
      'program missing',
      (s) => ({ ...s, services: [row({ cli_installed: false })], appState: { openclawReady: false, gatewayRunning: true } }),
      ['advice_no_cli'],
    ],
    [
      'gateway stopped, client gone',
      (s) => ({
        ...s,
        appState: { openclawReady: true, gatewayRunning: false },
        services: [row({ running: false })],
        wsClient: { connected: false, gatewayReady: false },
      }),
      ['advice_gw_stopped'],
    ],
    ['token empty', (s) => ({ ...s, config: { gateway: { auth: { token: '' } } } }), ['advice_no_token', 'advice_all_ok']],
    [
      'token kept as a secret reference',
      (s) => ({ ...s, config: { gateway: { auth: { token: { source: 'env', id: 'GW' } } } } }),
      ['advice_token_secretref', 'advice_all_ok'],
    ],
    [
      'device key broken',
      (s) => ({ ...s, connectFrame: undefined, connectFrameError: '密钥长度错误' }),
      ['advice_device_fail', 'advice_all_ok'],
    ],
    [
      'gateway runs, client not connected',
      (s) => ({ ...s, wsClient: { connected: false, gatewayReady: false } }),
      ['advice_ws_origin'],
    ],
    ['connected, no handshake', (s) => ({ ...s, wsClient: { connected: true, gatewayReady: false } }), ['advice_ws_handshake']],
  ])('%s', async (_, change, expected) => {
    await load({ detect: false });
    expect(debug.adviceFor(change(healthy())).map((a) => a.key)).toEqual(expected);
  });

  it.each([
    [{ gateway: { port: 19001 } }, 19001],
    [{ gateway: {} }, 18789],
    [undefined, 18789],
  ])('the origin advice names the configured port (%j → %i)', async (config, port) => {
    await load({ detect: false });
    const s = { ...healthy(), config, wsClient: { connected: false } };
    expect(debug.adviceFor(s).find((a) => a.key === 'advice_ws_origin').params).toEqual({ port });
  });
});

describe('the status view', () => {
  it('draws every section from the backend and the app state, and calls it OK when all is ready', async () => {
    await show({ ws: { connected: true, gatewayReady: true, sessionKey: 'agent:main:main' } });
    expect(page.querySelector('[data-overall]').dataset.overall).toBe('ok');
    const cards = [...page.querySelectorAll('.debug-card')].map((c) => c.dataset.section);
    expect(cards).toEqual(['app', 'ws', 'node', 'version', 'config', 'services', 'device', 'advice']);
    const section = (id) => page.querySelector(`[data-section="${id}"]`).textContent;
    expect(section('ws')).toContain('agent:main:main');
    expect(section('node')).toContain('v22.14.0');
    expect(section('version')).toContain(tx('ver_ahead_aligned'));
    expect(section('version')).toContain(tx('ver_latest_update_yes'));
    expect(section('config')).toContain('/home/u/.openclaw');
    expect(section('config')).toContain('19001');
    expect(section('services')).toContain('4242');
    expect(section('device')).toContain(`${'P'.repeat(32)}...`);
    expect([...page.querySelectorAll('[data-advice]')].map((el) => el.dataset.advice)).toEqual(['advice_all_ok']);
    // The frame is signed with the configured token for the nonce "test-nonce".
    expect(backend.calls.find((c) => c.cmd === 'create_connect_frame').args).toEqual({ nonce: 'test-nonce', gatewayToken: TOKEN });
  });

  it('without an installed OpenClaw the standing and the upstream update say it is not installed', async () => {
    await show({ over: { get_version_info: versionInfo({ current: null, recommended: null, is_recommended: false }) } });
    const rows = [...page.querySelectorAll('[data-section="version"] .debug-row')].map((r) => r.textContent);
    expect(rows).toContain(`${tx('ver_ahead')}未安装`);
    expect(rows).toContain(`${tx('ver_latest_update')}未安装`);
    expect(rows.join('\n')).not.toContain(tx('ver_latest_update_no'));
  });

  it('without openclaw.json: the configuration shows the failure, the frame is signed with an empty token', async () => {
    await show({
      over: {
        read_openclaw_config: () => {
          throw '读取配置失败: 找不到 openclaw.json';
        },
      },
    });
    expect(page.querySelector('[data-section="config"] .debug-section-error').textContent).toBe('读取配置失败: 找不到 openclaw.json');
    expect(backend.calls.find((c) => c.cmd === 'create_connect_frame').args).toEqual({ nonce: 'test-nonce', gatewayToken: '' });
    const advice = [...page.querySelectorAll('[data-advice]')].map((el) => el.dataset.advice);
    expect(advice).toContain('advice_config_err');
    expect(page.querySelector('[data-section="device"]').textContent).toContain(tx('device_ok'));
  });

  it('a token kept as a reference shows as set, marked as a reference, with its advice', async () => {
    await show({ over: { read_openclaw_config: { gateway: { auth: { token: { source: 'env', id: 'GW_TOKEN' } } } } } });
    const config = page.querySelector('[data-section="config"]').textContent;
    expect(config).toContain(tx('config_token_set') + tx('config_token_secretref'));
    expect(config).not.toContain('GW_TOKEN');
    expect(page.querySelector('[data-advice="advice_token_secretref"]')).not.toBeNull();
  });

  it('a failing command shows in its own section, escaped, and every other section still draws', async () => {
    await show({
      over: {
        get_version_info: () => {
          throw '<img src=x onerror="window.__pwned=1">版本读取失败';
        },
        // Shapes no section expects: they must not take the page down.
        get_services_status: 'not a list',
        check_node: 42,
        create_connect_frame: { params: 'odd' },
      },
      ws: { sessionKey: '<b>key</b>' },
    });
    const version = page.querySelector('[data-section="version"]');
    expect(version.querySelector('.debug-section-error').textContent).toBe('<img src=x onerror="window.__pwned=1">版本读取失败');
    expect(page.querySelector('img')).toBeNull();
    expect(page.querySelector('[data-section="ws"] b')).toBeNull();
    expect(page.querySelector('[data-section="ws"]').textContent).toContain('<b>key</b>');
    for (const id of ['app', 'node', 'config', 'services', 'device', 'advice']) {
      const card = page.querySelector(`[data-section="${id}"]`);
      expect(card.querySelectorAll('.debug-row, .debug-advice, .debug-section-ok').length, id).toBeGreaterThan(0);
    }
    expect(page.querySelector('.debug-check-time')).not.toBeNull();
  });
});

describe('the gateway token stays off the screen', () => {
  // Every run of four characters of the token, as written and as it appears in an address.
  const pieces = (token) => {
    const out = new Set();
    for (const form of [token, encodeURIComponent(token)]) {
      for (let i = 0; i + 4 <= form.length; i += 1) out.add(form.slice(i, i + 4));
    }
    return [...out];
  };
  const screenText = () => {
    const titles = [...document.querySelectorAll('[title]')].map((el) => el.getAttribute('title'));
    return [document.body.textContent, document.body.innerHTML, ...titles].join('\n');
  };
  const leaks = () => pieces(TOKEN).filter((piece) => screenText().includes(piece));

  it('not in the WebSocket test, the frame view, the doctor output or the request log — yet the socket and the frame carry it', async () => {
    await show({
      over: {
        doctor_check: { success: false, exitCode: 1, output: `gateway.auth.token = ${TOKEN}`, errors: `url ws://h/ws?token=${encodeURIComponent(TOKEN)}` },
      },
    });
    // A command whose plain text argument carries the token: the request log has it in clear.
    await apiModule.api.searchLog('gateway', `find ${TOKEN}`);

    click('btn-debug-ws');
    await flush();
    const socket = lastSocket();
    expect(socket.url).toBe(`ws://127.0.0.1:19001/ws?token=${encodeURIComponent(TOKEN)}`);
    socket.open();
    socket.receive({ type: 'event', event: 'connect.challenge', payload: { nonce: 'n-1' } });
    await flush();
    expect(JSON.parse(socket.sent[0]).params.auth.token).toBe(TOKEN);
    socket.receive({
      type: 'res',
      id: 'connect-6553f100-0a1b',
      ok: true,
      payload: {
        type: 'hello-ok',
        auth: { deviceToken: DEVICE_TOKEN, role: 'operator' },
        echo: `seen ${TOKEN} and ?token=${encodeURIComponent(TOKEN)}`,
        snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main' } },
      },
    });
    socket.receive(`not json ${TOKEN}`);
    click('btn-debug-doctor');
    click('btn-debug-network');
    await flush();

    const text = logText();
    expect(text).toContain('连接地址: ws://127.0.0.1:19001/ws?token=***');
    expect(text).toContain(`Token: ${tx('config_token_set')}`);
    expect(text).toContain(tx('ws_test_handshake_ok'));
    expect(text).toContain('Session Key: agent:main:main');
    expect(page.querySelector('#debug-doctor-output').textContent).toContain('exitCode: 1');
    expect(page.querySelector('#debug-network-body tbody').textContent).toContain('search_log');
    page.querySelector('[data-section="device"] details').open = true;

    expect(leaks()).toEqual([]);
    expect(screenText()).not.toContain(DEVICE_TOKEN);
  });

  it.each([
    ['a short token where it stands', 'ab1', 'ws://127.0.0.1:19001/ws?token=***'],
    ['no token', '', 'ws://127.0.0.1:19001/ws?token='],
  ])('%s: the address shows %s', async (_, token, shownUrl) => {
    await show({ over: { read_openclaw_config: { gateway: { port: 19001, auth: { token } } } } });
    click('btn-debug-ws');
    await flush();
    expect(logText()).toContain(`连接地址: ${shownUrl}`);
    expect(lastSocket().url).toBe(`ws://127.0.0.1:19001/ws?token=${token}`);
  });
});

describe('the WebSocket test', () => {
  it.each([
    ['the desktop window', true, { protocol: 'https:', host: 'panel.example:8443' }, 'ws://127.0.0.1:19001/ws?token='],
    ['a web deploy over http', false, { protocol: 'http:', host: 'panel.example:8080' }, 'ws://panel.example:8080/ws?token='],
    ['a web deploy over https', false, { protocol: 'https:', host: 'panel.example' }, 'wss://panel.example/ws?token='],
  ])('from %s the socket goes to the right address', async (_, desktop, location, base) => {
    await load({ detect: false });
    const target = debug.socketTarget({ gateway: { port: 19001, auth: { token: 'a b' } } }, { desktop, location });
    expect(target).toEqual({ url: `${base}a%20b`, shownUrl: `${base}***`, token: 'a b' });
  });

  it.each([
    [1008, 'origin not allowed (open the Control UI from the gateway host)', ['ws_test_origin_rejected', 'ws_test_origin_fix']],
    [1008, '', ['ws_test_origin_rejected', 'ws_test_origin_fix']],
    [1008, 'unauthorized: gateway token mismatch', []],
    [4001, 'config changed', ['ws_test_auth_fail']],
    [1006, '', ['ws_test_abnormal_close']],
    [1000, 'bye', []],
  ])('a close with %i "%s" explains itself with %j', async (code, reason, expected) => {
    await show();
    click('btn-debug-ws');
    await flush();
    lastSocket().serverClose(code, reason);
    const verdicts = ['ws_test_origin_rejected', 'ws_test_origin_fix', 'ws_test_auth_fail', 'ws_test_abnormal_close'];
    expect(verdicts.filter((key) => logText().includes(tx(key)))).toEqual(expected);
    expect(logText()).toContain(tx('ws_test_closed', { code, reason: reason || tx('ws_empty') }));
  });

  it('a refused handshake names the gateway’s message; a second test closes the first socket and ignores it', async () => {
    await show();
    click('btn-debug-ws');
    await flush();
    const first = lastSocket();
    first.open();
    first.receive({ type: 'res', id: 'connect-1', ok: false, error: { code: 'INVALID_REQUEST' } });
    expect(logText()).toContain(tx('ws_test_handshake_fail', { error: 'INVALID_REQUEST' }));

    click('btn-debug-ws');
    await flush();
    expect(first.closedWith).toBeNull();
    expect(FakeSocket.all).toHaveLength(2);
    first.serverClose(1006);
    expect(logText()).not.toContain(tx('ws_test_abnormal_close'));
    expect(logLines()[0]).toMatch(/^\[\d{2}:\d{2}:\d{2}\] /);
  });

  it('leaving the page closes the test socket', async () => {
    await show();
    click('btn-debug-ws');
    await flush();
    const socket = lastSocket();
    debug.cleanup();
    expect(socket.closedWith).toBeNull();
    expect(socket.onmessage).toBeNull();
  });
});

describe('the request log', () => {
  it.each([
    ['empty', [], { total: 0, cached: 0, avg: 0 }],
    ['cached calls only', [{ cached: true, duration: '-' }, { cached: true, duration: '-' }], { total: 2, cached: 2, avg: 0 }],
    [
      'mixed: the average is over the uncached calls, whole milliseconds',
      [{ cached: false, duration: '100ms' }, { cached: true, duration: '-' }, { cached: false, duration: '251ms' }, { cached: false, duration: '-' }],
      { total: 4, cached: 1, avg: 117 },
    ],
  ])('totals: %s', async (_, entries, expected) => {
    await load({ detect: false });
    expect(debug.networkSummary(entries)).toEqual(expected);
  });

  it('lists the calls newest first with their timing colours, and shows the empty text once cleared', async () => {
    await load({ detect: false });
    const markup = debug.networkMarkup([
      { time: '10:00:00.001', cmd: 'first', args: '{}', duration: '1200ms', cached: false },
      { time: '10:00:00.002', cmd: 'second', args: '{}', duration: '600ms', cached: false },
      { time: '10:00:00.003', cmd: 'third', args: '{}', duration: '-', cached: true },
    ]);
    const holder = document.createElement('div');
    holder.innerHTML = markup;
    const rows = [...holder.querySelectorAll('tbody tr')];
    expect(rows.map((r) => r.children[1].textContent)).toEqual(['third', 'second', 'first']);
    expect(rows.map((r) => r.children[3].className)).toEqual([
      'debug-mono debug-dur-cached',
      'debug-mono debug-dur-warn',
      'debug-mono debug-dur-slow',
    ]);
    expect(rows[0].children[4].querySelector('svg')).not.toBeNull();
    expect(rows[1].children[4].textContent).toBe('-');
    expect(holder.textContent).toContain(tx('network_avg_time', { n: 900 }));

    page = debug.render();
    document.body.appendChild(page);
    await flush();
    click('btn-debug-network');
    expect(page.querySelectorAll('#debug-network-body tbody tr').length).toBeGreaterThan(0);
    click('btn-debug-network-clear');
    expect(page.querySelector('#debug-network-body').textContent).toBe(tx('network_empty'));
    click('btn-debug-network');
    expect(page.querySelector('#debug-network').hidden).toBe(true);
  });
});

describe('the doctor', () => {
  it.each([
    [{ success: false, exitCode: 1, output: 'out', errors: 'err' }, 'success: false\nexitCode: 1\n\n[stdout]\nout\n\n[stderr]\nerr'],
    [{ success: true, exitCode: null, output: '', errors: '' }, 'success: true'],
    [{ success: true, exitCode: 0, output: '', errors: 'warn' }, 'success: true\nexitCode: 0\n\n[stderr]\nwarn'],
  ])('%j reads as its report', async (result, text) => {
    await load({ detect: false });
    expect(debug.doctorText(result)).toBe(text);
  });

  it('a failed run shows its cause; the buttons are held while it runs', async () => {
    let finish;
    await show({
      over: {
        doctor_fix: () =>
          new Promise((_, reject) => {
            finish = () => reject('doctor --fix 执行超时 (30s)');
          }),
      },
    });
    click('btn-debug-doctor-fix');
    expect(page.querySelector('#debug-doctor').hidden).toBe(false);
    expect(page.querySelector('#debug-doctor-output').textContent).toBe(tx('doctor_running_fix'));
    expect(page.querySelector('#btn-debug-doctor').disabled).toBe(true);
    await flush();
    finish();
    await flush();
    expect(page.querySelector('#debug-doctor-output').textContent).toBe(tx('doctor_fail', { error: 'doctor --fix 执行超时 (30s)' }));
    expect(page.querySelector('#btn-debug-doctor-fix').disabled).toBe(false);
  });
});

describe('the pairing repair', () => {
  const advance = (ms) => vi.advanceTimersByTimeAsync(ms);

  async function startRepair(options) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await load(options);
    page = debug.render();
    document.body.appendChild(page);
    await advance(0);
    click('btn-debug-fix-pairing');
    await advance(0);
    // Stop, 3 s for the exit, start, 5 s for readiness, the status check, the socket.
    await advance(debug.STOP_WAIT_MS);
    await advance(debug.START_WAIT_MS);
    return lastSocket();
  }

  it('pairs, restarts the gateway (a failed stop does not matter), proves the handshake and reconnects', async () => {
    const socket = await startRepair({
      over: {
        stop_service: () => {
          throw 'Gateway 未运行';
        },
      },
    });
    const button = page.querySelector('#btn-debug-fix-pairing');
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('修复中...');
    expect(backend.calls.filter((c) => ['auto_pair_device', 'stop_service', 'start_service'].includes(c.cmd))).toEqual([
      { cmd: 'auto_pair_device', args: {} },
      { cmd: 'stop_service', args: { label: 'ai.openclaw.gateway' } },
      { cmd: 'start_service', args: { label: 'ai.openclaw.gateway' } },
    ]);
    expect(socket.url).toBe(`ws://127.0.0.1:19001/ws?token=${encodeURIComponent(TOKEN)}`);

    socket.open();
    socket.receive({ type: 'event', event: 'connect.challenge', payload: { nonce: 'n-2' } });
    await advance(0);
    expect(JSON.parse(socket.sent[0]).params.device.nonce).toBe('n-2');
    const frames = backend.count('create_connect_frame');
    socket.receive({ type: 'res', id: 'connect-2', ok: true, payload: { type: 'hello-ok' } });
    await advance(0);

    expect(socket.closedWith).toBe(1000);
    expect(globalThis.__debugWsClient.reconnect).toHaveBeenCalledTimes(1);
    const steps = (...keys) => keys.map((key) => tx(key));
    const lines = logLines().map((line) => line.replace(/^\[[^\]]*\] /, ''));
    expect(lines).toEqual([
      ...steps('fix_start', 'fix_writing'),
      '设备已配对',
      ...steps('fix_origin_ok', 'fix_stop_gw', 'fix_wait_exit', 'fix_start_gw', 'fix_start_gw_ok', 'fix_wait_ready'),
      ...steps('fix_check_gw', 'fix_gw_running', 'fix_test_ws', 'fix_ws_connected', 'fix_challenge_ok', 'fix_frame_sent'),
      ...steps('fix_handshake_ok', 'fix_reconnecting'),
    ]);
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe(tx('btn_fix_pairing'));

    // The status view is drawn again 2 s later.
    await advance(debug.REFRESH_AFTER_FIX_MS);
    expect(backend.count('create_connect_frame')).toBe(frames + 1);
  });

  it('a gateway that refuses the origin again ends with the rejection and its hint', async () => {
    const socket = await startRepair({ over: { get_services_status: [row({ running: false })] } });
    expect(logText()).toContain(tx('fix_gw_starting'));
    socket.open();
    socket.receive({
      type: 'res',
      id: 'connect-3',
      ok: false,
      error: { message: 'origin not allowed (open the Control UI from the gateway host)', details: { code: 'CONTROL_UI_ORIGIN_NOT_ALLOWED' } },
    });
    socket.serverClose(1008, 'origin not allowed');
    await advance(0);
    const lines = logLines().slice(-4).map((line) => line.replace(/^\[[^\]]*\] /, ''));
    expect(lines).toEqual([
      tx('fix_handshake_fail', { error: 'origin not allowed (open the Control UI from the gateway host)' }),
      tx('fix_origin_reason'),
      tx('fix_rejected'),
      tx('fix_rejected_hint'),
    ]);
    expect(globalThis.__debugWsClient.reconnect).not.toHaveBeenCalled();
  });

  it('a pairing that fails stops the repair before the gateway is touched', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await load({
      over: {
        auto_pair_device: () => {
          throw '解析 paired.json 失败: expected value';
        },
      },
    });
    page = debug.render();
    document.body.appendChild(page);
    await advance(0);
    click('btn-debug-fix-pairing');
    await advance(0);
    const lines = logLines().slice(-2).map((line) => line.replace(/^\[[^\]]*\] /, ''));
    expect(lines).toEqual([tx('fix_fail', { error: '解析 paired.json 失败: expected value' }), tx('fix_manual_hint')]);
    expect(backend.count('stop_service') + backend.count('start_service')).toBe(0);
    expect(FakeSocket.all).toHaveLength(0);
    expect(page.querySelector('#btn-debug-fix-pairing').disabled).toBe(false);
  });
});
