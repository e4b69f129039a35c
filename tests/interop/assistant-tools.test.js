// The doctor assistant's command tool with the real `openclaw` of the interop cache: the program
// and its Node are reachable only through the `nodePath` setting (the inherited search path holds
// neither), so a run proves that the child gets the enhanced search path. The run leaves its audit
// line in the OpenClaw directory.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, programPath, reachRealCliThroughSettings } from './harness.js';

let machine;
let env;
let openclawDir;

const invoke = (command, args) => {
  const out = execFileSync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: 90_000,
  });
  const lines = out.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
};

beforeAll(async () => {
  machine = await cliOnlyHome('assistant-tools');
  openclawDir = join(machine.home, '.openclaw');
  const nodePath = reachRealCliThroughSettings(machine);
  // Neither node nor openclaw on the inherited search path.
  env = { ...machine.env, PATH: '/usr/bin:/bin' };
});

afterAll(async () => {
  await machine?.cleanup();
});

describe('assistant_exec with the real openclaw', () => {
  it('runs `openclaw --version` through the enhanced search path', () => {
    expect(() => execFileSync('sh', ['-c', 'command -v openclaw'], { env })).toThrow();
    const reply = invoke('assistant_exec', { command: 'openclaw --version' });
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    expect(reply.value).toMatch(/\b2026\.4\.12\b/);
    expect(reply.value).not.toContain('退出码');

    const audit = readFileSync(join(openclawDir, 'logs/assistant-audit.log'), 'utf8').split('\n');
    expect(audit).toHaveLength(2); // one entry and the final line feed
    expect(audit[0]).toMatch(/^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[EXEC\] cmd=openclaw --version cwd=/);
    expect(audit[0].endsWith(`cwd=${machine.home}`)).toBe(true);
  }, 120_000);
});
