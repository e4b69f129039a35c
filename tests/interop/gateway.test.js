// The device identity and the signed connect request against the real OpenClaw gateway: the
// frame comes from our program's `create_connect_frame` (through its command-line door, with the
// gateway's own home), the socket is opened the way the page opens it.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { handshake, invoke, PANEL_ORIGINS, sharedEnv, startGateway } from './harness.js';

const TOKEN = `interop-${process.pid}-token`;
const SCOPES = ['operator.admin', 'operator.approvals', 'operator.pairing', 'operator.read', 'operator.write'];
const PANEL_ORIGIN = 'tavlin://localhost';

let gw;
let env;
let deviceKey;

// The paired-device entry the panel's pairing writes for its device.
function pairedEntry(key, createdAtMs) {
  return {
    deviceId: key.deviceId,
    publicKey: key.publicKey,
    platform: 'macos',
    deviceFamily: 'desktop',
    clientId: 'openclaw-control-ui',
    clientMode: 'ui',
    role: 'operator',
    roles: ['operator'],
    scopes: SCOPES,
    approvedScopes: SCOPES,
    tokens: {},
    createdAtMs,
    approvedAtMs: createdAtMs,
  };
}

function frameFrom(programEnv, token) {
  return (nonce) => {
    const reply = invoke('create_connect_frame', { nonce, gatewayToken: token }, programEnv);
    if (!reply.ok) throw new Error(`create_connect_frame failed: ${reply.error}`);
    return reply.value;
  };
}

function connect({ origin = PANEL_ORIGIN, token = TOKEN, frameFor = frameFrom(env, token) } = {}) {
  return handshake({ port: gw.port, urlToken: token, origin, frameFor });
}

function expectHello(result) {
  expect(result.response, JSON.stringify(result.response?.error)).toMatchObject({ type: 'res', ok: true });
  expect(result.response.id).toBe(result.frame.id);
  expect(result.close).toBeNull();
  return result.response.payload;
}

function expectRefusal(result, { code, detailCode, message }) {
  const { error } = result.response ?? {};
  expect(result.response?.ok, JSON.stringify(result.response)).toBe(false);
  expect(error.code).toBe(code);
  expect(error.details?.code).toBe(detailCode);
  expect(error.message).toMatch(message);
  expect(result.close?.code).toBe(1008);
  return error;
}

beforeAll(async () => {
  gw = await startGateway({
    token: TOKEN,
    // Before the gateway starts: our program makes the device key in the gateway's home and the
    // device is paired by hand, as the panel's own pairing does it.
    prepare: (home) => {
      const programEnv = sharedEnv(home);
      frameFrom(programEnv, TOKEN)('prepare');
      const dir = join(home, '.openclaw');
      deviceKey = JSON.parse(readFileSync(join(dir, 'brisvonta-device-key.json'), 'utf8'));
      mkdirSync(join(dir, 'devices'), { recursive: true });
      const entry = pairedEntry(deviceKey, 1_767_225_600_000);
      writeFileSync(join(dir, 'devices/paired.json'), JSON.stringify({ [deviceKey.deviceId]: entry }, null, 2));
    },
  });
  env = sharedEnv(gw.home);
});

afterAll(async () => {
  await gw?.stop?.();
});

describe('the real gateway', () => {
  it('answers its health check', async () => {
    const res = await fetch(`http://127.0.0.1:${gw.port}/health`);
    expect(await res.json()).toMatchObject({ ok: true, status: 'live' });
  });

  it('accepts the paired device with the frame create_connect_frame builds', async () => {
    const result = await connect();
    expect(result.challenge.payload.nonce).toEqual(expect.any(String));
    expect(result.frame.params.device.nonce).toBe(result.challenge.payload.nonce);
    const hello = expectHello(result);
    expect(hello).toMatchObject({
      type: 'hello-ok',
      protocol: 3,
      server: { version: '2026.4.12' },
      snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main', defaultAgentId: 'main' } },
    });
    // Still our entry: the gateway took it as it was (it adds its own device token to it).
    const entry = gw.readJson('devices/paired.json')[deviceKey.deviceId];
    expect(entry).toMatchObject({ publicKey: deviceKey.publicKey, platform: 'macos', createdAtMs: 1_767_225_600_000 });
  });

  it('refuses what it must refuse, with codes the panel reacts to', async () => {
    const sign = frameFrom(env, TOKEN);
    const cases = [
      {
        name: 'wrong gateway token',
        options: { token: 'not-the-token' },
        expected: { code: 'INVALID_REQUEST', detailCode: 'AUTH_TOKEN_MISMATCH', message: /^unauthorized: gateway token mismatch/ },
      },
      {
        name: 'empty gateway token',
        options: { token: '' },
        expected: { code: 'INVALID_REQUEST', detailCode: 'AUTH_TOKEN_MISSING', message: /^unauthorized: gateway token missing/ },
      },
      {
        name: 'signature over another time',
        options: {
          frameFor: (nonce) => {
            const frame = sign(nonce);
            frame.params.device.signedAt += 1;
            return frame;
          },
        },
        expected: { code: 'INVALID_REQUEST', detailCode: 'DEVICE_AUTH_SIGNATURE_INVALID', message: /^device signature invalid$/ },
      },
      {
        name: 'signed for another nonce',
        options: { frameFor: (nonce) => sign(`${nonce}-other`) },
        expected: { code: 'INVALID_REQUEST', detailCode: 'DEVICE_AUTH_NONCE_MISMATCH', message: /^device nonce mismatch$/ },
      },
      {
        name: 'page from a foreign origin',
        options: { origin: 'http://elsewhere.example' },
        expected: { code: 'INVALID_REQUEST', detailCode: 'CONTROL_UI_ORIGIN_NOT_ALLOWED', message: /^origin not allowed/ },
      },
    ];
    for (const { name, options, expected } of cases) {
      const result = await connect(options);
      expect(result.response, name).not.toBeNull();
      expectRefusal(result, expected);
    }
  });

  it('refuses a paired entry with another platform until the platform is corrected', async () => {
    const store = gw.readJson('devices/paired.json');
    store[deviceKey.deviceId].platform = 'darwin';
    gw.writeJson('devices/paired.json', store);
    const error = expectRefusal(await connect(), { code: 'NOT_PAIRED', detailCode: 'PAIRING_REQUIRED', message: /^pairing required$/ });
    expect(error.details.reason).toBe('metadata-upgrade');

    const fixed = gw.readJson('devices/paired.json');
    Object.assign(fixed[deviceKey.deviceId], { platform: 'macos', deviceFamily: 'desktop' });
    gw.writeJson('devices/paired.json', fixed);
    expectHello(await connect());
  });

  it('pairs an unknown device on loopback by itself', async () => {
    const other = mkdtempSync(join(gw.root, 'other-'));
    mkdirSync(join(other, '.openclaw'));
    mkdirSync(join(other, 'tmp'));
    try {
      const otherEnv = sharedEnv(other);
      expectHello(await connect({ frameFor: frameFrom(otherEnv, TOKEN) }));
      const otherKey = JSON.parse(readFileSync(join(other, '.openclaw/brisvonta-device-key.json'), 'utf8'));
      expect(gw.readJson('devices/paired.json')[otherKey.deviceId]).toMatchObject({
        publicKey: otherKey.publicKey,
        platform: 'macos',
        clientId: 'openclaw-control-ui',
      });
    } finally {
      rmSync(other, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  });

  // Last: changing the allowed origins restarts the gateway.
  it("admits the webview's http origin once it is in gateway.controlUi.allowedOrigins", async () => {
    expectRefusal(await connect({ origin: 'http://tavlin.localhost' }), {
      code: 'INVALID_REQUEST',
      detailCode: 'CONTROL_UI_ORIGIN_NOT_ALLOWED',
      message: /^origin not allowed/,
    });

    const config = gw.readJson('openclaw.json');
    const current = config.gateway.controlUi?.allowedOrigins ?? [];
    config.gateway.controlUi = { ...config.gateway.controlUi, allowedOrigins: [...current, ...PANEL_ORIGINS] };
    gw.writeJson('openclaw.json', config);

    let last;
    const deadline = performance.now() + 30_000;
    while (performance.now() < deadline) {
      await new Promise((r) => setTimeout(r, 500));
      last = await connect({ origin: 'http://tavlin.localhost' }).catch((err) => ({ failure: err.message }));
      if (last.response?.ok) break;
    }
    expectHello(last);
  });
});
