// A fake Hermes gateway that ended leaves its gateway.pid behind, and the system soon gives that
// pid to another process (pids wrap at 32768 on these machines): a test's clean-up and the fake's
// own `gateway stop` leave such a process alone and end only the home's own gateway.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { killFakeHermesGateway } from './harness.js';

const fake = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes/hermes');
let root;
let bystander;

const alive = (child) => child.exitCode === null && child.signalCode === null;
const writePid = (home, pid) => {
  mkdirSync(join(home, '.hermes'), { recursive: true });
  writeFileSync(join(home, '.hermes', 'gateway.pid'), String(pid));
};

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'tavlin-stale-pid-'));
  // Another test's process, which has come by the pid this home's file names.
  bystander = spawn('sleep', ['120'], { env: { ...process.env, HOME: join(root, 'other') }, stdio: 'ignore' });
});

afterAll(() => {
  bystander?.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true });
});

it('the clean-up leaves a process of another home alone, under the pid of a gateway that ended', async () => {
  const home = join(root, 'home');
  writePid(home, bystander.pid);
  expect(killFakeHermesGateway(home)).toBe(false);
  await new Promise((r) => setTimeout(r, 200));
  expect(alive(bystander)).toBe(true);
});

it('the fake’s `gateway stop` finds no gateway there and stops nothing', async () => {
  const home = join(root, 'home');
  writePid(home, bystander.pid);
  const out = execFileSync(fake, ['gateway', 'stop'], { env: { ...process.env, HOME: home }, encoding: 'utf8' });
  expect(out.trim()).toBe('Gateway is not running');
  await new Promise((r) => setTimeout(r, 200));
  expect(alive(bystander)).toBe(true);
});

it('the clean-up still ends the home’s own gateway', async () => {
  const home = join(root, 'own');
  const own = spawn('sleep', ['120'], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  try {
    writePid(home, own.pid);
    expect(killFakeHermesGateway(home)).toBe(true);
    await new Promise((done) => own.once('exit', done));
    expect(own.signalCode).toBe('SIGKILL');
  } finally {
    own.kill('SIGKILL');
  }
});
