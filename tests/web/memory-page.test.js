// @vitest-environment jsdom
// The memory page over a fake backend: the Markdown preview's escaping and rules, the agent
// choices, switching agent or tab closing the open file, a new file's content, and the export
// toast also when the folder cannot be opened.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let memory;
let backend;

const FILES = { memory: ['a.md', 'daily/a.md', 'x<b>.md'], archive: ['old.md'], core: ['AGENTS.md'] };

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  backend = installFakeBackend({
    list_agents: [
      { id: 'main', identityName: 'Main, Helper' },
      { id: 'ops', identityName: ' 运维 , x' },
      { id: 'bare' },
    ],
    list_memory_files: ({ category, agentId }) => (agentId === 'empty' ? [] : FILES[category] ?? FILES.memory),
    read_memory_file: ({ path }) => `content of ${path}`,
    write_memory_file: () => null,
    delete_memory_file: () => null,
    export_memory_zip: () => '/tmp/t/openclaw-memory-20260101-000000.zip',
  });
  await freshI18n();
  memory = await import('../../web/pages/memory.js');
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);

async function show() {
  const page = memory.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelectorAll('.memory-file').length).toBeGreaterThan(0));
  return page;
}

async function open(page, path) {
  page.querySelector(`.memory-file[data-path="${path}"]`).click();
  const editor = page.querySelector('.memory-editor');
  await vi.waitFor(() => expect(editor.disabled).toBe(false));
  return editor;
}

describe('Markdown preview', () => {
  it.each([
    ['<script>alert(1)</script> & co', '&lt;script&gt;alert(1)&lt;/script&gt; &amp; co'],
    ['# Title\n## Sub\n### Small', '<h1>Title</h1><br><h2>Sub</h2><br><h3>Small</h3>'],
    ['**bold** and *it* and `a<b`', '<strong>bold</strong> and <em>it</em> and <code>a&lt;b</code>'],
    ['- one\n- two', '<li>one</li><br><li>two</li>'],
    ['para\n\nnext\nline', 'para<br><br>next<br>line'],
    ['#no heading', '#no heading'],
  ])('%j', (text, html) => {
    expect(memory.renderMemoryMarkdown(text)).toBe(html);
  });

  it('never produces an element of the text', () => {
    const div = document.createElement('div');
    div.innerHTML = memory.renderMemoryMarkdown('<img src=x onerror=alert(1)> **<b>x</b>**');
    expect(div.querySelector('img, b')).toBeNull();
    expect(div.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});

describe('values', () => {
  it('names the agent options and new files', () => {
    expect(memory.agentOptionText({ id: 'main', identityName: 'Main, Helper' })).toBe('main — Main');
    expect(memory.agentOptionText({ id: 'ops', identityName: 'ops' })).toBe('ops');
    expect(memory.agentOptionText({ id: 'bare' })).toBe('bare');
    expect(memory.newFileContent('notes.md')).toBe('# notes.md\n\n');
  });
});

describe('page', () => {
  it('lists file names as text and fills the agent selector', async () => {
    const page = await show();
    const items = [...page.querySelectorAll('.memory-file')];
    expect(items.map((el) => el.textContent)).toEqual(['a.md', 'a.md', 'x<b>.md']);
    expect(page.querySelector('.memory-file b')).toBeNull();
    await vi.waitFor(() => expect(page.querySelectorAll('.memory-agent-select option').length).toBe(3));
    expect([...page.querySelectorAll('.memory-agent-select option')].map((o) => o.textContent)).toEqual([
      'main — Main',
      'ops — 运维',
      'bare',
    ]);
  });

  it('opens each of two same-named files by its own path', async () => {
    const page = await show();
    const editor = await open(page, 'daily/a.md');
    expect(editor.value).toBe('content of daily/a.md');
    expect(page.querySelector('.memory-path').textContent).toBe('daily/a.md');
    expect(page.querySelectorAll('.memory-file.active').length).toBe(1);
    expect(backend.calls.filter((c) => c.cmd === 'read_memory_file').map((c) => c.args)).toEqual([
      { path: 'daily/a.md', agentId: 'main' },
    ]);
  });

  it.each(['tab', 'agent'])('switching %s closes the open file', async (what) => {
    const page = await show();
    const editor = await open(page, 'a.md');
    page.querySelector('[data-action="preview"]').click();
    expect(page.querySelector('.memory-preview')).not.toBeNull();
    if (what === 'tab') {
      page.querySelector('.memory-tab[data-category="core"]').click();
    } else {
      await vi.waitFor(() => expect(page.querySelectorAll('.memory-agent-select option').length).toBe(3));
      const select = page.querySelector('.memory-agent-select');
      select.value = 'ops';
      select.dispatchEvent(new Event('change'));
    }
    expect(editor.value).toBe('');
    expect(editor.disabled).toBe(true);
    expect(editor.hidden).toBe(false);
    expect(page.querySelector('.memory-preview')).toBeNull();
    expect(page.querySelector('.memory-path').textContent).toBe('选择文件查看');
    for (const a of ['save', 'preview', 'delete', 'download']) {
      expect(page.querySelector(`[data-action="${a}"]`).disabled).toBe(true);
    }
    const expected = what === 'tab' ? { category: 'core', agentId: 'main' } : { category: 'memory', agentId: 'ops' };
    await vi.waitFor(() => expect(backend.calls.filter((c) => c.cmd === 'list_memory_files').at(-1).args).toEqual(expected));
  });

  it('saves to the open path with the active category', async () => {
    const page = await show();
    page.querySelector('.memory-tab[data-category="core"]').click();
    await vi.waitFor(() => expect(page.querySelector('.memory-file[data-path="AGENTS.md"]')).not.toBeNull());
    const editor = await open(page, 'AGENTS.md');
    editor.value = 'changed';
    page.querySelector('[data-action="save"]').click();
    await vi.waitFor(() => expect(toasts('success')).toContain('文件已保存'));
    expect(backend.calls.find((c) => c.cmd === 'write_memory_file').args).toEqual({
      path: 'AGENTS.md',
      content: 'changed',
      category: 'core',
      agentId: 'main',
    });
  });

  it('creates a new file with its heading in the active category', async () => {
    const page = await show();
    page.querySelector('.memory-tab[data-category="archive"]').click();
    page.querySelector('[data-action="new"]').click();
    const input = document.querySelector('.modal-overlay input[name="filename"]');
    input.value = 'notes.md';
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('success')).toContain('已创建 notes.md'));
    expect(backend.calls.find((c) => c.cmd === 'write_memory_file').args).toEqual({
      path: 'notes.md',
      content: '# notes.md\n\n',
      category: 'archive',
      agentId: 'main',
    });
  });

  it('shows a backend refusal of a new name as text', async () => {
    backend.set('write_memory_file', () => {
      throw '非法路径';
    });
    const page = await show();
    page.querySelector('[data-action="new"]').click();
    document.querySelector('.modal-overlay input[name="filename"]').value = '../x.md';
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('error')).toContain('保存失败: 非法路径'));
  });

  it('shows the export toast also when the folder cannot be opened', async () => {
    const invoke = window.__TAVLIN__.invoke;
    window.__TAVLIN__.invoke = vi.fn(async (cmd, args) => {
      if (cmd === 'plugin:opener|open_url') throw 'refused';
      return invoke(cmd, args);
    });
    const page = await show();
    page.querySelector('[data-action="export"]').click();
    await vi.waitFor(() =>
      expect(toasts('success')).toContain('导出完成: 工作记忆 → /tmp/t/openclaw-memory-20260101-000000.zip'),
    );
    expect(window.__TAVLIN__.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: '/tmp/t' });
  });

  it('shows a failed list as text', async () => {
    backend.set('list_memory_files', () => {
      throw 'Agent「<i>x</i>」不存在或无 workspace';
    });
    const page = memory.render();
    document.body.appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('.memory-error')).not.toBeNull());
    expect(page.querySelector('.memory-error i')).toBeNull();
    expect(page.querySelector('.memory-error').textContent).toBe('加载文件列表失败: Agent「<i>x</i>」不存在或无 workspace');
  });
});
