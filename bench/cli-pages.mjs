// The measuring half of bench/cli-pages (run from the repository root).
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../tests/e2e/harness.js';

const cache = process.env.TAVLIN_INTEROP_CACHE ?? join(process.env.HOME, '.cache/tavlin-interop');
const ocBin = join(cache, 'oc/node_modules/.bin');
const nodeBin = join(cache, 'node/node_modules/.bin');
if (!existsSync(join(ocBin, 'openclaw'))) {
  console.log(`cli-pages: skipped (no OpenClaw in ${cache})`);
  process.exit(0);
}
const PAGES = ['/dashboard', '/route-map', '/agents', '/chat-debug', '/about'];
// The time a page's first commands have to leave; what the page asks later is no part of its load.
const ASK_WINDOW_MS = 1500;
const ROUNDS = Number(process.env.ROUNDS ?? 5);

const session = await startSession({
  env: {
    PATH: `${ocBin}:${nodeBin}:/usr/bin:/bin`,
    TAVLIN_NPM_DEFAULT_REGISTRY_URL: 'http://127.0.0.1:9',
    TAVLIN_NPM_PUBLIC_REGISTRY_URL: 'http://127.0.0.1:9',
  },
});
try {
  const dir = join(session.home, '.openclaw');
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'openclaw.json'),
    JSON.stringify({ gateway: { port: 18999, mode: 'local', bind: 'loopback', auth: { mode: 'token', token: 'bench' } } }),
  );
  const { page, base, context } = session;
  await page.setViewportSize({ width: 1280, height: 800 });
  // Every command the page sends, with when it left and when its answer came (page clock).
  await context.addInitScript(() => {
    window.__calls = [];
    const bridge = window.__TAVLIN__;
    if (!bridge) return;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      const entry = { cmd, at: performance.now(), end: null };
      window.__calls.push(entry);
      const done = () => (entry.end = performance.now());
      const call = invoke(cmd, args);
      call.then(done, done);
      return call;
    };
  });
  const rows = [];
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // One CLI run's time swings by seconds on a busy machine: each page is loaded ROUNDS times and
  // its commands timed alone as often; the medians are compared.
  for (const route of PAGES) {
    const pageTimes = [];
    const singleTimes = new Map();
    for (let round = 0; round < ROUNDS; round++) {
      // A fresh start for each page (no answer kept from the page before), once the start-up's own
      // commands have all answered.
      await page.goto('about:blank');
      await page.goto(`${base}/#/settings`);
      await page.waitForSelector('#splash', { state: 'detached', timeout: 60_000 });
      await page.waitForFunction(
        () => window.__calls.every((c) => c.end !== null && performance.now() - c.end > 1000),
        null,
        { timeout: 120_000, polling: 200 },
      );
      const result = await page.evaluate(
        ([r, windowMs]) =>
          new Promise((resolve) => {
            const start = performance.now();
            const from = window.__calls.length;
            window.location.hash = `#${r}`;
            const check = () => {
              const mine = window.__calls.slice(from).filter((c) => c.at - start <= windowMs);
              const waited = performance.now() - start > windowMs;
              if (waited && mine.every((c) => c.end !== null)) {
                resolve({
                  ms: Math.max(0, ...mine.map((c) => c.end - start)),
                  cmds: [...new Set(mine.map((c) => c.cmd))],
                  timeline: mine.map((c) => `${c.cmd}@${Math.round(c.at - start)}-${Math.round(c.end - start)}`),
                });
              } else setTimeout(check, 50);
            };
            check();
          }),
        [route, ASK_WINDOW_MS],
      );
      // Each of the page's commands alone, once the page is quiet.
      for (const cmd of result.cmds) {
        const t0 = performance.now();
        await session.call(cmd, {});
        singleTimes.set(cmd, [...(singleTimes.get(cmd) ?? []), performance.now() - t0]);
      }
      pageTimes.push(result.ms);
      if (process.env.TRACE) console.log(route, result.timeline.join(' '));
    }
    let slowest = { cmd: '', ms: 0 };
    for (const [cmd, times] of singleTimes) if (median(times) > slowest.ms) slowest = { cmd, ms: median(times) };
    const pageMs = median(pageTimes);
    rows.push({ route, pageMs, slowest, within: pageMs <= slowest.ms + 500 });
  }
  for (const row of rows) {
    console.log(
      `cli-pages: ${row.route} median_content_ms=${row.pageMs.toFixed(0)} median_slowest_single_ms=${row.slowest.ms} (${row.slowest.cmd}) ` +
        `target_met=${row.within}`,
    );
  }
  console.log(`cli-pages: ${ROUNDS} rounds, load ${loadavg()[0].toFixed(2)}`);
} finally {
  await session.close();
}
