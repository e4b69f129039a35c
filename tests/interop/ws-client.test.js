// The page's own gateway client (web/shell/ws-client.js over web/shell/api.js) against the real
// OpenClaw gateway. The client runs here under Node 22: its backend calls go through a desktop
// bridge over our program's headless door, and its sockets carry the webview's plain-http origin,
// which the gateway admits only once pairing has listed it.
import { mkdirSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { sharedEnv, startGateway, waitFor } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const TOKEN = `interop-${process.pid}-ws`;
const ORIGIN = 'http://tavlin.localhost';
const PREFERRED = 'agent:main:tavlin-preferred';
const KEEP_ALIVE_MS = 30_000;

let gw;
let door;
let client;
let host;
const sockets = []; // every socket the client opened: {url, ws, frames: [{at, frame}]}
const statuses = []; // {at, status, message}
const commands = []; // backend commands the client called
const logLines = []; // what the client logged
const keepLine = (...args) => logLines.push(args.join(' '));

// The webview's socket: the page's origin on the upgrade request, every frame kept for the test.
function PageSocket(url) {
  const ws = new WebSocket(url, { headers: { Origin: ORIGIN } });
  const record = { url, ws, frames: [] };
  ws.addEventListener('message', (event) => {
    try {
      record.frames.push({ at: Date.now(), frame: JSON.parse(event.data) });
    } catch {}
  });
  sockets.push(record);
  return ws;
}

// The keep-alive ping and the silence check every half second instead of every 30 s, so the
// gateway's answers to pings are seen within the test.
const quickKeepAlive = (fn, ms) => setInterval(fn, ms === KEEP_ALIVE_MS ? 500 : ms);

const plainOutput = () => gw.output().replace(/\x1b\[[0-9;]*m/g, '');
const count = (command) => commands.filter((c) => c === command).length;
const errorsSince = (index) => statuses.slice(index).filter((s) => s.status === 'error' || s.status === 'auth_failed');

beforeAll(async () => {
  gw = await startGateway({ token: TOKEN });
  // The gateway notices changes of openclaw.json only once its config watcher runs, which starts
  // right after its heartbeat runner.
  await waitFor(() => plainOutput().includes('[heartbeat] started'), {
    timeoutMs: 60_000,
    what: 'the gateway to watch its configuration',
  });
  // reload_gateway finds no service manager here (the gateway is the suite's own process).
  const bin = join(gw.root, 'bin');
  mkdirSync(bin);
  symlinkSync(join(repo, 'tests/fakes/systemctl'), join(bin, 'systemctl'));
  const env = sharedEnv(gw.home);
  door = await startServeDoor({ env: { ...env, PATH: `${bin}:${env.PATH}` } });
  globalThis.window = {
    __TAVLIN__: {
      invoke: async (command, args) => {
        commands.push(command);
        const reply = await door.call(command, args);
        if (!reply.ok) throw reply.error;
        return reply.value;
      },
      listen: async () => () => {},
    },
  };
  // The client words its statuses and log lines from the tables, as in the page.
  await (await import('../../web/shell/i18n.js')).initI18n();
  const { WsClient } = await import('../../web/shell/ws-client.js');
  client = new WsClient({
    WebSocket: PageSocket,
    setInterval: quickKeepAlive,
    logger: { log: keepLine, warn: keepLine, error: keepLine },
  });
  client.onStatusChange((status, message) => statuses.push({ at: Date.now(), status, message }));
  host = `127.0.0.1:${gw.port}`;
});

afterAll(async () => {
  client?.disconnect();
  await door?.stop();
  await gw?.stop();
  delete globalThis.window;
});

describe('the page client with the real gateway', () => {
  it('pairs an origin not yet allowed with one repair and is ready again after the gateway restarts', async () => {
    client.setPreferredSessionKey(PREFERRED);
    client.connect(host, TOKEN);

    // Listing the origin makes the gateway restart itself; the client comes back on its own.
    await waitFor(
      () => {
        const text = plainOutput();
        const at = text.indexOf('received SIGUSR1; restarting');
        return at >= 0 && text.indexOf('[gateway] ready', at) >= 0;
      },
      { timeoutMs: 60_000, what: 'the gateway to restart with the new origins' },
    );
    await waitFor(() => client.gatewayReady, { timeoutMs: 60_000, what: 'the client to be ready again' });

    const first = sockets[0].frames.find((f) => f.frame.type === 'res')?.frame;
    expect(first?.error?.details?.code).toBe('CONTROL_UI_ORIGIN_NOT_ALLOWED');
    expect(count('auto_pair_device')).toBe(1);
    expect(gw.readJson('openclaw.json').gateway.controlUi.allowedOrigins).toContain(ORIGIN);
    expect(errorsSince(0)).toEqual([]);

    // No sessions.resume on this gateway: the snapshot's session stays, and readiness followed
    // the refused resume at once.
    expect(client.sessionKey).toBe(client.snapshot.sessionDefaults.mainSessionKey);
    expect(client.sessionKey).not.toBe(PREFERRED);
    expect(client.serverVersion).toBe('2026.4.12');
    const current = sockets.at(-1);
    const resume = current.frames.find((f) => f.frame.type === 'res' && f.frame.error?.message?.includes('sessions.resume'));
    expect(resume, 'the gateway answers sessions.resume').toBeDefined();
    const ready = statuses.findLast((s) => s.status === 'ready');
    expect(ready.at - resume.at).toBeLessThan(2_000);
  }, 150_000);

  it('answers requests, and rejects an unknown method with the gateway\'s text', async () => {
    await expect(client.sessionsList()).resolves.toMatchObject({ sessions: expect.any(Array) });
    await expect(client.request('tavlin.no_such_method')).rejects.toThrow('unknown method: tavlin.no_such_method');
  });

  it('keeps the socket through keep-alive pings the gateway answers with id "invalid"', async () => {
    const current = sockets.at(-1);
    const invalidAnswers = () => current.frames.filter((f) => f.frame.type === 'res' && f.frame.id === 'invalid').length;
    const before = invalidAnswers();
    const mark = statuses.length;
    await waitFor(() => invalidAnswers() >= before + 3, { timeoutMs: 30_000, what: 'answers to three pings' });
    expect(sockets.at(-1)).toBe(current);
    expect(current.ws.readyState).toBe(WebSocket.OPEN);
    expect(statuses.slice(mark)).toEqual([]);
    await expect(client.sessionsList(1)).resolves.toMatchObject({ sessions: expect.any(Array) });
  }, 180_000);

  it('recovers from a wrong token by taking the one in openclaw.json', async () => {
    client.disconnect();
    const first = sockets.length;
    const mark = statuses.length;
    commands.length = 0;
    client.connect(host, 'not-the-token');
    try {
      await waitFor(() => client.gatewayReady, { timeoutMs: 90_000, what: 'the client to be ready with the right token' });
    } catch (err) {
      const seen = { sockets: sockets.length - first, statuses: statuses.slice(mark), commands, log: logLines.slice(-15) };
      throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
    }

    const refusal = sockets[first].frames.find((f) => f.frame.type === 'res')?.frame;
    expect(refusal?.error?.details?.code).toBe('AUTH_TOKEN_MISMATCH');
    expect(sockets[first].url).toMatch(/\?token=not-the-token$/);
    expect(sockets.at(-1).url).toBe(`ws://${host}/ws?token=${encodeURIComponent(TOKEN)}`);
    expect(sockets.length - first).toBe(2);
    expect(count('read_openclaw_config')).toBe(1);
    expect(errorsSince(mark)).toEqual([]);

    // Neither token reached the log, whatever the gateway said back.
    const logged = logLines.join('\n');
    expect(logged).toContain('token=***');
    expect(logged).toContain('gateway token mismatch');
    for (const secret of [TOKEN, 'not-the-token']) expect(logged).not.toContain(secret);
  }, 150_000);
});
