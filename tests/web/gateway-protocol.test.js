// Frame shapes and handshake readers of the gateway protocol module.
import { beforeAll, describe, expect, it } from 'vitest';
import { initI18n, setLocale } from '../../web/shell/i18n.js';
import {
  CHALLENGE_EVENT,
  challengeNonce,
  classifyCloseReason,
  maskSecrets,
  gatewaySocketUrl,
  isChallenge,
  isConnectResponse,
  METHODS,
  parseFrame,
  PING_TEXT,
  readConnectRefusal,
  readHello,
  requestFrame,
  responseErrorText,
  responseSucceeded,
} from '../../web/shell/gateway-protocol.js';

beforeAll(async () => {
  await initI18n();
  await setLocale('zh-CN');
});

describe('gateway protocol', () => {
  it('builds the socket address with the token encoded', () => {
    expect(gatewaySocketUrl('127.0.0.1:18789', 'a b&c/=')).toBe('ws://127.0.0.1:18789/ws?token=a%20b%26c%2F%3D');
    expect(gatewaySocketUrl('gw.local:443', '', { secure: true })).toBe('wss://gw.local:443/ws?token=');
    expect(gatewaySocketUrl('h:1', undefined)).toBe('ws://h:1/ws?token=');
  });

  it('shapes requests and the keep-alive as the gateway expects', () => {
    expect(JSON.stringify(requestFrame('r1', METHODS.CHAT_HISTORY, { sessionKey: 'k', limit: 200 }))).toBe(
      '{"type":"req","id":"r1","method":"chat.history","params":{"sessionKey":"k","limit":200}}',
    );
    expect(requestFrame('r2', METHODS.CRON_LIST).params).toEqual({});
    expect(JSON.parse(PING_TEXT)).toEqual({ type: 'ping' });
  });

  it('parses only JSON objects and recognises the handshake frames', () => {
    for (const text of ['not json', '[1]', 'null', '3', undefined]) expect(parseFrame(text)).toBeNull();
    const challenge = parseFrame(`{"type":"event","event":"${CHALLENGE_EVENT}","payload":{"nonce":"n-1","ts":1}}`);
    expect(isChallenge(challenge)).toBe(true);
    expect(challengeNonce(challenge)).toBe('n-1');
    expect(challengeNonce({ type: 'event', event: CHALLENGE_EVENT })).toBe('');
    expect(isConnectResponse({ type: 'res', id: 'connect-0000abcd-12ef', ok: true })).toBe(true);
    expect(isConnectResponse({ type: 'res', id: 'c0nnect-1', ok: true })).toBe(false);
    expect(isConnectResponse({ type: 'event', id: 'connect-1' })).toBe(false);
  });

  it('reads a refusal as the real gateway sends it', () => {
    // Recorded from openclaw 2026.4.12 for a wrong gateway token.
    const refusal = {
      type: 'res',
      id: 'connect-81f2252a-5825',
      ok: false,
      error: {
        code: 'INVALID_REQUEST',
        message: 'unauthorized: gateway token mismatch (open the dashboard URL and paste the token in Control UI settings)',
        details: { code: 'AUTH_TOKEN_MISMATCH', recommendedNextStep: 'retry_with_device_token' },
      },
    };
    expect(responseSucceeded(refusal)).toBe(false);
    expect(readConnectRefusal(refusal)).toEqual({
      message: refusal.error.message,
      code: 'INVALID_REQUEST',
      detailCode: 'AUTH_TOKEN_MISMATCH',
      nextStep: 'retry_with_device_token',
      retryAfterMs: null,
    });
    expect(readConnectRefusal({ type: 'res', ok: false, error: { retryAfterMs: 12_000 } })).toMatchObject({
      message: 'Gateway 握手失败',
      retryAfterMs: 12_000,
    });
    expect(responseErrorText({ ok: false, error: { code: 'E1' } })).toBe('E1');
    expect(responseErrorText({ ok: false })).toBe('request failed');
    expect(responseSucceeded({ ok: true, error: { message: 'x' } })).toBe(false);
  });

  it('takes the session from the snapshot, else from the default agent', () => {
    const hello = readHello({
      type: 'hello-ok',
      server: { version: '2026.4.12' },
      snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main', defaultAgentId: 'main' } },
    });
    expect(hello).toMatchObject({ serverVersion: '2026.4.12', sessionKey: 'agent:main:main' });
    expect(readHello({ serverVersion: '1.0', snapshot: { sessionDefaults: { defaultAgentId: 'ops' } } })).toMatchObject({
      serverVersion: '1.0',
      sessionKey: 'agent:ops:main',
    });
    expect(readHello(undefined).sessionKey).toBe('agent:main:main');
  });

  it.each([
    ['origin not allowed (open the Control UI from the gateway host)', 'origin'],
    ['unauthorized: gateway token mismatch', 'unauthorized'],
    ['Pairing Required', 'pairing'],
    ['device not paired', 'pairing'],
    ['device identity required', 'device'],
    ['device auth invalid', 'device'],
    ['rate-limited', 'rateLimited'],
    ['rate limit', 'rateLimited'],
    ['service restart', null],
    ['', null],
  ])('reads the close reason %j as %j', (reason, kind) => {
    expect(classifyCloseReason(reason)).toBe(kind);
  });

  it('masks the token of socket addresses and every given secret', () => {
    expect(maskSecrets('连接 ws://h:1/ws?token=a%2Fb&x=1')).toBe('连接 ws://h:1/ws?token=***&x=1');
    expect(maskSecrets('bad a/b and a%2Fb', ['a/b', ''])).toBe('bad *** and ***');
    expect(maskSecrets(undefined)).toBe('');
  });
});
