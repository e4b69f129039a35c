// The install job against the real OpenClaw package (no gateway): our program behind its headless
// door runs `upgrade_openclaw` for the official edition, and the machine's npm installs
// openclaw@2026.4.12 into a temporary global prefix, offline, from the npm cache that
// scripts/interop-cache fills. Install scripts stay off (several would download prebuilt binaries)
// and every node process (npm, the installed program) is held to loopback, so nothing leaves the
// machine. The job's events are read from the door's event stream.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { cacheDir, freePortSpan, nodeBinDir, sharedEnv } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const npmCache = join(cacheDir, 'npm-cache');
const VERSION = '2026.4.12';
const JOB_TIMEOUT_MS = 540_000;

let root;
let openclawDir;
let prefix;
let door;
let stream;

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
    NODE_OPTIONS: `--import ${join(here, 'loopback-only.mjs')}`,
    PATH: `${fakeBin}:${nodeBinDir}:/usr/bin:/bin`,
  };
  door = await startServeDoor({ env });
  stream = await openEvents(door);
}, 60_000);

afterAll(async () => {
  stream?.close();
  await door?.stop();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

describe('upgrade_openclaw with the real package', () => {
  it('installs openclaw 2026.4.12 with npm offline and reports it', async () => {
    const started = await door.call('upgrade_openclaw', { source: 'official', version: VERSION, method: 'npm' });
    expect(started).toEqual({ ok: true, value: '任务已启动' });

    const final = await stream.until((e) => e.event === 'upgrade-done' || e.event === 'upgrade-error', JOB_TIMEOUT_MS);
    const logs = stream.events.filter((e) => e.event === 'upgrade-log').map((e) => e.payload);
    expect(final, logs.slice(-40).join('\n')).toEqual({ event: 'upgrade-done', payload: `✅ 安装完成，当前版本: ${VERSION}` });
    expect(stream.events.filter((e) => e.event === 'upgrade-done' || e.event === 'upgrade-error')).toHaveLength(1);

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
  }, JOB_TIMEOUT_MS + 30_000);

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
    const from = stream.events.length;
    const started = await door.call('uninstall_openclaw', { cleanConfig: false });
    expect(started.ok, JSON.stringify(started)).toBe(true);
    const isFinal = (e, i) => i >= from && (e.event === 'upgrade-done' || e.event === 'upgrade-error');
    const final = await stream.until(isFinal, JOB_TIMEOUT_MS);
    const logs = stream.events.slice(from).filter((e) => e.event === 'upgrade-log').map((e) => e.payload);
    expect(final.event, logs.slice(-40).join('\n')).toBe('upgrade-done');
    expect(stream.events.filter(isFinal)).toHaveLength(1);
    expect(existsSync(join(prefix, 'bin/openclaw'))).toBe(false);
    expect(existsSync(join(prefix, 'lib/node_modules/openclaw'))).toBe(false);
    // The configuration stays unless asked otherwise.
    expect(existsSync(join(openclawDir, 'npm-registry.txt'))).toBe(true);
    const info = await door.call('get_version_info', {});
    expect(info.value.current).toBeNull();
  }, JOB_TIMEOUT_MS + 30_000);
});
