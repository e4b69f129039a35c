// The measuring half of bench/chat-page (run from the repository root).
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../tests/e2e/harness.js';

const MESSAGES = 200;
const DELTAS = 150;
const runs = Number(process.env.RUNS ?? 7);
const SESSION = 'agent:main:bench';
// What the real gateway takes over sessions.list with 1,000 sessions.
const LIST_COST_MS = 600;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];

// Runs in the page before any page script: the shared gateway client, replaced by a stand-in that
// is ready at once, answers chat.history with `count` entries shaped as the gateway's, and lets
// the benchmark emit events. Every other method answers an empty object. Like the gateway, it
// answers chat.history and sessions.list one at a time in the order asked; sessions.list costs
// `window.__benchListCostMs` (what the real gateway takes over 1,000 sessions) and answers 50.
function installStandInClient({ count, session }) {
  const t0 = Date.now() - count * 60_000;
  const history = Array.from({ length: count }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    content: [{ type: 'text', text: i % 2 ? `Reply ${i}: here is **some** text with a list\n\n- one\n- two\n- three\n\nand a \`code\` span.` : `[Thu 2026-12-17 12:00 UTC] Question number ${i}` }],
    timestamp: t0 + i * 60_000 * (i % 7 === 0 ? 6 : 1),
    __openclaw: { id: `e${i}`, seq: i + 1 },
  }));
  const listeners = new Set();
  let freeAt = 0;
  const serve = (costMs, answer) => {
    const start = Math.max(performance.now(), freeAt);
    freeAt = start + costMs;
    window.__benchGatewayFreeAt = freeAt;
    return new Promise((resolve) => setTimeout(() => resolve(answer()), freeAt - performance.now()));
  };
  const own = {
    connected: true,
    connecting: false,
    gatewayReady: true,
    sessionKey: session,
    snapshot: { sessionDefaults: { mainSessionKey: session, defaultAgentId: 'main' } },
    onEvent: (fn) => (listeners.add(fn), () => listeners.delete(fn)),
    onStatusChange: () => () => {},
    onReady: () => () => {},
    chatHistory: () =>
      serve(0, () => {
        window.__benchHistoryAskedAt = performance.now();
        return { messages: structuredClone(history) };
      }),
    sessionsList: () =>
      serve(window.__benchListCostMs ?? 0, () => ({
        sessions: Array.from({ length: 50 }, (_, i) => ({ key: i ? `${session}-${i}` : session, updatedAt: Date.now() - i * 60_000 })),
      })),
    emit: (frame) => {
      for (const fn of [...listeners]) fn(frame);
    },
  };
  window.__brisvontaWsClient = new Proxy(own, {
    get(target, prop) {
      if (prop in target || typeof prop === 'symbol' || prop === 'then') return target[prop];
      return () => Promise.resolve({});
    },
  });
  localStorage.setItem('tavlin-community-last-session', session);
  localStorage.setItem('tavlin-community-guide-chat-dismissed', '1');
}

// In the page: from the route change until the history's bubbles are drawn and a frame is shown.
const historyOnce = (expected) =>
  new Promise((resolve) => {
    const start = performance.now();
    window.location.hash = '#/chat';
    const check = () => {
      if (document.querySelectorAll('#chat-messages .chat-bubble').length === expected) {
        requestAnimationFrame(() =>
          setTimeout(() => {
            const end = performance.now();
            resolve({ total: end - start, afterReply: end - window.__benchHistoryAskedAt });
          }),
        );
      } else requestAnimationFrame(check);
    };
    check();
  });

// In the page: a fast stream of deltas, each adding one word; for each delta, the time until its
// word is on screen (a delta whose text a later render shows counts until that render).
const deltasOnce = ({ count, session, spacing }) =>
  new Promise((resolve) => {
    const client = window.__brisvontaWsClient;
    const latencies = [];
    const waiting = []; // [words in the delta, emitted at]
    let text = '';
    const observer = new MutationObserver(() => {
      const shown = (document.querySelector('.chat-stream-text')?.textContent ?? '').trim();
      const words = shown ? shown.split(/\s+/).length : 0;
      const now = performance.now();
      while (waiting.length && waiting[0][0] <= words) latencies.push(now - waiting.shift()[1]);
    });
    observer.observe(document.getElementById('chat-messages'), { subtree: true, childList: true, characterData: true });
    const chat = (state) => ({ type: 'event', event: 'chat', payload: { runId: 'bench-run', sessionKey: session, state, message: { role: 'assistant', content: [{ type: 'text', text }] } } });
    let i = 0;
    const next = () => {
      if (i === count) {
        setTimeout(() => {
          observer.disconnect();
          client.emit(chat('final'));
          resolve(latencies);
        }, 200);
        return;
      }
      text += `word${i} `;
      i += 1;
      waiting.push([i, performance.now()]);
      client.emit(chat('delta'));
      setTimeout(next, spacing);
    };
    next();
  });

const bin = mkdtempSync(join(tmpdir(), 'tavlin-bench-bin-'));
for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(process.cwd(), 'tests/fakes', tool), join(bin, tool));
const session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
try {
  const { page, base, context } = session;
  await context.addInitScript(installStandInClient, { count: MESSAGES, session: SESSION });
  await page.setViewportSize({ width: 1100, height: 700 });
  const init = await session.call('init_openclaw_config', {});
  if (!init.ok) throw new Error(`init_openclaw_config: ${init.error}`);
  await page.goto(`${base}/#/logs`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });

  const histories = [];
  const drawn = [];
  const deltas = [];
  for (let i = 0; i <= runs; i++) {
    await page.evaluate(() => {
      window.location.hash = '#/logs';
      return new Promise((resolve) => {
        const request = indexedDB.deleteDatabase('brisvonta-messages');
        request.onsuccess = request.onerror = request.onblocked = () => resolve();
      });
    });
    await page.waitForSelector('.logs-page');
    const ms = await page.evaluate(historyOnce, MESSAGES);
    if (i > 0) {
      // the first one also loads the page module
      histories.push(ms.total);
      drawn.push(ms.afterReply);
    }
    const latencies = await page.evaluate(deltasOnce, { count: DELTAS, session: SESSION, spacing: 8 });
    if (i > 0) deltas.push(...latencies);
  }
  // The same history while the gateway spends 600 ms over the session list.
  const withSlowList = [];
  await page.evaluate((ms) => {
    window.__benchListCostMs = ms;
  }, LIST_COST_MS);
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => {
      window.location.hash = '#/logs';
      return new Promise((resolve) => {
        const request = indexedDB.deleteDatabase('brisvonta-messages');
        request.onsuccess = request.onerror = request.onblocked = () => resolve();
      });
    });
    await page.waitForSelector('.logs-page');
    // Each visit starts with the stand-in done with the previous visit's list.
    await page.waitForFunction(() => performance.now() >= (window.__benchGatewayFreeAt ?? 0));
    withSlowList.push((await page.evaluate(historyOnce, MESSAGES)).total);
  }
  const bubbles = await page.$$eval('#chat-messages .chat-bubble', (els) => els.length);
  if (bubbles < MESSAGES) throw new Error(`expected at least ${MESSAGES} bubbles, saw ${bubbles}`);
  const f = (v) => v.toFixed(1);
  console.log(
    `chat-page: history_200_ms=${f(median(histories))} history_200_slow_list_ms=${f(median(withSlowList))} ` +
      `history_reply_to_drawn_ms=${f(median(drawn))} delta_to_screen_ms=${f(median(deltas))} ` +
      `delta_to_screen_p95_ms=${f(p95(deltas))} deltas=${deltas.length} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  rmSync(bin, { recursive: true, force: true });
}
