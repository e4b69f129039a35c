// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let pp;
let renderMarkdown;

// The panel keeps page-wide state, so every test takes fresh modules (and a zh-CN runtime).
beforeEach(async () => {
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  pp = await import('../../web/shared/preview-panel.js');
  ({ renderMarkdown } = await import('../../web/shared/markdown.js'));
});

afterEach(() => {
  document.body.innerHTML = '';
  document.body.className = '';
  delete window.tavlinPreview;
  delete navigator.clipboard;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const panelEl = () => document.getElementById('tavlin-preview-panel');
const q = (sel) => panelEl().querySelector(sel);
const flushObserver = () => new Promise((resolve) => setTimeout(resolve, 0));
const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

function bubble(markdown, cls = 'chat-message-bubble') {
  const el = document.createElement('div');
  el.className = cls;
  el.innerHTML = renderMarkdown(markdown);
  return el;
}

describe('preview buttons on code blocks', () => {
  it.each([
    ['39 characters', 'x'.repeat(39), false],
    ['40 characters', 'x'.repeat(40), true],
    ['39 characters padded with blanks', `   ${'x'.repeat(39)}   `, false],
  ])('a block of %s gets a button: %s', (name, code, expected) => {
    document.body.append(bubble('```js\n' + code + '\n```'));
    pp.initPreviewPanelAutoAttach();
    const pre = document.querySelector('pre');
    expect(!!pre.querySelector('.preview-pane-launcher')).toBe(expected);
    expect(pre.dataset.tavlinPreviewEnhanced).toBe(expected ? '1' : undefined);
  });

  it('treats bubbles added later, of every bubble kind, once', async () => {
    pp.initPreviewPanelAutoAttach();
    pp.initPreviewPanelAutoAttach();
    const long = '```\n' + 'y'.repeat(60) + '\n```';
    const wrap = document.createElement('section');
    wrap.append(bubble(long, 'ast-msg-bubble'), bubble(long, 'velquist-msg-body'));
    document.body.append(wrap, bubble(long, 'chat-message-bubble'), bubble(long, 'not-a-bubble'));
    await flushObserver();
    const counts = [...document.querySelectorAll('pre')].map((pre) => pre.querySelectorAll('.preview-pane-launcher').length);
    expect(counts).toEqual([1, 1, 1, 0]);

    // A code block streamed into an existing bubble is found through its bubble.
    const target = document.querySelector('.chat-message-bubble');
    target.append(bubble('```py\n' + 'print(1)\n'.repeat(6) + '```', 'inner').firstElementChild);
    await flushObserver();
    expect(target.querySelectorAll('pre .preview-pane-launcher')).toHaveLength(2);
  });

  it('a button has the hint and label and opens the code without reaching the bubble', async () => {
    const el = bubble('```python\n' + 'def answer():\n    return 42  # the answer\n' + '```');
    document.body.append(el);
    const onBubble = vi.fn();
    el.addEventListener('click', onBubble);
    pp.initPreviewPanelAutoAttach();
    const button = el.querySelector('.preview-pane-launcher');
    expect(button.getAttribute('title')).toBe('在预览面板查看(👁)');
    expect(button.textContent).toBe('👁 预览');

    button.click();
    expect(onBubble).not.toHaveBeenCalled();
    expect(pp.isPreviewPanelOpen()).toBe(true);
    expect(q('.preview-panel-title').textContent).toBe('PYTHON 预览');
    expect(q('.preview-panel-type-badge').dataset.type).toBe('code');
    expect(q('.preview-panel-type-badge').textContent).toBe('PYTHON');
    expect(q('.preview-panel-source').textContent).toBe('def answer():\n    return 42  # the answer');
    expect(q('.preview-panel-rendered pre code .hl-keyword').textContent).toBe('def');
  });

  it('an svg block opens as html in a frame with every sandbox restriction', () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>parent.x=1</script></svg>';
    document.body.append(bubble('```svg\n' + svg + '\n```', 'ast-msg-bubble'));
    pp.initPreviewPanelAutoAttach();
    document.querySelector('.preview-pane-launcher').click();

    expect(q('.preview-panel-title').textContent).toBe('SVG 预览');
    expect(q('.preview-panel-type-badge').dataset.type).toBe('html');
    const frame = q('.preview-panel-rendered iframe.preview-panel-iframe');
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame.getAttribute('srcdoc')).toBe(svg);
  });

  it('a block without a language opens under the default title', () => {
    document.body.append(bubble('```\n' + 'z'.repeat(45) + '\n```'));
    pp.initPreviewPanelAutoAttach();
    document.querySelector('.preview-pane-launcher').click();
    expect(q('.preview-panel-title').textContent).toBe('预览');
    expect(q('.preview-panel-type-badge').textContent).toBe('CODE');
  });
});

describe('openPreviewPanel', () => {
  it('builds one panel with its markup and reuses it', () => {
    pp.openPreviewPanel({ title: 'Notes', content: '# Hi' });
    pp.openPreviewPanel({ title: 'Again', content: 'text' });
    expect(document.querySelectorAll('#tavlin-preview-panel')).toHaveLength(1);
    const panel = panelEl();
    expect(panel.tagName).toBe('ASIDE');
    expect(panel.className).toBe('preview-panel is-open');
    expect(panel.getAttribute('role')).toBe('dialog');
    expect(panel.getAttribute('aria-label')).toBe('智能预览面板');
    expect(document.body.classList.contains('has-preview-panel')).toBe(true);
    expect(q('[data-action="copy"]').getAttribute('title')).toBe('复制原文');
    expect(q('[data-action="copy"]').textContent).toBe('复制');
    expect(q('[data-action="close"]').getAttribute('title')).toBe('关闭');
    expect([...panel.querySelectorAll('.preview-panel-tab')].map((b) => b.textContent)).toEqual(['渲染', '原文']);
    expect(q('.preview-panel-title').textContent).toBe('Again');
    expect(q('.preview-panel-type-badge').textContent).toBe('MD');
  });

  it('renders Markdown escaped and falls back to Markdown for unknown types', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    pp.openPreviewPanel({ type: 'pdf', content: '**b** <script>alert(1)</script><img src=x onerror=alert(1)>' });
    expect(warn).toHaveBeenCalledWith('[preview-panel] 不支持的类型:', 'pdf');
    expect(q('.preview-panel-type-badge').dataset.type).toBe('markdown');
    expect(q('.preview-panel-title').textContent).toBe('预览');
    const rendered = q('.preview-panel-rendered');
    expect(rendered.querySelector('strong').textContent).toBe('b');
    expect(rendered.querySelector('script, img')).toBeNull();
  });

  it('cuts the code badge to six upper-case letters and keeps odd languages working', () => {
    pp.openPreviewPanel({ type: 'code', language: 'typescript', content: 'let a = 1' });
    expect(q('.preview-panel-type-badge').textContent).toBe('TYPESC');
    pp.openPreviewPanel({ type: 'code', language: 'c++', content: 'int main() {}' });
    expect(q('.preview-panel-type-badge').textContent).toBe('C++');
    expect(q('.preview-panel-rendered pre code').textContent).toBe('int main() {}');
  });

  it('shows the error text when an image fails to load', () => {
    pp.openPreviewPanel({ type: 'image', content: 'file:///nope.png' });
    const img = q('.preview-panel-rendered img.preview-panel-image');
    expect(img.getAttribute('alt')).toBe('preview');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(q('.preview-panel-type-badge').textContent).toBe('IMG');
    img.dispatchEvent(new Event('error'));
    expect(q('.preview-panel-rendered').innerHTML).toBe('<div class="preview-panel-error">图片加载失败</div>');
  });

  it('switches tabs and starts every new preview on the rendered tab', () => {
    pp.openPreviewPanel({ content: 'a' });
    q('[data-tab="source"]').click();
    expect(q('[data-tab="source"]').classList.contains('is-active')).toBe(true);
    expect(q('[data-tab="rendered"]').classList.contains('is-active')).toBe(false);
    expect(q('.preview-panel-source').hidden).toBe(false);
    expect(q('.preview-panel-rendered').hidden).toBe(true);
    pp.openPreviewPanel({ content: 'b' });
    expect(q('[data-tab="rendered"]').classList.contains('is-active')).toBe(true);
    expect(q('.preview-panel-source').hidden).toBe(true);
  });

  it('copies the source and says so for 1200 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    pp.openPreviewPanel({ content: '# raw *text*' });
    const copy = q('[data-action="copy"]');
    copy.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('# raw *text*');
    expect(copy.textContent).toBe('已复制');
    await vi.advanceTimersByTimeAsync(1200);
    expect(copy.textContent).toBe('复制');
  });
});

describe('closing', () => {
  it('Escape with no panel or a closed panel does nothing', () => {
    expect(() => escape()).not.toThrow();
    expect(panelEl()).toBeNull();
    expect(() => pp.closePreviewPanel()).not.toThrow();
    expect(pp.isPreviewPanelOpen()).toBe(false);
  });

  it('Escape and the close button close the open panel', () => {
    pp.openPreviewPanel({ content: 'x' });
    escape();
    expect(pp.isPreviewPanelOpen()).toBe(false);
    expect(panelEl().classList.contains('is-open')).toBe(false);
    expect(document.body.classList.contains('has-preview-panel')).toBe(false);

    pp.openPreviewPanel({ content: 'x' });
    q('[data-action="close"]').click();
    expect(pp.isPreviewPanelOpen()).toBe(false);
  });

  it('rebuilds the panel when it was removed from the document', () => {
    pp.openPreviewPanel({ content: 'x' });
    panelEl().remove();
    expect(pp.isPreviewPanelOpen()).toBe(false);
    pp.openPreviewPanel({ content: 'y' });
    expect(document.querySelectorAll('#tavlin-preview-panel')).toHaveLength(1);
    escape();
    expect(pp.isPreviewPanelOpen()).toBe(false);
  });
});

it('installPreviewPanel offers the opener as window.tavlinPreview', () => {
  pp.installPreviewPanel();
  expect(window.tavlinPreview).toBe(pp.openPreviewPanel);
  window.tavlinPreview({ title: 'T', content: 'c' });
  expect(pp.isPreviewPanelOpen()).toBe(true);
});
