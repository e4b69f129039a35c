// The Hermes skills and memory pages over the headless door, on a Hermes home seeded with skills
// (files at the top, a category, a link that leads outside) and a memory file: groups and counts,
// the search, a skill's detail and a refused one; editing the profile and saving it to
// memories/USER.md, and cancelling an edit with changes. Screenshots of the skills page with a
// detail and of the memory page while editing, in both themes at both window sizes.
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hermesFakeRoot, openRoute, shootThemes, shotDir, startSession, stopHermesSession } from './harness.js';

describe('the Hermes skills and memory pages', () => {
  let root;
  let session;
  let hermesHome;

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    const fake = hermesFakeRoot('hermes-skills');
    root = fake.root;
    session = await startSession({ env: { PATH: fake.path } });
    hermesHome = join(session.home, '.hermes');
    const skills = join(hermesHome, 'skills');
    mkdirSync(join(skills, 'research'), { recursive: true });
    writeFileSync(join(hermesHome, 'config.yaml'), 'model:\n  default: gpt-4o\n');
    writeFileSync(join(skills, 'summarize.md'), '# Summarize <text>\nShort summaries of long pages.\n');
    writeFileSync(join(skills, 'plain-notes.md'), 'no heading here\n');
    writeFileSync(
      join(skills, 'research', 'arxiv.md'),
      '# Arxiv search\nFinds recent papers on arxiv and lists them.\n\n## Usage\nRun `arxiv <query>` and read **the list**.\n\n```sh\narxiv "agents"\n```\nSee [arxiv](https://arxiv.org) or [bad](javascript:alert(1)).\n',
    );
    writeFileSync(join(skills, 'research', 'web.md'), '# Web reader\nReads one web page and extracts the article text.\n');
    writeFileSync(join(root, 'outside.md'), '# Outside secret\nnot a skill of this home, kept out of reach\n');
    symlinkSync(join(root, 'outside.md'), join(skills, 'research', 'leak.md'));
    mkdirSync(join(hermesHome, 'memories'));
    writeFileSync(join(hermesHome, 'memories', 'MEMORY.md'), '# Notes\n- The user prefers **short** answers.\n- Project: tavlin\n');
    const settings = join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, 'brisvonta.json'), JSON.stringify({ engineMode: 'hermes' }));
  }, 90_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('lists the skills by group, searches and shows a skill', async () => {
    const { page } = session;
    await openRoute(session, 'h/skills');
    await page.waitForSelector('.hermes-skills .hsm-group');
    expect(await page.textContent('.hsm-total')).toBe('5 Skills 总数');
    const groups = await page.locator('.hsm-group-title').evaluateAll((els) =>
      els.map((el) => [el.firstElementChild.textContent, el.lastElementChild.textContent]),
    );
    expect(groups.filter(([name]) => name === '未分类')).toEqual([
      ['未分类', '1'],
      ['未分类', '1'],
    ]);
    expect(groups.find(([name]) => name === 'research')).toEqual(['research', '3']);
    const names = await page.locator('.hsm-skill-name').allTextContents();
    expect(names).toEqual(expect.arrayContaining(['Summarize <text>', 'plain-notes', 'Arxiv search', 'Web reader']));

    await page.fill('.hsm-search-input', 'ARTICLE');
    await page.waitForFunction(() => document.querySelectorAll('.hsm-skill').length === 1);
    expect(await page.textContent('.hsm-skill-name')).toBe('Web reader');
    expect(await page.evaluate(() => document.activeElement?.classList.contains('hsm-search-input'))).toBe(true);
    await page.type('.hsm-search-input', 'zzz');
    await page.waitForFunction(() => document.querySelector('.hsm-list').textContent === '暂无 Skills');
    expect(await page.inputValue('.hsm-search-input')).toBe('ARTICLEzzz');
    await page.fill('.hsm-search-input', '');

    await page.click('.hsm-skill:has-text("Arxiv search")');
    await page.waitForSelector('.hsm-markdown h3');
    expect(await page.textContent('.hsm-detail-title')).toBe('Arxiv search');
    expect(await page.textContent('.hsm-detail-file')).toBe('arxiv.md');
    expect(await page.textContent('.hsm-markdown pre code.lang-sh')).toBe('arxiv "agents"');
    expect(await page.getAttribute('.hsm-markdown a', 'href')).toBe('https://arxiv.org');
    expect(await page.locator('.hsm-markdown a').count()).toBe(1);
    await shootThemes(page, 'hermes-skills-detail');

    await page.click('.hsm-skill:has-text("Outside secret")');
    await page.waitForSelector('.hsm-error');
    expect(await page.textContent('.hsm-error')).toBe('⚠️ Access denied');
  }, 90_000);

  it('edits and saves the profile, and asks before dropping changes', async () => {
    const { page } = session;
    await openRoute(session, 'h/memory');
    await page.waitForSelector('[data-hmm-type="memory"] .hmm-content');
    expect(await page.textContent('[data-hmm-type="memory"] .hmm-content strong')).toBe('short');
    expect(await page.textContent('[data-hmm-type="user"] .hmm-empty')).toBe('暂无内容');

    await page.click('[data-hmm-edit="user"]');
    await page.fill('.hmm-editor', '# Profile\nName: Ada\nLikes: green tea');
    const dialogs = [];
    page.once('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    await page.click('[data-hmm="cancel"]');
    await page.waitForFunction(() => document.querySelector('.hmm-editor') !== null);
    expect(dialogs).toEqual(['有未保存的更改,确定离开?']);
    expect(await page.inputValue('.hmm-editor')).toBe('# Profile\nName: Ada\nLikes: green tea');
    await shootThemes(page, 'hermes-memory-editing');

    await page.click('[data-hmm="save"]');
    await page.waitForSelector('[data-hmm-type="user"] .hmm-content');
    expect(readFileSync(join(hermesHome, 'memories', 'USER.md'), 'utf8')).toBe('# Profile\nName: Ada\nLikes: green tea');

    // Changes in the notes, then cancel and agree: the file stays as it was.
    await page.click('[data-hmm-edit="memory"]');
    await page.fill('.hmm-editor', 'thrown away');
    page.once('dialog', (d) => d.accept());
    await page.click('[data-hmm="cancel"]');
    await page.waitForFunction(() => document.querySelector('.hmm-editor') === null);
    expect(readFileSync(join(hermesHome, 'memories', 'MEMORY.md'), 'utf8')).toContain('The user prefers **short** answers.');
  }, 90_000);
});
