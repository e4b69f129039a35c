// Channel plugin installs with the real `openclaw` (reached only through the panel's `nodePath`
// setting), installing small plugins this test writes: over an older version the new one takes
// its place and is loaded; a folder the real program half-installs (no manifest: it copies the
// folder, exits non-zero and leaves every later `openclaw` call failing on the configuration) is
// rolled back until `openclaw.json` is byte-identical and the program works again.
import { execFile } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, invokeCli, openclawPath, reachRealCliThroughSettings } from './harness.js';

const execFileAsync = promisify(execFile);
// One real install takes about 10 s alone, several times that on a busy machine.
const CLI_MS = 180_000;

const cleanups = [];
afterAll(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

const invoke = (env, command, args) => invokeCli(env, command, args, { timeoutMs: CLI_MS });

async function realCli(env, args) {
  try {
    const { stdout, stderr } = await execFileAsync(openclawPath, args, { env, encoding: 'utf8', timeout: CLI_MS });
    return { ok: true, stdout, stderr };
  } catch (err) {
    return { ok: false, stdout: err.stdout ?? '', stderr: `${err.stderr ?? ''}${err.message}` };
  }
}

function writePlugin(dir, { id, name, version, manifest = true }) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'package.json'),
    JSON.stringify({ name, version, main: 'index.js', openclaw: { extensions: ['./index.js'] } }),
  );
  if (manifest) {
    writeFileSync(
      join(dir, 'openclaw.plugin.json'),
      JSON.stringify({ id, name: id, configSchema: { type: 'object', additionalProperties: false, properties: {} } }),
    );
  }
  writeFileSync(join(dir, 'index.js'), `module.exports = { id: ${JSON.stringify(id)}, register() {} };\n`);
}

describe('channel plugin installs with the real openclaw', () => {
  it('replaces an installed older version and the real program loads the new one', async () => {
    const machine = await cliOnlyHome('plugin-upgrade');
    cleanups.push(() => machine.cleanup());
    reachRealCliThroughSettings(machine);
    const oc = join(machine.home, '.openclaw');
    const v1 = join(machine.root, 'v1');
    const v2 = join(machine.root, 'v2');
    writePlugin(v1, { id: 'demo-chan', name: 'demo-chan', version: '1.0.0' });
    writePlugin(v2, { id: 'demo-chan', name: 'demo-chan', version: '2.0.0' });
    // The older version as an earlier install left it.
    cpSync(v1, join(oc, 'extensions/demo-chan'), { recursive: true });

    const { reply, events } = await invoke(machine.env, 'install_channel_plugin', {
      packageName: v2,
      pluginId: 'demo-chan',
    });
    expect(reply, JSON.stringify(events)).toMatchObject({ ok: true, value: '安装成功' });
    const logs = events.filter((e) => e.event === 'plugin-log').map((e) => e.payload);
    expect(logs[0]).toBe(`正在安装插件 ${v2} ...`);
    expect(logs).toContain(`检测到旧插件目录，已备份 ${join(oc, 'extensions/demo-chan')}`);
    expect(logs[logs.length - 1]).toBe(`插件 ${v2} 安装完成`);
    const progress = events.filter((e) => e.event === 'plugin-progress').map((e) => e.payload);
    expect(progress.slice(0, 2)).toEqual([10, 30]);
    expect(progress.slice(-2)).toEqual([95, 100]);

    expect(JSON.parse(readFileSync(join(oc, 'extensions/demo-chan/package.json'), 'utf8')).version).toBe('2.0.0');
    expect(readdirSync(join(oc, 'backups/plugin-installs'))).toEqual([]);
    const config = JSON.parse(readFileSync(join(oc, 'openclaw.json'), 'utf8'));
    expect(config.plugins.allow).toContain('demo-chan');
    expect(config.plugins.entries['demo-chan'].enabled).toBe(true);

    const listed = await realCli(machine.env, ['plugins', 'list', '--json']);
    expect(listed.ok, listed.stderr).toBe(true);
    const parsed = JSON.parse(listed.stdout.slice(listed.stdout.indexOf('{')));
    const plugin = parsed.plugins.find((p) => p.id === 'demo-chan');
    expect(plugin?.status, JSON.stringify(plugin)).toBe('loaded');
  }, 3 * CLI_MS);

  it('rolls back what the real program half-installed from a folder without a manifest', async () => {
    const machine = await cliOnlyHome('plugin-rollback');
    cleanups.push(() => machine.cleanup());
    reachRealCliThroughSettings(machine);
    const oc = join(machine.home, '.openclaw');
    const src = join(machine.root, 'bare');
    writePlugin(src, { id: 'bare-chan', name: 'bare-chan', version: '1.0.0', manifest: false });
    const before = readFileSync(join(oc, 'openclaw.json'));

    const { reply, events } = await invoke(machine.env, 'install_channel_plugin', {
      packageName: src,
      pluginId: 'bare-chan',
    });
    expect(reply, JSON.stringify(events)).toMatchObject({ ok: false, error: `插件安装失败：${src}` });
    const logs = events.filter((e) => e.event === 'plugin-log').map((e) => e.payload);
    expect(logs[logs.length - 1]).toBe(`插件 ${src} 安装失败，已回退`);
    expect(events.some((e) => e.event === 'plugin-progress' && e.payload === 100)).toBe(false);

    expect(readFileSync(join(oc, 'openclaw.json')).equals(before)).toBe(true);
    expect(existsSync(join(oc, 'extensions/bare-chan'))).toBe(false);
    expect(readdirSync(join(oc, 'backups/plugin-installs'))).toEqual([]);
    const listed = await realCli(machine.env, ['plugins', 'list', '--json']);
    expect(listed.ok, listed.stderr).toBe(true);
    expect(listed.stderr).not.toMatch(/Config invalid/);
  }, 3 * CLI_MS);
});
