// Starts the program behind its headless door with a throw-away home, and Chromium with the
// bridge shim in front of it; `close()` tears both down and removes the temporary directories.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { bridgeShim } from './shim.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const programPath = resolve(process.env.TAVLIN_BIN ?? join(repo, 'build/tavlin-zazezedez'));

// Screenshots and other artefacts go next to the program under test (build/e2e for `make test-e2e`).
export const outputDir = process.env.TAVLIN_E2E_OUT ?? join(dirname(programPath), 'e2e');

const READY_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;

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

// Starts `tavlin-zazezedez --serve` and resolves once it has printed its address line.
export async function startServer({ env = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-e2e-'));
  const home = join(root, 'home');
  mkdirSync(home);
  const child = spawn(programPath, ['--serve'], {
    env: privateEnv(home, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.length > 64_000) stderr = stderr.slice(-32_000);
  });

  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    }
    rmSync(root, { recursive: true, force: true });
  };

  try {
    const { base, token } = await new Promise((done, fail) => {
      let stdout = '';
      const timer = setTimeout(
        () => fail(new Error(`no TAVLIN_SERVE line within ${READY_TIMEOUT_MS} ms; stderr:\n${stderr}`)),
        READY_TIMEOUT_MS,
      );
      child.once('error', (err) => {
        clearTimeout(timer);
        fail(new Error(`cannot start ${programPath}: ${err.message}`));
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        fail(new Error(`${programPath} --serve ended (${signal ?? code}) before it was ready; stderr:\n${stderr}`));
      });
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const match = /^TAVLIN_SERVE (http:\/\/127\.0\.0\.1:\d+) (\S+)$/m.exec(stdout);
        if (match) {
          clearTimeout(timer);
          done({ base: match[1], token: match[2] });
        }
      });
    });
    // Keep draining standard output so the program never blocks on a full pipe.
    child.stdout.resume();
    return { base, token, root, home, stop, stderr: () => stderr };
  } catch (err) {
    await stop();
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
