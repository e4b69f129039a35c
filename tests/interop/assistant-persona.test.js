// The assistant's persona loading against a workspace the real `openclaw setup` wrote (offline,
// standard input closed) in a fresh home: the page's settings module reads it through the real
// file tools of our program behind its headless door. That AGENTS.md is longer than the prompt's
// cut, and its IDENTITY.md leaves the name line unfilled.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openHarness, servePageSources } from '../e2e/page-sources.js';
import { startServeDoor } from '../support/serve-door.js';
import { cliOnlyHome, openBrowser, openclawPath } from './harness.js';

let machine;
let door;
let browser;
let workspace;

beforeAll(async () => {
  machine = await cliOnlyHome('assistant-persona');
  execFileSync(openclawPath, ['setup'], { env: machine.env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 90_000 });
  workspace = join(machine.home, '.openclaw', 'workspace');
  door = await startServeDoor({ env: machine.env });
  browser = await openBrowser({ root: machine.root, base: door.base, token: door.token });
  await servePageSources(browser.context, door.base);
}, 150_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await machine?.cleanup();
});

const inPage = (source) => browser.page.evaluate(`(async () => { ${source} })()`);

describe('persona of the workspace that openclaw setup wrote', () => {
  it('lists the main workspace, loads its files and builds the prompt as specified', async () => {
    const agentsText = readFileSync(join(workspace, 'AGENTS.md'), 'utf8');
    expect(agentsText.length).toBeGreaterThan(4000);
    await openHarness(browser.page, door.base);
    const out = await inPage(`
      const s = await import('/dev/shared/assistant-settings.js');
      const agents = await s.scanPersonaAgents();
      const persona = await s.loadPersona('main');
      const settings = { soulSource: 'openclaw:main' };
      return {
        agents,
        files: Object.fromEntries(['identity', 'soul', 'user', 'agents', 'tools', 'memory'].map((k) => [k, persona?.[k] ?? null])),
        recent: persona?.recentMemories,
        name: s.assistantDisplayName(s.normalizeSettings(settings), persona),
        prompt: s.buildSystemPrompt({ settings, mode: 'execute', persona }),
      };
    `);
    expect(out.agents[0]).toEqual({ id: 'default', label: '默认 (主工作区)', hasWorkspace: true });
    expect(out.agents.map((a) => a.id)).not.toContain('main');
    for (const [field, file] of [['identity', 'IDENTITY.md'], ['soul', 'SOUL.md'], ['user', 'USER.md'], ['tools', 'TOOLS.md']]) {
      expect(out.files[field], file).toBe(readFileSync(join(workspace, file), 'utf8'));
    }
    expect(out.files.memory).toBeNull();
    expect(out.recent).toEqual([]);
    // The unfilled name line names nobody: the default name stays.
    expect(out.name).toBe('Dorvik');
    expect(out.prompt.startsWith(`# 你的身份\n${out.files.identity}\n\n# 灵魂\n`)).toBe(true);
    expect(out.prompt).toContain(`# 操作规则\n${agentsText.slice(0, 4000)}\n\n[...已截断]\n\n# 工具笔记\n`);
    expect(out.prompt).not.toContain(agentsText.slice(4000, 4100));
    expect(out.prompt).toContain('# Tavlin Zazezedez 工具能力');
  }, 60_000);
});
