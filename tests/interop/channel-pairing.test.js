// Channel pairing approvals and the channel login with the real `openclaw` (reached only through
// the panel's `nodePath` setting): a pending Telegram pairing request is listed and approved, an
// unknown code fails with the program's own text, and the WeChat login, which this OpenClaw
// release refuses without the WeChat plugin, fails with the program's output, its lines arriving
// as events and `openclaw.json` untouched.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, invokeCli, reachRealCliThroughSettings } from './harness.js';

// Each run of the real program takes 10-40 s here.
const CLI_MS = 180_000;

const cleanups = [];
afterAll(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

const invoke = (env, command, args) => invokeCli(env, command, args, { timeoutMs: CLI_MS });

describe('channel pairing and login with the real openclaw', () => {
  it('lists and approves a pending request, refuses an unknown code, and fails the WeChat login', async () => {
    const machine = await cliOnlyHome('channel-pairing');
    cleanups.push(() => machine.cleanup());
    reachRealCliThroughSettings(machine);
    const oc = join(machine.home, '.openclaw');
    mkdirSync(join(oc, 'credentials'), { recursive: true });
    const now = new Date().toISOString();
    writeFileSync(
      join(oc, 'credentials/telegram-pairing.json'),
      JSON.stringify({ version: 1, requests: [{ id: '424242', code: 'QW7ERTY2', createdAt: now, lastSeenAt: now }] }),
    );
    const configBefore = readFileSync(join(oc, 'openclaw.json'));

    const [listed, unknown, login] = await Promise.all([
      invoke(machine.env, 'pairing_list_channel', { channel: ' telegram ' }),
      invoke(machine.env, 'pairing_approve_channel', { channel: 'telegram', code: 'NOPE2345', notify: false }),
      invoke(machine.env, 'run_channel_action', { platform: 'weixin', action: 'login' }),
    ]);
    expect(listed.reply.ok, listed.reply.error).toBe(true);
    expect(listed.reply.value).toContain('QW7ERTY2');
    expect(unknown.reply.ok).toBe(false);
    expect(unknown.reply.error).toContain('No pending pairing request found for code: NOPE2345');

    expect(login.reply.ok).toBe(false);
    expect(login.reply.error).toMatch(/openclaw-weixin/);
    const logs = login.events.filter((e) => e.event === 'channel-action-log').map((e) => e.payload);
    expect(logs[0]).toEqual({
      platform: 'weixin',
      action: 'login',
      kind: 'info',
      message: '开始执行 openclaw channels login --channel openclaw-weixin',
    });
    const lines = logs.slice(1).map((l) => l.message);
    expect(lines.join('\n')).toBe(login.reply.error);
    const progress = login.events.filter((e) => e.event === 'channel-action-progress').map((e) => e.payload.progress);
    expect(progress[0]).toBe(5);
    expect(progress).not.toContain(100);
    expect(readFileSync(join(oc, 'openclaw.json')).equals(configBefore)).toBe(true);

    const approved = await invoke(machine.env, 'pairing_approve_channel', {
      channel: 'telegram',
      code: 'QW7ERTY2',
      notify: false,
    });
    expect(approved.reply.ok, approved.reply.error).toBe(true);
    const allowFrom = JSON.parse(readFileSync(join(oc, 'credentials/telegram-allowFrom.json'), 'utf8'));
    expect(JSON.stringify(allowFrom)).toContain('424242');
  }, 4 * CLI_MS);
});
