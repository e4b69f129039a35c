// @vitest-environment node
// A step of the system clock while a test runs (these virtual machines have set theirs 49 s
// forward within one 11 s test) must not fail that test: the runner's time limits are measured
// on the monotonic clock (scripts/setup sees to that in the installed runner).
import { execFile } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { expect, it } from 'vitest';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const fixture = join(repo, 'tests/support/clock-step');

it('a test that kept within its limit passes though the wall clock stepped forward meanwhile', async () => {
  const env = { ...process.env, NO_COLOR: '1', NODE_OPTIONS: `--import=${pathToFileURL(join(fixture, 'preload.mjs')).href}` };
  for (const key of Object.keys(env)) if (key.startsWith('VITEST')) delete env[key];
  const run = promisify(execFile)(
    process.execPath,
    [join(repo, 'node_modules/vitest/vitest.mjs'), 'run', '--config', join(fixture, 'vitest.config.mjs')],
    { cwd: fixture, env, timeout: 50_000 },
  );
  const { stdout, stderr, code } = await run.catch((err) => err);
  expect(`${stdout}${stderr}`).toMatch(/Tests\s+1 passed/);
  expect(code ?? 0).toBe(0);
});
