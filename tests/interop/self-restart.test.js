// Commands that meet our program's own gateway while it restarts itself after a save of
// openclaw.json: in place (as the other interop files run it) and by handing over to a fresh
// process (as a user runs it). For that moment the gateway holds its port without answering, or
// holds none; on a busy machine it lasts seconds, and here the gateway is held in it (SIGSTOP)
// for a few seconds to the same effect. A reload waits for it and answers once the gateway runs
// again; a stop waits for it and ends it, and no gateway of the home is left to come back.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  CONFIG_CHANGE_SEEN,
  gatewayHealthy,
  gatewayLogTails,
  killGateways,
  openclawProcessesOf,
  prepareGatewayHome,
  readText,
  removeTestRoot,
  startOwnGateway,
  startPanelWithNode,
  untilConfigWatched,
  waitFor,
} from './harness.js';

const LABEL = 'ai.openclaw.gateway';
const HOLD_MS = 3_000;

function signal(pids, sig) {
  for (const pid of pids) {
    try {
      process.kill(pid, sig);
    } catch {}
  }
}

describe.each([
  { mode: 'in place', respawn: false },
  { mode: 'into a fresh process', respawn: true },
])('the gateway restarting itself $mode', ({ mode, respawn }) => {
  let home;
  let panel;
  let save = 0;
  const gatewayLog = () => readText(join(home.openclawDir, 'logs/gateway.log'));
  const changesSeen = () => gatewayLog().split(CONFIG_CHANGE_SEEN).length - 1;

  beforeAll(async () => {
    home = await prepareGatewayHome({ token: `interop-${process.pid}-${respawn ? 'fresh' : 'inplace'}` });
    if (respawn) delete home.env.OPENCLAW_NO_RESPAWN;
    panel = await startPanelWithNode(home.env);
  });

  afterAll(async () => {
    await panel?.stop();
    if (home) {
      killGateways(home);
      await removeTestRoot(home.root);
    }
  });

  // Running and through its start-up, then a save that makes it restart itself; resolves while
  // it restarts, held there for HOLD_MS.
  async function intoSelfRestart() {
    if (!(await gatewayHealthy(home.port))) await startOwnGateway(panel, home);
    // It takes in changes of openclaw.json only once its start-up is through.
    await untilConfigWatched(join(home.openclawDir, 'openclaw.json'), changesSeen);
    save += 1;
    const config = await panel.call('read_openclaw_config');
    expect(config.ok, JSON.stringify(config.error)).toBe(true);
    const doc = config.value;
    doc.gateway.controlUi = { ...doc.gateway.controlUi, allowedOrigins: [`http://save-${save}.invalid`] };
    const written = await panel.call('write_openclaw_config', { config: doc });
    expect(written.ok, JSON.stringify(written.error)).toBe(true);
    await waitFor(async () => !(await gatewayHealthy(home.port)), {
      timeoutMs: 90_000,
      intervalMs: 20,
      what: `the gateway restarting itself after save ${save} (${mode})\n${gatewayLogTails(home)}`,
    });
    const held = openclawProcessesOf(home);
    signal(held, 'SIGSTOP');
    setTimeout(() => signal(held, 'SIGCONT'), HOLD_MS);
  }

  it('a reload waits for it and answers with the gateway running again', async () => {
    await intoSelfRestart();
    const started = performance.now();
    const reloaded = await panel.call('reload_gateway');
    const what = () =>
      `reload after ${Math.round(performance.now() - started)} ms: ${JSON.stringify(reloaded)}\n` +
      `--- guardian.log\n${readText(join(home.openclawDir, 'logs/guardian.log')).trimEnd().split('\n').slice(-6).join('\n')}\n${gatewayLogTails(home)}`;
    expect(reloaded, what()).toEqual({ ok: true, value: 'Gateway 已重载' });
    expect(await gatewayHealthy(home.port), `the gateway answers when the reload does; ${what()}`).toBeTruthy();
    const rows = await panel.call('get_services_status');
    expect(rows.value.find((r) => r.label === LABEL)).toMatchObject({ running: true, ownership: 'owned' });
  }, 600_000);

  it('a stop waits for it and ends it: nothing of it is left to come back', async () => {
    await intoSelfRestart();
    const stopped = await panel.call('stop_service', { label: LABEL });
    expect(stopped, `${JSON.stringify(stopped)}\n${gatewayLogTails(home)}`).toEqual({ ok: true, value: null });
    expect(openclawProcessesOf(home), 'OpenClaw processes of the home after the stop').toEqual([]);
    expect(await gatewayHealthy(home.port)).toBeNull();
    const rows = await panel.call('get_services_status');
    expect(rows.value.find((r) => r.label === LABEL)).toMatchObject({ running: false, ownership: 'stopped' });
  }, 600_000);
});
