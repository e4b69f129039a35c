// Starts the program behind its headless door with a throw-away home, and Chromium with the
// bridge shim in front of it; `close()` tears both down and removes the temporary directories.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';
import { programPath, startServeDoor } from '../support/serve-door.js';
import { bridgeShim } from './shim.js';

export { programPath };

// Screenshots and other artefacts go next to the program under test (build/e2e for `make test-e2e`).
export const outputDir = process.env.TAVLIN_E2E_OUT ?? join(dirname(programPath), 'e2e');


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
export async function openBrowser(server, { welcome = false } = {}) {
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
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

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
