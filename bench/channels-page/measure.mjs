// The measuring half of bench/channels-page (run from the repository root).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSession } from '../../tests/e2e/harness.js';

const PLATFORMS = 100;
const BINDINGS = 300;
const runs = Number(process.env.RUNS ?? 7);
const KNOWN = ['qqbot', 'telegram', 'feishu', 'dingtalk-connector', 'discord', 'openclaw-weixin'];

function bigConfig() {
  const channels = {};
  for (let i = 0; i < PLATFORMS; i++) {
    const key = i < KNOWN.length ? KNOWN[i] : `custom-${String(i).padStart(3, '0')}`;
    const section = { enabled: i % 7 !== 0 };
    if (i % 4 === 0) {
      section.accounts = {};
      for (let a = 0; a < 3; a++) section.accounts[`acc-${i}-${a}`] = { enabled: true, appId: `app-${i}-${a}` };
    }
    channels[key] = section;
  }
  const keys = Object.keys(channels);
  const bindings = [];
  for (let b = 0; b < BINDINGS; b++) {
    const channel = keys[b % keys.length];
    const match = { channel, accountId: `acc-${b}` };
    if (b % 5 === 0) match.peer = { kind: 'group', id: `peer-${b}` };
    bindings.push({ agentId: `agent-${b % 12}`, match });
  }
  const list = Array.from({ length: 12 }, (_, i) => ({ id: `agent-${i}`, workspace: `/tmp/ws-${i}` }));
  return { agents: { list }, channels, bindings };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// In the page: from the route change until every card is there and a frame is drawn.
const renderOnce = ([platforms, bindings]) =>
  new Promise((resolve) => {
    const start = performance.now();
    window.location.hash = '#/channels';
    const check = () => {
      const page = document.querySelector('.channels-page[data-loaded="true"]');
      if (
        page &&
        page.querySelectorAll('.ch-configured-card').length === platforms &&
        page.querySelectorAll('.ch-binding-card').length === bindings
      ) {
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      } else requestAnimationFrame(check);
    };
    check();
  });

const bin = mkdtempSync(join(tmpdir(), 'tavlin-bench-bin-'));
symlinkSync(join(process.cwd(), 'tests/fakes', 'openclaw'), join(bin, 'openclaw'));
const session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
try {
  const { page, base } = session;
  await page.setViewportSize({ width: 1100, height: 700 });
  mkdirSync(join(session.home, '.openclaw'), { recursive: true });
  writeFileSync(join(session.home, '.openclaw/openclaw.json'), JSON.stringify(bigConfig()));

  await page.goto(`${base}/#/logs`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 10_000 });
  await page.waitForSelector('.logs-page');

  const renders = [];
  for (let i = 0; i <= runs; i++) {
    await page.evaluate(() => {
      window.location.hash = '#/logs';
    });
    await page.waitForSelector('.logs-page');
    await page.waitForTimeout(5200); // the two lists' cache lifetime
    const ms = await page.evaluate(renderOnce, [PLATFORMS, BINDINGS]);
    if (i > 0) renders.push(ms); // the first one also loads the page module
  }
  console.log(
    `channels-page: render_ms=${median(renders).toFixed(1)} platforms=${PLATFORMS} bindings=${BINDINGS} ` +
      `runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  rmSync(bin, { recursive: true, force: true });
}
