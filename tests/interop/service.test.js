// Gateway service control against the real OpenClaw gateway: our program starts it directly (no
// service manager on the machine), sees it as its own, brings it back through the guardian after
// it was killed, stops it, and restarts it for a reload.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  connectFrameFrom,
  gatewayHealthy,
  handshake,
  helloWhenReady,
  killGatewayOnPort,
  killGateways,
  nodeBinDir,
  prepareGatewayHome,
  removeTestRoot,
  startPanel,
  waitFor,
} from './harness.js';

const LABEL = 'ai.openclaw.gateway';
const TOKEN = `interop-${process.pid}-service`;
// The webview's plain-http origin, which pairing adds to the gateway's allowed origins.
const ORIGIN = 'http://tavlin.localhost';
// The guardian looks once every 15 s: it has to see the gateway running once, then stopped.
const GUARDIAN_TICK_MS = 15_000;

let home;
let panel;

function gatewayRow(reply) {
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  const row = reply.value.find((r) => r.label === LABEL);
  expect(row).toBeDefined();
  return row;
}

function listenerPid(port) {
  const out = execFileSync('lsof', ['-nP', '-t', `-iTCP:${port}`, '-sTCP:LISTEN'], { encoding: 'utf8' });
  return Number(out.split('\n')[0]);
}

function ownerRecord() {
  return JSON.parse(readFileSync(join(home.openclawDir, 'gateway-owner.json'), 'utf8'));
}

// A client of the paired panel device, connecting as the page does.
function connect() {
  return handshake({ port: home.port, urlToken: TOKEN, origin: ORIGIN, frameFor: connectFrameFrom(panel.call, TOKEN) });
}

function expectHello(result) {
  expect(result.response, JSON.stringify(result.response?.error)).toMatchObject({ type: 'res', ok: true });
  expect(result.close).toBeNull();
}

function guardianLog() {
  try {
    return readFileSync(join(home.openclawDir, 'logs/guardian.log'), 'utf8');
  } catch {
    return '';
  }
}

beforeAll(async () => {
  home = await prepareGatewayHome({ token: TOKEN });
  panel = await startPanel(home.env);
  // The Node.js the user points the panel at: the gateway needs a newer one than the system's.
  const saved = await panel.call('save_custom_node_path', { nodeDir: nodeBinDir });
  expect(saved.ok, JSON.stringify(saved.error)).toBe(true);
});

afterAll(async () => {
  await panel?.stop();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('gateway service control, direct mode', () => {
  let firstPid;

  it('start_service starts the gateway and returns once it answers', async () => {
    const before = gatewayRow(await panel.call('get_services_status'));
    expect(before).toMatchObject({ running: false, ownership: 'stopped', pid: null });

    const started = await panel.call('start_service', { label: LABEL });
    expect(started.ok, JSON.stringify(started.error)).toBe(true);
    const probe = await panel.call('probe_gateway_port');
    expect(probe).toEqual({ ok: true, value: true });
    await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 30_000, what: 'the health check' });

    const row = gatewayRow(await panel.call('get_services_status'));
    // Without a service manager the port answers, and the listener proves to be the gateway.
    expect(row).toMatchObject({ running: true, ownership: 'owned', owned_by_current_instance: true, cli_installed: true });
    const owner = JSON.parse(readFileSync(join(home.openclawDir, 'gateway-owner.json'), 'utf8'));
    expect(owner).toMatchObject({ port: home.port, openclaw_dir: home.openclawDir });
    firstPid = listenerPid(home.port);
    expect(firstPid).toEqual(expect.any(Number));
  }, 120_000);

  it('the guardian starts it again after it was killed and says so in guardian.log', async () => {
    expect(firstPid).toBeDefined();
    // Let the guardian see it running before it goes away. Nothing outside shows that look: wait
    // a whole cycle and room for one look of several seconds on a busy machine.
    await new Promise((r) => setTimeout(r, GUARDIAN_TICK_MS + 10_000));
    killGatewayOnPort(home.port);
    await waitFor(async () => !(await panel.call('probe_gateway_port')).value, { timeoutMs: 10_000, what: 'the port to close' });

    await waitFor(() => guardianLog().includes('检测到 Gateway 异常退出，后端守护开始自动重启 (1/3)'), {
      timeoutMs: GUARDIAN_TICK_MS + 10_000,
      what: 'the restart line in guardian.log',
    });
    await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the restarted gateway' });
    const row = gatewayRow(await panel.call('get_services_status'));
    expect(row).toMatchObject({ running: true, ownership: 'owned' });
    expect(listenerPid(home.port)).not.toBe(firstPid);
    const status = await panel.call('guardian_status');
    expect(status.value).toMatchObject({ backendManaged: true, giveUp: false, autoRestartCount: 1 });
  }, 120_000);

  it('stop_service stops it, and the guardian leaves it stopped', async () => {
    const stopped = await panel.call('stop_service', { label: LABEL });
    expect(stopped.ok, JSON.stringify(stopped.error)).toBe(true);
    expect((await panel.call('probe_gateway_port')).value).toBe(false);
    const row = gatewayRow(await panel.call('get_services_status'));
    expect(row).toMatchObject({ running: false, ownership: 'stopped', pid: null });
    expect((await panel.call('guardian_status')).value).toMatchObject({ manualHold: true });
    const restarts = guardianLog().split('\n').filter((l) => l.includes('后端守护开始自动重启')).length;
    await new Promise((r) => setTimeout(r, GUARDIAN_TICK_MS + 1_500));
    expect((await panel.call('probe_gateway_port')).value).toBe(false);
    expect(guardianLog().split('\n').filter((l) => l.includes('后端守护开始自动重启')).length).toBe(restarts);
  }, 120_000);
});

describe('reload of a gateway started directly', () => {
  it('restart_gateway starts it afresh, and a paired client gets back in', async () => {
    // Paired while the gateway is stopped, so that it starts with our device and origins.
    const paired = await panel.call('auto_pair_device');
    expect(paired.ok, JSON.stringify(paired.error)).toBe(true);
    const started = await panel.call('start_service', { label: LABEL });
    expect(started.ok, JSON.stringify(started.error)).toBe(true);
    expectHello(await helloWhenReady(home.port, connect));
    const before = listenerPid(home.port);
    const restartsBefore = (await panel.call('guardian_status')).value.autoRestartCount;

    expect(await panel.call('restart_gateway')).toEqual({ ok: true, value: 'Gateway 已重载' });

    // It returns once the new gateway answers.
    expect(await gatewayHealthy(home.port)).toMatchObject({ ok: true, status: 'live' });
    const after = listenerPid(home.port);
    expect(after).not.toBe(before);
    expect(ownerRecord()).toMatchObject({ pid: after, port: home.port, openclaw_dir: home.openclawDir });
    expectHello(await connect());

    // A planned restart, not a crash: paused for it, nothing counted.
    const log = guardianLog();
    expect(log).toContain('后端守护已暂停: manual restart');
    expect(log).toContain('后端守护已恢复: manual restart');
    expect((await panel.call('guardian_status')).value).toMatchObject({
      paused: false,
      autoRestartCount: restartsBefore,
    });
  }, 150_000);
});
