// Device pairing and the connection diagnosis against the real OpenClaw gateway: our program
// (through its command-line door, with the gateway's own home) pairs its device and adds its
// origins, then a socket opened the way the page opens it is admitted with the frame
// `create_connect_frame` builds; the diagnosis is run against the gateway running and stopped.
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { handshake, helloWhenReady, invoke, PANEL_ORIGINS, sharedEnv, startGateway } from './harness.js';

const TOKEN = `interop-${process.pid}-pairing`;
// The webview's plain-http origin: the gateway admits it only once pairing has listed it.
const ORIGIN = 'http://tavlin.localhost';
const SCOPES = ['operator.admin', 'operator.approvals', 'operator.pairing', 'operator.read', 'operator.write'];
const STEPS = ['config', 'device_key', 'allowed_origins', 'tcp_port', 'http_health', 'err_log'];

let gw;
let env;

function call(command, args = {}, programEnv = env) {
  const reply = invoke(command, args, programEnv);
  expect(reply.ok, `${command}: ${reply.error}`).toBe(true);
  return reply.value;
}

function connect({ token = TOKEN, origin = ORIGIN } = {}) {
  return handshake({
    port: gw.port,
    urlToken: token,
    origin,
    frameFor: (nonce) => call('create_connect_frame', { nonce, gatewayToken: token }),
  });
}

function readKey() {
  return gw.readJson('brisvonta-device-key.json');
}

function pendingOf(deviceId) {
  let pending = {};
  try {
    pending = gw.readJson('devices/pending.json');
  } catch {}
  return Object.values(pending).filter((request) => request.deviceId === deviceId);
}

function expectHello(result) {
  expect(result.response, JSON.stringify(result.response?.error)).toMatchObject({
    type: 'res',
    ok: true,
    payload: { type: 'hello-ok' },
  });
  expect(result.response.id).toBe(result.frame.id);
  expect(result.close).toBeNull();
}

function expectRefusal(result, detailCode) {
  expect(result.response?.ok, JSON.stringify(result.response)).toBe(false);
  expect(result.response.error.details?.code).toBe(detailCode);
  expect(result.close?.code).toBe(1008);
  return result.response.error;
}

// Changing the allowed origins makes the gateway restart itself: wait until it admits us.
const helloOnceReady = () => helloWhenReady(gw.port, connect);

beforeAll(async () => {
  gw = await startGateway({ token: TOKEN });
  env = sharedEnv(gw.home);
});

afterAll(async () => {
  await gw?.stop?.();
});

describe('pairing with the real gateway', () => {
  it('lists our origins and our device, and the gateway then admits the page', async () => {
    expectRefusal(await connect(), 'CONTROL_UI_ORIGIN_NOT_ALLOWED');

    expect(call('auto_pair_device')).toBe('设备配对成功');
    const key = readKey();
    const entry = gw.readJson('devices/paired.json')[key.deviceId];
    expect(entry).toMatchObject({ publicKey: key.publicKey, platform: 'macos', scopes: SCOPES });
    expect(gw.readJson('openclaw.json').gateway.controlUi.allowedOrigins).toEqual(PANEL_ORIGINS);
    expect(call('check_pairing_status')).toBe(true);

    expectHello(await helloOnceReady());
    // Admitted on our entry, not on one the gateway made itself.
    expect(gw.readJson('devices/paired.json')[key.deviceId]).toMatchObject({ createdAtMs: entry.createdAtMs });
    expect(call('auto_pair_device')).toBe('设备已配对');
  });

  it('still refuses a wrong gateway token', async () => {
    expectRefusal(await connect({ token: 'not-the-token' }), 'AUTH_TOKEN_MISMATCH');
  });

  it('repairs an entry first seen with another platform and leaves no request behind', async () => {
    const key = readKey();
    const store = gw.readJson('devices/paired.json');
    store[key.deviceId] = { ...store[key.deviceId], platform: 'darwin' };
    gw.writeJson('devices/paired.json', store);

    const error = expectRefusal(await connect(), 'PAIRING_REQUIRED');
    expect(error.details.reason).toBe('metadata-upgrade');
    // The gateway keeps a request that it will not approve by itself.
    expect(pendingOf(key.deviceId)).toMatchObject([{ silent: false }]);

    expect(call('auto_pair_device')).toBe('设备已配对（已修正平台字段）');
    expect(pendingOf(key.deviceId)).toEqual([]);
    expectHello(await connect());

    // With no stale request left, the gateway's own pairing of a local device works again: a
    // kept request would have made it refuse the device once its entry is gone.
    const now = gw.readJson('devices/paired.json');
    delete now[key.deviceId];
    gw.writeJson('devices/paired.json', now);
    expectHello(await connect());
    expect(call('auto_pair_device')).toBe('设备已配对');
  });

  it('diagnoses the running gateway as healthy and names the failing steps once it stops', async () => {
    const running = call('diagnose_gateway_connection');
    expect(running.steps.map((s) => s.name)).toEqual(STEPS);
    for (const step of running.steps) expect(step.ok, `${step.name}: ${step.message}`).toBe(true);
    expect(running).toMatchObject({
      overallOk: true,
      summary: '所有检查项通过',
      env: { port: gw.port, authMode: 'token', configExists: true, deviceKeyExists: true },
    });
    expect(running.steps[4].message).toBe('HTTP /health 返回 200 OK');

    // The same home, kept past the gateway (stopping it removes its own).
    const copy = mkdtempSync(join(tmpdir(), 'tavlin-interop-diag-'));
    try {
      mkdirSync(join(copy, 'tmp'));
      cpSync(gw.openclawDir, join(copy, '.openclaw'), { recursive: true });
      const port = gw.port;
      await gw.stop();
      gw = null;

      const stopped = call('diagnose_gateway_connection', {}, sharedEnv(copy));
      expect(stopped.overallOk).toBe(false);
      expect(stopped.summary).toBe('以下检查未通过: tcp_port, http_health');
      const byName = Object.fromEntries(stopped.steps.map((s) => [s.name, s]));
      expect(byName.tcp_port.message).toMatch(new RegExp(`^端口 ${port} 不可达: Connection refused`));
      expect(byName.http_health.message).toMatch(/^HTTP \/health 请求失败: ./);
    } finally {
      rmSync(copy, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  });
});
