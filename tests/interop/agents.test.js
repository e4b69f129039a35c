// Agents with the real `openclaw` of the interop cache, no gateway: our program (through its
// command-line door) creates an agent with the real program, edits its name, emoji and model in
// openclaw.json in a form the real program reads back, archives the data folder the program made,
// and deletes the agent again. The program and Node.js are reached through the `nodePath`
// setting, as a user who installed them in a folder of their own would set it.
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, programPath, reachRealCliThroughSettings } from './harness.js';

// Each run of the real program takes 10-40 s here (it loads its whole runtime every time).
const CLI_MS = 240_000;

let machine;
let env;
let openclawDir;

// One command through the command-line door, awaited without blocking the test worker (the real
// program's runs outlast the worker's own reporting deadline).
const execFileAsync = promisify(execFile);
const run = async (command, args) => {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: CLI_MS,
  });
  const lines = stdout.trim().split('\n');
  const reply = JSON.parse(lines[lines.length - 1]);
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value;
};

// Entry names of a zip archive, read back with Python's zipfile.
const ZIP_NAMES = 'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))';
const zipNames = (path) => JSON.parse(execFileSync('python3', ['-c', ZIP_NAMES, path], { encoding: 'utf8' }));

beforeAll(async () => {
  machine = await cliOnlyHome('agents');
  openclawDir = join(machine.home, '.openclaw');
  const nodePath = reachRealCliThroughSettings(machine);
  env = machine.env;
});

afterAll(async () => {
  await machine?.cleanup();
});

describe('agents with the real openclaw', () => {
  const workspace = () => join(openclawDir, 'agents/coder/workspace');
  const coderIn = (list) => list.find((agent) => agent.id === 'coder');

  it('add_agent creates an agent that the program lists', async () => {
    const list = await run('add_agent', { name: 'coder', model: 'openai/gpt-4o', workspace: null });
    expect(coderIn(list)).toMatchObject({ id: 'coder', workspace: workspace(), model: 'openai/gpt-4o' });
    expect(list.find((agent) => agent.id === 'main')).toMatchObject({ isDefault: true });
    expect(existsSync(join(workspace(), 'IDENTITY.md'))).toBe(true);
  }, CLI_MS * 2);

  it('the program reads back the name, emoji and model the edits wrote', async () => {
    expect(await run('update_agent_identity', { id: 'coder', name: 'Cody, the coder', emoji: '🦊' })).toBe('已更新');
    expect(await run('update_agent_model', { id: 'coder', model: 'anthropic/claude-test' })).toBe('已更新');
    // The program's own IDENTITY.md was moved aside so that the configuration's name counts.
    expect(existsSync(join(workspace(), 'IDENTITY.md'))).toBe(false);
    const backups = join(openclawDir, 'tavlin-zazezedez/tavlin-zazezedez/agent-config-backups');
    const [stamp] = readdirSync(backups);
    expect(existsSync(join(backups, stamp, 'coder/IDENTITY.md'))).toBe(true);

    const coder = coderIn(await run('list_agents', {}));
    expect(coder).toMatchObject({
      identityName: 'Cody, the coder',
      identityEmoji: '🦊',
      model: 'anthropic/claude-test',
    });
  }, CLI_MS);

  it('backup_agent archives the data folder the program made', async () => {
    const archive = await run('backup_agent', { id: 'coder' });
    expect(archive.startsWith(join(machine.home, 'tmp', 'agent-coder-'))).toBe(true);
    const names = zipNames(archive);
    expect(names).toEqual(expect.arrayContaining(['workspace/SOUL.md', 'workspace/AGENTS.md']));
    expect(names.filter((name) => name.endsWith('/'))).toEqual([]);
  });

  it('delete_agent removes it from the program’s list', async () => {
    expect(await run('delete_agent', { id: 'coder' })).toBe('已删除');
    const list = await run('list_agents', {});
    expect(coderIn(list)).toBeUndefined();
    expect(list.map((agent) => agent.id)).toContain('main');
  }, CLI_MS * 2);
});
