// Starts the program behind its headless door with a throw-away home, and Chromium with the
// bridge shim in front of it; `close()` tears both down and removes the temporary directories.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { programPath, startServeDoor } from '../support/serve-door.js';
import { bridgeShim } from './shim.js';

export { programPath };

// Screenshots and other artefacts go next to the program under test (build/e2e for `make test-e2e`).
export const outputDir = process.env.TAVLIN_E2E_OUT ?? join(dirname(programPath), 'e2e');
// Page screenshots go to build/screenshots, at the usual and at the smallest window size.
export const shotDir = join(dirname(programPath), 'screenshots');
export const SHOT_SIZES = [
  [1100, 700],
  [800, 500],
];

const fakesDir = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function privateEnv(home, extra) {
  return {
    ...process.env,
    HOME: home,
    OPENCLAW_DIR: join(home, '.openclaw'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    ...extra,
  };
}

// Starts `tavlin-zazezedez --serve` with a throw-away home.
export async function startServer({ env = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-e2e-'));
  const home = join(root, 'home');
  mkdirSync(home);
  try {
    const door = await startServeDoor({ env: privateEnv(home, env) });
    const stop = async () => {
      await door.stop();
      rmSync(root, { recursive: true, force: true });
    };
    return { ...door, root, home, stop };
  } catch (err) {
    rmSync(root, { recursive: true, force: true });
    throw err;
  }
}

// Chromium with its own profile and home, and the bridge shim aimed at `server`. The first-run
// welcome card lays a full-window overlay over every page 1.2 s after start; it is marked as seen
// in the default workspace unless `welcome` is true (for the tests of the card itself).
// `waitLimit` (ms) replaces Playwright's 30 s for every wait and action that names none.
export async function openBrowser(server, { welcome = false, waitLimit } = {}) {
  const profile = join(server.root, 'chromium');
  const browserHome = join(server.root, 'chromium-home');
  mkdirSync(profile);
  mkdirSync(browserHome);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    env: privateEnv(browserHome),
    viewport: { width: 1280, height: 800 },
    locale: 'zh-CN',
  });
  if (waitLimit) context.setDefaultTimeout(waitLimit);
  await context.addInitScript(bridgeShim, { base: server.base, token: server.token });
  if (!welcome) {
    await context.addInitScript(() => {
      try {
        if (window.localStorage.getItem('brisvonta_welcomed') === null) window.localStorage.setItem('brisvonta_welcomed', '1');
      } catch {
        // no storage on this page (about:blank)
      }
    });
  }
  // Every toast the page shows, kept for failure messages: a toast lives 3 s, a wait for another
  // may fail long after the one that tells why has gone.
  await context.addInitScript(() => {
    window.__toastLog = [];
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (node.nodeType === 1 && node.classList.contains('toast')) window.__toastLog.push(`${node.className}: ${node.textContent}`);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

// The toasts the page has shown since it was loaded, oldest first.
export const toastsShown = (page) => page.evaluate(() => window.__toastLog ?? []).catch(() => []);

// Program and browser together; `close()` ends both.
export async function startSession(options) {
  const server = await startServer(options);
  let browser;
  try {
    browser = await openBrowser(server, options);
  } catch (err) {
    await server.stop();
    throw err;
  }
  return {
    ...server,
    ...browser,
    async close() {
      try {
        await browser.context.close();
      } finally {
        await server.stop();
      }
    },
  };
}

// A session whose search path starts with the fake `openclaw` (what makes the panel count OpenClaw
// as set up), with the npm registries pointed at a closed port; `close()` removes the stand-in too.
export async function startSessionWithOpenclaw(options = {}) {
  const bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-bin-'));
  symlinkSync(join(fakesDir, 'openclaw'), join(bin, 'openclaw'));
  let session;
  try {
    session = await startSession({
      ...options,
      env: {
        PATH: `${bin}:${process.env.PATH}`,
        TAVLIN_NPM_DEFAULT_REGISTRY_URL: 'http://127.0.0.1:9',
        TAVLIN_NPM_PUBLIC_REGISTRY_URL: 'http://127.0.0.1:9',
        ...options.env,
      },
    });
  } catch (err) {
    rmSync(bin, { recursive: true, force: true });
    throw err;
  }
  return {
    ...session,
    async close() {
      try {
        await session.close();
      } finally {
        rmSync(bin, { recursive: true, force: true });
      }
    },
  };
}

// A session whose search path starts with the fake `openclaw` (what makes the panel count OpenClaw
// as set up) and the fake launchctl, whose answers are files in `scenario` and whose calls are
// logged to `launchctlLog`. `reloadSucceeds(yes)` decides whether the service reload works;
// `close()` removes the stand-ins too.
export async function startSessionWithLaunchctl() {
  const fakes = mkdtempSync(join(tmpdir(), 'tavlin-e2e-fakes-'));
  const bin = join(fakes, 'bin');
  const scenario = join(fakes, 'scenario');
  const launchctlLog = join(fakes, 'launchctl.log');
  mkdirSync(bin);
  mkdirSync(scenario);
  for (const tool of ['launchctl', 'openclaw']) symlinkSync(join(fakesDir, tool), join(bin, tool));
  let session;
  try {
    session = await startSession({
      env: { PATH: `${bin}:${process.env.PATH}`, FAKE_LAUNCHCTL_SCENARIO: scenario, FAKE_LAUNCHCTL_LOG: launchctlLog },
    });
  } catch (err) {
    rmSync(fakes, { recursive: true, force: true });
    throw err;
  }
  return {
    ...session,
    scenario,
    launchctlLog,
    reloadSucceeds(yes) {
      const answer = join(scenario, 'kickstart.code');
      if (yes) writeFileSync(answer, '0\n');
      else rmSync(answer, { force: true });
    },
    async close() {
      try {
        await session.close();
      } finally {
        rmSync(fakes, { recursive: true, force: true });
      }
    },
  };
}

// A temporary root for a Hermes test: `bin/` holds the fake `hermes` and the further fakes named,
// and `path` is the search path that puts them first. stopHermesSession removes it.
export function hermesFakeRoot(name, moreFakes = []) {
  const root = mkdtempSync(join(tmpdir(), `tavlin-${name}-`));
  const bin = join(root, 'bin');
  mkdirSync(bin);
  for (const tool of ['hermes', ...moreFakes]) symlinkSync(join(fakesDir, tool), join(bin, tool));
  return { root, bin, path: `${bin}:/usr/bin:/bin` };
}

// A session that starts in Hermes mode with the fake `hermes` first on its search path and a
// configured model, as after a restart with Hermes installed and set up. Returns {session, root};
// stopHermesSession(session, root) ends it.
export async function startHermesModeSession(name) {
  const fake = hermesFakeRoot(name);
  const session = await startSession({ env: { PATH: fake.path } });
  const settings = join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
  mkdirSync(settings, { recursive: true });
  writeFileSync(join(settings, 'brisvonta.json'), JSON.stringify({ engineMode: 'hermes' }));
  mkdirSync(join(session.home, '.hermes'), { recursive: true });
  writeFileSync(join(session.home, '.hermes', 'config.yaml'), 'model:\n  default: fake-model\n  provider: custom\n');
  return { session, root: fake.root };
}

// SIGKILLs the fake Hermes gateway of `home` (the pid in its gateway.pid) while it still runs.
// A gateway that ended leaves its file behind, and the system soon gives its pid to another
// process (pids wrap at 32768 here), such as another test's panel: only a process whose
// environment names this home is killed. True when one was.
export function killFakeHermesGateway(home) {
  try {
    const pid = Number(readFileSync(join(home, '.hermes', 'gateway.pid'), 'utf8'));
    if (!(pid > 0) || !readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return false;
    process.kill(pid, 'SIGKILL');
    return true;
  } catch {
    return false; // no gateway left
  }
}

// Ends a Hermes test: the fake gateway it may have left running, the panel and the root.
export async function stopHermesSession(session, root) {
  if (session) killFakeHermesGateway(session.home);
  await session?.close();
  if (root) rmSync(root, { recursive: true, force: true });
}

// Adds every command the page sends through the headless door to `calls` as {cmd, args}.
export function recordCommands(page, calls) {
  page.on('request', (req) => {
    const m = /\/__api\/([^?]+)/.exec(req.url());
    if (m) calls.push({ cmd: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || '{}') });
  });
}

// Opens the panel once and makes Hermes the active engine through the panel's own command.
export async function chooseHermesEngine({ page, base }) {
  await page.goto(`${base}/`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: { engineMode: 'hermes' } }));
}

// Opens `route` afresh (`/#/<route>`) and waits until the splash has gone.
export async function openRoute({ page, base }, route) {
  await page.goto('about:blank');
  await page.goto(`${base}/#/${route}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

// Through the sidebar's theme menu, as a user would. With `overDialog`, while a dialog covers the
// window the theme goes straight on the document (the menu cannot be reached then).
export async function setTheme(page, id, { overDialog = false } = {}) {
  if (overDialog && (await page.$('.modal-overlay'))) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), id);
    return;
  }
  await page.click('#btn-theme-menu');
  await page.click(`.sidebar-theme-option[data-theme-preset="${id}"]`);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
}

// Screenshots of the page as it stands, in the light and the dark theme at every window size,
// named <name>-<theme>-<width>x<height>.png; the page is left light at 1100x700.
export async function shootThemes(page, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(250);
      await page.screenshot({ path: join(shotDir, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize({ width: 1100, height: 700 });
}

// A loopback port free at the moment of asking.
export function freePort() {
  return new Promise((res) => {
    const srv = createNetServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// Waits for a toast of this kind with exactly this text; on a miss, fails showing the toasts seen.
export async function expectToast(page, kind, text, { timeout = 20_000 } = {}) {
  try {
    await page.waitForFunction(
      ([k, t]) => [...document.querySelectorAll(`.toast.${k} .toast-message`)].some((el) => el.textContent === t),
      [kind, text],
      { timeout },
    );
  } catch {
    // A plain error rather than vitest's expect: benchmarks load this harness outside vitest.
    throw new Error(`no ${kind} toast "${text}"; toasts shown: ${JSON.stringify(await toastsShown(page))}`);
  }
}
