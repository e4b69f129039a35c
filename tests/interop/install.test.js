// The install job against the real OpenClaw package (no gateway): our program behind its headless
// door runs `upgrade_openclaw` for the official edition, and the machine's npm installs
// openclaw@2026.4.12 into a temporary global prefix, offline, from the npm cache that
// scripts/interop-cache fills. Install scripts stay off (several would download prebuilt binaries)
// and every node process (npm, the installed program) is held to loopback, so nothing leaves the
// machine. The job's events are read from the door's event stream.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { cacheDir, freePortSpan, nodeBinDir, processesWith, readText, sharedEnv, waitFor } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const npmCache = join(cacheDir, 'npm-cache');
const VERSION = '2026.4.12';
const JOB_TIMEOUT_MS = 540_000;
// npm itself now and then stops for good in the middle of an install on this machine kind: in 2 of
// 43 full test runs under load, the install went quiet after its last cache hit and never ended
// (main thread asleep in epoll_wait, no CPU used, no child, no socket), where it takes 75-290 s
// otherwise. Our job ends such an npm at its own limit, which is longer than this file can wait.
// The watch below ends an npm of this file that has used no CPU for this long, after noting what
// it was doing; the job must then report a failure, and the step is tried once more.
const NPM_STALL_MS = 90_000;

let root;
let openclawDir;
let prefix;
let reports;
let door;
let stream;
let watch;

// Reads the door's server-sent events into `events` until `close()`.
async function openEvents({ base, token }) {
  const events = [];
  const waiters = new Set();
  const controller = new AbortController();
  const res = await fetch(`${base}/__events?token=${encodeURIComponent(token)}`, { signal: controller.signal });
  if (!res.ok) throw new Error(`event stream: HTTP ${res.status}`);
  const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
  (async () => {
    let buffer = '';
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const data = block
            .split('\n')
            .filter((l) => l.startsWith('data:'))
            .map((l) => l.slice(5).trimStart())
            .join('\n');
          if (!data) continue;
          events.push(JSON.parse(data));
          for (const w of [...waiters]) w();
        }
      }
    } catch {
      // aborted at the end of the suite
    }
  })();
  const until = (pred, timeoutMs) =>
    new Promise((done, fail) => {
      const check = () => {
        const hit = events.find(pred);
        if (!hit) return;
        waiters.delete(check);
        clearTimeout(timer);
        done(hit);
      };
      const timer = setTimeout(() => {
        waiters.delete(check);
        fail(new Error(`no matching event within ${timeoutMs} ms; last: ${JSON.stringify(events.slice(-20))}`));
      }, timeoutMs);
      waiters.add(check);
      check();
    });
  return { events, until, close: () => controller.abort() };
}

// CPU time (user + system, in clock ticks) a process has used so far.
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// What a stalled npm was doing: each thread's state and kernel wait, and the JavaScript stack and
// live handles of the report Node writes on SIGUSR2 (when its event loop still turns).
async function describeStall(pid) {
  const lines = [`npm ${pid} used no CPU for ${NPM_STALL_MS} ms`];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const at = `/proc/${pid}/task/${task}`;
      const state = readFileSync(`${at}/stat`, 'utf8').split(') ')[1]?.[0];
      lines.push(`  thread ${task} ${readFileSync(`${at}/comm`, 'utf8').trim()} ${state} ${readFileSync(`${at}/wchan`, 'utf8')}`);
    }
    process.kill(pid, 'SIGUSR2');
  } catch (e) {
    lines.push(`  (${e.message})`);
  }
  const written = () => readdirSync(reports).find((f) => f.includes(`.${pid}.`) && readText(join(reports, f)).trimEnd().endsWith('}'));
  const report = await waitFor(written, { timeoutMs: 10_000, what: 'its report' }).catch(() => null);
  if (!report) {
    lines.push('  no report: its event loop did not answer the signal');
  } else {
    const { javascriptStack, libuv } = JSON.parse(readFileSync(join(reports, report), 'utf8'));
    lines.push(`  stack: ${javascriptStack?.message}\n    ${(javascriptStack?.stack ?? []).join('\n    ')}`);
    for (const h of libuv ?? []) if (h.is_active) lines.push(`  handle ${h.type} ${h.details ?? ''}`);
  }
  return lines.join('\n');
}

// Ends every npm of this file's prefix that has stopped using CPU; what each was doing goes to
// `stalls`.
function watchNpm() {
  const stalls = [];
  const quiet = new Map();
  let running = true;
  // npm retitles itself ("npm install …"), which is what its command line then reads.
  const isNpm = (argv) => argv.some((a) => /^npm( |$)|\/npm(-cli\.js)?$/.test(a));
  (async () => {
    while (running) {
      const now = performance.now();
      for (const pid of processesWith(`NPM_CONFIG_PREFIX=${prefix}`, isNpm)) {
        let ticks;
        try {
          ticks = cpuTicks(pid);
        } catch {
          continue;
        }
        const last = quiet.get(pid);
        if (!last || last.ticks !== ticks) {
          quiet.set(pid, { ticks, since: now });
        } else if (now - last.since >= NPM_STALL_MS) {
          quiet.delete(pid);
          stalls.push(await describeStall(pid));
          try {
            process.kill(pid, 'SIGKILL');
          } catch {}
        }
      }
      await new Promise((r) => setTimeout(r, 5000));
    }
  })();
  return { stalls, stop: () => (running = false) };
}

// Runs one install job to its end and returns what it said; tried once more when the watch had to
// end a stalled npm, which the job must have reported as a failure.
async function runJob(command, args) {
  for (let attempt = 1; ; attempt++) {
    const from = stream.events.length;
    const stallsBefore = watch.stalls.length;
    const started = await door.call(command, args);
    const isFinal = (e, i) => i >= from && (e.event === 'upgrade-done' || e.event === 'upgrade-error');
    const final = started.ok ? await stream.until(isFinal, JOB_TIMEOUT_MS) : null;
    const logs = stream.events.slice(from).filter((e) => e.event === 'upgrade-log').map((e) => e.payload);
    const stalls = watch.stalls.slice(stallsBefore);
    if (stalls.length) console.log(`${command}, attempt ${attempt}: ${stalls.join('\n')}\nthe job said: ${JSON.stringify(final)}`);
    if (stalls.length && attempt === 1) {
      expect(final?.event, logs.slice(-20).join('\n')).toBe('upgrade-error');
      continue;
    }
    return { started, final, logs, finals: stream.events.filter(isFinal) };
  }
}

beforeAll(async () => {
  if (!existsSync(join(cacheDir, '.npm-cache.done'))) {
    throw new Error(`${npmCache} is not filled: run scripts/interop-cache first`);
  }
  root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  const sysroot = join(root, 'sysroot');
  mkdirSync(sysroot);
  prefix = join(root, 'prefix');
  reports = join(root, 'reports');
  mkdirSync(reports);
  // A systemctl that finds no user manager: the machine's own service manager is never asked.
  const fakeBin = join(root, 'bin');
  mkdirSync(fakeBin);
  symlinkSync(join(repo, 'tests/fakes/systemctl'), join(fakeBin, 'systemctl'));
  // The registry the cache was filled from; npm looks packages up in the cache by their address.
  writeFileSync(join(openclawDir, 'npm-registry.txt'), 'https://registry.npmjs.org/');
  const base = sharedEnv(home);
  const env = {
    ...base,
    TAVLIN_SYSROOT: sysroot,
    GIT_CONFIG_GLOBAL: join(root, 'gitconfig'),
    NPM_CONFIG_PREFIX: prefix,
    npm_config_cache: npmCache,
    npm_config_offline: 'true',
    npm_config_ignore_scripts: 'true',
    npm_config_update_notifier: 'false',
    npm_config_audit: 'false',
    npm_config_fund: 'false',
    NODE_OPTIONS: `--import ${join(here, 'loopback-only.mjs')} --report-on-signal --report-signal=SIGUSR2 --report-directory=${reports}`,
    PATH: `${fakeBin}:${nodeBinDir}:/usr/bin:/bin`,
  };
  door = await startServeDoor({ env });
  stream = await openEvents(door);
  watch = watchNpm();
}, 60_000);

afterAll(async () => {
  watch?.stop();
  stream?.close();
  await door?.stop();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

describe('upgrade_openclaw with the real package', () => {
  it('installs openclaw 2026.4.12 with npm offline and reports it', async () => {
    const { started, final, logs, finals } = await runJob('upgrade_openclaw', { source: 'official', version: VERSION, method: 'npm' });
    expect(started).toEqual({ ok: true, value: '任务已启动' });
    expect(final, logs.slice(-40).join('\n')).toEqual({ event: 'upgrade-done', payload: `✅ 安装完成，当前版本: ${VERSION}` });
    expect(finals).toHaveLength(1);

    expect(logs).toContain(`$ npm install -g openclaw@${VERSION} --force`);
    // npm found everything in the cache: no node process tried to reach beyond loopback.
    expect(logs.filter((l) => l.includes('[loopback-only] refused'))).toEqual([]);
    // Nothing was installed before: the service is written anew for the new program. Without a
    // user service manager on this machine the program cannot, which the job reports and survives.
    const reinstall = logs.indexOf('正在重装 Gateway 服务（更新启动路径）...');
    expect(reinstall).toBeGreaterThan(0);
    expect(['Gateway 服务已重装', '⚠️ Gateway 重装失败，请手动执行 openclaw gateway install']).toContain(logs[reinstall + 1]);
    console.log(`gateway re-install: ${logs[reinstall + 1]}`);

    const manifest = JSON.parse(readFileSync(join(prefix, 'lib/node_modules/openclaw/package.json'), 'utf8'));
    expect(manifest.version).toBe(VERSION);
    expect(existsSync(join(prefix, 'bin/openclaw'))).toBe(true);
  }, 2 * JOB_TIMEOUT_MS + 30_000);

  it('get_version_info agrees', async () => {
    // Its upstream query must not leave the machine: a loopback port nothing listens on.
    writeFileSync(join(openclawDir, 'npm-registry.txt'), `http://127.0.0.1:${await freePortSpan(1)}`);
    const info = await door.call('get_version_info', {});
    expect(info.ok).toBe(true);
    expect(info.value.current).toBe(VERSION);
    expect(info.value.source).toBe('official');
    expect(info.value.cli_path).toBe(join(prefix, 'bin/openclaw'));
  }, 90_000);

  it('uninstall_openclaw removes it again', async () => {
    const { started, final, logs, finals } = await runJob('uninstall_openclaw', { cleanConfig: false });
    expect(started.ok, JSON.stringify(started)).toBe(true);
    expect(final.event, logs.slice(-40).join('\n')).toBe('upgrade-done');
    expect(finals).toHaveLength(1);
    expect(existsSync(join(prefix, 'bin/openclaw'))).toBe(false);
    expect(existsSync(join(prefix, 'lib/node_modules/openclaw'))).toBe(false);
    // The configuration stays unless asked otherwise.
    expect(existsSync(join(openclawDir, 'npm-registry.txt'))).toBe(true);
    const info = await door.call('get_version_info', {});
    expect(info.value.current).toBeNull();
  }, 2 * JOB_TIMEOUT_MS + 30_000);
});
