// A model provider configured the way the models page configures it, against the real OpenClaw
// gateway: the page's own edits (provider added by hand with its endpoint path pasted, a model
// from the fetched list with a test mark, made primary) go through our program's configuration
// store into openclaw.json, the gateway starts with that file, and a chat message sent to its main
// session over the panel's paired connection is answered by the fake OpenAI-compatible provider.
import { randomUUID } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ensureProviders,
  normalizeProviders,
  recordTestResult,
  setPrimary,
  upkeepPrimary,
} from '../../web/pages/models.js';
import { startFakeProvider } from '../fakes/provider/server.js';
import { FIRST_AGENT_RUN_MS, invoke, sharedEnv, startGateway } from './harness.js';

const TOKEN = `interop-${process.pid}-models`;
const API_KEY = `sk-interop-${process.pid}`;
const REPLY = 'Pong from the fake provider, via the gateway';
const ORIGIN = 'http://tavlin.localhost';
const UI_FIELDS = ['latency', 'lastTestAt', 'testStatus', 'testError'];
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');

let fake;
let gw;
let env;

function call(command, args = {}) {
  const reply = invoke(command, args, env);
  expect(reply.ok, `${command}: ${reply.error}`).toBe(true);
  return reply.value;
}

// The page's edits, in the page's order, on the document our program read.
function editAsThePage(config) {
  const providers = ensureProviders(config);
  providers.fakeai = { baseUrl: `${fake.url}/v1/chat/completions`, apiKey: API_KEY, api: 'openai-completions', models: [] };
  providers.fakeai.models.push({ id: 'fake-chat', input: ['text', 'image'] }, { id: 'fake-think', input: ['text', 'image'] });
  recordTestResult(providers.fakeai.models[0], { ok: true, elapsed: 321 });
  setPrimary(config, 'fakeai/fake-chat');
  upkeepPrimary(config);
  normalizeProviders(config);
  return config;
}

// One connection as the page holds it: the challenge answered with our program's signed frame,
// then requests by id and every event kept.
function openPanelSocket() {
  const ws = new WebSocket(`ws://127.0.0.1:${gw.port}/ws?token=${encodeURIComponent(TOKEN)}`, {
    headers: { Origin: ORIGIN },
  });
  const events = [];
  const waiters = new Map();
  const eventWaiters = [];
  let hello;
  const ready = new Promise((resolve, reject) => {
    hello = { resolve, reject };
    ws.onerror = (e) => reject(new Error(`WebSocket error: ${e.message ?? e.type}`));
    ws.onclose = (e) => reject(new Error(`closed ${e.code} ${e.reason}`));
  });
  ws.onmessage = (m) => {
    const frame = JSON.parse(m.data);
    if (frame.type === 'event' && frame.event === 'connect.challenge') {
      ws.send(JSON.stringify(call('create_connect_frame', { nonce: frame.payload.nonce, gatewayToken: TOKEN })));
    } else if (frame.type === 'res' && String(frame.id).startsWith('connect-')) {
      if (frame.ok) hello.resolve(frame.payload);
      else hello.reject(new Error(`connect refused: ${JSON.stringify(frame.error)}`));
    } else if (frame.type === 'res') {
      waiters.get(frame.id)?.(frame);
    } else if (frame.type === 'event') {
      events.push(frame);
      for (const w of [...eventWaiters]) if (w.match(frame)) w.resolve(frame);
    }
  };
  return {
    ready,
    events,
    request(method, params) {
      const id = randomUUID();
      const answer = new Promise((resolve) => waiters.set(id, resolve));
      ws.send(JSON.stringify({ type: 'req', id, method, params }));
      return answer;
    },
    nextEvent(match, timeoutMs) {
      const seen = events.find(match);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no matching event within ${timeoutMs} ms: ${JSON.stringify(events).slice(-3_000)}`)), timeoutMs);
        eventWaiters.push({ match, resolve: (f) => (clearTimeout(timer), resolve(f)) });
      });
    },
    close: () => ws.close(),
  };
}

const refusals = () => [...gw.output().matchAll(/\[loopback-only\] refused (.+)/g)].map((m) => m[1]);

beforeAll(async () => {
  fake = await startFakeProvider({ reply: REPLY });
  gw = await startGateway({
    token: TOKEN,
    env: { NODE_OPTIONS: `--import ${guard}` },
    prepare: (home) => {
      env = sharedEnv(home);
      const config = call('read_openclaw_config');
      call('write_openclaw_config', { config: editAsThePage(config) });
      expect(call('auto_pair_device')).toBe('设备配对成功');
    },
  });
});

afterAll(async () => {
  await gw?.stop?.();
  await fake?.close?.();
});

describe('a provider configured by the models page, with the real gateway', () => {
  it('is accepted: the gateway starts healthy with the file and takes the primary as its model', () => {
    const config = gw.readJson('openclaw.json');
    expect(config.models.providers.fakeai).toEqual({
      baseUrl: `${fake.url}/v1`,
      apiKey: API_KEY,
      api: 'openai-completions',
      models: [
        { id: 'fake-chat', name: 'fake-chat', input: ['text', 'image'] },
        { id: 'fake-think', name: 'fake-think', input: ['text', 'image'] },
      ],
    });
    for (const field of UI_FIELDS) expect(JSON.stringify(config)).not.toContain(`"${field}"`);
    expect(config.agents.defaults).toEqual({
      model: { primary: 'fakeai/fake-chat', fallbacks: ['fakeai/fake-think'] },
      models: { 'fakeai/fake-chat': {}, 'fakeai/fake-think': {} },
    });
    expect(gw.output()).toContain('agent model: fakeai/fake-chat');
  });

  it('answers a chat message to the main session through the fake provider, with the configured model and key', async () => {
    fake.clear();
    const socket = openPanelSocket();
    try {
      const helloOk = await socket.ready;
      const sessionKey = helloOk.snapshot.sessionDefaults.mainSessionKey;
      expect(sessionKey).toBeTruthy();

      const sent = await socket.request('chat.send', {
        sessionKey,
        message: 'Hi from the panel',
        deliver: false,
        idempotencyKey: randomUUID(),
      });
      expect(sent.ok, JSON.stringify(sent.error)).toBe(true);
      const final = await socket.nextEvent(
        (f) => f.event === 'chat' && f.payload?.sessionKey === sessionKey && ['final', 'error', 'aborted'].includes(f.payload?.state),
        FIRST_AGENT_RUN_MS,
      );
      expect(final.payload.state, JSON.stringify(final.payload)).toBe('final');
      const text = final.payload.message.content
        .filter((part) => part.type === 'text')
        .map((part) => part.text)
        .join('');
      expect(text).toBe(REPLY);

      const calls = fake.records().filter((r) => r.method === 'POST');
      expect(calls.length).toBeGreaterThanOrEqual(1);
      const request = calls[0];
      expect(request.path).toBe('/v1/chat/completions');
      expect(request.headers.authorization).toBe(`Bearer ${API_KEY}`);
      expect(request.json.model).toBe('fake-chat');
      expect(JSON.stringify(request.json.messages)).toContain('Hi from the panel');
    } finally {
      socket.close();
    }
  }, FIRST_AGENT_RUN_MS + 60_000);

  it('made no attempt to reach beyond this machine but the refused start-up pricing fetch', () => {
    // With a model configured the gateway asks one public catalogue for prices at start-up; the
    // preloaded guard refuses it. Nothing else, the chat turn included, looked up or fetched
    // anything but loopback.
    expect(refusals()).toEqual([expect.stringMatching(/^fetch https:\/\/[^/]+$/)]);
  });
});
