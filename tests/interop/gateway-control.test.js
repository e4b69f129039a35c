// Gateway control against the real OpenClaw gateway when it restarts itself: with the guardian
// running, config saves make the gateway hand over to a new process (as it does for a user, who
// has no OPENCLAW_NO_RESPAWN), and the guardian takes none of that for a crash; a SIGKILL is still
// revived once. A program on the gateway port that is not a gateway is reported, never stopped.
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { gatewayHealthy, killGatewayOnPort, killGateways, prepareGatewayHome, readText, startPanelWithNode, waitFor } from './harness.js';

const LABEL = 'ai.openclaw.gateway';
// One guardian check every 15 s; a self-restart takes up to about 11 s, longer under load.
const GUARDIAN_TICK_MS = 15_000;

function gatewayRow(reply) {
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value.find((r) => r.label === LABEL);
}

describe('the guardian and the gateway restarting itself', () => {
  let home;
  let panel;
  const guardianLog = () => readText(join(home.openclawDir, 'logs/guardian.log'));
  const errLog = () => readText(join(home.openclawDir, 'logs/gateway.err.log'));
  const restarts = () => guardianLog().split('\n').filter((l) => l.includes('后端守护开始自动重启')).length;

  beforeAll(async () => {
    home = await prepareGatewayHome({ token: `interop-${process.pid}-control` });
    // As a user runs it: the gateway restarts into a fresh process when its configuration changes.
    delete home.env.OPENCLAW_NO_RESPAWN;
    panel = await startPanelWithNode(home.env);
  });

  afterAll(async () => {
    await panel?.stop();
    if (home) {
      killGateways(home);
      rmSync(home.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  });

  it('three config saves in a row: no crash counted, nothing started, no second gateway', async () => {
    const started = await panel.call('start_service', { label: LABEL });
    expect(started.ok, JSON.stringify(started.error)).toBe(true);
    // The guardian has to have seen it running before it can take a stop for a crash.
    await new Promise((r) => setTimeout(r, GUARDIAN_TICK_MS + 1_500));

    // The gateway watches openclaw.json once its start-up is through (its heartbeat runner starts
    // just before): a save is made only then, as a user's would come.
    const startsDone = () => (readText(join(home.openclawDir, 'logs/gateway.log')).match(/\[heartbeat\][^\n]*started/g) ?? []).length;
    for (let save = 1; save <= 3; save += 1) {
      if (save === 1) await waitFor(() => startsDone() >= 1, { timeoutMs: 120_000, what: 'the first start-up complete' });
      const config = await panel.call('read_openclaw_config');
      expect(config.ok, JSON.stringify(config.error)).toBe(true);
      const doc = config.value;
      doc.gateway.controlUi = { ...doc.gateway.controlUi, allowedOrigins: [`http://save-${save}.invalid`] };
      const written = await panel.call('write_openclaw_config', { config: doc });
      expect(written.ok, JSON.stringify(written.error)).toBe(true);
      // It restarts itself into a new process, whose start-up completes, then answers again. (Its
      // time down can be shorter than a look at /health, so the new start-up is what is waited for.)
      await waitFor(() => startsDone() >= save + 1, { timeoutMs: 240_000, what: `save ${save}: the restarted gateway's start-up` });
      await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 90_000, what: `save ${save}: the gateway back` });
      expect(gatewayRow(await panel.call('get_services_status'))).toMatchObject({ running: true, ownership: 'owned' });
    }
    // Past the next guardian check: what it did about those restarts is in its log.
    await new Promise((r) => setTimeout(r, GUARDIAN_TICK_MS + 1_500));

    const logs = errLog() + readText(join(home.openclawDir, 'logs/gateway.log'));
    expect(logs).toContain('full process restart');
    expect(logs).not.toContain('already running');
    expect(restarts()).toBe(0);
    // How often a guardian check fell into a restart (it then waited instead of counting a crash).
    const waits = guardianLog().split('\n').filter((l) => l.includes('Gateway 正在自行重启')).length;
    console.log(`guardian checks that found the gateway restarting itself: ${waits}`);
    expect((await panel.call('guardian_status')).value).toMatchObject({ autoRestartCount: 0, giveUp: false });
    // The owner record follows the gateway's new process.
    const owner = JSON.parse(readText(join(home.openclawDir, 'gateway-owner.json')));
    const pid = Number(
      (await new Promise((done) => {
        const lsof = spawn('lsof', ['-nP', '-t', `-iTCP:${home.port}`, '-sTCP:LISTEN']);
        let out = '';
        lsof.stdout.on('data', (c) => (out += c));
        lsof.on('close', () => done(out));
      })).split('\n')[0],
    );
    expect(owner.pid).toBe(pid);
  }, 1_200_000);

  it('a SIGKILL is still a crash: revived once, counted once', async () => {
    killGatewayOnPort(home.port);
    await waitFor(async () => !(await panel.call('probe_gateway_port')).value, { timeoutMs: 10_000, what: 'the port to close' });
    // Within the grace after the last save the guardian waits first; then it restarts it.
    await waitFor(() => restarts() === 1, { timeoutMs: 120_000, what: 'the restart line in guardian.log' });
    expect(guardianLog()).toContain('检测到 Gateway 异常退出，后端守护开始自动重启 (1/3)');
    await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 90_000, what: 'the revived gateway' });
    expect((await panel.call('guardian_status')).value).toMatchObject({ autoRestartCount: 1, giveUp: false });
    expect(errLog()).not.toContain('already running');
  }, 300_000);
});

describe('a program on the gateway port that is no gateway', () => {
  let home;
  let panel;
  let listener;

  beforeAll(async () => {
    home = await prepareGatewayHome({ token: `interop-${process.pid}-occupied` });
    panel = await startPanelWithNode(home.env);
    listener = spawn(
      'python3',
      [
        '-c',
        'import socket,sys,time\n' +
          's=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n' +
          `s.bind(("127.0.0.1", ${home.port})); s.listen(8); print("listening", flush=True)\n` +
          'time.sleep(600)\n',
      ],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    await new Promise((done) => listener.stdout.once('data', done));
  });

  afterAll(async () => {
    listener?.kill('SIGKILL');
    await panel?.stop();
    if (home) rmSync(home.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  });

  it('is reported with its name and pid, and survives the listing and a stop', async () => {
    const row = gatewayRow(await panel.call('get_services_status'));
    expect(row).toMatchObject({ running: true, ownership: 'foreign', owned_by_current_instance: false, pid: listener.pid });
    expect(existsSync(join(home.openclawDir, 'gateway-owner.json'))).toBe(false);

    const stopped = await panel.call('stop_service', { label: LABEL });
    expect(stopped.ok).toBe(false);
    expect(stopped.error).toMatch(new RegExp(`^端口 ${home.port} 被其他程序占用: python3? \\(PID: ${listener.pid}\\)`));
    expect(listener.exitCode).toBeNull();
    expect(listener.signalCode).toBeNull();
    expect(() => process.kill(listener.pid, 0)).not.toThrow();
    expect(existsSync(join(home.openclawDir, 'gateway-owner.json'))).toBe(false);
  }, 60_000);
});
