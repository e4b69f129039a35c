// The Node.js prerequisite against the real Node 22 of the interop cache: our program, started
// through its command-line door in a fresh home with that Node first on the search path, finds it
// and judges it new enough. No gateway is needed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invoke, nodeBinDir, sharedEnv } from './harness.js';

let root;
let env;
let realVersion;

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  const home = join(root, 'home');
  mkdirSync(join(home, 'tmp'), { recursive: true });
  // The fixed system places (/usr/local/bin, /opt/homebrew/bin) come before the inherited search
  // path: keep the machine's own out of the way.
  const sysroot = join(root, 'sysroot');
  mkdirSync(sysroot);
  env = { ...sharedEnv(home), TAVLIN_SYSROOT: sysroot };
  realVersion = execFileSync(join(nodeBinDir, 'node'), ['--version'], { encoding: 'utf8' }).trim();
});

afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

describe('Node.js prerequisite with the real Node 22', () => {
  it('check_node finds it on the search path and judges it new enough', () => {
    expect(realVersion).toMatch(/^v22\./);
    const reply = invoke('check_node', {}, env);
    expect(reply).toEqual({
      ok: true,
      value: {
        installed: true,
        version: realVersion,
        meets_minimum: true,
        recommended_upgrade: '推荐升级到 Node 24 以获得最佳兼容性',
      },
    });
  });

  it('check_node_at_path probes the directory the user names', () => {
    const reply = invoke('check_node_at_path', { nodeDir: nodeBinDir }, env);
    expect(reply).toEqual({ ok: true, value: { installed: true, version: realVersion, path: nodeBinDir } });
  });
});
