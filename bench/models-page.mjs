// The measuring half of bench/models-page (run from the repository root).
import { mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../tests/e2e/harness.js';

const PROVIDERS = 20;
const MODELS = 50;
const runs = Number(process.env.RUNS ?? 7);

function bigConfig() {
  const providers = {};
  for (let p = 0; p < PROVIDERS; p++) {
    const models = [];
    for (let m = 0; m < MODELS; m++) {
      models.push({
        id: `vendor-${p}/model-${m}`,
        name: `Model ${p}.${m}`,
        contextWindow: 8192 * (1 + (m % 16)),
        input: ['text', 'image'],
        reasoning: m % 5 === 0,
      });
    }
    providers[`provider-${String(p).padStart(2, '0')}`] = {
      baseUrl: `http://127.0.0.1:9/p${p}/v1`,
      apiKey: `sk-bench-${p}`,
      api: 'openai-completions',
      models,
    };
  }
  return providers;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// In the page: from the route change until every card is there and a frame is drawn.
const renderOnce = () =>
  new Promise((resolve) => {
    const start = performance.now();
    window.location.hash = '#/models';
    const check = () => {
      if (document.querySelectorAll('.models-page .model-card').length === 1000) {
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      } else requestAnimationFrame(check);
    };
    check();
  });

// In the page: one keystroke in the search field (the field's input event), until the filtered
// list is drawn.
const searchOnce = (text) =>
  new Promise((resolve) => {
    const field = document.getElementById('model-search');
    const start = performance.now();
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
  });

const bin = mkdtempSync(join(tmpdir(), 'tavlin-bench-bin-'));
for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(process.cwd(), 'tests/fakes', tool), join(bin, tool));
const session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
try {
  const { page, base } = session;
  await page.setViewportSize({ width: 1100, height: 700 });
  const init = await session.call('init_openclaw_config', {});
  if (!init.ok) throw new Error(`init_openclaw_config: ${init.error}`);
  const read = await session.call('read_openclaw_config', {});
  const config = { ...read.value, models: { mode: 'replace', providers: bigConfig() } };
  config.agents = { defaults: { model: { primary: 'provider-00/vendor-0/model-0' } } };
  const written = await session.call('write_openclaw_config', { config });
  if (!written.ok) throw new Error(`write_openclaw_config: ${written.error}`);

  await page.goto(`${base}/#/logs`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });
  await page.waitForSelector('.logs-page');

  const renders = [];
  const searches = { narrow: [], none: [], clear: [] };
  for (let i = 0; i <= runs; i++) {
    await page.evaluate(() => {
      window.location.hash = '#/logs';
    });
    await page.waitForSelector('.logs-page');
    const ms = await page.evaluate(renderOnce);
    if (i > 0) renders.push(ms); // the first one also loads the page module
    searches.narrow.push(await page.evaluate(searchOnce, 'model-4'));
    searches.none.push(await page.evaluate(searchOnce, 'no such model'));
    searches.clear.push(await page.evaluate(searchOnce, ''));
  }
  const cards = await page.$$eval('.model-card', (els) => els.length);
  if (cards !== PROVIDERS * MODELS) throw new Error(`expected ${PROVIDERS * MODELS} cards, saw ${cards}`);
  const f = (v) => v.toFixed(1);
  console.log(
    `models-page: render_ms=${f(median(renders))} search_narrow_ms=${f(median(searches.narrow))} ` +
      `search_none_ms=${f(median(searches.none))} search_clear_ms=${f(median(searches.clear))} ` +
      `providers=${PROVIDERS} models=${PROVIDERS * MODELS} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  rmSync(bin, { recursive: true, force: true });
}
