// The QQ channel diagnosis against the real gateway of the interop harness: while it runs, the
// TCP check and the HTTP health check pass (it answers the first health path); once it is
// stopped, the TCP check fails and the HTTP check is skipped. No QQ channel is configured, so no
// request leaves the machine.
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import { programPath, sharedEnv, startGateway } from './harness.js';

const execFileAsync = promisify(execFile);

const cleanups = [];
afterAll(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

async function diagnose(env) {
  const { stdout } = await execFileAsync(
    programPath,
    ['--invoke', 'diagnose_channel', JSON.stringify({ platform: 'qqbot', accountId: null })],
    { env, encoding: 'utf8', timeout: 60_000 },
  );
  const lines = stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

const byId = (result, id) => result.value.checks.find((c) => c.id === id);

describe('QQ channel diagnosis with the real gateway', () => {
  it('passes the gateway checks while it runs and fails or skips them once it stops', async () => {
    const gateway = await startGateway({ token: `interop-${process.pid}-channel-diagnose` });
    cleanups.push(() => gateway.stop());
    const env = { ...sharedEnv(gateway.home), TAVLIN_QQBOT_API_URL: 'http://127.0.0.1:9' };

    const up = await diagnose(env);
    expect(up.ok, up.error).toBe(true);
    expect(up.value.gatewayPort).toBe(gateway.port);
    expect(up.value.checks.map((c) => c.id)).toEqual([
      'credentials',
      'qq_channel_enabled',
      'chat_completions',
      'qq_plugin',
      'gateway_tcp',
      'gateway_http',
    ]);
    expect(up.value.userHints).toHaveLength(3);
    expect(byId(up, 'credentials').ok).toBe(false);
    expect(byId(up, 'gateway_tcp').ok).toBe(true);
    expect(byId(up, 'gateway_http')).toMatchObject({
      ok: true,
      detail: `GET http://127.0.0.1:${gateway.port}/__api/health -> HTTP 200 OK`,
    });

    // Stopping removes the gateway's home: put its configuration back, with the same port.
    const config = readFileSync(join(gateway.openclawDir, 'openclaw.json'));
    await gateway.stop();
    mkdirSync(gateway.openclawDir, { recursive: true });
    writeFileSync(join(gateway.openclawDir, 'openclaw.json'), config);
    cleanups.push(() => rmSync(gateway.root, { recursive: true, force: true }));
    const down = await diagnose(env);
    expect(down.ok, down.error).toBe(true);
    expect(down.value.checks).toHaveLength(6);
    expect(byId(down, 'gateway_tcp').ok).toBe(false);
    expect(byId(down, 'gateway_http')).toMatchObject({ ok: false, detail: '已跳过（TCP 未连通）。' });
    expect(down.value.overallReady).toBe(false);
  }, 240_000);
});
