// One Hermes agent run through the headless door, as the Hermes chat page makes it: the model
// provider set up with configure_hermes (a custom address at the fake provider), the fake gateway
// started by the panel, then hermes_agent_run, whose reply arrives piece by piece on /__events
// while the command is pending and resolves with the run id.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeProvider } from '../fakes/provider/server.js';
import { startServer } from './harness.js';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');
const REPLY = 'Hello from the configured model, streamed in pieces';

async function freePort() {
  return new Promise((done) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
}

// The door's event stream: every event as {event, payload}, and a wait for one that matches.
async function openEvents(base, token) {
  const events = [];
  const waiters = new Set();
  const controller = new AbortController();
  const res = await fetch(`${base}/__events?token=${encodeURIComponent(token)}`, { signal: controller.signal });
  if (!res.ok) throw new Error(`event stream: HTTP ${res.status}`);
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  (async () => {
    let buffer = '';
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const data = buffer
            .slice(0, end)
            .split('\n')
            .filter((l) => l.startsWith('data:'))
            .map((l) => l.slice(5).trimStart())
            .join('\n');
          buffer = buffer.slice(end + 2);
          if (!data) continue;
          events.push(JSON.parse(data));
          for (const w of [...waiters]) w();
        }
      }
    } catch {
      // closed at the end
    }
  })();
  const until = (pred, ms) =>
    new Promise((done, fail) => {
      const check = () => {
        const hit = events.find(pred);
        if (!hit) return;
        waiters.delete(check);
        clearTimeout(timer);
        done(hit);
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        fail(new Error(`no matching event within ${ms} ms; got ${JSON.stringify(events.map((e) => e.event))}`));
      }, ms);
      waiters.add(check);
      check();
    });
  return { events, until, close: () => controller.abort() };
}

describe('Hermes agent run through the headless door', () => {
  let root;
  let provider;
  let server;
  let stream;
  let hermesHome;

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'tavlin-hermes-run-'));
    const bin = join(root, 'bin');
    mkdirSync(bin);
    symlinkSync(join(fakes, 'hermes'), join(bin, 'hermes'));
    hermesHome = join(root, 'hermes');
    mkdirSync(hermesHome);
    writeFileSync(join(hermesHome, 'config.yaml'), `api_server_port: ${await freePort()}\n`);
    provider = await startFakeProvider({ reply: REPLY });
    server = await startServer({ env: { PATH: `${bin}:/usr/bin:/bin`, HERMES_HOME: hermesHome } });
    stream = await openEvents(server.base, server.token);
  }, 60_000);

  afterAll(async () => {
    if (server) await server.call('hermes_gateway_action', { action: 'stop' }).catch(() => {});
    stream?.close();
    await server?.stop();
    await provider?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('streams the provider reply as run events and resolves with the run id', async () => {
    const configured = await server.call('configure_hermes', {
      provider: 'custom',
      apiKey: 'sk-e2e-provider-key',
      model: 'fake-chat',
      baseUrl: `${provider.url}/v1`,
    });
    expect(configured.ok, JSON.stringify(configured)).toBe(true);
    const started = await server.call('hermes_gateway_action', { action: 'start' });
    expect(started.ok, JSON.stringify(started)).toBe(true);

    const run = await server.call('hermes_agent_run', {
      input: 'Say hello',
      sessionId: 'chat-1',
      conversationHistory: [{ role: 'assistant', content: 'Earlier answer' }],
      instructions: null,
    });
    expect(run.ok, JSON.stringify(run)).toBe(true);
    const runId = run.value;
    expect(typeof runId).toBe('string');

    const done = await stream.until((e) => e.event === 'hermes-run-done', 30_000);
    expect(done.payload).toEqual({ output: REPLY, run_id: runId });
    const mine = stream.events.filter((e) => e.event.startsWith('hermes-run-') && e.payload.run_id === runId);
    expect(mine[0]).toEqual({ event: 'hermes-run-started', payload: { run_id: runId } });
    const deltas = mine.filter((e) => e.event === 'hermes-run-delta');
    expect(deltas.length).toBeGreaterThan(1);
    expect(deltas.map((e) => e.payload.delta).join('')).toBe(REPLY);
    expect(mine.at(-1).event).toBe('hermes-run-done');

    // The provider saw the configured model and key, and the turn with its history.
    const calls = provider.records().filter((r) => r.path.endsWith('/chat/completions'));
    expect(calls).toHaveLength(1);
    expect(calls[0].headers.authorization).toBe('Bearer sk-e2e-provider-key');
    expect(calls[0].json.model).toBe('fake-chat');
    expect(calls[0].json.messages).toEqual([
      { role: 'assistant', content: 'Earlier answer' },
      { role: 'user', content: 'Say hello' },
    ]);
  }, 90_000);
});
