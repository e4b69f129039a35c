// The measuring half of bench/hermes-logs-page/run (run from the repository root).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../../tests/e2e/harness.js';

const ENTRIES = 1000;
const runs = Number(process.env.RUNS ?? 15);
const LEVELS = ['INFO', 'DEBUG', 'WARNING', 'ERROR', 'INFO'];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// A log of ENTRIES lines: most parse (date, time, level, message), every tenth is a bare line.
function logText() {
  const lines = [];
  for (let i = 0; i < ENTRIES; i++) {
    const s = String(i % 60).padStart(2, '0');
    const m = String(Math.floor(i / 60) % 60).padStart(2, '0');
    if (i % 10 === 9) lines.push(`{"event":"tick","n":${i},"detail":"plain line without a level"}`);
    else lines.push(`2026-03-01 10:${m}:${s},${String(i % 1000).padStart(3, '0')} ${LEVELS[i % 5]} gateway.worker-${i % 7}: handled request ${i} for session s-${i % 13} in ${i % 97} ms`);
  }
  return `${lines.join('\n')}\n`;
}

// In the page: one keystroke in the search field, until the entries are drawn and a frame passed.
const searchOnce = (text) =>
  new Promise((resolve) => {
    const field = document.querySelector('.hermes-logs [data-hl="search"]');
    const start = performance.now();
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
  });

const bin = mkdtempSync(join(tmpdir(), 'tavlin-bench-bin-'));
symlinkSync(join(process.cwd(), 'tests/fakes/hermes'), join(bin, 'hermes'));
const session = await startSession({ env: { PATH: `${bin}:/usr/bin:/bin` } });
try {
  const { page, base, home } = session;
  mkdirSync(join(home, '.hermes', 'logs'), { recursive: true });
  writeFileSync(join(home, '.hermes', 'config.yaml'), 'api_server_port: 9\n');
  writeFileSync(join(home, '.hermes', 'logs', 'agent.log'), logText());
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(`${base}/`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });
  await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: { engineMode: 'hermes' } }));
  await page.goto('about:blank');
  await page.goto(`${base}/#/h/logs`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });
  await page.waitForSelector('.hermes-logs .hl-entry', { timeout: 30_000 });
  await page.selectOption('.hermes-logs [data-hl="lines"]', '1000');
  await page.waitForFunction((n) => document.querySelectorAll('.hermes-logs .hl-entry').length === n, ENTRIES, { timeout: 30_000 });

  const searches = { narrow: [], none: [], clear: [] };
  for (let i = 0; i <= runs; i++) {
    const narrow = await page.evaluate(searchOnce, 'worker-3');
    const none = await page.evaluate(searchOnce, 'no such text');
    const clear = await page.evaluate(searchOnce, '');
    if (i === 0) continue; // warm-up
    searches.narrow.push(narrow);
    searches.none.push(none);
    searches.clear.push(clear);
  }
  const shown = await page.$$eval('.hermes-logs .hl-entry', (els) => els.length);
  if (shown !== ENTRIES) throw new Error(`expected ${ENTRIES} entries, saw ${shown}`);
  const f = (v) => v.toFixed(1);
  console.log(
    `hermes-logs-page: search_narrow_ms=${f(median(searches.narrow))} search_none_ms=${f(median(searches.none))} ` +
      `search_clear_ms=${f(median(searches.clear))} entries=${ENTRIES} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  rmSync(bin, { recursive: true, force: true });
}
