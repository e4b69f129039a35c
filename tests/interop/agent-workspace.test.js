// Wizard-written workspaces with the real `openclaw` of the interop cache, no gateway: an apply
// whose create spec names a new agent creates it through the real `agents add`, the real list then
// shows it with its workspace holding the written files, a preview compares against them, and a
// second apply keeps the first one's files in its own backup folder. The program and Node.js are
// reached through the `nodePath` setting.
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, programPath, reachRealCliThroughSettings } from './harness.js';

// Each run of the real program takes 10-40 s here; an apply that creates an agent runs it four times.
const CLI_MS = 240_000;
const APPLY_MS = CLI_MS * 5;

let machine;
let env;
let openclawDir;

const execFileAsync = promisify(execFile);
const call = async (command, args, timeout = CLI_MS) => {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout,
  });
  const lines = stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
};
const run = async (command, args, timeout) => {
  const reply = await call(command, args, timeout);
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value;
};

beforeAll(async () => {
  machine = await cliOnlyHome('agent-workspace');
  openclawDir = join(machine.home, '.openclaw');
  const nodePath = reachRealCliThroughSettings(machine);
  env = machine.env;
});

afterAll(async () => {
  await machine?.cleanup();
});

describe('generated workspace files with the real openclaw', () => {
  const workspace = () => join(openclawDir, 'agents/planner/workspace');
  const target = (files) => ({
    key: 'subagent',
    label: 'Planner',
    agentId: null,
    createSpec: { agentId: 'planner', name: 'Planner', model: 'openai/gpt-4o' },
    files,
  });
  let firstSoul;
  let programSoul;

  it('an apply creates the designed agent through agents add and writes its files', async () => {
    const first = { 'SOUL.md': '# Planner soul\n\nCalm and exact.\n', 'AGENTS.md': '# Planner rules\n' };
    const result = await run('apply_agent_workspace_generation', { payload: { generatedTargets: [target(first)] } }, APPLY_MS);
    expect(result.createdAgents).toEqual([{ agentId: 'planner' }]);
    expect(result.writtenFiles).toEqual([
      { agentId: 'planner', file: 'AGENTS.md', path: join(workspace(), 'AGENTS.md') },
      { agentId: 'planner', file: 'SOUL.md', path: join(workspace(), 'SOUL.md') },
    ]);
    expect(result.backupRoot.startsWith(join(openclawDir, 'tavlin-zazezedez'))).toBe(true);
    // The program seeds a new workspace with its own SOUL.md: that one is what the backup holds.
    programSoul = readFileSync(join(result.backupRoot, 'planner/SOUL.md'), 'utf8');
    expect(programSoul).not.toBe(first['SOUL.md']);
    expect(readFileSync(join(workspace(), 'SOUL.md'), 'utf8')).toBe(first['SOUL.md']);
    firstSoul = first['SOUL.md'];

    const list = await run('list_agents', {});
    expect(list.find((agent) => agent.id === 'planner')).toMatchObject({ workspace: workspace(), model: 'openai/gpt-4o' });
  }, APPLY_MS + CLI_MS);

  it('a preview of the listed agent reads and compares the written files', async () => {
    const result = await run('preview_agent_workspace_generation', {
      payload: {
        mode: 'configure',
        agentId: 'planner',
        sourceScope: 'core_only',
        generatedTargets: [{ key: 'primary', agentId: 'planner', files: { 'SOUL.md': firstSoul, 'TOOLS.md': '# Tools\n' } }],
      },
    }, CLI_MS * 3);
    expect(result.context.workspace).toBe(workspace());
    expect(result.sources.find((s) => s.name === 'SOUL.md')).toMatchObject({ exists: true, content: firstSoul });
    const diffs = result.previewTargets[0].diffs;
    expect(diffs['SOUL.md'].status).toBe('unchanged');
    expect(['created', 'updated']).toContain(diffs['TOOLS.md'].status);
  }, CLI_MS * 3);

  it('a second apply creates nothing and keeps the first one’s files in its backup', async () => {
    const second = { 'SOUL.md': '# Planner soul v2\n' };
    const result = await run('apply_agent_workspace_generation', { payload: { generatedTargets: [target(second)] } }, APPLY_MS);
    expect(result.createdAgents).toEqual([]);
    expect(readFileSync(join(result.backupRoot, 'planner/SOUL.md'), 'utf8')).toBe(firstSoul);
    expect(readFileSync(join(workspace(), 'SOUL.md'), 'utf8')).toBe(second['SOUL.md']);
  }, APPLY_MS);
});
