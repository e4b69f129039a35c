// Version information against the real `openclaw` of the interop cache: our program, started
// through its command-line door in a fresh home with that program on the search path, finds it,
// reads its version and edition and lists it as the active installation. No gateway runs; the npm
// registry is a loopback port nothing listens on, so no query leaves the machine.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePortSpan, gatewayConfig, gatewayEnv, invoke, openclawPath } from './harness.js';

let root;
let env;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  // The fixed system places (/usr/local/bin, /opt/homebrew/bin, /opt/openclaw) come before the
  // inherited search path: keep the machine's own out of the way.
  const sysroot = join(root, 'sysroot');
  mkdirSync(sysroot);
  // `openclaw status --json` looks for a gateway on the configured port: one where none runs.
  const gatewayPort = await freePortSpan();
  writeFileSync(
    join(openclawDir, 'openclaw.json'),
    JSON.stringify(gatewayConfig({ port: gatewayPort, token: `interop-${process.pid}-versions` }), null, 2),
  );
  const registry = `http://127.0.0.1:${await freePortSpan(1)}`;
  writeFileSync(join(openclawDir, 'npm-registry.txt'), registry);
  const base = gatewayEnv(home);
  env = {
    ...base,
    TAVLIN_SYSROOT: sysroot,
    TAVLIN_RELEASES_API_URL: `${registry}/latest`,
    NPM_CONFIG_REGISTRY: registry,
    PATH: `${dirname(openclawPath)}:${base.PATH}`,
  };
});

afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('version information with the real openclaw', () => {
  it('get_version_info reports the installed program, its edition and the active installation', () => {
    const reply = invoke('get_version_info', {}, env);
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    // Without a gateway the program reports no runtime version: the version comes from its package.
    expect(reply.value).toMatchObject({
      current: '2026.4.12',
      latest: null,
      recommended: '2026.4.12',
      update_available: false,
      latest_update_available: false,
      is_recommended: true,
      ahead_of_recommended: false,
      panel_version: '2.1.0-ce.1',
      source: 'official',
      cli_path: openclawPath,
      cli_source: 'npm-official',
    });
    // The link in node_modules/.bin has no manifest beside it: the list shows no version for it.
    expect(reply.value.all_installations).toEqual([
      { path: openclawPath, source: 'npm-official', version: null, active: true },
    ]);
  });
});
