// The first message of a live chat against the real OpenClaw gateway while the gateway is still
// answering the page's first history request, as a gateway that has just started does (its first
// chat.history loads the model catalogue and took 13 s on a busy machine). The page's socket goes
// through a relay in the browser that holds the answer to the first chat.history of each socket
// and lets it through at a chosen point of the first message's run: right after chat.send is
// accepted (before the reply streams), after the reply's first piece, or after its final event.
// Events of other runs in that session wait until the first message's run has shown itself, the
// order in which a gateway busy with that run delivers them. Every time, the user's bubble shows
// at once, the reply shows without leaving the page and the session list lists the session.
import { mkdtempSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { shotDir } from '../e2e/harness.js';
import { startFakeProvider } from '../fakes/provider/server.js';
import { FIRST_AGENT_RUN_MS, killGateways, nodeBinDir, openBrowser, prepareGatewayHome, removeTestRoot, startOwnGateway, startPanel, waitFor } from './harness.js';

const TOKEN = `interop-${process.pid}-first-Zr8Kq1`;
const API_KEY = `sk-interop-${process.pid}-first`;
const REPLY = 'First reply from the fake provider, streamed in pieces';
const ROUNDS = 12;
const RELEASE_POINTS = ['accepted', 'streaming', 'final'];
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');

let fake;
let home;
let panel;
let browser;
let page;
// The relay's view of the current socket: the held history answer and what has passed so far.
let relay;

function ok(reply, what) {
  expect(reply.ok, `${what}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const model = (id) => ({ id, name: id, input: ['text'], cost: { input: 1, output: 2, cacheRead: 0, cacheWrite: 0 }, contextWindow: 32_000, maxTokens: 4_096 });

function parse(message) {
  try {
    return JSON.parse(String(message));
  } catch {
    return null;
  }
}

// Holds the answer to the socket's first chat.history until the first message's run reaches
// `relay.releaseAt`, and chat events of other runs until that run's first event has passed;
// everything else passes untouched, in order.
function routeGatewaySocket(route) {
  const server = route.connectToServer();
  const state = { historyId: null, sendId: null, runId: null, runSeen: false, deferred: [], held: null, releasedAt: 0, releaseAt: relay.releaseAt };
  relay.socket = state;
  const release = () => {
    if (!state.held) return;
    const held = state.held;
    state.held = null;
    state.releasedAt = Date.now();
    route.send(held);
  };
  route.onMessage((message) => {
    const frame = parse(message);
    if (frame?.type === 'req') relay.asked.push(frame.method);
    if (frame?.type === 'req' && frame.method === 'chat.history' && state.historyId === null) state.historyId = frame.id;
    if (frame?.type === 'req' && frame.method === 'chat.send' && state.sendId === null) state.sendId = frame.id;
    server.send(message);
  });
  server.onMessage((message) => {
    const frame = parse(message);
    if (frame?.type === 'res' && frame.id === state.historyId && state.releaseAt && state.releasedAt === 0) {
      state.held = message;
      return;
    }
    const otherRun = frame?.type === 'event' && frame.event === 'chat' && state.runId && frame.payload?.runId !== state.runId;
    if (otherRun && !state.runSeen) {
      state.deferred.push(message);
      return;
    }
    route.send(message);
    if (frame?.type === 'res' && frame.id === state.sendId) {
      state.runId = frame.payload?.runId ?? null;
      if (state.releaseAt === 'accepted') release();
    } else if (frame?.type === 'event' && frame.event === 'chat' && state.runId && frame.payload?.runId === state.runId) {
      if (state.releaseAt === 'streaming' && frame.payload.state === 'delta') release();
      if (state.releaseAt === 'final' && frame.payload.state !== 'delta') release();
      if (!state.runSeen) {
        state.runSeen = true;
        for (const deferred of state.deferred.splice(0)) route.send(deferred);
      }
    }
  });
  route.onClose((code, reason) => server.close({ code, reason }));
  server.onClose((code, reason) => route.close({ code, reason }));
}

const groupTexts = () =>
  page.$$eval('#chat-messages .chat-group', (groups) => groups.map((g) => `${g.dataset.chatRole}:${g.querySelector('.chat-bubbles').textContent.trim()}`));

beforeAll(async () => {
  fake = await startFakeProvider({ reply: REPLY });
  home = await prepareGatewayHome({ token: TOKEN });
  panel = await startPanel({ ...home.env, NODE_OPTIONS: `--import ${guard}` });
  ok(await panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  const config = ok(await panel.call('read_openclaw_config'), 'read_openclaw_config');
  config.models = {
    providers: { fakeai: { baseUrl: `${fake.url}/pace-40/v1`, apiKey: API_KEY, api: 'openai-completions', models: [model('fake-chat')] } },
  };
  config.agents = { defaults: { model: { primary: 'fakeai/fake-chat' }, models: { 'fakeai/fake-chat': {} } } };
  ok(await panel.call('write_openclaw_config', { config }), 'write_openclaw_config');
  ok(await panel.call('auto_pair_device'), 'auto_pair_device');
  await startOwnGateway(panel, home);
  browser = await openBrowser({ root: mkdtempSync(join(home.root, 'browser-')), base: panel.base, token: panel.token });
  page = browser.page;
  relay = { releaseAt: 'accepted', socket: null, asked: [] };
  await browser.context.routeWebSocket(/\/ws\?token=/, routeGatewaySocket);
  // The time each user bubble first shows, by its text.
  await browser.context.addInitScript(() => {
    window.__bubbleShownAt = {};
    new MutationObserver(() => {
      for (const bubble of document.querySelectorAll('#chat-messages .chat-bubble-user')) {
        const text = bubble.textContent.trim();
        window.__bubbleShownAt[text] ??= Date.now();
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}, 300_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  await fake?.close();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('the first message while the gateway still answers the first history request', () => {
  it(`shows the user bubble at once and the reply in place, ${ROUNDS} times`, async () => {
    for (let round = 0; round < ROUNDS; round += 1) {
      const releaseAt = RELEASE_POINTS[round % RELEASE_POINTS.length];
      const session = `agent:main:first-${round}`;
      const text = `First message ${round}`;
      const what = `round ${round} (history released when the run is ${releaseAt})`;
      relay.releaseAt = releaseAt;
      relay.socket = null;
      relay.asked = [];
      await page.goto(`${panel.base}/#/overview`);
      await page.evaluate((key) => window.localStorage.setItem('tavlin-community-last-session', key), session);
      await page.goto('about:blank');
      await page.goto(`${panel.base}/#/chat`);
      await page.waitForSelector('#chat-status-dot.online', { timeout: 90_000 });
      // A cold gateway's first history answer loads its model catalogue, and its first run the
      // agent runtime: round 0 allows them the time two loaded cores take.
      const limit = round === 0 ? FIRST_AGENT_RUN_MS : 60_000;
      await waitFor(() => relay.socket?.held, { timeoutMs: limit, what: `the held history answer, ${what}` });

      fake.clear();
      await page.fill('#chat-input', text);
      await page.press('#chat-input', 'Enter');
      await page.waitForFunction((wanted) => window.__bubbleShownAt[wanted] !== undefined, text, { timeout: 10_000 });
      await page.waitForFunction(
        (wanted) => {
          const last = [...document.querySelectorAll('#chat-messages .chat-group-assistant')].at(-1);
          return last?.dataset.streamState === 'final' && last.textContent.includes(wanted) && document.getElementById('typing-indicator').hidden;
        },
        REPLY,
        { timeout: limit },
      ).catch(async (err) => {
        await page.screenshot({ path: join(shotDir, `chat-first-message-failed-${round}.png`) });
        throw new Error(`${what}: no reply in the page; shown ${JSON.stringify(await groupTexts())}; ${err.message}`);
      });
      await waitFor(() => relay.socket.releasedAt > 0, { timeoutMs: 30_000, what: `the history answer to pass, ${what}` });

      const shownAt = await page.evaluate((wanted) => window.__bubbleShownAt[wanted], text);
      expect(shownAt, `${what}: the bubble waited for the history`).toBeLessThan(relay.socket.releasedAt);
      expect(await groupTexts(), what).toEqual([`user:${text}`, `assistant:${REPLY}`]);
      const calls = fake.records().filter((r) => r.method === 'POST' && r.path.endsWith('/chat/completions'));
      expect(JSON.stringify(calls.at(-1)?.json?.messages ?? []), what).toContain(text);
      // The session list shows the session that has just got its first exchange.
      await page.waitForSelector(`.chat-session-card.active[data-key="${session}"]`, { timeout: 30_000 });
      // The page stays as it is once the history has been answered and the session listed.
      await page.waitForFunction(() => !window.__brisvontaWsClient?._pending?.size, null, { timeout: 30_000 });
      expect(await groupTexts(), what).toEqual([`user:${text}`, `assistant:${REPLY}`]);
    }
    await page.screenshot({ path: join(shotDir, 'chat-first-message-zh-CN-light-1280x800.png') });
  }, 1_500_000);

  it('asks this gateway for sessions.resume once: it lacks the method, and a new socket of the page keeps its own session', async () => {
    expect(relay.asked.filter((method) => method === 'sessions.resume')).toEqual(['sessions.resume']);
    relay.releaseAt = null;
    relay.asked = [];
    const before = relay.socket;
    await page.evaluate(() => window.__brisvontaWsClient.reconnect());
    await waitFor(() => relay.socket !== before, { timeoutMs: 30_000, what: 'a new socket' });
    await page.waitForFunction(() => window.__brisvontaWsClient.gatewayReady === true, null, { timeout: 60_000 });
    await page.waitForFunction(() => !window.__brisvontaWsClient._pending.size, null, { timeout: 30_000 });
    expect(relay.asked).not.toContain('sessions.resume');
    expect(await page.evaluate(() => window.__brisvontaWsClient.sessionKey)).toBe('agent:main:main');
  }, 120_000);
});
