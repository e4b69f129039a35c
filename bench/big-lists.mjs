// The measuring half of bench/big-lists (run from the repository root).
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../tests/e2e/harness.js';

const ENTRIES = 300;
const runs = Number(process.env.RUNS ?? 5);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function models() {
  return Array.from({ length: ENTRIES }, (_, m) => ({
    id: `vendor/model-${m}`,
    name: `Model ${m}`,
    contextWindow: 8192 * (1 + (m % 16)),
    input: ['text', 'image'],
    reasoning: m % 5 === 0,
  }));
}

function skills() {
  return Array.from({ length: ENTRIES }, (_, n) => ({
    name: `skill-${n}`,
    description: `Does thing number ${n} for the agent, with a description long enough to wrap once.`,
    emoji: '🧩',
    eligible: n % 3 !== 0,
    disabled: n % 17 === 0,
    blockedByAllowlist: false,
    source: 'openclaw-workspace',
    bundled: n % 2 === 0,
    filePath: `/skills/skill-${n}`,
    homepage: n % 4 === 0 ? `https://example.test/skill-${n}` : null,
    missing: { bins: n % 3 === 0 ? ['jq'] : [], anyBins: [], env: [], config: [], os: [] },
    install: [],
  }));
}

// In the page: from the route change until `count` cards of `selector` are in and a frame is
// drawn; the longest main-thread task meanwhile (long-task entries, 50 ms and over; 0 when none).
const measure = ([route, selector, count]) =>
  new Promise((resolve) => {
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        longest = Math.max(longest, entry.duration);
        if (globalThis.__benchTrace) console.log(`longtask ${Math.round(entry.startTime - start)} +${Math.round(entry.duration)}`);
      }
    });
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    window.location.hash = route;
    const check = () => {
      if (document.querySelectorAll(selector).length === count) {
        requestAnimationFrame(() =>
          setTimeout(() => {
            observer.disconnect();
            resolve({ total: performance.now() - start, longest });
          }, 100),
        );
      } else requestAnimationFrame(check);
    };
    check();
  });

const bin = mkdtempSync(join(tmpdir(), 'tavlin-bench-bin-'));
for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(process.cwd(), 'tests/fakes', tool), join(bin, tool));
const session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
try {
  const { page, base, context } = session;
  await page.setViewportSize({ width: 1100, height: 700 });
  const init = await session.call('init_openclaw_config', {});
  if (!init.ok) throw new Error(`init_openclaw_config: ${init.error}`);
  const read = await session.call('read_openclaw_config', {});
  const config = {
    ...read.value,
    models: { mode: 'replace', providers: { bench: { baseUrl: 'http://127.0.0.1:9/v1', api: 'openai-completions', models: models() } } },
  };
  const written = await session.call('write_openclaw_config', { config });
  if (!written.ok) throw new Error(`write_openclaw_config: ${written.error}`);
  // The skills list comes from the CLI; the stand-in has none, so the answer is given here.
  const list = JSON.stringify({ skills: skills(), source: 'bench' });
  await context.route(`${base}/__api/skills_list`, (route) => route.fulfill({ contentType: 'application/json', body: list }));

  if (process.env.TRACE) {
    await page.addInitScript(() => (globalThis.__benchTrace = true));
    page.on('console', (m) => m.text().startsWith('longtask') && console.log(m.text()));
  }
  await page.goto(`${base}/#/logs`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });
  const figures = {};
  for (const [name, route, selector] of [
    ['models', '#/models', '.models-page .model-card'],
    ['skills', '#/skills', '.skills-installed .skill-card'],
  ]) {
    const totals = [];
    const longest = [];
    for (let i = 0; i <= runs; i++) {
      await page.evaluate(() => {
        window.location.hash = '#/logs';
      });
      await page.waitForSelector('.logs-page');
      const got = await page.evaluate(measure, [route, selector, ENTRIES]);
      if (i === 0) continue; // the first visit also loads the page module
      totals.push(got.total);
      longest.push(got.longest);
    }
    figures[name] = { total: median(totals), longest: Math.max(...longest) };
  }
  const f = (v) => v.toFixed(1);
  console.log(
    `big-lists: models_drawn_ms=${f(figures.models.total)} models_longest_task_ms=${f(figures.models.longest)} ` +
      `skills_drawn_ms=${f(figures.skills.total)} skills_longest_task_ms=${f(figures.skills.longest)} ` +
      `entries=${ENTRIES} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  rmSync(bin, { recursive: true, force: true });
}
