// The measuring half of bench/gateway-reload (run from the repository root under the interop
// cache's Node 22): one panel with its guardian, its gateway started through start_service, then
// `runs` saves of openclaw.json, each timed until the gateway has gone down and answers again.
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { gatewayHealthy, killGatewayOnPort, nodeBinDir, prepareGatewayHome, startPanel } from '../../tests/interop/harness.js';

const runs = Number(process.env.RUNS ?? 5);
const LABEL = 'ai.openclaw.gateway';
const LIMIT_MS = 120_000;
const POLL_MS = 100;

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what) {
  const started = performance.now();
  while (!(await check())) {
    if (performance.now() - started > LIMIT_MS) throw new Error(`no ${what} within ${LIMIT_MS} ms`);
    await sleep(POLL_MS);
  }
}

async function ok(reply, what) {
  const r = await reply;
  if (!r.ok) throw new Error(`${what}: ${JSON.stringify(r.error)}`);
  return r.value;
}

const home = await prepareGatewayHome({ token: `bench-${process.pid}` });
// As a user runs it: no OPENCLAW_NO_RESPAWN from the test environment.
delete home.env.OPENCLAW_NO_RESPAWN;
const panel = await startPanel(home.env);
try {
  await ok(panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  await ok(panel.call('start_service', { label: LABEL }), 'start_service');
  await until(() => gatewayHealthy(home.port), 'healthy gateway');
  // The gateway watches openclaw.json only once its start-up is through (its heartbeat runner
  // starts just before): a save made earlier goes unnoticed. Each run waits for that, then a
  // moment for the file watcher to settle; neither is part of the figure.
  const startsDone = () => (read(join(home.openclawDir, 'logs/gateway.log')).match(/\[heartbeat\][^\n]*started/g) ?? []).length;
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    await until(async () => startsDone() >= i + 1, 'gateway start-up complete');
    await sleep(1000);
    const doc = await ok(panel.call('read_openclaw_config'), 'read_openclaw_config');
    doc.gateway.controlUi = { ...doc.gateway.controlUi, allowedOrigins: [`http://bench-${i}.invalid`] };
    const t0 = performance.now();
    await ok(panel.call('write_openclaw_config', { config: doc }), 'write_openclaw_config');
    await until(async () => !(await gatewayHealthy(home.port)), 'restart');
    await until(() => gatewayHealthy(home.port), 'gateway answering again');
    times.push(Math.round(performance.now() - t0));
    console.error(`run ${i + 1}: ${times.at(-1)} ms`);
  }
  const status = await ok(panel.call('guardian_status'), 'guardian_status');
  console.log(
    `gateway-reload: config save -> gateway answering again: median ${median(times)} ms over ${runs} runs ` +
      `[${times.join(', ')}] (guardian restarts: ${status.autoRestartCount}; load ${loadavg()[0].toFixed(1)})`,
  );
} catch (err) {
  const log = (name) => {
    try {
      return readFileSync(join(home.openclawDir, 'logs', name), 'utf8').split('\n').slice(-15).join('\n');
    } catch {
      return '';
    }
  };
  console.error(`${err.message}\n--- gateway.log\n${log('gateway.log')}\n--- guardian.log\n${log('guardian.log')}`);
  process.exitCode = 1;
} finally {
  await panel.stop();
  killGatewayOnPort(home.port);
  rmSync(home.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
