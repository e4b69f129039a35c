// @vitest-environment jsdom
// The gateway WebSocket client against a scripted socket and the fake backend, with fake timers:
// handshake, refusals, closes, back-off, keep-alive, requests, events and what it logs.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

const HOST = '127.0.0.1:18789';
const TOKEN = 'tok-1';
const HELLO = {
  type: 'hello-ok',
  server: { version: '2026.4.12' },
  snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main', defaultAgentId: 'main' } },
};

// A socket the test drives: it records what the client sends, and opens, answers and closes on
// command. `close()` by the client only marks it closed, as a real socket's event comes later.
class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.createdAt = Date.now();
    FakeSocket.all.push(this);
  }
  send(text) {
    if (this.readyState !== 1) throw new Error('socket not open');
    this.sent.push(text);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(frame) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  serverClose(code, reason = '') {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
  fail() {
    this.readyState = 3;
    this.onerror?.({});
    this.onclose?.({ code: 1006, reason: '' });
  }
  frames() {
    return this.sent.map((text) => JSON.parse(text));
  }
  requests() {
    return this.frames().filter((f) => f.type === 'req' && f.method !== 'connect');
  }
}

const lastSocket = () => FakeSocket.all[FakeSocket.all.length - 1];
const flush = () => vi.advanceTimersByTimeAsync(0);

let backend;
let mod;
let client;
let statuses;
let readies;

function frameAnswer({ nonce, gatewayToken }) {
  return {
    id: `connect-0000abcd-${String(FakeSocket.all.length).padStart(4, '0')}`,
    method: 'connect',
    params: { auth: { token: gatewayToken }, device: { nonce } },
    type: 'req',
  };
}

async function setup(options = {}, answers = {}) {
  backend = installFakeBackend({
    create_connect_frame: frameAnswer,
    auto_pair_device: '设备已配对',
    reload_gateway: 'Gateway 已重载',
    read_openclaw_config: { gateway: { auth: { token: TOKEN } } },
    ...answers,
  });
  delete window.__brisvontaWsClient;
  vi.resetModules();
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  await i18n.setLocale('zh-CN');
  mod = await import('../../web/shell/ws-client.js');
  client = new mod.WsClient({ WebSocket: FakeSocket, ...options });
  statuses = [];
  readies = [];
  client.onStatusChange((status, message) => statuses.push(message === undefined ? status : `${status}: ${message}`));
  client.onReady((...args) => readies.push(args));
}

// Opens the latest socket and answers the challenge; returns the connect request sent.
async function challenge(sock = lastSocket(), nonce = 'n-1') {
  sock.open();
  sock.receive({ type: 'event', event: 'connect.challenge', payload: { nonce, ts: 1 } });
  await flush();
  return sock.frames().find((f) => f.method === 'connect');
}

async function handshake(sock = lastSocket(), payload = HELLO) {
  const frame = await challenge(sock);
  sock.receive({ type: 'res', id: frame.id, ok: true, payload });
  await flush();
  return frame;
}

async function refuse(sock, error) {
  const frame = await challenge(sock);
  sock.receive({ type: 'res', id: frame.id, ok: false, error });
  await flush();
}

// How long after now the next socket is created (null when none within `limit`).
async function nextSocketAfter(limit = 120_000) {
  const count = FakeSocket.all.length;
  const start = Date.now();
  while (Date.now() - start < limit) {
    await vi.advanceTimersByTimeAsync(500);
    if (FakeSocket.all.length > count) return lastSocket().createdAt - start;
  }
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.all = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  client?.disconnect();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
});

describe('handshake', () => {
  it('answers the challenge with the backend frame and becomes ready with the gateway version', async () => {
    await setup();
    client.connect(HOST, 'a b&c', { password: 'pw' });
    expect(lastSocket().url).toBe('ws://127.0.0.1:18789/ws?token=a%20b%26c');
    const frame = await handshake();

    expect(backend.calls.find((c) => c.cmd === 'create_connect_frame').args).toEqual({ nonce: 'n-1', gatewayToken: 'a b&c' });
    expect(JSON.parse(lastSocket().sent[0])).toEqual(frame);
    expect(statuses).toEqual(['connecting', 'connected', 'ready']);
    expect(readies).toEqual([[HELLO, 'agent:main:main']]);
    expect(client).toMatchObject({ connected: true, gatewayReady: true, sessionKey: 'agent:main:main', serverVersion: '2026.4.12' });
    expect(client.getConnectionInfo()).toMatchObject({ reconnectState: 'idle', pendingReconnect: false, reconnectAttempts: 0 });
  });

  it('sends the connect request with an empty nonce when no challenge comes within 15 s', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    lastSocket().open();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(backend.count('create_connect_frame')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls.find((c) => c.cmd === 'create_connect_frame').args.nonce).toBe('');
    expect(lastSocket().frames()).toHaveLength(1);
  });

  it('opens one socket however often connect is called meanwhile', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    client.connect(HOST, TOKEN);
    await handshake();
    client.connect(HOST, TOKEN);
    client.connect('127.0.0.1:1', TOKEN);
    expect(FakeSocket.all).toHaveLength(1);
  });

  it.each([
    ['accepted: the preferred key becomes the session', { ok: true, payload: {} }, 'agent:main:chat-7'],
    [
      'refused as the real gateway does: the snapshot key stays',
      { ok: false, error: { code: 'INVALID_REQUEST', message: 'unknown method: sessions.resume' } },
      'agent:main:main',
    ],
  ])('resumes a preferred session, %s', async (_, answer, key) => {
    await setup();
    client.setPreferredSessionKey('agent:main:chat-7');
    client.connect(HOST, TOKEN);
    await handshake();
    const resume = lastSocket().requests()[0];
    expect(resume).toMatchObject({ method: 'sessions.resume', params: { key: 'agent:main:chat-7' } });
    expect(client.gatewayReady).toBe(false);
    lastSocket().receive({ type: 'res', id: resume.id, ...answer });
    await flush();
    expect(client.gatewayReady).toBe(true);
    expect(client.sessionKey).toBe(key);
    expect(readies).toEqual([[HELLO, key]]);
  });

  it('asks a gateway that lacks sessions.resume once: reconnects keep its session without asking, a new version is asked again', async () => {
    await setup({ logger: { log() {}, warn: vi.fn(), error() {} } });
    client.setPreferredSessionKey('agent:main:chat-7');
    client.connect(HOST, TOKEN);
    await handshake();
    const resume = lastSocket().requests()[0];
    lastSocket().receive({ type: 'res', id: resume.id, ok: false, error: { code: 'INVALID_REQUEST', message: 'unknown method: sessions.resume' } });
    await flush();
    expect(client._env.logger.warn).toHaveBeenCalledTimes(1);

    // The same gateway after a dropped socket: ready at once with its own key, nothing asked.
    lastSocket().serverClose(1006);
    await vi.advanceTimersByTimeAsync(10_000);
    await handshake();
    expect(lastSocket().requests()).toEqual([]);
    expect(client.gatewayReady).toBe(true);
    expect(client.sessionKey).toBe('agent:main:main');
    expect(readies.map(([, key]) => key)).toEqual(['agent:main:main', 'agent:main:main']);
    expect(client._env.logger.warn).toHaveBeenCalledTimes(1);
    // A page that asks for it anyway gets the gateway's answer without a request going out.
    await expect(client.request('sessions.resume', { key: 'x' })).rejects.toThrow('unknown method: sessions.resume');
    expect(lastSocket().requests()).toEqual([]);
    // Another failure of another method teaches nothing.
    const list = client.sessionsList(50);
    lastSocket().receive({ type: 'res', id: lastSocket().requests()[0].id, ok: false, error: { code: 'UNAVAILABLE', message: 'busy' } });
    await expect(list).rejects.toThrow('busy');
    client.sessionsList(50).catch(() => {});
    expect(lastSocket().requests().map((r) => r.method)).toEqual(['sessions.list', 'sessions.list']);

    // An upgraded gateway may have it.
    lastSocket().serverClose(1006);
    await vi.advanceTimersByTimeAsync(10_000);
    await handshake(lastSocket(), { ...HELLO, server: { version: '2026.5.1' } });
    expect(lastSocket().requests().map((r) => r.method)).toEqual(['sessions.resume']);
  });

  it('does not turn ready on a socket that closed while the session was being resumed', async () => {
    await setup();
    client.setPreferredSessionKey('agent:main:chat-7');
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(1006);
    await flush();
    expect(client.gatewayReady).toBe(false);
    expect(readies).toEqual([]);
    expect(statuses).not.toContain('ready');
  });
});

describe('refused handshakes', () => {
  // What one refusal leads to: repairs, credential reads, the pause before the next socket
  // (null: none comes) and the last status.
  it.each([
    ['pairing required', { details: { code: 'PAIRING_REQUIRED' } }, { pair: 1, read: 0, after: 3_000 }],
    ['origin not allowed', { details: { code: 'CONTROL_UI_ORIGIN_NOT_ALLOWED' } }, { pair: 1, read: 0, after: 3_000 }],
    ['bad signature', { details: { code: 'DEVICE_AUTH_SIGNATURE_INVALID' } }, { pair: 1, read: 0, after: 3_000 }],
    ['NOT_PAIRED without details', { code: 'NOT_PAIRED', message: 'x' }, { pair: 1, read: 0, after: 3_000 }],
    ['an origin message without details', { message: 'Origin Not Allowed here' }, { pair: 1, read: 0, after: 3_000 }],
    ['token mismatch', { details: { code: 'AUTH_TOKEN_MISMATCH' } }, { pair: 1, read: 1, after: 3_000 }],
    ['an unauthorized message', { message: 'Unauthorized: nope' }, { pair: 1, read: 1, after: 3_000 }],
    [
      'rate limited for 12 s',
      { retryAfterMs: 12_000, details: { code: 'AUTH_RATE_LIMITED' } },
      { pair: 0, read: 0, after: 12_000, status: 'reconnecting: 请求过于频繁，12秒后重试...' },
    ],
    [
      'rate limited without a wait',
      { details: { code: 'AUTH_RATE_LIMITED' } },
      { pair: 0, read: 0, after: 30_000, status: 'reconnecting: 请求过于频繁，30秒后重试...' },
    ],
    [
      'an unknown code with advice',
      { message: 'nope', details: { code: 'SOMETHING', recommendedNextStep: 'update_auth_credentials' } },
      { pair: 0, read: 0, after: null, status: 'error: nope（请检查 Gateway Token 是否正确）' },
    ],
    [
      'a next step that is no hint',
      { message: 'nope', details: { code: 'SOMETHING', recommendedNextStep: 'constructor' } },
      { pair: 0, read: 0, after: null, status: 'error: nope' },
    ],
    ['no message at all', {}, { pair: 0, read: 0, after: null, status: 'error: Gateway 握手失败' }],
  ])('%s', async (_, error, expected) => {
    await setup();
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), error);
    if (expected.status) expect(statuses.at(-1)).toBe(expected.status);
    const after = await nextSocketAfter();
    expect(after).toBe(expected.after);
    expect(backend.count('auto_pair_device')).toBe(expected.pair);
    expect(backend.count('read_openclaw_config')).toBe(expected.read);
    if (expected.pair && !expected.read) expect(backend.count('reload_gateway')).toBe(1);
  });

  it('reports a final refusal to ready callbacks and waiting requests', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    const waiting = expect(client.request('sessions.list')).rejects.toThrow('denied（请稍后重试）');
    await refuse(lastSocket(), { message: 'denied', details: { code: 'X', recommendedNextStep: 'wait_then_retry' } });
    await waiting;
    expect(readies).toEqual([[null, null, { error: true, message: 'denied（请稍后重试）', detailCode: 'X', nextStep: 'wait_then_retry' }]]);
  });

  it('repairs once per connect, and a new connect may repair again', async () => {
    await setup();
    const origin = { details: { code: 'CONTROL_UI_ORIGIN_NOT_ALLOWED' }, message: 'origin not allowed' };
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), origin);
    await nextSocketAfter();
    await refuse(lastSocket(), origin);
    expect(statuses.at(-1)).toBe('error: origin not allowed');
    expect(await nextSocketAfter()).toBeNull();
    expect(backend.count('auto_pair_device')).toBe(1);

    client.disconnect();
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), origin);
    expect(backend.count('auto_pair_device')).toBe(2);
  });

  it('refreshes credentials twice, takes the file token into the address, then gives up', async () => {
    await setup({}, { read_openclaw_config: { gateway: { auth: { token: 'new tok/1' } } } });
    const mismatch = { message: 'unauthorized: gateway token mismatch', details: { code: 'AUTH_TOKEN_MISMATCH' } };
    client.connect(HOST, 'old');
    await refuse(lastSocket(), mismatch);
    expect(await nextSocketAfter()).toBe(3_000);
    expect(lastSocket().url).toBe('ws://127.0.0.1:18789/ws?token=new%20tok%2F1');
    await refuse(lastSocket(), mismatch);
    expect(backend.calls.filter((c) => c.cmd === 'create_connect_frame').map((c) => c.args.gatewayToken)).toEqual(['old', 'new tok/1']);
    expect(await nextSocketAfter()).toBe(3_000);
    await refuse(lastSocket(), mismatch);
    expect(statuses.at(-1)).toBe('error: unauthorized: gateway token mismatch');
    expect(await nextSocketAfter()).toBeNull();
    expect(backend.count('read_openclaw_config')).toBe(2);
  });

  it('reads openclaw.json afresh for a refresh, not the page cache', async () => {
    await setup();
    const { api } = await import('../../web/shell/api.js');
    await api.readOpenclawConfig(); // cached: the old token
    backend.set('read_openclaw_config', { gateway: { auth: { token: 'rotated' } } });
    client.connect(HOST, 'old');
    await refuse(lastSocket(), { details: { code: 'AUTH_TOKEN_MISMATCH' } });
    await nextSocketAfter();
    expect(lastSocket().url).toMatch(/token=rotated$/);
  });

  it('shows a failed pairing and stops', async () => {
    await setup({}, { auto_pair_device: () => Promise.reject('写入 paired.json 失败: 只读') });
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), { details: { code: 'PAIRING_REQUIRED' } });
    expect(statuses.at(-1)).toBe('error: 配对失败: 写入 paired.json 失败: 只读');
    expect(await nextSocketAfter()).toBeNull();
  });

  // The real gateway answers a refused connect with an error response and then closes with 1008:
  // the pair is one refusal.
  it.each([
    ['origin', { details: { code: 'CONTROL_UI_ORIGIN_NOT_ALLOWED' }, message: 'origin not allowed (x)' }, 'origin not allowed (x)', 'auto_pair_device'],
    ['token', { details: { code: 'AUTH_TOKEN_MISMATCH' }, message: 'unauthorized: mismatch' }, 'unauthorized: mismatch', 'read_openclaw_config'],
  ])('a %s refusal followed by its 1008 close acts once', async (_, error, reason, command) => {
    await setup();
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), error);
    lastSocket().serverClose(1008, reason);
    await flush();
    expect(await nextSocketAfter()).toBe(3_000);
    expect(backend.count(command)).toBe(1);
    expect(statuses.filter((s) => s.startsWith('error') || s.includes('/2'))).toEqual([]);
    expect(FakeSocket.all).toHaveLength(2);
  });
});

describe('closes', () => {
  // Close code and reason → the status it leaves and the pause before the next socket.
  it.each([
    [4001, 'config changed', 'reconnecting: Gateway 配置已更新，自动重连中...', 3_000],
    [1008, 'origin not allowed', 'reconnecting: origin 修复中...', 3_000],
    [1008, 'Unauthorized: token mismatch', 'reconnecting: 认证失败，刷新凭据中 (1/2)...', 3_000],
    [1008, 'pairing required', 'reconnecting: 设备配对中...', 3_000],
    [1008, 'device not paired', 'reconnecting: 设备配对中...', 3_000],
    [1008, 'device identity required', 'reconnecting: 设备认证修复中...', 3_000],
    [1008, 'rate limited', 'reconnecting: 请求过于频繁，30秒后重试...', 30_000],
    [1008, 'ratelimit exceeded', 'reconnecting: 请求过于频繁，30秒后重试...', 30_000],
    [1008, 'slow consumer', 'error: slow consumer', null],
    [1008, '', 'error: 连接被 Gateway 拒绝', null],
    [1006, '', 'reconnecting: 重连中 (1/20)，10秒后...', 10_000],
    [1012, 'service restart', 'reconnecting: 重连中 (1/20)，10秒后...', 10_000],
  ])('%i %j', async (code, reason, status, after) => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(code, reason);
    await flush();
    expect(statuses.at(-1)).toBe(status);
    expect(client.gatewayReady).toBe(false);
    expect(await nextSocketAfter()).toBe(after);
  });

  // The same close once its repair or refreshes are used up.
  it.each([
    ['origin not allowed', 'error: origin not allowed，请检查 gateway.controlUi.allowedOrigins 配置'],
    ['pairing required', 'error: 设备配对失败，请手动执行 openclaw pairing approve'],
    ['device auth invalid', 'error: 设备认证失败: device auth invalid'],
  ])('a second %j close in one connection ends in an error', async (reason, status) => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(1008, reason);
    await nextSocketAfter();
    lastSocket().open();
    lastSocket().serverClose(1008, reason);
    await flush();
    expect(statuses.at(-1)).toBe(status);
    expect(await nextSocketAfter()).toBeNull();
    expect(backend.count('auto_pair_device')).toBe(1);
  });

  it('stops for good after the third unauthorized close and refuses requests', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    for (const n of [1, 2]) {
      lastSocket().open();
      lastSocket().serverClose(1008, 'unauthorized');
      await flush();
      expect(statuses.at(-1)).toBe(`reconnecting: 认证失败，刷新凭据中 (${n}/2)...`);
      await nextSocketAfter();
    }
    lastSocket().open();
    lastSocket().serverClose(1008, 'unauthorized');
    await flush();
    expect(statuses.at(-1)).toBe('auth_failed: 认证失败: unauthorized。请检查 Gateway Token 配置。');
    await expect(client.request('sessions.list')).rejects.toThrow('WebSocket 未连接');
    expect(await nextSocketAfter()).toBeNull();
  });

  it('ignores what a replaced socket still reports', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const old = lastSocket();
    const heard = vi.fn();
    client.onEvent(heard);
    client.reconnect();
    await handshake();
    const count = statuses.length;
    old.receive({ type: 'event', event: 'chat', payload: {} });
    old.serverClose(1006);
    await flush();
    expect(heard).not.toHaveBeenCalled();
    expect(statuses).toHaveLength(count);
    expect(client.gatewayReady).toBe(true);
    expect(await nextSocketAfter(30_000)).toBeNull();
  });
});

describe('language', () => {
  it('produces its status texts, errors and log lines in the language in force at that moment', async () => {
    await setup();
    const i18n = await import('../../web/shell/i18n.js');
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(1006);
    await flush();
    expect(statuses.at(-1)).toBe('reconnecting: 重连中 (1/20)，10秒后...');

    await i18n.setLocale('en');
    await nextSocketAfter();
    await handshake();
    lastSocket().serverClose(1008, 'rate limited');
    await flush();
    expect(statuses.at(-1)).toBe('reconnecting: Too many requests, retrying in 30s...');
    const logged = console.log.mock.calls.map((args) => args.join(' '));
    expect(logged.at(-1)).toBe('[ws] Status reconnecting: Too many requests, retrying in 30s...');
    client.disconnect();
    await expect(client.request('sessions.list')).rejects.toThrow('WebSocket not connected');

    await i18n.setLocale('de');
    client.connect(HOST, TOKEN);
    await refuse(lastSocket(), { message: 'denied', details: { code: 'X', recommendedNextStep: 'wait_then_retry' } });
    expect(statuses.at(-1)).toBe('error: denied (Hinweis: Versuchen Sie es später erneut)');
  });

  it('takes its texts from an injected lookup', async () => {
    const t = vi.fn((key, params) => `${key}${params ? ` ${JSON.stringify(params)}` : ''}`);
    await setup({ t });
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(1006);
    await flush();
    expect(statuses.at(-1)).toBe('reconnecting: comp_gateway_link.reconnecting {"n":1,"max":20,"seconds":10}');
    expect(t).toHaveBeenCalledWith('comp_gateway_link.log.status', { status: 'disconnected' });
  });
});

describe('back-off', () => {
  it.each([
    ['lowest', () => 0, [10_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]],
    ['highest', () => 0.999_999, [10_000, 6_000, 12_000, 24_000, 48_000, 90_000, 90_000]],
  ])('waits %s delays between failed opens, and stops after 20', async (_, random, delays) => {
    await setup({ random });
    client.connect(HOST, TOKEN);
    const seen = [];
    for (let n = 1; n <= 20; n++) {
      lastSocket().fail();
      await flush();
      const delay = Number(/，(\d+)秒后/.exec(statuses.at(-1))[1]);
      expect(statuses.at(-1)).toBe(`reconnecting: 重连中 (${n}/20)，${delay}秒后...`);
      const start = Date.now();
      await vi.advanceTimersToNextTimerAsync();
      seen.push(lastSocket().createdAt - start);
    }
    expect(seen.slice(0, 7)).toEqual(delays);
    lastSocket().fail();
    await flush();
    expect(statuses.at(-1)).toBe('error: 连接失败，已停止重连。请手动刷新页面重试。');
    expect(client.reconnectState).toBe('idle');
    expect(await nextSocketAfter(200_000)).toBeNull();
  });

  it('starts from 10 s again after a socket opened', async () => {
    await setup({ random: () => 0 });
    client.connect(HOST, TOKEN);
    lastSocket().fail();
    await nextSocketAfter();
    lastSocket().fail();
    expect(await nextSocketAfter()).toBe(2_000);
    lastSocket().open();
    lastSocket().serverClose(1006);
    expect(await nextSocketAfter()).toBe(10_000);
  });
});

describe('keep-alive and silence', () => {
  const pings = (sock) => sock.sent.filter((t) => t === '{"type":"ping"}').length;

  it('pings every 30 s; two silent checks add a ping, the third reconnects', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const sock = lastSocket();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(pings(sock)).toBe(4);
    expect(client.getConnectionInfo().missedHeartbeats).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(pings(sock)).toBe(6);
    expect(FakeSocket.all).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(FakeSocket.all).toHaveLength(2);
  });

  it('sends no ping before its connect request, however long the connect frame takes', async () => {
    const slowFrame = (args) => new Promise((resolve) => setTimeout(() => resolve(frameAnswer(args)), 45_000));
    await setup({}, { create_connect_frame: slowFrame });
    client.connect(HOST, TOKEN);
    const sock = lastSocket();
    sock.open();
    sock.receive({ type: 'event', event: 'connect.challenge', payload: { nonce: 'n-1', ts: 1 } });
    await vi.advanceTimersByTimeAsync(44_000);
    expect(sock.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    const frames = sock.frames();
    expect(frames.map((f) => f.method)).toEqual(['connect']);
    sock.receive({ type: 'res', id: frames[0].id, ok: true, payload: HELLO });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(pings(sock)).toBe(1);
    expect(client.gatewayReady).toBe(true);
  });

  it('takes the gateway\'s answer to a ping (id "invalid") as a sign of life and nothing else', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const sock = lastSocket();
    const heard = vi.fn();
    client.onEvent(heard);
    const count = statuses.length;
    const invalid = { type: 'res', id: 'invalid', ok: false, error: { code: 'INVALID_REQUEST', message: 'invalid request frame' } };
    for (let i = 0; i < 8; i++) {
      await vi.advanceTimersByTimeAsync(30_000);
      sock.receive(invalid);
    }
    const pending = client.request('sessions.list');
    sock.receive(invalid);
    sock.receive({ type: 'res', id: sock.requests()[0].id, ok: true, payload: { sessions: [] } });
    await expect(pending).resolves.toEqual({ sessions: [] });
    expect(pings(sock)).toBe(8);
    expect(client.getConnectionInfo().missedHeartbeats).toBe(0);
    expect(FakeSocket.all).toHaveLength(1);
    expect(statuses).toHaveLength(count);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('requests', () => {
  it('sends a request and resolves with the payload of its response', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const listing = client.sessionsList();
    const sent = lastSocket().requests()[0];
    expect(sent).toEqual({ type: 'req', id: expect.stringMatching(/^[0-9a-f-]{36}$/), method: 'sessions.list', params: { limit: 50 } });
    lastSocket().receive('not json {');
    lastSocket().receive({ type: 'res', id: 'someone-else', ok: true, payload: 1 });
    lastSocket().receive({ type: 'res', id: sent.id, ok: true, payload: { sessions: [] } });
    await expect(listing).resolves.toEqual({ sessions: [] });
  });

  it.each([
    [{ message: 'unknown method: x', code: 'INVALID_REQUEST' }, 'unknown method: x'],
    [{ code: 'E_CODE' }, 'E_CODE'],
    [undefined, 'request failed'],
  ])('rejects a failed response %j with %j', async (error, text) => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const call = client.request('x');
    lastSocket().receive({ type: 'res', id: lastSocket().requests()[0].id, ok: false, error });
    await expect(call).rejects.toThrow(text);
  });

  it('waits for the reconnect and then succeeds', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    lastSocket().serverClose(1006);
    const call = client.chatHistory('agent:main:main');
    await vi.advanceTimersByTimeAsync(10_000);
    await handshake();
    const sent = lastSocket().requests()[0];
    expect(sent).toMatchObject({ method: 'chat.history', params: { sessionKey: 'agent:main:main', limit: 200 } });
    lastSocket().receive({ type: 'res', id: sent.id, ok: true, payload: { messages: [] } });
    await expect(call).resolves.toEqual({ messages: [] });
  });

  it.each([
    ['after disconnect()', (c) => c.disconnect(), 0, 'WebSocket 未连接'],
    ['with no gateway answering', () => {}, 15_000, '等待重连超时'],
  ])('fails %s', async (_, act, wait, text) => {
    await setup();
    client.connect(HOST, TOKEN);
    act(client);
    const call = client.request('sessions.list');
    const outcome = expect(call).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(wait);
    await outcome;
  });

  it('ends pending requests when the socket closes, and after 30 s without an answer', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const late = client.request('a');
    const outcome = expect(late).rejects.toThrow('请求超时');
    await vi.advanceTimersByTimeAsync(30_000);
    await outcome;
    const cut = client.request('b');
    lastSocket().serverClose(1006);
    await expect(cut).rejects.toThrow('连接已断开');
    const dropped = client.request('c');
    client.disconnect();
    await expect(dropped).rejects.toThrow('连接已断开');
  });

  it('shapes the shorthands as the gateway expects', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const calls = [
      client.chatSend('k', 'hi', []),
      client.chatSend('k', 'hi', [{ type: 'image' }]),
      client.chatSend('k', '/fast on', undefined, { idempotencyKey: 'run-mine' }),
      client.chatAbort('k'),
      client.chatAbort('k', 'run-1'),
      client.sessionsDelete('k'),
      client.sessionsCompactionGet('k', 'c1'),
      client.skillsSearch('q', 5),
      client.execApprovalList(),
    ];
    for (const call of calls) call.catch(() => {}); // never answered here
    const sent = lastSocket().requests().map(({ method, params }) => ({ method, params }));
    expect(sent).toEqual([
      { method: 'chat.send', params: { sessionKey: 'k', message: 'hi', deliver: false, idempotencyKey: expect.any(String) } },
      {
        method: 'chat.send',
        params: { sessionKey: 'k', message: 'hi', deliver: false, idempotencyKey: expect.any(String), attachments: [{ type: 'image' }] },
      },
      { method: 'chat.send', params: { sessionKey: 'k', message: '/fast on', deliver: false, idempotencyKey: 'run-mine' } },
      { method: 'chat.abort', params: { sessionKey: 'k' } },
      { method: 'chat.abort', params: { sessionKey: 'k', runId: 'run-1' } },
      { method: 'sessions.delete', params: { key: 'k' } },
      { method: 'sessions.compaction.get', params: { key: 'k', checkpointId: 'c1' } },
      { method: 'skills.search', params: { query: 'q', limit: 5 } },
      { method: 'exec.approval.list', params: {} },
    ]);
    expect(sent[0].params.idempotencyKey).not.toBe(sent[1].params.idempotencyKey);
  });
});

describe('events and the message cache', () => {
  const event = (id, payload = {}) => ({ type: 'event', event: 'chat', id, payload });

  it('hands each event id to listeners once, forgetting the oldest ids past 1,000', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const seen = [];
    client.onEvent(() => {
      throw new Error('a broken listener');
    });
    client.onEvent((frame) => seen.push(frame.id ?? 'none'));
    const sock = lastSocket();
    sock.receive(event('e1'));
    sock.receive(event('e1'));
    sock.receive({ type: 'event', event: 'tick', payload: {} });
    sock.receive({ type: 'event', event: 'tick', payload: {} });
    expect(seen).toEqual(['e1', 'none', 'none']);

    for (let i = 0; i < 1_000; i++) sock.receive(event(i));
    seen.length = 0;
    sock.receive(event('e1')); // among the oldest: forgotten
    sock.receive(event(999)); // recent: still known
    expect(seen).toEqual(['e1']);
  });

  it('caches chat messages per session, 100 at most, each once', async () => {
    await setup();
    client.connect(HOST, TOKEN);
    await handshake();
    const sock = lastSocket();
    const message = (id, sessionKey = 'a') => ({ type: 'event', event: 'chat.message', payload: { sessionKey, id } });
    sock.receive(message('m0'));
    sock.receive({ ...message('m0'), id: 'other-event-id' });
    sock.receive(message('b1', 'b'));
    for (let i = 1; i <= 100; i++) sock.receive(message(`m${i}`));
    const info = client.getCacheInfo();
    expect(info.a.count).toBe(100);
    expect(info.b).toEqual({ count: 1, oldest: expect.any(Number), newest: expect.any(Number) });

    const history = client.fetchHistoryOnReconnect('c', 10);
    const sent = sock.requests().at(-1);
    sock.receive({ type: 'res', id: sent.id, ok: true, payload: { messages: [{ id: 'h1' }, { id: 'h2' }] } });
    await expect(history).resolves.toEqual({ history: { messages: [{ id: 'h1' }, { id: 'h2' }] } });
    expect(client.getCacheInfo().c.count).toBe(2);
    client.disconnect();
    await expect(client.fetchHistoryOnReconnect('c')).resolves.toEqual({ error: 'not ready' });
  });
});

describe('secrets', () => {
  const SECRET = 'S3cr3t/tok+en';

  it('never puts the gateway token into a log line, a status text or the request log', async () => {
    await setup({}, { read_openclaw_config: { gateway: { auth: { token: SECRET } } } });
    const { getRequestLogs } = await import('../../web/shell/api.js');
    client.connect(HOST, SECRET);
    await refuse(lastSocket(), { message: `unauthorized: ${SECRET} is wrong`, details: { code: 'AUTH_TOKEN_MISMATCH' } });
    lastSocket().serverClose(1008, `unauthorized ${SECRET}`);
    await nextSocketAfter();
    await handshake();
    lastSocket().serverClose(1008, `bad ${encodeURIComponent(SECRET)}`);
    await flush();

    const logged = [console.log, console.warn, console.error].flatMap((fn) => fn.mock.calls.map((args) => args.join(' ')));
    const everything = [...logged, ...statuses, JSON.stringify(getRequestLogs())].join('\n');
    expect(logged.some((line) => line.includes('token=***'))).toBe(true);
    expect(statuses.at(-1)).toBe('error: bad ***');
    expect(everything).not.toContain(SECRET);
    expect(everything).not.toContain(encodeURIComponent(SECRET));
    expect(logged.join('\n')).not.toContain('"nonce"');
  });
});

describe('module', () => {
  it('generates a stable session key per agent and suffix', async () => {
    await setup();
    // "main:default:tavlin-community" as Σ code × 31^(n−1−i) mod 2^32, in hexadecimal.
    expect(mod.WsClient.generateSessionKey()).toBe('agent:main:de31ed5e');
    expect(mod.WsClient.generateSessionKey('main', 'default')).toBe('agent:main:de31ed5e');
    expect(mod.WsClient.generateSessionKey('ops', 'chat-1')).toBe('agent:ops:fbfcc69a');
    expect(mod.uuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('keeps one shared client per page', async () => {
    await setup();
    const first = mod.wsClient;
    expect(first).toBeInstanceOf(mod.WsClient);
    expect(window.__brisvontaWsClient).toBe(first);
    vi.resetModules();
    const again = await import('../../web/shell/ws-client.js');
    expect(again.wsClient).toBe(first);
  });
});
