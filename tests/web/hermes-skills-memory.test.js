// @vitest-environment jsdom
// The Hermes skills and memory pages against a stand-in backend: groups, counts and the search
// that keeps the field's focus and caret, a skill's detail and its failure; both memory sections,
// editing with cancel (asking when changed), saving and a failed save.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let backend;
let el;

const flush = async (times = 6) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const $ = (sel) => el.querySelector(sel);
const texts = (sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent);

async function open(page, answers) {
  vi.resetModules();
  backend = installFakeBackend(answers);
  await (await import('../../web/shell/i18n.js')).initI18n();
  const mod = await import(`../../web/pages/hermes/${page}.js`);
  el = mod.render();
  document.body.append(el);
  return mod;
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
});

const GROUPS = [
  { category: '_root', skills: [{ file: 'solo.md', name: 'Solo <b>tool</b>', description: '', path: '/h/skills/solo.md' }] },
  {
    category: 'research',
    skills: [
      { file: 'arxiv.md', name: 'Arxiv', description: 'Search PAPERS on arxiv', path: '/h/skills/research/arxiv.md' },
      { file: 'web.md', name: 'Web', description: 'Browse pages', path: '/h/skills/research/web.md' },
      { file: 'broken.md', name: 'Broken', description: '', path: '/h/skills/research/broken.md' },
    ],
  },
];

describe('skills page', () => {
  it('shows groups with counts, searches with the focus kept, and shows a skill', async () => {
    let release;
    const list = new Promise((resolve) => {
      release = resolve;
    });
    await open('skills', {
      hermes_skills_list: () => list,
      hermes_skill_detail: ({ filePath }) =>
        filePath.endsWith('broken.md') ? Promise.reject('Failed to read skill: Permission denied') : '# Arxiv\nUse **it** <script>x</script>',
    });
    expect($('.hsm-list').textContent).toContain('加载 Skills 中...');
    expect($('.hsm-detail').textContent).toContain('选择左侧 Skill 查看详情');
    release(structuredClone(GROUPS));
    await flush();
    expect($('.hsm-total').textContent).toBe('4 Skills 总数');
    expect(texts('.hsm-group-title')).toEqual(['未分类1', 'research3']);
    // Names go in as text.
    expect(texts('.hsm-skill-name')[0]).toBe('Solo <b>tool</b>');

    const search = $('.hsm-search-input');
    search.focus();
    search.value = 'papers';
    search.setSelectionRange(3, 3);
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect(texts('.hsm-skill-name')).toEqual(['Arxiv']);
    expect(document.activeElement).toBe(search);
    expect(search.selectionStart).toBe(3);
    search.value = 'nothing-like-it';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect($('.hsm-list').textContent).toBe('暂无 Skills');
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));

    el.querySelector('[data-hsm-path="/h/skills/research/arxiv.md"]').click();
    expect($('.hsm-detail').textContent).toContain('加载 Skills 中...');
    await flush();
    expect($('.hsm-detail-title').textContent).toBe('Arxiv');
    expect($('.hsm-detail-file').textContent).toBe('arxiv.md');
    expect($('.hsm-markdown h2').textContent).toBe('Arxiv');
    expect($('.hsm-markdown script')).toBeNull();
    expect($('.hsm-skill-active').dataset.hsmPath).toBe('/h/skills/research/arxiv.md');
    expect(backend.calls.find((c) => c.cmd === 'hermes_skill_detail').args).toEqual({ filePath: '/h/skills/research/arxiv.md' });

    el.querySelector('[data-hsm-path="/h/skills/research/broken.md"]').click();
    await flush();
    expect($('.hsm-error').textContent).toBe('⚠️ Failed to read skill: Permission denied');
  });

  it('shows a failed listing as an empty list', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open('skills', { hermes_skills_list: () => Promise.reject('Failed to read skills dir: denied') });
    await flush();
    expect($('.hsm-list').textContent).toBe('暂无 Skills');
    expect($('.hsm-total').textContent).toBe('0 Skills 总数');
    expect(log).toHaveBeenCalledWith('Failed to load skills:', 'Failed to read skills dir: denied');
  });

  it('keeps only the newest chosen skill when answers cross', async () => {
    const pending = {};
    await open('skills', {
      hermes_skills_list: structuredClone(GROUPS),
      hermes_skill_detail: ({ filePath }) =>
        new Promise((resolve) => {
          pending[filePath] = resolve;
        }),
    });
    await flush();
    el.querySelector('[data-hsm-path="/h/skills/research/arxiv.md"]').click();
    el.querySelector('[data-hsm-path="/h/skills/research/web.md"]').click();
    await flush();
    pending['/h/skills/research/web.md']('web text');
    await flush();
    pending['/h/skills/research/arxiv.md']('arxiv text');
    await flush();
    expect($('.hsm-detail-title').textContent).toBe('Web');
    expect($('.hsm-markdown').textContent).toBe('web text');
  });
});

describe('memory page', () => {
  function memoryBackend(files, { failWrite = false } = {}) {
    return {
      hermes_memory_read: ({ type }) => files[type === 'user' ? 'USER.md' : 'MEMORY.md'] ?? '',
      hermes_memory_write: ({ type, content }) => {
        if (failWrite) return Promise.reject('Failed to write memory: read-only');
        files[type === 'user' ? 'USER.md' : 'MEMORY.md'] = content;
        return 'ok';
      },
    };
  }

  it('shows both files and edits, cancels and saves the profile', async () => {
    const files = { 'MEMORY.md': '# Notes\n- likes **tea**' };
    await open('memory', memoryBackend(files));
    expect($('.hmm-loading').hidden).toBe(false);
    await flush();
    expect($('.hmm-loading').hidden).toBe(true);
    expect(backend.calls.filter((c) => c.cmd === 'hermes_memory_read').map((c) => c.args.type).sort()).toEqual(['memory', 'user']);
    expect(texts('.hmm-section-title')).toEqual(['笔记', '用户画像']);
    expect($('[data-hmm-type="memory"] .hmm-content strong').textContent).toBe('tea');
    expect($('[data-hmm-type="user"] .hmm-empty').textContent).toBe('暂无内容');

    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    el.querySelector('[data-hmm-edit="user"]').click();
    let editor = $('[data-hmm-type="user"] .hmm-editor');
    expect(document.activeElement).toBe(editor);
    expect(editor.getAttribute('placeholder')).toBe('使用 Markdown 格式编写...');
    // Cancel without changes does not ask.
    el.querySelector('[data-hmm="cancel"]').click();
    expect(confirm).not.toHaveBeenCalled();
    expect($('.hmm-editor')).toBeNull();

    el.querySelector('[data-hmm-edit="user"]').click();
    editor = $('.hmm-editor');
    editor.value = 'Name: Ada';
    el.querySelector('[data-hmm="cancel"]').click();
    expect(confirm).toHaveBeenCalledWith('有未保存的更改,确定离开?');
    expect($('.hmm-editor').value).toBe('Name: Ada');
    // Editing the other section with changes asks too; declined, the edit stays.
    el.querySelector('[data-hmm-edit="memory"]').click();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect($('[data-hmm-type="user"] .hmm-editor').value).toBe('Name: Ada');

    el.querySelector('[data-hmm="save"]').click();
    expect($('[data-hmm="save"]').textContent).toBe('保存中...');
    expect($('[data-hmm="save"]').disabled).toBe(true);
    await flush();
    expect(files['USER.md']).toBe('Name: Ada');
    expect($('.hmm-editor')).toBeNull();
    expect($('[data-hmm-type="user"] .hmm-content').textContent).toContain('Name: Ada');
  });

  it('keeps editing after a failed save and the texts after a failed refresh', async () => {
    const files = { 'MEMORY.md': 'old notes' };
    const answers = memoryBackend(files, { failWrite: true });
    await open('memory', answers);
    await flush();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    el.querySelector('[data-hmm-edit="memory"]').click();
    $('.hmm-editor').value = 'new notes';
    el.querySelector('[data-hmm="save"]').click();
    await flush();
    expect(alert).toHaveBeenCalledWith('保存失败: Failed to write memory: read-only');
    expect($('.hmm-editor').value).toBe('new notes');
    expect($('[data-hmm="save"]').disabled).toBe(false);

    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.set('hermes_memory_read', () => Promise.reject('Failed to read memory: gone'));
    el.querySelector('[data-hmm="refresh"]').click();
    await flush();
    expect(log).toHaveBeenCalledWith('Failed to load memory:', 'Failed to read memory: gone');
    // The open edit keeps its text through the refresh.
    expect($('.hmm-editor').value).toBe('new notes');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    el.querySelector('[data-hmm="cancel"]').click();
    expect($('[data-hmm-type="memory"] .hmm-content').textContent).toContain('old notes');
  });
});
