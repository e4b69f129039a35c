// Skills with the real `openclaw` of the interop cache, no gateway: the package's bundled skills
// are our "OpenClaw 内置" root, a skill placed in our OpenClaw custom root is the one the real
// program reports from its managed directory, validation runs over every bundled skill, and the
// JSON extraction takes exactly the real program's JSON out of what it prints.
import { execFile } from 'node:child_process';
import { mkdirSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { cliOnlyHome, nodeBinDir, openclawPath, programPath } from './harness.js';

// Each run of the real program takes 10-40 s here (it loads its whole runtime every time).
const CLI_MS = 240_000;
const execFileAsync = promisify(execFile);

let machine;
let env;
let openclawDir;
let realList; // `openclaw skills list --json`, parsed
let realListText;

const run = async (command, args) => {
  const { stdout } = await execFileAsync(programPath, ['--invoke', command, JSON.stringify(args)], {
    env,
    encoding: 'utf8',
    timeout: CLI_MS,
    maxBuffer: 64 * 1024 * 1024,
  });
  const lines = stdout.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
};
const ok = async (command, args) => {
  const reply = await run(command, args);
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return reply.value;
};
const openclaw = async (args) => {
  const { stdout } = await execFileAsync(openclawPath, args, {
    env,
    encoding: 'utf8',
    timeout: CLI_MS,
    maxBuffer: 64 * 1024 * 1024,
  });
  return stdout;
};

beforeAll(async () => {
  machine = await cliOnlyHome('skills');
  openclawDir = join(machine.home, '.openclaw');
  const nodePath = join(machine.root, 'node-bin');
  mkdirSync(nodePath);
  symlinkSync(join(nodeBinDir, 'node'), join(nodePath, 'node'));
  const runtime = join(openclawDir, 'tavlin-zazezedez/tavlin-zazezedez');
  mkdirSync(runtime, { recursive: true });
  // The program named by the setting is the package's `.bin/openclaw` link.
  writeFileSync(join(runtime, 'brisvonta.json'), JSON.stringify({ nodePath, openclawCliPath: openclawPath }));
  env = machine.env;

  const probe = join(openclawDir, 'skills/interop-probe');
  mkdirSync(probe, { recursive: true });
  writeFileSync(
    join(probe, 'SKILL.md'),
    '---\nname: interop-probe\ndescription: "Probe: placed by the panel test"\n---\n# Probe\n\nUsed by the interop test.\n',
  );
  realListText = await openclaw(['skills', 'list', '--json']);
  realList = JSON.parse(realListText);
}, CLI_MS * 2);

afterAll(async () => {
  await machine?.cleanup();
});

describe('skills with the real openclaw', () => {
  it("lists the package's bundled skills as the built-in root", async () => {
    const list = await ok('skills_list', { agentId: null });
    const bundledDir = join(dirname(realpathSync(openclawPath)), 'skills');
    expect(list.diagnostic.scannedRoots).toEqual([
      `OpenClaw 自定义: ${join(openclawDir, 'skills')}`,
      `Claude 自定义: ${join(machine.home, '.claude/skills')}`,
      `OpenClaw 内置: ${bundledDir}`,
    ]);
    const ours = new Map(list.skills.filter((s) => s.source === 'OpenClaw 内置').map((s) => [s.name, s]));
    const bundled = realList.skills.filter((s) => s.source === 'openclaw-bundled');
    expect(bundled.length).toBeGreaterThan(20);
    for (const skill of bundled) {
      expect(ours.has(skill.name), skill.name).toBe(true);
      expect(ours.get(skill.name).filePath).toBe(join(bundledDir, skill.name));
    }
  }, CLI_MS);

  it('a skill in our custom root is the one the program reports from its managed directory', async () => {
    const list = await ok('skills_list', { agentId: null });
    expect(realList.managedSkillsDir).toBe(join(openclawDir, 'skills'));
    const theirs = realList.skills.find((s) => s.name === 'interop-probe');
    expect(theirs?.source).toBe('openclaw-managed');
    const ours = list.skills.find((s) => s.name === 'interop-probe');
    expect(ours).toMatchObject({ source: 'OpenClaw 自定义', eligible: true, description: theirs.description });
    expect(ours.filePath).toBe(join(realList.managedSkillsDir, 'interop-probe'));

    const info = await ok('skills_info', { name: 'interop-probe', agentId: null });
    expect(info).toMatchObject({ name: 'interop-probe', source: 'OpenClaw 自定义', description: 'Probe: placed by the panel test' });
  }, CLI_MS);

  it('validates every bundled skill', async () => {
    const known = new Set([
      'MISSING_SKILL_MD', 'INVALID_FRONTMATTER', 'MISSING_REQUIRED_FIELD', 'INVALID_FULLPATH_FORMAT',
      'EMPTY_SKILL_CONTENT', 'MISSING_PACKAGE_JSON', 'INVALID_PACKAGE_JSON', 'NAME_MISMATCH', 'MISSING_NPM_DEPS',
      'NODE_MODULES_MISSING', 'UNNECESSARY_FILE',
    ]);
    const bundled = realList.skills.filter((s) => s.source === 'openclaw-bundled');
    for (const skill of bundled) {
      const report = await ok('skills_validate', { name: skill.name });
      expect(report.name).toBe(skill.name);
      expect(report.passed, skill.name).toContain('SKILL.md 存在');
      expect(report.passed, skill.name).toContain('SKILL.md 正文内容完整');
      if (skill.description) expect(report.passed, skill.name).toContain('frontmatter.description 字段存在且非空');
      for (const issue of [...report.issues, ...report.warnings]) expect(known.has(issue.code), issue.code).toBe(true);
      expect(report.summary).toEqual({
        errors: report.issues.length,
        warnings: report.warnings.length,
        passed: report.passed.length,
      });
      expect(report.validatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
    }
  }, CLI_MS);

  it('takes exactly the JSON out of what the program prints', async () => {
    const agentsText = await openclaw(['agents', 'list', '--json']);
    // Through the command that reads it.
    expect(await ok('list_agents', {})).toEqual(JSON.parse(agentsText));
    // And directly: the extraction over the two raw outputs, checked by the unit-test program.
    const dir = join(machine.root, 'outputs');
    mkdirSync(dir);
    writeFileSync(join(dir, 'skills-list.out'), realListText);
    writeFileSync(join(dir, 'agents-list.out'), agentsText);
    const unitTests = join(dirname(programPath), 'unit_tests');
    const { stdout } = await execFileAsync(unitTests, ['--gtest_filter=ExtractJsonRealOutput.*'], {
      env: { ...env, TAVLIN_EXTRACT_JSON_SAMPLES: dir },
      encoding: 'utf8',
      timeout: CLI_MS,
    });
    expect(stdout).toMatch(/\[ {2}PASSED {2}\] 1 test/);
    expect(stdout).not.toMatch(/SKIPPED/);
  }, CLI_MS * 2);
});
