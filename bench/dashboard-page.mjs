// The measuring half of bench/dashboard-page (run from the repository root).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { bridgeShim } from '../tests/e2e/shim.js';
import { startServeDoor } from '../tests/support/serve-door.js';

const runs = Number(process.env.RUNS ?? 7);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// In the page: from the route change until the overview and the log box are drawn (the overview
// is drawn once every call but the log tail has settled) and a frame has been painted.
const renderOnce = () =>
  new Promise((resolve) => {
    const start = performance.now();
    window.location.hash = '#/dashboard';
    const check = () => {
      const overview = document.querySelector('.dashboard-page .dash-ov-grid');
      const logs = document.querySelector('.dashboard-page #recent-logs')?.childElementCount > 0;
      if (overview && logs) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      else requestAnimationFrame(check);
    };
    check();
  });

// The program behind its headless door in a throw-away home, with the stand-ins first on the
// search path, and Chromium with the bridge shim in front of it (as the end-to-end suites run them).
const root = mkdtempSync(join(tmpdir(), 'tavlin-bench-dashboard-'));
const home = join(root, 'home');
const bin = join(root, 'bin');
mkdirSync(join(home, '.openclaw'), { recursive: true });
mkdirSync(bin);
// The npm registry (asked for the latest version) is a loopback port nothing listens on.
writeFileSync(join(home, '.openclaw/npm-registry.txt'), 'http://127.0.0.1:9');
for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(process.cwd(), 'tests/fakes', tool), join(bin, tool));
const env = {
  ...process.env,
  HOME: home,
  OPENCLAW_DIR: join(home, '.openclaw'),
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_STATE_HOME: join(home, '.local/state'),
  PATH: `${bin}:${process.env.PATH}`,
};
const session = await startServeDoor({ env });
let context;
try {
  context = await chromium.launchPersistentContext(join(root, 'chromium'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 700 },
    locale: 'zh-CN',
  });
  await context.addInitScript(bridgeShim, { base: session.base, token: session.token });
  await context.addInitScript(() => {
    try {
      if (window.localStorage.getItem('brisvonta_welcomed') === null) window.localStorage.setItem('brisvonta_welcomed', '1');
    } catch {
      // no storage on about:blank
    }
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const { base } = session;
  for (const [command, args] of [
    ['init_openclaw_config', {}],
    ['create_backup', {}],
  ]) {
    const reply = await session.call(command, args);
    if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  }

  const times = [];
  for (let i = 0; i <= runs; i++) {
    await page.goto('about:blank');
    await page.goto(`${base}/#/logs`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
    await page.waitForSelector('.logs-page');
    const ms = await page.evaluate(renderOnce);
    if (i > 0) times.push(ms); // the first one also warms the browser's cache of the page chunk
  }
  console.log(
    `dashboard-page: render_ms=${median(times).toFixed(1)} runs=${runs} gateway=not-running (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await context?.close();
  await session.stop();
  rmSync(root, { recursive: true, force: true });
}
