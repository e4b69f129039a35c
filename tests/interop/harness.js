// The real OpenClaw gateway for interop tests: started once per suite on a free loopback port with
// a throw-away home, and helpers that drive our program's `--invoke` door and a WebSocket against it.
//
// The gateway comes from the cache that scripts/interop-cache fills (outside the clone); the suite
// runs under that cache's Node 22, whose global WebSocket client is used here. Nothing here
// reaches beyond 127.0.0.1: discovery broadcasts, the update check, the agent runtime's npx
// download, the browser-control server, channels and the canvas host are all switched off. (The
// gateway still keeps its own rolling log under /tmp/openclaw, a fixed path it always uses.)
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { homedir, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { openBrowser as openE2eBrowser } from '../e2e/harness.js';
import { programPath, startServeDoor } from '../support/serve-door.js';

// Removes a test's temporary tree. A program the test started may still be ending and writing
// into it (Node's compile cache); the removal is tried again a little later, and a tree that
// still cannot go is left to the system's temporary files rather than failing the file.
export async function removeTestRoot(root) {
  for (let attempt = 0; attempt < 4; attempt += 1) {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      return;
    } catch (err) {
      if (attempt === 3) console.warn(`left ${root}: ${err.message}`);
      else await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  }
}

const execFileAsync = promisify(execFile);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const cacheDir = process.env.TAVLIN_INTEROP_CACHE ?? join(homedir(), '.cache/tavlin-interop');
export const nodeBinDir = join(cacheDir, 'node/node_modules/.bin');
export const openclawPath = join(cacheDir, 'oc/node_modules/.bin/openclaw');
export { programPath };

// The panel's webview origins (what pairing adds to gateway.controlUi.allowedOrigins).
export const PANEL_ORIGINS = [
  'tavlin://localhost',
  'https://tavlin.localhost',
  'http://tavlin.localhost',
  'http://localhost:1420',
  'http://127.0.0.1:1420',
];

const READY_TIMEOUT_MS = 90_000;
const STOP_TIMEOUT_MS = 10_000;
// The gateway also claims ports just above its own for side servers: keep a few free.
const PORT_SPAN = 5;

// Gateways still running when this process ends (a crashed worker never reaches its afterAll)
// are killed with it.
const liveGroups = new Set();
process.once('exit', () => {
  for (const pgid of liveGroups) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
  }
});

function portFree(port) {
  return new Promise((done) => {
    const srv = createServer();
    srv.once('error', () => done(false));
    srv.listen({ port, host: '127.0.0.1', exclusive: true }, () => srv.close(() => done(true)));
  });
}

// A loopback port with the next few ports free as well. Taken below Linux's range for ports the
// system hands out by itself (32768 up): the gateway binds only once it has loaded, tens of
// seconds after this check, and in that time the browser suite's servers and every outgoing
// connection take ports from that range.
const OWN_PORTS = [20_000, 32_768];
export async function freePortSpan(span = PORT_SPAN) {
  for (let attempt = 0; attempt < 50; attempt++) {
    const base = OWN_PORTS[0] + Math.floor(Math.random() * (OWN_PORTS[1] - OWN_PORTS[0] - span));
    let ok = true;
    for (let p = base; p < base + span && ok; p++) ok = await portFree(p);
    if (ok) return base;
  }
  throw new Error('no free loopback port range found');
}

// The environment shared by the gateway and our program: the same home and OpenClaw directory,
// nothing inherited that could point either at another configuration or a proxy.
export function sharedEnv(home) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) {
    if (/^(OPENCLAW_|CLAWDBOT_|MOLTBOT_|VITEST|npm_)/.test(key) || /_proxy$/i.test(key)) delete env[key];
  }
  return {
    ...env,
    HOME: home,
    OPENCLAW_DIR: join(home, '.openclaw'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local/state'),
    TMPDIR: join(home, 'tmp'),
    PATH: `${nodeBinDir}:${env.PATH ?? '/usr/bin:/bin'}`,
    // The real gateway takes about 15 s to start on an idle machine, as long as our program waits
    // for it: here it waits twice as long (30 s, and up to 15 s more for a last look at a gateway
    // still starting: within the page's 60 s request limit).
    TAVLIN_TEST_SERVICE_TIME_SCALE: '2',
  };
}

// What the gateway runs with: the shared environment and every side service that would reach out
// or hold more ports switched off.
export function gatewayEnv(home) {
  return {
    ...sharedEnv(home),
    OPENCLAW_SKIP_CHANNELS: '1',
    OPENCLAW_SKIP_CANVAS_HOST: '1',
    OPENCLAW_SKIP_BROWSER_CONTROL_SERVER: '1',
    OPENCLAW_DISABLE_BONJOUR: '1',
    OPENCLAW_NO_RESPAWN: '1',
    // The agent-runtime plugin would fetch its helper with npx from the registry: not in tests.
    OPENCLAW_SKIP_ACPX_RUNTIME: '1',
    OPENCLAW_SKIP_ACPX_RUNTIME_PROBE: '1',
  };
}

export function gatewayConfig({ port, token, allowedOrigins }) {
  const controlUi = allowedOrigins ? { allowedOrigins } : undefined;
  return {
    gateway: { mode: 'local', port, bind: 'loopback', auth: { token }, ...(controlUi ? { controlUi } : {}) },
    update: { checkOnStart: false },
    discovery: { mdns: { mode: 'off' } },
  };
}

// A fresh home for the real `openclaw` without a gateway, that program first on the search path.
// The fixed system places (/usr/local/bin, /opt/homebrew/bin, /opt/openclaw) come before the
// inherited search path, so they live under a sysroot of their own, away from the machine's. The
// configured gateway port is one where none runs; the npm registry and the releases feed are a
// loopback port nothing listens on, so no query leaves the machine. `cleanup()` removes it all.
export async function cliOnlyHome(tokenName) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  const sysroot = join(root, 'sysroot');
  mkdirSync(sysroot);
  const gatewayPort = await freePortSpan();
  writeFileSync(
    join(openclawDir, 'openclaw.json'),
    JSON.stringify(gatewayConfig({ port: gatewayPort, token: `interop-${process.pid}-${tokenName}` }), null, 2),
  );
  const registry = `http://127.0.0.1:${await freePortSpan(1)}`;
  writeFileSync(join(openclawDir, 'npm-registry.txt'), registry);
  const base = gatewayEnv(home);
  const env = {
    ...base,
    TAVLIN_SYSROOT: sysroot,
    TAVLIN_RELEASES_API_URL: `${registry}/latest`,
    NPM_CONFIG_REGISTRY: registry,
    GIT_CONFIG_GLOBAL: join(root, 'gitconfig'),
    PATH: `${dirname(openclawPath)}:${base.PATH}`,
  };
  return { root, home, env, cleanup: () => removeTestRoot(root) };
}

// Makes the real CLI and its Node reachable only through the panel's `nodePath` setting in the
// home of `machine` (a cliOnlyHome): a folder linking both, named in the panel settings. Returns
// that folder.
export function reachRealCliThroughSettings(machine) {
  const nodePath = join(machine.root, 'node-bin');
  mkdirSync(nodePath);
  symlinkSync(join(nodeBinDir, 'node'), join(nodePath, 'node'));
  symlinkSync(openclawPath, join(nodePath, 'openclaw'));
  const runtime = join(machine.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
  mkdirSync(runtime, { recursive: true });
  writeFileSync(join(runtime, 'brisvonta.json'), JSON.stringify({ nodePath }));
  return nodePath;
}

function readJson(path) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

async function healthy(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/health`, { signal: AbortSignal.timeout(2_000) });
    if (!res.ok) return null;
    const body = await res.json();
    return body?.ok === true ? body : null;
  } catch {
    return null;
  }
}

// What the gateway logs when it has noticed a change of openclaw.json.
export const CONFIG_CHANGE_SEEN = 'config change detected';

// The gateway answers its health check before it watches openclaw.json: it arms that watch once
// its channels and sidecars have started, seconds later on two loaded cores, and a change written
// before then is never noticed (the gateway goes on with the old configuration, as if the write
// had not happened). So a change that does nothing (its reload settings) is written, again until
// the gateway notices it, and then the file as it was, which the gateway notices too. `seen()`
// counts the gateway's CONFIG_CHANGE_SEEN lines so far.
export async function untilConfigWatched(file, seen, started = performance.now()) {
  const original = readFileSync(file, 'utf8');
  const config = JSON.parse(original);
  const noticed = async (count, what) => {
    for (const end = performance.now() + 2_000; performance.now() < end; ) {
      if (seen() > count) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (performance.now() - started > READY_TIMEOUT_MS) {
      throw new Error(`the gateway did not notice ${what} of openclaw.json within ${READY_TIMEOUT_MS} ms`);
    }
    return false;
  };
  const before = seen();
  for (let n = 0; ; n++) {
    const probe = { ...config, gateway: { ...config.gateway, reload: { debounceMs: 300 + (n % 2) } } };
    writeFileSync(file, JSON.stringify(probe, null, 2));
    if (await noticed(before, 'a change')) break;
  }
  const probed = seen();
  writeFileSync(file, original);
  while (!(await noticed(probed, 'the restored text'))) writeFileSync(file, original);
}

// Starts `openclaw gateway` and resolves once GET /health answers {"ok":true,...} and the gateway
// notices changes of its openclaw.json.
// `prepare(home)` runs before the start, with the home and its .openclaw already made; `env` adds
// to the gateway's environment.
export async function startGateway({ token, allowedOrigins, prepare, env: extraEnv = {} } = {}) {
  if (!existsSync(openclawPath)) {
    throw new Error(`${openclawPath} is missing: run scripts/interop-cache first`);
  }
  const root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  const port = await freePortSpan();
  const config = gatewayConfig({ port, token, allowedOrigins });
  writeFileSync(join(openclawDir, 'openclaw.json'), JSON.stringify(config, null, 2));
  if (prepare) await prepare(home);

  const env = { ...gatewayEnv(home), ...extraEnv };
  const child = spawn(openclawPath, ['gateway', '--port', String(port), '--bind', 'loopback'], {
    cwd: home,
    env,
    detached: true, // its own process group, so that stopping it takes every helper with it
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let reloadsSeen = 0;
  // Whole lines per stream, so that a line split between chunks is still counted once.
  const keeper = () => {
    let partial = '';
    return (chunk) => {
      output += chunk;
      if (output.length > 200_000) output = output.slice(-100_000);
      const lines = (partial + chunk).split('\n');
      partial = lines.pop();
      reloadsSeen += lines.filter((line) => line.includes(CONFIG_CHANGE_SEEN)).length;
    };
  };
  child.stdout.setEncoding('utf8').on('data', keeper());
  child.stderr.setEncoding('utf8').on('data', keeper());
  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  let running = true;
  exited.then(() => (running = false));
  liveGroups.add(child.pid);

  const stop = async () => {
    if (running) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {}
      }, STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    }
    // Helpers of the gateway that outlived it would still hold the group: end them too.
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    liveGroups.delete(child.pid);
    await removeTestRoot(root);
  };

  const started = performance.now();
  try {
    for (;;) {
      if (!running) throw new Error(`openclaw gateway ended before it was ready:\n${output.slice(-4_000)}`);
      const health = await healthy(port);
      if (health) break;
      if (performance.now() - started > READY_TIMEOUT_MS) {
        throw new Error(`no healthy gateway within ${READY_TIMEOUT_MS} ms:\n${output.slice(-4_000)}`);
      }
      await new Promise((r) => setTimeout(r, 250));
    }
    await untilConfigWatched(join(openclawDir, 'openclaw.json'), () => reloadsSeen, started).catch((err) => {
      throw new Error(`${err.message}:\n${output.slice(-4_000)}`);
    });
  } catch (err) {
    await stop();
    throw err;
  }
  return {
    port,
    token,
    root,
    home,
    openclawDir,
    startupMs: Math.round(performance.now() - started),
    output: () => output,
    readJson: (rel) => readJson(join(openclawDir, rel)),
    writeJson: (rel, value) => {
      mkdirSync(dirname(join(openclawDir, rel)), { recursive: true });
      writeFileSync(join(openclawDir, rel), JSON.stringify(value, null, 2));
    },
    stop,
  };
}

// Pairs the panel's device with the gateway through the door's `call` and lets the page the door
// serves (its origin) connect, as the webview's origins can.
export async function pairAndAllowOrigin(call, origin) {
  const answer = await call('auto_pair_device');
  if (answer !== '设备配对成功') throw new Error(`pairing failed: ${JSON.stringify(answer)}`);
  const paired = await call('read_openclaw_config');
  paired.gateway.controlUi.allowedOrigins.push(origin);
  await call('write_openclaw_config', { config: paired });
}

// Runs one command through our program's command-line door; returns {ok, value} or {ok, error}.
// `timeoutMs` is for commands that wait on a slow outside program.
export function invoke(command, args, env, { timeoutMs = 50_000 } = {}) {
  const out = execFileSync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: timeoutMs,
  });
  const lines = out.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

// The same door without blocking the test's event loop, for programs that take long (the real
// CLI runs 10-40 s a call here): resolves with the reply line and the events printed before it.
export async function invokeCli(env, command, args, { timeoutMs = 180_000 } = {}) {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: timeoutMs,
    maxBuffer: 16 << 20,
  });
  const lines = stdout.trim().split('\n').map((l) => JSON.parse(l));
  return { reply: lines[lines.length - 1], events: lines.slice(0, -1) };
}

// Opens the gateway's WebSocket as the page would and runs the handshake: waits for the
// challenge, asks `frameFor(nonce)` for the connect request, sends it, and resolves with the
// challenge, the connect response and how the socket closed: within `settleMs` after an
// admission, or within `refusalCloseMs` after a refusal (the gateway closes the socket after
// it, later on a loaded machine).
export function handshake({ port, urlToken, origin, frameFor, settleMs = 300, refusalCloseMs = 15_000, timeoutMs = 30_000 }) {
  if (typeof WebSocket !== 'function') {
    throw new Error('no global WebSocket: run the interop suite under Node 22 (make test-interop)');
  }
  return new Promise((done, fail) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws?token=${encodeURIComponent(urlToken)}`, {
      headers: origin ? { Origin: origin } : {},
    });
    const result = { challenge: null, frame: null, response: null, events: [], close: null };
    let finished = false;
    const finish = (err) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      try {
        ws.close();
      } catch {}
      err ? fail(err) : done(result);
    };
    const timer = setTimeout(
      () => finish(new Error(`handshake timed out: ${JSON.stringify(result).slice(0, 2_000)}`)),
      timeoutMs,
    );
    ws.onerror = (e) => {
      if (!result.response) finish(new Error(`WebSocket error: ${e.message ?? e.type}`));
    };
    ws.onclose = (e) => {
      result.close = { code: e.code, reason: e.reason };
      finish();
    };
    ws.onmessage = async (m) => {
      let frame;
      try {
        frame = JSON.parse(m.data);
      } catch {
        return;
      }
      if (frame.type === 'event' && frame.event === 'connect.challenge' && !result.challenge) {
        result.challenge = frame;
        try {
          result.frame = await frameFor(frame.payload?.nonce ?? '');
          ws.send(JSON.stringify(result.frame));
        } catch (err) {
          finish(err);
        }
      } else if (frame.type === 'res' && typeof frame.id === 'string' && frame.id.startsWith('connect-')) {
        result.response = frame;
        setTimeout(() => finish(), frame.ok === false ? refusalCloseMs : settleMs);
      } else if (frame.type === 'event') {
        result.events.push(frame.event);
      }
    };
  });
}

// The page's way to answer a challenge: our program signs the connect request. `call(command,
// args)` runs one command of our program (the command-line door or the headless door) and gives
// {ok, value} or {ok: false, error}.
export function connectFrameFrom(call, gatewayToken) {
  return async (nonce) => {
    const reply = await call('create_connect_frame', { nonce, gatewayToken });
    if (!reply.ok) throw new Error(`create_connect_frame failed: ${reply.error}`);
    return reply.value;
  };
}

// Handshakes with `connect()` until the gateway admits the client (it restarts itself after its
// allowed origins change, and refuses or drops connections meanwhile); resolves with that handshake.
export async function helloWhenReady(port, connect, { timeoutMs = 45_000 } = {}) {
  const started = performance.now();
  let last;
  for (;;) {
    if (await healthy(port)) {
      last = await connect().catch((err) => ({ failure: err.message }));
      if (last.response?.ok === true) return last;
    }
    if (performance.now() - started > timeoutMs) {
      const seen = last && { failure: last.failure, response: last.response, close: last.close };
      throw new Error(`no hello-ok within ${timeoutMs} ms (last: ${JSON.stringify(seen)?.slice(0, 1_000)})`);
    }
    await new Promise((r) => setTimeout(r, 500));
  }
}

// A throw-away home whose openclaw.json points the gateway at a free loopback port, for tests in
// which our program starts the gateway itself. `env` is what both the panel and the gateway it
// starts run with: the gateway's quiet environment, the cache's `openclaw` on the search path and
// a `systemctl` that finds no user manager, so the panel's direct-process path is the one taken.
export async function prepareGatewayHome({ token }) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  const openclawDir = join(home, '.openclaw');
  const fakeBin = join(root, 'bin');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  mkdirSync(fakeBin);
  symlinkSync(join(repo, 'tests/fakes/systemctl'), join(fakeBin, 'systemctl'));
  const port = await freePortSpan();
  writeFileSync(join(openclawDir, 'openclaw.json'), JSON.stringify(gatewayConfig({ port, token }), null, 2));
  const base = gatewayEnv(home);
  const env = { ...base, PATH: `${fakeBin}:${dirname(openclawPath)}:${base.PATH}` };
  return { root, home, openclawDir, port, env };
}

// Ends whatever listens on the gateway port, and its process group.
export function killGatewayOnPort(port) {
  let pids = [];
  try {
    pids = execFileSync('lsof', ['-nP', '-t', `-iTCP:${port}`, '-sTCP:LISTEN'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map(Number);
  } catch {}
  for (const pid of pids) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  return pids;
}

// Processes whose environment holds `entry` ("NAME=value") and whose arguments pass `matches`.
export function processesWith(entry, matches) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let environ = '';
    let argv = '';
    try {
      environ = readFileSync(`/proc/${name}/environ`, 'utf8');
      argv = readFileSync(`/proc/${name}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    if (`\0${environ}`.includes(`\0${entry}\0`) && matches(argv.split('\0'))) pids.push(Number(name));
  }
  return pids;
}

// The OpenClaw processes of a prepareGatewayHome home, whatever their pids: a gateway that
// restarts itself listens on nothing for a while and may hand over to a new process. Their
// environment names the home.
export function openclawProcessesOf(home) {
  return processesWith(`HOME=${home.home}`, (argv) => argv.some((a) => a.includes('openclaw')));
}

// Ends whatever still runs of a home's gateways; for the end of a suite whose gateway was started
// by our program.
export function killGateways(home) {
  for (const pid of openclawProcessesOf(home)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  killGatewayOnPort(home.port);
}

// A gateway's first agent run loads the agent runtime and its provider plugins; with two cores
// shared with the browser suite that took more than 90 s. Waits for a chat run that may be the
// gateway's first use this limit.
export const FIRST_AGENT_RUN_MS = 240_000;

export async function waitFor(check, { timeoutMs, intervalMs = 250, what }) {
  const started = performance.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() - started > timeoutMs) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

export const gatewayHealthy = healthy;

// The last lines of a file, or a note that it is missing.
function tail(file, lines = 25) {
  try {
    return readFileSync(file, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
  } catch {
    return `(no ${file})`;
  }
}

// Has our program start the gateway of a prepareGatewayHome home and waits until it answers its
// health check. On a busy machine the start can outlast the command's own wait while the gateway
// still comes up, so the health check decides; when it never answers, the error gives the start's
// reply and the gateway's last log lines.
export async function startOwnGateway(panel, home, { label = 'ai.openclaw.gateway', timeoutMs = 180_000 } = {}) {
  const started = await panel.call('start_service', { label });
  try {
    await waitFor(() => healthy(home.port), { timeoutMs, what: 'the gateway' });
  } catch (err) {
    throw new Error(`${err.message}; start_service answered ${JSON.stringify(started)}\n${gatewayLogTails(home)}`);
  }
  return started;
}

// The last lines of a prepareGatewayHome home's gateway logs, for a failure's message.
export function gatewayLogTails(home) {
  const logs = join(home.openclawDir, 'logs');
  return `--- gateway.log\n${tail(join(logs, 'gateway.log'))}\n--- gateway.err.log\n${tail(join(logs, 'gateway.err.log'))}`;
}

// Our program's headless door with the gateway guardian running, as the desktop window runs it.
// Resolves with `call(command, args)` → {ok, value} / {ok:false, error} and `stop()`.
export function startPanel(env) {
  return startServeDoor({ env, args: ['--guardian'] });
}

// The panel of a prepareGatewayHome home, pointed at the cache's Node.js (the gateway needs a
// newer one than the system's), as a user does on the settings page.
export async function startPanelWithNode(env) {
  const panel = await startPanel(env);
  const saved = await panel.call('save_custom_node_path', { nodeDir: nodeBinDir });
  if (!saved.ok) throw new Error(`save_custom_node_path: ${JSON.stringify(saved.error)}`);
  return panel;
}

// A file's text, or '' while it does not exist.
export function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

// One call of the real `openclaw` program: 10-40 s here, several times that on two loaded cores.
export const CLI_MS = 240_000;

// Chromium on our program's page, as in the browser suite; a wait that names no limit of its own
// waits as long as a call of the real program may take, since nearly every step here waits on one.
export const openBrowser = (server, options = {}) => openE2eBrowser(server, { waitLimit: CLI_MS, ...options });
