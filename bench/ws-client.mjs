// The measuring half of bench/ws-client (run from the repository root under the interop cache's
// Node 22). The gateway starts with the panel's device paired and its origins listed, so every
// run is one plain handshake.
import { loadavg } from 'node:os';
import { startServeDoor } from '../tests/support/serve-door.js';
import { invoke, sharedEnv, startGateway } from '../tests/interop/harness.js';

const runs = Number(process.env.RUNS ?? 9);
const TOKEN = `bench-${process.pid}`;
const ORIGIN = 'http://tavlin.localhost';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const gw = await startGateway({
  token: TOKEN,
  prepare: (home) => {
    const reply = invoke('auto_pair_device', {}, sharedEnv(home));
    if (!reply.ok) throw new Error(`auto_pair_device: ${reply.error}`);
  },
});
let door;
let client;
try {
  door = await startServeDoor({ env: sharedEnv(gw.home) });
  globalThis.window = {
    __TAVLIN__: {
      invoke: async (command, args) => {
        const reply = await door.call(command, args);
        if (!reply.ok) throw reply.error;
        return reply.value;
      },
      listen: async () => () => {},
    },
  };
  const { WsClient } = await import('../web/shell/ws-client.js');
  const quiet = { log() {}, warn() {}, error: (...args) => console.error(...args) };
  client = new WsClient({
    WebSocket: function PageSocket(url) {
      return new WebSocket(url, { headers: { Origin: ORIGIN } });
    },
    logger: quiet,
  });
  const host = `127.0.0.1:${gw.port}`;

  const once = async () => {
    const ready = new Promise((resolve, reject) => {
      const off = client.onReady((hello, key, failure) => {
        off();
        failure ? reject(new Error(failure.message)) : resolve();
      });
      setTimeout(() => reject(new Error('not ready within 20 s')), 20_000).unref();
    });
    const t0 = performance.now();
    client.connect(host, TOKEN);
    await ready;
    const t1 = performance.now();
    const listing = await client.sessionsList();
    const t2 = performance.now();
    if (!Array.isArray(listing?.sessions)) throw new Error(`sessions.list: ${JSON.stringify(listing)}`);
    client.disconnect();
    return { readyMs: t1 - t0, listMs: t2 - t1 };
  };

  await once(); // warm-up: the device key and the gateway's first connection
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once());
  const ready = results.map((r) => r.readyMs);
  const list = results.map((r) => r.listMs);
  console.log(
    `ws-client: open_to_ready_ms median=${median(ready).toFixed(1)} min=${Math.min(...ready).toFixed(1)} ` +
      `max=${Math.max(...ready).toFixed(1)}; sessions_list_ms median=${median(list).toFixed(1)} ` +
      `min=${Math.min(...list).toFixed(1)} max=${Math.max(...list).toFixed(1)}; runs=${runs} ` +
      `server=${client.serverVersion} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  client?.disconnect();
  await door?.stop();
  await gw.stop();
}
