// Channel sections, bindings and plugin keys as the real OpenClaw reads them: what our program
// writes passes the real `openclaw config validate`; a save while the real gateway runs replies at
// once although the reload finds no service manager, and the gateway notices the change itself;
// behind the headless door, each write restarts the gateway job once (counted through a
// `launchctl` stand-in first on the search path).
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import {
  cliOnlyHome,
  gatewayHealthy,
  invokeCli,
  openclawPath,
  sharedEnv,
  startGateway,
  waitFor,
} from './harness.js';
import { startServeDoor } from '../support/serve-door.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const execFileAsync = promisify(execFile);
// Each run of the real program takes 10-40 s here.
const CLI_MS = 240_000;

const cleanups = [];
afterAll(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

const invoke = async (env, command, args) =>
  (await invokeCli(env, command, args, { timeoutMs: 30_000 })).reply;

async function validate(env) {
  try {
    const { stdout, stderr } = await execFileAsync(openclawPath, ['config', 'validate'], {
      env,
      encoding: 'utf8',
      timeout: CLI_MS,
    });
    return { ok: true, output: stdout + stderr };
  } catch (err) {
    return { ok: false, output: `${err.stdout ?? ''}${err.stderr ?? ''}${err.message}` };
  }
}

describe('what our program writes, the real openclaw accepts', () => {
  it('channel sections, a binding with a peer and the plugin keys validate', async () => {
    const machine = await cliOnlyHome('messaging');
    cleanups.push(() => machine.cleanup());
    const env = machine.env;
    const configPath = join(machine.home, '.openclaw/openclaw.json');
    const saves = [
      ['qqbot', { appId: '102000001', clientSecret: 'qq-secret' }, null],
      ['telegram', { botToken: '123:abc', allowedUsers: '1001, 1002' }, null],
      ['discord', { token: 'discord-token', guildId: '998877', channelId: '112233' }, null],
      ['feishu', { appId: 'cli_a', appSecret: 'lark-secret', domain: 'lark' }, null],
    ];
    for (const [platform, form, accountId] of saves) {
      expect(await invoke(env, 'save_messaging_platform', { platform, form, accountId, agentId: 'main' })).toEqual({
        ok: true,
        value: { ok: true },
      });
    }
    let check = await validate(env);
    expect(check.ok, check.output).toBe(true);

    // Feishu with an account on top of the single-account section, and a binding with a peer.
    expect(
      await invoke(env, 'save_messaging_platform', {
        platform: 'feishu',
        form: { appId: 'cli_b', appSecret: 'second' },
        accountId: 'team',
      }),
    ).toEqual({ ok: true, value: { ok: true } });
    const bound = await invoke(env, 'save_agent_binding', {
      agentId: 'main',
      channel: 'telegram',
      accountId: null,
      bindingConfig: { peer: { kind: 'group', id: '-100123' } },
    });
    expect(bound).toEqual({ ok: true, value: { ok: true, warnings: [] } });
    check = await validate(env);
    expect(check.ok, check.output).toBe(true);

    const doc = JSON.parse(readFileSync(configPath, 'utf8'));
    expect(doc.plugins.allow).toEqual(['qqbot', 'openclaw-lark']);
    expect(doc.channels.feishu.accounts.team).toEqual({ appId: 'cli_b', appSecret: 'second', enabled: true });
    expect(doc.bindings).toContainEqual({
      type: 'route',
      agentId: 'main',
      match: { channel: 'telegram', peer: { kind: 'group', id: '-100123' } },
    });
  }, CLI_MS * 3);
});

describe('a save while the real gateway runs', () => {
  it('replies at once and the gateway notices the change itself', async () => {
    const gw = await startGateway({ token: `interop-${process.pid}-messaging` });
    cleanups.push(() => gw.stop());
    const plain = () => gw.output().replace(/\x1b\[[0-9;]*m/g, '');
    // The gateway watches its configuration once its heartbeat runner is up.
    await waitFor(() => plain().includes('[heartbeat] started'), { timeoutMs: 60_000, what: 'the config watcher' });
    // No service manager here: a `systemctl` that finds no user manager, no `launchctl`.
    const bin = join(gw.root, 'bin');
    mkdirSync(bin);
    symlinkSync(join(repo, 'tests/fakes/systemctl'), join(bin, 'systemctl'));
    const base = sharedEnv(gw.home);
    const env = { ...base, PATH: `${bin}:${base.PATH}` };

    const started = performance.now();
    const reply = await invoke(env, 'save_messaging_platform', {
      platform: 'telegram',
      form: { botToken: '123:abc' },
    });
    expect(reply).toEqual({ ok: true, value: { ok: true } });
    // The reply does not wait for any restart.
    expect(performance.now() - started).toBeLessThan(15_000);

    await waitFor(() => /config change detected; evaluating reload \([^)]*channels/.test(plain()), {
      timeoutMs: 120_000,
      what: 'the gateway to notice the channel change',
    });
    await waitFor(() => gatewayHealthy(gw.port), { timeoutMs: 60_000, what: 'the gateway to answer /health' });
  }, 300_000);
});

describe('reloads behind the headless door', () => {
  it('each write restarts the gateway job once; a refused write none', async () => {
    const root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
    cleanups.push(() => rmSync(root, { recursive: true, force: true }));
    const home = join(root, 'home');
    mkdirSync(join(home, '.openclaw'), { recursive: true });
    writeFileSync(join(home, '.openclaw/openclaw.json'), '{}');
    mkdirSync(join(home, 'tmp'));
    const bin = join(root, 'bin');
    mkdirSync(bin);
    symlinkSync(join(repo, 'tests/fakes/launchctl'), join(bin, 'launchctl'));
    const log = join(root, 'launchctl.jsonl');
    const base = sharedEnv(home);
    const env = { ...base, PATH: `${bin}:${base.PATH}`, FAKE_LAUNCHCTL_LOG: log };
    const door = await startServeDoor({ env });
    cleanups.push(() => door.stop());

    const kickstarts = () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .trim()
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line).argv)
            .filter((argv) => argv[0] === 'kickstart' && argv.includes('-k')).length
        : 0;
    const settle = async (n) => {
      const until = performance.now() + 20_000;
      while (kickstarts() < n && performance.now() < until) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      return kickstarts();
    };

    expect(await door.call('save_messaging_platform', { platform: 'telegram', form: { botToken: 't' } })).toEqual({
      ok: true,
      value: { ok: true },
    });
    expect(await settle(1)).toBe(1);

    // Two quick toggles: two restarts.
    const toggles = await Promise.all([
      door.call('toggle_messaging_platform', { platform: 'telegram', enabled: false }),
      door.call('toggle_messaging_platform', { platform: 'telegram', enabled: true }),
    ]);
    expect(toggles.map((r) => r.ok)).toEqual([true, true]);
    expect(await settle(3)).toBe(3);

    // Refused before writing: none.
    const refused = await door.call('save_messaging_platform', { platform: 'qqbot', form: { appId: '' } });
    expect(refused).toMatchObject({ ok: false, error: 'AppID 不能为空' });
    const untouched = await door.call('toggle_messaging_platform', { platform: 'discord', enabled: true });
    expect(untouched).toMatchObject({ ok: false, error: '平台 discord 未配置' });
    expect(await settle(3)).toBe(3);
  }, 60_000);
});
