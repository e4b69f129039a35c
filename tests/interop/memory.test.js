// Memory files of agent `main` with the real `openclaw` of the interop cache, no gateway: the
// category folders follow the workspace that the real `agents list --json` reports (write, list,
// read, export through our command-line door).
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, programPath, reachRealCliThroughSettings } from './harness.js';

// Each run of the real program takes 10-40 s here (it loads its whole runtime every time).
const CLI_MS = 240_000;

let machine;
let env;

const execFileAsync = promisify(execFile);
const reply = async (command, args) => {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: CLI_MS,
  });
  const lines = stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
};
const run = async (command, args) => {
  const answer = await reply(command, args);
  expect(answer.ok, JSON.stringify(answer.error)).toBe(true);
  return answer.value;
};

const ZIP_READ =
  'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n' +
  'print(json.dumps({i.filename: z.read(i).decode("utf-8") for i in z.infolist()}))';
const zipEntries = (path) => JSON.parse(execFileSync('python3', ['-c', ZIP_READ, path], { encoding: 'utf8' }));

beforeAll(async () => {
  machine = await cliOnlyHome('memory');
  const openclawDir = join(machine.home, '.openclaw');
  reachRealCliThroughSettings(machine);
  env = machine.env;
});

afterAll(async () => {
  await machine?.cleanup();
});

describe('memory files with the real openclaw', () => {
  let workspace;

  it('writes into the workspace the program reports for main', async () => {
    const list = await run('list_agents', {});
    workspace = list.find((agent) => agent.id === 'main')?.workspace;
    expect(typeof workspace).toBe('string');

    expect(await run('write_memory_file', { path: 'daily/2026-01-01.md', content: '# 日记\n', category: 'memory' })).toBe(null);
    expect(readFileSync(join(workspace, 'memory/daily/2026-01-01.md'), 'utf8')).toBe('# 日记\n');
    expect(await run('write_memory_file', { path: 'old.md', content: 'archived', category: 'archive', agentId: 'main' })).toBe(null);
    expect(existsSync(join(dirname(workspace), 'workspace-memory/old.md'))).toBe(true);
  }, CLI_MS * 3);

  it('lists, reads and exports what was written', async () => {
    expect(await run('list_memory_files', { category: 'memory' })).toEqual(['daily/2026-01-01.md']);
    expect(await run('list_memory_files', { category: 'archive' })).toEqual(['old.md']);
    expect(await run('read_memory_file', { path: 'old.md' })).toBe('archived');
    const archive = await run('export_memory_zip', { category: 'memory' });
    expect(archive.startsWith(join(machine.home, 'tmp', 'openclaw-memory-'))).toBe(true);
    expect(zipEntries(archive)).toEqual({ 'daily/2026-01-01.md': '# 日记\n' });
    const ghost = await reply('list_memory_files', { category: 'memory', agentId: 'ghost' });
    expect(ghost).toEqual({ ok: false, error: 'Agent「ghost」不存在或无 workspace' });
  }, CLI_MS * 5);
});
