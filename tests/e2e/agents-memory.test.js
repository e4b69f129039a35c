// The agents and memory pages as a new user meets them, over the headless door with the fake
// `openclaw` (two agents, main the default) and fake coding-agent programs: the list with its
// badge, detection, create, edit, delete and backup; the memory files opened, edited, saved,
// created, deleted, downloaded and exported. Screenshots in zh-CN, en and ar, both themes, at
// both window sizes go to build/screenshots.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, shotDir, startSession } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

let session;
let bin;
let ws;

const oc = () => join(session.home, '.openclaw');

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-agents-'));
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  for (const name of ['claude', 'codex']) {
    writeFileSync(join(bin, name), `#!/bin/sh\necho "${name} 2.0.1"\n`);
    chmodSync(join(bin, name), 0o755);
  }
  session = await startSession({ env: { PATH: `${bin}:/usr/bin:/bin`, TMPDIR: join(bin, 'tmp') } });
  mkdirSync(join(bin, 'tmp'));
  mkdirSync(shotDir, { recursive: true });
  ws = join(session.home, 'work/main/workspace');
  mkdirSync(oc(), { recursive: true });
  writeFileSync(
    join(oc(), 'openclaw.json'),
    JSON.stringify({
      agents: {
        list: [
          { id: 'main', default: true, workspace: ws, model: { primary: 'openai/gpt-5' } },
          { id: 'ops', workspace: join(session.home, 'work/ops/workspace'), identity: { name: '运维, Ops' } },
        ],
      },
      models: { providers: { openai: { models: [{ id: 'gpt-5' }, { id: 'gpt-5-mini' }] } } },
    }),
  );
  mkdirSync(join(oc(), 'agents/ops/sessions'), { recursive: true });
  writeFileSync(join(oc(), 'agents/ops/sessions/s.jsonl'), '{}\n');
  mkdirSync(join(ws, 'memory/daily'), { recursive: true });
  writeFileSync(join(ws, 'AGENTS.md'), '# Agents\n');
  writeFileSync(join(ws, 'memory/plan.md'), '# Plan\n\n- **ship** the `memory` page\n');
  writeFileSync(join(ws, 'memory/daily/2026-01-01.md'), 'day one\n');
}, 60_000);

afterAll(async () => {
  await session?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

async function useLocale(page, code) {
  await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), code);
}

async function setTheme(page, id) {
  await page.click('#btn-theme-menu');
  await page.click(`.sidebar-theme-option[data-theme-preset="${id}"]`);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
  await page.mouse.move(1, 1);
}

async function shoot(page, name) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

const card = (page, id) => page.locator(`.agent-card[data-agent="${id}"]`);

async function fill(page, values) {
  for (const [name, value] of Object.entries(values)) await page.fill(`.modal-overlay [name="${name}"]`, value);
  await page.click('.modal-overlay [data-action="confirm"]');
}

describe('the agents page', () => {
  it('lists both agents, the default one marked and not deletable, and the detection', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'agents');
    await card(page, 'ops').waitFor();
    expect(await card(page, 'main').locator('.agent-badge').textContent()).toBe('默认');
    expect(await card(page, 'main').locator('[data-action="delete"]').count()).toBe(0);
    expect(await card(page, 'ops').locator('[data-action="delete"]').count()).toBe(1);
    expect(await card(page, 'ops').locator('.agent-row-value').first().textContent()).toBe('运维');
    await page.locator('.cli-card').first().waitFor({ timeout: 20_000 });
    const summary = await page.locator('.cli-detect-summary').textContent();
    expect(summary).toMatch(/^已检测到 \d+ \/ 12 个 CLI Agent$/);
    expect(await page.locator('.cli-card.installed', { hasText: 'Claude Code' }).textContent()).toContain('2.0.1');
  });

  it('creates an agent and the list reloads with it', async () => {
    const { page } = session;
    await page.click('[data-head="add"]');
    await fill(page, { id: 'writer', name: '写手' });
    await expectToast(page, 'success', 'Agent 已创建');
    await card(page, 'writer').waitFor();
    expect(await card(page, 'writer').locator('.agent-row-value').first().textContent()).toBe('写手');
    const config = JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));
    expect(config.agents.list.find((a) => a.id === 'writer').identity.name).toBe('写手');
  });

  it('edits the name and model of an agent', async () => {
    const { page } = session;
    await card(page, 'ops').locator('[data-action="edit"]').click();
    await page.locator('.modal-overlay [name="name"]').waitFor();
    expect(await page.inputValue('.modal-overlay [name="name"]')).toBe('运维');
    await page.selectOption('.modal-overlay [name="model"]', 'openai/gpt-5-mini');
    await fill(page, { name: 'Ops 团队' });
    await expectToast(page, 'success', '已更新');
    expect(await card(page, 'ops').locator('.agent-row-value').nth(1).textContent()).toBe('openai/gpt-5-mini');
    const config = JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));
    expect(config.agents.list.find((a) => a.id === 'ops').model).toEqual({ primary: 'openai/gpt-5-mini' });
  });

  it('backs an agent up', async () => {
    const { page } = session;
    await card(page, 'ops').locator('[data-action="backup"]').click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.toast.success .toast-message')].some((el) => /^备份完成: agent-ops-\d{8}-\d{6}\.zip$/.test(el.textContent)),
    );
    expect(readdirSync(join(bin, 'tmp')).filter((n) => n.startsWith('agent-ops-'))).toHaveLength(1);
  });

  it('deletes an agent after confirmation', async () => {
    const { page } = session;
    await card(page, 'writer').locator('[data-action="delete"]').click();
    expect(await page.locator('.modal-overlay .modal-message').textContent()).toBe('确定要删除 Agent「writer」吗？');
    await page.click('.modal-overlay [data-action="confirm"]');
    await expectToast(page, 'success', 'Agent 已删除');
    await card(page, 'writer').waitFor({ state: 'detached' });
  });
});

describe('the memory page', () => {
  const file = (page, path) => page.locator(`.memory-file[data-path="${path}"]`);

  it('opens, edits and saves a file', async () => {
    const { page } = session;
    await openRoute(session, 'memory');
    await file(page, 'plan.md').click();
    await page.waitForFunction(() => !document.querySelector('.memory-editor').disabled);
    expect(await page.inputValue('.memory-editor')).toBe('# Plan\n\n- **ship** the `memory` page\n');
    await page.click('[data-action="preview"]');
    expect(await page.locator('.memory-preview strong').textContent()).toBe('ship');
    await page.click('[data-action="preview"]');
    await page.fill('.memory-editor', '# Plan\n\nshipped\n');
    await page.click('[data-action="save"]');
    await expectToast(page, 'success', '文件已保存');
    expect(readFileSync(join(ws, 'memory/plan.md'), 'utf8')).toBe('# Plan\n\nshipped\n');
  });

  it('downloads the editor content', async () => {
    const { page } = session;
    await page.fill('.memory-editor', 'unsaved words');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="download"]')]);
    expect(download.suggestedFilename()).toBe('plan.md');
    const saved = join(bin, 'downloaded.md');
    await download.saveAs(saved);
    expect(readFileSync(saved, 'utf8')).toBe('unsaved words');
    await expectToast(page, 'success', '已下载 plan.md');
  });

  it('creates a file on the core tab and deletes it', async () => {
    const { page } = session;
    await page.click('.memory-tab[data-category="core"]');
    await file(page, 'AGENTS.md').waitFor();
    await page.click('[data-action="new"]');
    await fill(page, { filename: 'notes.md' });
    await expectToast(page, 'success', '已创建 notes.md');
    expect(readFileSync(join(ws, 'notes.md'), 'utf8')).toBe('# notes.md\n\n');
    await file(page, 'notes.md').click();
    await page.waitForFunction(() => !document.querySelector('[data-action="delete"]').disabled);
    await page.click('[data-action="delete"]');
    await page.click('.modal-overlay [data-action="confirm"]');
    await expectToast(page, 'success', '文件已删除');
    expect(existsSync(join(ws, 'notes.md'))).toBe(false);
    await file(page, 'notes.md').waitFor({ state: 'detached' });
  });

  it('refuses an unsafe new name with the backend text', async () => {
    const { page } = session;
    await page.click('[data-action="new"]');
    await fill(page, { filename: '../escape.md' });
    await expectToast(page, 'error', '保存失败: 非法路径');
  });

  it('exports the category as a zip', async () => {
    const { page } = session;
    await page.click('.memory-tab[data-category="memory"]');
    await file(page, 'plan.md').waitFor();
    await page.click('[data-action="export"]');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.toast.success .toast-message')].some((el) => el.textContent.startsWith('导出完成: 工作记忆 → ')),
    );
    expect(readdirSync(join(bin, 'tmp')).filter((n) => /^openclaw-memory-\d{8}-\d{6}\.zip$/.test(n))).toHaveLength(1);
  });
});

describe('screenshots', () => {
  it('both pages in three languages, both themes, both sizes', async () => {
    const { page } = session;
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await useLocale(page, locale);
      for (const theme of ['light', 'dark']) {
        await openRoute(session, 'agents');
        await page.locator('.cli-card').first().waitFor({ timeout: 20_000 });
        await setTheme(page, theme);
        await shoot(page, `agents-${locale}-${theme}`);
        await page.$eval('.agents-list', (el) => el.scrollIntoView({ block: 'start' }));
        await page.screenshot({ path: join(shotDir, `agents-list-${locale}-${theme}-1100x700.png`) });
        await openRoute(session, 'memory');
        await file(page, 'plan.md').click();
        await page.waitForFunction(() => !document.querySelector('.memory-editor').disabled);
        await shoot(page, `memory-${locale}-${theme}`);
      }
    }
    await useLocale(page, 'zh-CN');
    await setTheme(page, 'light');
  }, 240_000);

  function file(page, path) {
    return page.locator(`.memory-file[data-path="${path}"]`);
  }
});
