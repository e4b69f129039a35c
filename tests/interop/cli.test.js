// The real `openclaw` of the interop cache driven without a gateway: our program, started through
// its command-line door in a fresh home with that program on the search path, finds it and reads
// its version and edition, returns what `openclaw status --json` prints and what `openclaw doctor`
// reports. The npm registry and the releases feed are a loopback port nothing listens on, so no
// query leaves the machine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, invoke, openclawPath } from './harness.js';

// The doctor command answers within 30 s; leave the door time to start and print.
const DOCTOR_INVOKE_MS = 45_000;

let machine;
let env;

beforeAll(async () => {
  machine = await cliOnlyHome('cli');
  env = machine.env;
});

afterAll(async () => {
  await machine?.cleanup();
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

describe('doctor and status summary with the real openclaw', () => {
  it('get_status_summary returns the JSON the program prints', () => {
    const reply = invoke('get_status_summary', {}, env);
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    // Without a gateway the runtime version is null, but the key is there for the dashboard.
    expect(reply.value).toHaveProperty('runtimeVersion');
    // What the dashboard reads of it, for a home without sessions.
    expect(reply.value.sessions).toMatchObject({ count: 0, recent: [] });
    expect(reply.value).toHaveProperty('sessions.defaults.model');
    expect(reply.value).toHaveProperty('sessions.defaults.contextTokens');
  });

  it('doctor_check answers within its limit with the doctor result', () => {
    const started = performance.now();
    const reply = invoke('doctor_check', {}, env, { timeoutMs: DOCTOR_INVOKE_MS });
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    expect(performance.now() - started).toBeLessThan(DOCTOR_INVOKE_MS);
    const result = reply.value;
    expect(Object.keys(result)).toEqual(['success', 'output', 'errors', 'exitCode']);
    expect(result.exitCode).toEqual(expect.any(Number));
    expect(result.success).toBe(result.exitCode === 0);
    // Its report, trimmed: the closing line of the check is there and no blank edge is left.
    expect(result.output).toContain('Doctor complete');
    expect(result.output).toBe(result.output.trim());
    expect(result.errors).toBe(result.errors.trim());
  }, 60_000);
});
