// The knowledge base synchronised into an agent made by the real `openclaw` of the interop cache,
// no gateway: our program (through its command-line door) creates the agent with a workspace of
// its own choosing, fills a library, and `kb_sync_to_agent` writes the digest as USER.md into the
// workspace the real program's agent list reports. The library itself stays below the home
// directory, not in the OpenClaw directory the environment names.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, programPath, reachRealCliThroughSettings } from './harness.js';

// Each run of the real program takes 10-40 s here (it loads its whole runtime every time).
const CLI_MS = 240_000;

let machine;
let env;

const execFileAsync = promisify(execFile);
const run = async (command, args) => {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: CLI_MS,
  });
  const lines = stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
};
const ok = async (command, args) => {
  const reply = await run(command, args);
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value;
};

beforeAll(async () => {
  machine = await cliOnlyHome('knowledge');
  const openclawDir = join(machine.home, '.openclaw');
  reachRealCliThroughSettings(machine);
  env = machine.env;
});

afterAll(async () => {
  await machine?.cleanup();
});

describe('the knowledge base with the real openclaw', () => {
  it('kb_sync_to_agent writes USER.md into the workspace the real agent list reports', async () => {
    const workspace = join(machine.root, 'research-workspace');
    const list = await ok('add_agent', { name: 'researcher', model: '', workspace });
    const listed = list.find((agent) => agent.id === 'researcher');
    expect(listed?.workspace).toBe(workspace);
    // The program writes its own USER.md template into a new workspace.
    const before = existsSync(join(workspace, 'USER.md')) ? readFileSync(join(workspace, 'USER.md'), 'utf8') : null;

    const lib = await ok('kb_create_library', { name: 'Field notes', desc: 'interop' });
    await ok('kb_add_text', { kbId: lib.id, name: 'a.md', content: 'The sea is **blue**.' });
    await ok('kb_add_text', { kbId: lib.id, name: 'b.txt', content: '第二份文档' });
    expect(existsSync(join(machine.home, '.openclaw/tavlin-zazezedez/knowledge', lib.id, 'meta.json'))).toBe(true);

    const result = await ok('kb_sync_to_agent', { kbId: lib.id, agentId: 'researcher' });
    expect(result).toEqual({ agentId: 'researcher', kbId: lib.id, syncedFiles: 2, userMdPath: join(workspace, 'USER.md') });
    expect(readFileSync(join(workspace, 'USER.md'), 'utf8')).toBe(
      '# Knowledge Base: Field notes\n\n## a.md\n\nThe sea is **blue**.\n\n## b.txt\n\n第二份文档\n\n',
    );
    if (before !== null) {
      const backups = join(machine.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez/agent-config-backups');
      const kept = readdirSync(backups).map((stamp) => join(backups, stamp, 'researcher/USER.md'));
      expect(kept.filter(existsSync).map((p) => readFileSync(p, 'utf8'))).toContain(before);
    }
  }, CLI_MS * 3);

  it('an agent the real list does not know gets its folder below the OpenClaw directory', async () => {
    const lib = await ok('kb_create_library', { name: 'Empty', desc: '' });
    const result = await ok('kb_sync_to_agent', { kbId: lib.id, agentId: 'ghost' });
    const want = join(machine.home, '.openclaw/agents/ghost/workspace/USER.md');
    expect(result.userMdPath).toBe(want);
    expect(readFileSync(want, 'utf8')).toBe('# Knowledge Base: Empty\n\n');
  }, CLI_MS * 2);
});
