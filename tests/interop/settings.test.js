// The gateway settings and communication pages against the real OpenClaw gateway. The files are
// made the way the pages make them (their own mapping functions over the panel's default
// configuration) and written through our program; the gateway, started by our program, reloads
// healthy with them, a new token from the gateway page is the only one it then accepts, and the
// webhook the communication page switches on answers on its path. The page's other choices
// (network binding, password, the other tool profiles) are checked with the gateway's own
// configuration check, since a test never binds beyond loopback.
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { collectTab, shownValues } from '../../web/pages/communication.js';
import { configFromForm, formFromConfig } from '../../web/pages/gateway.js';
import {
  CLI_MS,
  gatewayEnv,
  gatewayHealthy,
  handshake,
  helloWhenReady,
  killGateways,
  nodeBinDir,
  openclawPath,
  prepareGatewayHome,
  removeTestRoot,
  startPanel,
  waitFor,
} from './harness.js';

const LABEL = 'ai.openclaw.gateway';
// The webview's plain-http origin: in the default configuration's allowed origins.
const ORIGIN = 'http://tavlin.localhost';

let home;
let panel;

function ok(reply, what) {
  expect(reply.ok, `${what}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const readConfig = () => JSON.parse(readFileSync(join(home.openclawDir, 'openclaw.json'), 'utf8'));
const writeConfig = async (config) => ok(await panel.call('write_openclaw_config', { config }), 'write_openclaw_config');

function connect(token) {
  return handshake({
    port: home.port,
    urlToken: token,
    origin: ORIGIN,
    frameFor: async (nonce) => ok(await panel.call('create_connect_frame', { nonce, gatewayToken: token }), 'create_connect_frame'),
  });
}

// The gateway page's save: the form as loaded, with `over` changed, mapped onto `config`.
function gatewaySave(config, over) {
  const result = configFromForm(config, { ...formFromConfig(config), ...over });
  expect(result.error).toBeUndefined();
  return result;
}

// The communication page's save of each tab in turn, with the controls changed as in `edits`.
function communicationSave(config, edits) {
  let doc = config;
  for (const [tab, over] of Object.entries(edits)) {
    const result = collectTab(doc, tab, { ...shownValues(doc, tab), ...over });
    expect(result.error).toBeUndefined();
    doc = result.config;
  }
  return doc;
}

// The gateway's own verdict on a configuration: {valid, issues}.
async function validate(config) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-interop-validate-'));
  try {
    mkdirSync(join(root, '.openclaw'));
    mkdirSync(join(root, 'tmp'));
    writeFileSync(join(root, '.openclaw/openclaw.json'), JSON.stringify(config, null, 2));
    const run = promisify(execFile)(openclawPath, ['config', 'validate', '--json'], {
      env: gatewayEnv(root),
      cwd: root,
      timeout: CLI_MS,
    });
    const { stdout, stderr, message } = await run.catch((err) => err);
    try {
      return JSON.parse(stdout);
    } catch {
      throw new Error(`openclaw config validate gave no verdict: ${message ?? ''} ${stderr ?? ''}`.slice(0, 2_000));
    }
  } finally {
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
}

async function reload() {
  const reloaded = await panel.call('reload_gateway');
  expect(reloaded, JSON.stringify(reloaded)).toEqual({ ok: true, value: 'Gateway 已重载' });
  await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the reloaded gateway' });
}

let defaults;

beforeAll(async () => {
  home = await prepareGatewayHome({ token: 'unused' });
  // Reloads are the backend's stop and start of the real gateway; on a loaded machine its
  // graceful stop alone can outlast twice the usual wait, so this panel waits four times as long.
  panel = await startPanel({ ...home.env, TAVLIN_TEST_SERVICE_TIME_SCALE: '4' });
  ok(await panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  // A new user's configuration is the panel's own default one.
  rmSync(join(home.openclawDir, 'openclaw.json'));
  ok(await panel.call('init_openclaw_config'), 'init_openclaw_config');
  defaults = readConfig();
  ok(await panel.call('auto_pair_device'), 'auto_pair_device');
});

afterAll(async () => {
  await panel?.stop();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('the gateway page', () => {
  let firstToken;

  it('the default configuration with the page’s save starts the gateway, and the page’s origin gets in', async () => {
    // The test's port, and the gateway's side services switched off, as a user's own edits.
    const base = { ...readConfig(), update: { checkOnStart: false }, discovery: { mdns: { mode: 'off' } } };
    const { config } = gatewaySave(base, { port: String(home.port), toolsCard: 'limited', sessions: 'own' });
    await writeConfig(config);
    expect(readConfig().tools).toEqual({ profile: 'messaging', sessions: { visibility: 'tree' } });
    expect(readConfig().gateway.controlUi.allowedOrigins).toEqual(defaults.gateway.controlUi.allowedOrigins);

    ok(await panel.call('start_service', { label: LABEL }), 'start_service');
    await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the gateway' });
    firstToken = readConfig().gateway.auth.token;
    const hello = await helloWhenReady(home.port, () => connect(firstToken));
    expect(hello.response).toMatchObject({ ok: true, payload: { type: 'hello-ok' } });
  }, 150_000);

  it('after a save that makes a new token, the new token is accepted and the old one refused', async () => {
    expect(firstToken).toBeDefined();
    const { config, generatedToken } = gatewaySave(readConfig(), { token: '', toolsCard: 'full', sessions: 'all' });
    expect(generatedToken).toMatch(/^[0-9a-f]{64}$/);
    await writeConfig(config);
    expect(readConfig().gateway.auth).toEqual({ mode: 'token', token: generatedToken });
    await reload();

    const hello = await helloWhenReady(home.port, () => connect(generatedToken));
    expect(hello.response).toMatchObject({ ok: true, payload: { type: 'hello-ok' } });
    const refused = await connect(firstToken);
    expect(refused.response?.ok, JSON.stringify(refused.response)).toBe(false);
    expect(refused.response.error.details?.code).toBe('AUTH_TOKEN_MISMATCH');
    expect(refused.close?.code).toBe(1008);
  }, 240_000);

  it('the page’s other choices are valid configurations; what it no longer writes is not', async () => {
    const base = readConfig();
    const ref = { source: 'env', provider: 'default', id: 'GW_TOKEN' };
    const withRef = structuredClone(base);
    withRef.gateway.auth = { mode: 'token', token: ref };
    const withAddress = structuredClone(base);
    withAddress.gateway.tailscale = { mode: 'serve', address: '100.64.0.1:18789' };
    const configs = [
      [
        'network, password with quotes, no tools, no other sessions',
        gatewaySave(base, { bind: 'lan', authMode: 'password', password: 'p"w<\'>', toolsCard: 'none', sessions: 'none' }).config,
      ],
      ['a token kept as the gateway’s own secret reference', gatewaySave(withRef, {}).config],
      ['an older address cleared, Tailscale Serve kept', gatewaySave(withAddress, { tailscale: '' }).config],
    ];
    expect(configs[1][1].gateway.auth.token).toEqual(ref);
    expect(configs[2][1].gateway.tailscale).toEqual({ mode: 'serve' });
    const verdicts = await Promise.all(configs.map(([, config]) => validate(config)));
    configs.forEach(([name], i) => expect(verdicts[i], name).toMatchObject({ valid: true }));

    // What the form's choices would be in their own words, and a Tailscale address: refused.
    const raw = structuredClone(base);
    raw.tools = { profile: 'limited', sessions: { visibility: 'own' } };
    raw.gateway.tailscale = { address: '100.64.0.1:18789' };
    const verdict = await validate(raw);
    expect(verdict.valid).toBe(false);
    expect(verdict.issues.map((i) => i.path).sort()).toEqual(['gateway.tailscale', 'tools.profile', 'tools.sessions.visibility']);
  }, 2 * CLI_MS + 30_000);
});

describe('the communication page', () => {
  it('a file with every tab saved reloads the gateway healthy, and the webhook answers on its path', async () => {
    const token = readConfig().gateway.auth.token;
    const config = communicationSave(readConfig(), {
      messages: {
        'msg-responsePrefix': '[{model}]',
        'msg-ackReaction': '👀',
        'msg-ackReactionScope': 'group-all',
        'msg-removeAckAfterReply': true,
        'msg-suppressToolErrors': true,
        'msg-sr-enabled': true,
        'msg-debounceMs': '0',
        'msg-queueCap': '20',
        'msg-groupHistoryLimit': '30',
      },
      broadcast: { 'bc-strategy': 'sequential' },
      commands: { 'cmd-text': false, 'cmd-bash': true, 'cmd-config': true, 'cmd-debug': true, 'cmd-restart': false, 'cmd-native': 'false' },
      hooks: {
        'hooks-enabled': true,
        'hooks-path': '/in-hooks',
        'hooks-token': 'hook-secret-for-tests',
        'hooks-defaultSessionKey': 'hook:interop',
        'hooks-maxBodyBytes': '65536',
      },
      approvals: { 'approvals-enabled': true, 'approvals-mode': 'both' },
    });
    expect((await validate(config)).valid).toBe(true);
    await writeConfig(config);
    expect(readConfig().commands).toEqual({ text: false, bash: true, config: true, debug: true, restart: false, native: false });
    await reload();

    const hello = await helloWhenReady(home.port, () => connect(token));
    expect(hello.response).toMatchObject({ ok: true, payload: { type: 'hello-ok' } });
    const post = (headers) =>
      fetch(`http://127.0.0.1:${home.port}/in-hooks/`, { method: 'POST', headers, body: '{}', signal: AbortSignal.timeout(5_000) });
    expect((await post({ Authorization: 'Bearer wrong' })).status).toBe(401);
    expect((await post({ Authorization: 'Bearer hook-secret-for-tests' })).status).toBe(404);
  }, CLI_MS + 240_000);

  it('the defaults of every tab, saved untouched, are accepted as well', async () => {
    const config = communicationSave(structuredClone(defaults), Object.fromEntries(['messages', 'broadcast', 'commands', 'hooks', 'approvals'].map((tab) => [tab, {}])));
    expect(config.commands).toEqual({ native: 'auto' });
    expect(await validate(config)).toMatchObject({ valid: true });
  }, CLI_MS + 30_000);
});
