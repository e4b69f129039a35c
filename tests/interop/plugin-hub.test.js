// The plugin inventory against the real openclaw, found only through the `openclawCliPath`
// setting: a small plugin folder installs with the program's output, the inventory shows it with
// its package.json facts, switching it on and off is what `openclaw plugins list --json` then
// reports, and installing the same folder again fails with the program's text.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, invokeCli, nodeBinDir, openclawPath } from './harness.js';

const execFileAsync = promisify(execFile);
// Each run of the real program takes 10-40 s here.
const CLI_MS = 180_000;

const cleanups = [];
afterAll(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

const invoke = async (env, command, args) =>
  (await invokeCli(env, command, args, { timeoutMs: CLI_MS })).reply;

// The status the real program gives the plugin in `plugins list --json`.
async function listedStatus(env, id) {
  const { stdout } = await execFileAsync(openclawPath, ['plugins', 'list', '--json'], { env, encoding: 'utf8', timeout: CLI_MS });
  const report = JSON.parse(stdout.slice(stdout.indexOf('{')));
  return report.plugins.find((p) => p.id === id)?.status;
}

function pluginFolder(root, name) {
  const dir = join(root, name);
  mkdirSync(dir);
  writeFileSync(
    join(dir, 'package.json'),
    JSON.stringify({
      name,
      version: '1.2.3',
      description: 'A plugin the hub installs',
      type: 'module',
      openclaw: { extensions: ['./index.js'] },
    }),
  );
  writeFileSync(join(dir, 'index.js'), `export default { id: ${JSON.stringify(name)}, register() {} };\n`);
  writeFileSync(
    join(dir, 'openclaw.plugin.json'),
    JSON.stringify({ id: name, configSchema: { type: 'object', additionalProperties: false, properties: {} } }),
  );
  return dir;
}

describe('plugin hub with the real openclaw', () => {
  it('installs, lists, switches on and off, and reports a failed install', async () => {
    const machine = await cliOnlyHome('plugin-hub');
    cleanups.push(() => machine.cleanup());
    // The program only through the setting; its Node first on the search path.
    const env = { ...machine.env, PATH: `${nodeBinDir}:/usr/bin:/bin` };
    const runtime = join(machine.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
    mkdirSync(runtime, { recursive: true });
    writeFileSync(join(runtime, 'brisvonta.json'), JSON.stringify({ openclawCliPath: openclawPath }));

    const demo = pluginFolder(machine.root, 'hub-demo');
    const installed = await invoke(env, 'install_plugin', { packageName: demo });
    expect(installed.ok, JSON.stringify(installed)).toBe(true);
    expect(installed.value.output).toContain('hub-demo');

    const listed = await invoke(env, 'list_all_plugins', {});
    expect(listed.value.plugins.find((p) => p.id === 'hub-demo')).toMatchObject({
      installed: true,
      version: '1.2.3',
      description: 'A plugin the hub installs',
    });

    expect(await invoke(env, 'toggle_plugin', { pluginId: 'hub-demo', enabled: true })).toEqual({
      ok: true,
      value: { ok: true, enabled: true, pluginId: 'hub-demo' },
    });
    expect(await listedStatus(env, 'hub-demo')).toBe('loaded');
    await invoke(env, 'toggle_plugin', { pluginId: 'hub-demo', enabled: false });
    expect(await listedStatus(env, 'hub-demo')).toBe('disabled');

    // The same folder again: the real program refuses to install over a plugin that is there
    // (a folder without a manifest is no sure failure: this release sometimes installs it with
    // warnings only).
    const failed = await invoke(env, 'install_plugin', { packageName: demo });
    expect(failed.ok, JSON.stringify(failed)).toBe(false);
    expect(failed.error).toMatch(/^安装失败: [\s\S]*plugin already exists: [^\n]*hub-demo/);
  }, 600_000);
});
