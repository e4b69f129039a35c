// The measuring half of bench/hermes-chat-stream (run from the repository root).
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../tests/e2e/harness.js';

const DELTAS = 2000;
const REASONING_DELTAS = 200;
const runs = Number(process.env.RUNS ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];

// Before any page script: the bridge keeps the run-event handlers for the benchmark, the gateway
// counts as running, and a run call stays pending until the benchmark ends it with its events.
function holdRunEvents() {
  const bridge = window.__TAVLIN__;
  const listen = bridge.listen.bind(bridge);
  const invoke = bridge.invoke.bind(bridge);
  window.__benchHandlers = {};
  bridge.listen = async (event, handler) => {
    if (event.startsWith('hermes-run-')) {
      window.__benchHandlers[event] = handler;
      return () => {
        if (window.__benchHandlers[event] === handler) delete window.__benchHandlers[event];
      };
    }
    return listen(event, handler);
  };
  bridge.invoke = (cmd, args) => {
    if (cmd === 'check_hermes') {
      return Promise.resolve({ installed: true, configExists: true, gatewayRunning: true, gatewayPort: 8642, model: 'bench-model' });
    }
    if (cmd === 'hermes_agent_run') return new Promise(() => {});
    return invoke(cmd, args);
  };
}

// In the page: the deltas of one reply, each handed to the page's handler in a task of its own,
// as the bridge delivers events, so the browser may lay out and paint between them. Per delta, the
// time of the page's update; for the reply, the time from the first delta until the frame after
// the last one.
const streamOnce = ({ count, reasoning }) =>
  new Promise((resolve) => {
    const deltaHandler = window.__benchHandlers['hermes-run-delta'];
    const doneHandler = window.__benchHandlers['hermes-run-done'];
    const times = [];
    const channel = new MessageChannel();
    let i = 0;
    const start = performance.now();
    const finish = () => {
      const shown = document.querySelector('.hch-stream .hch-md')?.textContent ?? '';
      requestAnimationFrame(() =>
        setTimeout(() => {
          const total = performance.now() - start;
          doneHandler({ event: 'hermes-run-done', payload: { run_id: 'bench' } });
          resolve({ total, times, shownStart: shown.slice(0, 20), shownLength: shown.length });
        }),
      );
    };
    channel.port1.onmessage = () => {
      let delta;
      if (i === 0) delta = '<think>Let me work through this step by step. ';
      else if (i < reasoning) delta = `thought ${i} about the question, `;
      else if (i === reasoning) delta = '</think>Here is the answer:\n\n';
      else if (i % 40 === 0) delta = `\n\n**Point ${i / 40}.** `;
      else if (i % 17 === 0) delta = `\`code_${i}\` `;
      else delta = `word${i} `;
      const t0 = performance.now();
      deltaHandler({ event: 'hermes-run-delta', payload: { delta, run_id: 'bench' } });
      times.push(performance.now() - t0);
      i += 1;
      if (i < count) channel.port2.postMessage(0);
      else finish();
    };
    channel.port2.postMessage(0);
  });

const session = await startSession();
try {
  const settings = join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'brisvonta.json'), JSON.stringify({ engineMode: 'hermes' }));
  const { page, base } = session;
  await session.context.addInitScript(holdRunEvents);
  await page.goto(`${base}/#/h/chat`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
  const totals = [];
  const updates = [];
  for (let i = 0; i <= runs; i += 1) {
    await page.waitForFunction(() => !document.querySelector('.hch-input')?.disabled, null, { timeout: 15_000 });
    await page.click('[data-hch="new"]');
    await page.fill('.hch-input', `bench turn ${i}`);
    await page.press('.hch-input', 'Enter');
    await page.waitForFunction(() => window.__benchHandlers['hermes-run-delta'] && window.__benchHandlers['hermes-run-done']);
    const result = await page.evaluate(streamOnce, { count: DELTAS, reasoning: REASONING_DELTAS });
    if (!result.shownStart.startsWith('Here is the answer')) throw new Error(`reasoning shown: ${result.shownStart}`);
    if (i > 0) {
      // the first one warms up the page
      totals.push(result.total);
      updates.push(...result.times);
    }
    await page.waitForFunction(() => document.querySelector('.hch-send')?.textContent !== '...');
  }
  const f = (v) => v.toFixed(2);
  console.log(
    `hermes-chat-stream: total_${DELTAS}_deltas_ms=${f(median(totals))} update_ms=${f(median(updates))} ` +
      `update_p95_ms=${f(p95(updates))} update_max_ms=${f(Math.max(...updates))} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
}
