// The measuring half of bench/research-timeline/run (run from the repository root).
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startSessionWithLaunchctl } from '../../tests/e2e/harness.js';

const EVENTS = 1000;
const BURST = 50;
const runs = Number(process.env.RUNS ?? 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page before its scripts: a ready engine whose send keeps the runtime id, so the
// measurement can play events for it.
function installBenchDouble() {
  const listeners = {};
  window.__benchEmit = (payload) => (listeners['kelvoran-event'] || []).forEach((h) => h(payload));
  window.__tavlinKelvoranService = {
    listen: async (name, handler) => {
      (listeners[name] = listeners[name] || []).push(handler);
      return () => {
        listeners[name] = listeners[name].filter((h) => h !== handler);
      };
    },
    getKelvoranStatus: async () => ({
      supported: true,
      installed: true,
      bridgeRunning: true,
      bridgeReady: true,
      config: { provider: 'openai', model: 'bench', openai_api_key: 'k' },
    }),
    listKelvoranSessions: async () => ({ sessions: [] }),
    sendKelvoranMessage: async (runtimeId) => {
      window.__benchRuntime = runtimeId;
      return null;
    },
  };
}

// The fake `openclaw` and a configuration file get the panel past its first-run setup.
const session = await startSessionWithLaunchctl();
try {
  mkdirSync(join(session.home, '.openclaw'), { recursive: true });
  writeFileSync(join(session.home, '.openclaw', 'openclaw.json'), JSON.stringify({ agents: { list: [{ id: 'main', default: true }] } }));
  const { page, base } = session;
  await session.context.addInitScript(installBenchDouble);
  await page.setViewportSize({ width: 1100, height: 700 });
  const all = [];
  const first = [];
  const last = [];
  const longTasks = [];
  for (let i = 0; i <= runs; i += 1) {
    await page.goto('about:blank');
    await page.goto(`${base}/#/research`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
    await page.waitForSelector('.kv-readiness[data-state="ready"]', { timeout: 15_000 });
    await page.fill('.kv-composer-input', `bench task ${i}`);
    await page.click('.kv-send');
    await page.waitForFunction(() => typeof window.__benchRuntime === 'string');
    const result = await page.evaluate(
      ([total, burst]) =>
        new Promise((resolve) => {
          const sessionId = window.__benchRuntime;
          const event = (n) => {
            switch (n % 4) {
              case 0:
                return { type: 'tool_call', name: 'web_search', args: { query: `query ${n}`, limit: 10 } };
              case 1:
                return { type: 'tool_result', name: 'web_search', content: `result ${n}: ${'lorem ipsum '.repeat(8)}`, success: true };
              case 2:
                return { type: 'subagent_researcher', subagent: `researcher_${n % 12}`, content: `finding ${n}` };
              default:
                return { type: 'usage_stats', input_tokens: n, output_tokens: n / 2 };
            }
          };
          let longest = 0;
          const observer = new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
          });
          try {
            observer.observe({ type: 'longtask', buffered: false });
          } catch {
            // no long-task entries in this browser
          }
          const marks = [];
          let sent = 0;
          const start = performance.now();
          const step = () => {
            for (let k = 0; k < burst && sent < total; k += 1, sent += 1) {
              window.__benchEmit({ sessionId, kind: 'event', event: event(sent) });
              if (sent % 100 === 99) marks.push(performance.now());
            }
            if (sent < total) {
              setTimeout(step, 0);
              return;
            }
            requestAnimationFrame(() =>
              setTimeout(() => {
                const end = performance.now();
                observer.disconnect();
                resolve({
                  total: end - start,
                  first: marks[0] - start,
                  last: marks[marks.length - 1] - marks[marks.length - 2],
                  entries: document.querySelectorAll('.kv-entry').length,
                  longest,
                });
              }, 0),
            );
          };
          step();
        }),
      [EVENTS, BURST],
    );
    if (result.entries < EVENTS) throw new Error(`only ${result.entries} timeline entries drawn`);
    if (i === 0) continue; // warm-up
    all.push(result.total / EVENTS);
    first.push(result.first / 100);
    last.push(result.last / 100);
    longTasks.push(result.longest);
  }
  const fmt = (n) => n.toFixed(3);
  console.log(
    `research-timeline: ${fmt(median(all))} ms per appended event over ${EVENTS} ` +
      `(first 100: ${fmt(median(first))} ms, last 100: ${fmt(median(last))} ms; ` +
      `longest task ${median(longTasks).toFixed(0)} ms; ${runs} runs; load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
}
