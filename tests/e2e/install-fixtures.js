// What the pages that install OpenClaw need around the program in a browser test: a throw-away
// machine (the fake `npm` with its own global prefix, a `systemctl` that finds no user manager, a
// system root for the fixed places, a Git configuration of its own) and an npm registry on
// loopback that serves package documents.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');

export const OFFICIAL_PACKAGE = 'openclaw';
export const CHINESE_PACKAGE = '@ostrevane/marbrelin';

// {root, env, prefix, npm(...args), cleanup()}. `env` is what the program runs with: the global
// prefix's bin folder first on the search path, then the fakes, then the system's own folders
// (nothing of the machine's own /usr/local). `extra` is merged last.
export function makeMachine(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-install-'));
  const bin = join(root, 'bin');
  const prefix = join(root, 'prefix');
  const sysroot = join(root, 'sysroot');
  for (const dir of [bin, join(prefix, 'bin'), sysroot]) mkdirSync(dir, { recursive: true });
  for (const tool of ['npm', 'systemctl']) symlinkSync(join(fakes, tool), join(bin, tool));
  const gitConfig = join(root, 'gitconfig');
  writeFileSync(gitConfig, '');
  const env = {
    PATH: `${join(prefix, 'bin')}:${bin}:/usr/bin:/bin`,
    NPM_CONFIG_PREFIX: prefix,
    TAVLIN_SYSROOT: sysroot,
    GIT_CONFIG_GLOBAL: gitConfig,
    GIT_CONFIG_NOSYSTEM: '1',
    ...extra,
  };
  // Runs the fake npm as the program would, e.g. to have an edition installed before the test.
  const npm = (...args) =>
    execFileSync(join(bin, 'npm'), args, { env: { ...process.env, ...env }, encoding: 'utf8' });
  return { root, bin, prefix, sysroot, env, npm, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// An npm registry on 127.0.0.1 that knows the given packages ({name: [versions]}): the package
// document at /<name> (a scoped name with its "/" as %2F, its "@" plain or as %40) and the latest
// version at /<name>/latest. `latest` names that version per package (default: the last listed).
export async function startRegistry(packages, latest = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://registry').pathname.slice(1));
    requests.push(path);
    const wantsLatest = path.endsWith('/latest');
    const name = wantsLatest ? path.slice(0, -'/latest'.length) : path;
    const versions = packages[name];
    res.setHeader('Content-Type', 'application/json');
    if (!versions) {
      res.statusCode = 404;
      res.end(JSON.stringify({ error: 'Not found' }));
      return;
    }
    const newest = latest[name] ?? versions[versions.length - 1];
    if (wantsLatest) {
      res.end(JSON.stringify({ name, version: newest }));
      return;
    }
    const entries = Object.fromEntries(versions.map((v) => [v, { name, version: v }]));
    res.end(JSON.stringify({ name, 'dist-tags': { latest: newest }, versions: entries }));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    stop: () => new Promise((done) => server.close(() => done())),
  };
}

// The OpenClaw directory of a test home: the registry the program uses and, when `config` is
// given, an openclaw.json.
export function seedOpenclawDir(home, { registry, config } = {}) {
  const dir = join(home, '.openclaw');
  mkdirSync(dir, { recursive: true });
  if (registry) writeFileSync(join(dir, 'npm-registry.txt'), registry);
  if (config) writeFileSync(join(dir, 'openclaw.json'), JSON.stringify(config, null, 2));
  return dir;
}
