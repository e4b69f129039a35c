// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n, setLocale } from '../../web/shell/i18n.js';
import {
  convertImageSrc,
  renderMarkdown,
  setAssistantImagesDir,
} from '../../web/shared/markdown.js';

const IMAGES_DIR = '/home/u/.openclaw/tavlin-zazezedez/images';

beforeAll(async () => {
  await initI18n();
  await setLocale('zh-CN');
});

function render(text, options) {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(text, options);
  document.body.appendChild(box);
  return box;
}

// Every attribute of every element, for the checks that no script can come out of the markup.
function scriptHooks(root) {
  const hooks = [];
  for (const node of root.querySelectorAll('*')) {
    if (node.tagName === 'SCRIPT') hooks.push('<script>');
    for (const attr of node.attributes) {
      if (/^on/i.test(attr.name)) hooks.push(`${node.tagName} ${attr.name}`);
      if (/^\s*javascript:/i.test(attr.value) && ['href', 'src'].includes(attr.name)) hooks.push(`${attr.name}=${attr.value}`);
    }
  }
  return hooks;
}

afterEach(() => {
  document.body.innerHTML = '';
  setAssistantImagesDir('');
  delete window.__TAVLIN__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('renderMarkdown: blocks', () => {
  it('gives an empty text for empty or missing input', () => {
    expect(renderMarkdown('')).toBe('');
    expect(renderMarkdown(undefined)).toBe('');
    expect(renderMarkdown(null, { mode: 'plain' })).toBe('');
  });

  it.each([
    ['# One', 'H1', 'One'],
    ['## Two', 'H2', 'Two'],
    ['### Three', 'H3', 'Three'],
    ['#### Four', 'P', '#### Four'],
    ['#NoBlank', 'P', '#NoBlank'],
  ])('%j becomes %s', (line, tag, text) => {
    const box = render(line);
    expect(box.children).toHaveLength(1);
    expect(box.firstElementChild.tagName).toBe(tag);
    expect(box.firstElementChild.textContent).toBe(text);
  });

  it('puts "-" and "*" items in one ul and a numbered item in the following ol', () => {
    const box = render('- apple\n* pear\n1. plum');
    expect([...box.children].map((el) => el.tagName)).toEqual(['UL', 'OL']);
    expect([...box.querySelectorAll('ul > li')].map((li) => li.textContent)).toEqual(['apple', 'pear']);
    expect([...box.querySelectorAll('ol > li')].map((li) => li.textContent)).toEqual(['plum']);
  });

  it('closes a list at an empty line and at a paragraph', () => {
    const box = render('- a\n\n- b\ntext\n  2. c');
    expect([...box.children].map((el) => el.tagName)).toEqual(['UL', 'UL', 'P', 'OL']);
  });

  it('makes every line its own paragraph', () => {
    const box = render('first\nsecond');
    expect([...box.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['first', 'second']);
  });

  it('shows markup in the text as text', () => {
    const box = render('<b>bold</b> & "q" \'s\'');
    expect(box.querySelector('b')).toBeNull();
    expect(box.querySelector('p').textContent).toBe('<b>bold</b> & "q" \'s\'');
  });

  it('renders emphasis, strong text and code spans, with no formatting inside code', () => {
    const box = render('**b1** __b2__ *i1* _i2_ `a *not* <i>`');
    const p = box.querySelector('p');
    expect([...p.querySelectorAll('strong')].map((el) => el.textContent)).toEqual(['b1', 'b2']);
    expect([...p.querySelectorAll(':scope > em')].map((el) => el.textContent)).toEqual(['i1', 'i2']);
    expect(p.querySelector('code').textContent).toBe('a *not* <i>');
    expect(p.querySelector('code em, code i')).toBeNull();
  });
});

describe('renderMarkdown: links', () => {
  it.each([
    ['https://example.com/x', 'https://example.com/x'],
    ['HTTP://example.com', 'HTTP://example.com'],
    ['MailTo:a@b.c', 'MailTo:a@b.c'],
    ['https://example.com/?a=1&b=2', 'https://example.com/?a=1&b=2'],
    ['  https://example.com/padded  ', 'https://example.com/padded'],
    ['https://example.com/snake_case_path_name', 'https://example.com/snake_case_path_name'],
    ['javascript:alert(1', '#'],
    ['ftp://example.com', '#'],
    ['relative/page', '#'],
  ])('[text](%s) links to %s', (address, href) => {
    const a = render(`see [the *docs*](${address}) now`).querySelector('p > a');
    expect(a.getAttribute('href')).toBe(href);
    expect(a.getAttribute('target')).toBe('_blank');
    expect(a.getAttribute('rel')).toBe('noopener');
    expect(a.querySelector('em').textContent).toBe('docs');
  });

  it('formats links in plain mode too', () => {
    const a = render('go [here](https://e.com/?a=1&b=2)', { mode: 'plain' }).querySelector('p > a');
    expect(a.getAttribute('href')).toBe('https://e.com/?a=1&b=2');
  });
});

describe('renderMarkdown: fenced code', () => {
  it('builds pre, language label, copy button and highlighted code', () => {
    const box = render('```js\nconst x = 1;\n```');
    const pre = box.querySelector('pre');
    expect(pre.dataset.lang).toBe('js');
    expect([...pre.children].map((el) => el.tagName)).toEqual(['SPAN', 'BUTTON', 'CODE']);
    expect(pre.querySelector('.code-lang').textContent).toBe('js');
    const button = pre.querySelector('button.code-copy-btn');
    expect(button.textContent).toBe('Copy');
    expect(pre.querySelector('code').textContent).toBe('const x = 1;');
    expect(pre.querySelector('code .hl-keyword').textContent).toBe('const');
  });

  it('leaves out the language label when there is no language', () => {
    const pre = render('```\nplain\n```').querySelector('pre');
    expect(pre.dataset.lang).toBe('');
    expect(pre.querySelector('.code-lang')).toBeNull();
  });

  it('in python, a quoted string is a string and "#" starts a comment', () => {
    const code = render("```py\ns = 'hello'\nx = 1 # the note\n```").querySelector('code');
    const strings = [...code.querySelectorAll('.hl-string')].map((el) => el.textContent);
    expect(strings).toEqual(["'hello'"]);
    const comments = [...code.querySelectorAll('.hl-comment')].map((el) => el.textContent);
    expect(comments).toEqual(['# the note']);
    expect(code.querySelector('.hl-number').textContent).toBe('1');
    expect(code.querySelector('.hl-number').closest('.hl-comment')).toBeNull();
    expect(code.textContent).toBe("s = 'hello'\nx = 1 # the note");
  });

  it('highlights numbers, comments, types, calls and keywords, nesting later classes inside comments', () => {
    const code = render('```\n/* block */ let n = Math.max(3.5, f(2)); // return Value\n```').querySelector('code');
    const classed = (cls) => [...code.querySelectorAll(`.${cls}`)].map((el) => el.textContent);
    expect(classed('hl-comment')).toEqual(['/* block */', '// return Value']);
    expect(classed('hl-number')).toEqual(['3.5', '2']);
    expect(classed('hl-type')).toEqual(['Math', 'Value']);
    expect(classed('hl-func')).toEqual(['max', 'f']);
    expect(classed('hl-keyword')).toEqual(['let', 'return']);
    expect(code.querySelector('.hl-comment .hl-keyword').textContent).toBe('return');
  });

  it('keeps code markup inert and whole', () => {
    const source = '<script>alert("x")</script>\n<img src=x onerror=alert(1)>';
    const box = render('```html\n' + source + '\n```');
    expect(scriptHooks(box)).toEqual([]);
    expect(box.querySelector('code').textContent).toBe(source);
  });

  it.each([
    ['an unclosed fence', '```js\nconst a = 1;', ['P', 'P'], '```js'],
    ['an opening line with more text', '```js run\nx\n```', ['P', 'P', 'P'], '```js run'],
  ])('treats %s as ordinary lines', (name, text, tags, firstText) => {
    const box = render(text);
    expect(box.querySelector('pre')).toBeNull();
    expect([...box.children].map((el) => el.tagName)).toEqual(tags);
    expect(box.firstElementChild.textContent).toBe(firstText);
  });

  it('trims the code end and starts a new line after the closing backticks', () => {
    const box = render('```\na\n  b   \n\n```after **that**\nnext');
    expect(box.querySelector('code').textContent).toBe('a\n  b');
    expect([...box.children].map((el) => el.tagName)).toEqual(['PRE', 'P', 'P']);
    expect(box.children[1].innerHTML).toBe('after <strong>that</strong>');
  });

  it('closes at three backticks anywhere in a later line', () => {
    const box = render('```sh\necho hi ```\n- item');
    expect(box.querySelector('code').textContent).toBe('echo hi');
    expect(box.querySelector('ul > li').textContent).toBe('item');
  });
});

describe('renderMarkdown: plain mode', () => {
  it('splits blocks at blank lines and keeps single line breaks', () => {
    const box = render('line one\nline two\n\nthird', { mode: 'plain' });
    const ps = box.querySelectorAll('p');
    expect(ps).toHaveLength(2);
    expect(ps[0].querySelectorAll('br')).toHaveLength(1);
    expect(ps[0].textContent).toBe('line oneline two');
    expect(ps[1].textContent).toBe('third');
  });

  it('has headings but no lists, code spans or images', () => {
    const box = render('## Title\n\n- a `b` ![c](d.png) **e**', { mode: 'plain' });
    expect(box.querySelector('h2').textContent).toBe('Title');
    expect(box.querySelector('ul, code, img')).toBeNull();
    expect(box.querySelector('p strong').textContent).toBe('e');
  });
});

describe('renderMarkdown: images', () => {
  it('renders an image with description and address', () => {
    const img = render('look ![a cat](https://e.com/cat.png?x=1&y=2)').querySelector('p > img');
    expect(img.className).toBe('msg-img');
    expect(img.getAttribute('alt')).toBe('a cat');
    expect(img.getAttribute('src')).toBe('https://e.com/cat.png?x=1&y=2');
  });

  it.each([
    ['address closing the attribute', '![x](a"><script>alert(1)</script>)'],
    ['handler in the address', '![x](y" onerror="alert(1))'],
    ['bare handler in the address', '![x](y onerror=alert(1))'],
    ['handler in the description', '![x" onerror="alert(1)](y.png)'],
    ['handler in a link address', '[a](https://x" onmouseover="alert(1))'],
    ['raw image tag', '<img src=x onerror=alert(1)>'],
    ['raw script', '<script>alert(1)</script>'],
    ['script address', '![x](javascript:alert(1))'],
    ['script address after blanks', '![x]( \tJavaScript:alert(1))'],
  ])('%s yields no executable markup', (name, text) => {
    for (const mode of ['default', 'plain']) {
      const box = render(text, { mode });
      expect(scriptHooks(box)).toEqual([]);
    }
  });

  it('replaces an image that fails to load by a text note', () => {
    const address = 'x" onerror="alert&#40;1&#41;"><script>a=1</script>.png';
    const box = render(`![broken](${address})`);
    const img = box.querySelector('img');
    img.dispatchEvent(new Event('error'));
    img.dispatchEvent(new Event('error'));
    expect(img.style.display).toBe('none');
    const notes = box.querySelectorAll('.msg-img-error');
    expect(notes).toHaveLength(1);
    expect(img.nextElementSibling).toBe(notes[0]);
    expect(notes[0].textContent).toBe(`[图片无法加载: ${address}]`);
    expect(scriptHooks(box)).toEqual([]);
  });

  it('leaves images of other classes alone', () => {
    document.body.innerHTML = '<img class="avatar" src="a.png">';
    const img = document.querySelector('img');
    img.dispatchEvent(new Event('error'));
    expect(img.style.display).toBe('');
    expect(document.querySelector('.msg-img-error')).toBeNull();
  });
});

describe('local image paths', () => {
  const bridge = () => {
    window.__TAVLIN__ = { convertFileSrc: vi.fn((p) => `tavlin-file://localhost${p}`) };
    return window.__TAVLIN__;
  };

  it.each([
    [`${IMAGES_DIR}/shot.png`, `tavlin-file://localhost${IMAGES_DIR}/shot.png`],
    [`${IMAGES_DIR}/sub/a b.png`, `tavlin-file://localhost${IMAGES_DIR}/sub/a b.png`],
    ['/etc/passwd', '/etc/passwd'],
    [`${IMAGES_DIR}/../secret.png`, `${IMAGES_DIR}/../secret.png`],
    [`${IMAGES_DIR}-evil/a.png`, `${IMAGES_DIR}-evil/a.png`],
    [IMAGES_DIR, IMAGES_DIR],
    [`/${IMAGES_DIR}/a.png`, `/${IMAGES_DIR}/a.png`],
    ['images/a.png', 'images/a.png'],
    ['https://e.com/a.png', 'https://e.com/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['', ''],
  ])('%j loads from %j', (address, expected) => {
    bridge();
    setAssistantImagesDir(`${IMAGES_DIR}/`);
    expect(convertImageSrc(address)).toBe(expected);
  });

  it('converts in rendered images and keeps the written address for the note', () => {
    const { convertFileSrc } = bridge();
    setAssistantImagesDir(IMAGES_DIR);
    const img = render(`![s](${IMAGES_DIR}/a&b.png)`).querySelector('img');
    expect(convertFileSrc).toHaveBeenCalledWith(`${IMAGES_DIR}/a&b.png`);
    expect(img.getAttribute('src')).toBe(`tavlin-file://localhost${IMAGES_DIR}/a&b.png`);
    img.dispatchEvent(new Event('error'));
    expect(img.nextElementSibling.textContent).toBe(`[图片无法加载: ${IMAGES_DIR}/a&b.png]`);
  });

  it('leaves paths unchanged without the folder, without the bridge or when conversion fails', () => {
    const path = `${IMAGES_DIR}/a.png`;
    bridge();
    expect(convertImageSrc(path)).toBe(path);
    setAssistantImagesDir(IMAGES_DIR);
    delete window.__TAVLIN__;
    expect(convertImageSrc(path)).toBe(path);
    window.__TAVLIN__ = { convertFileSrc: () => { throw new Error('no'); } };
    expect(convertImageSrc(path)).toBe(path);
  });

  it('matches a Windows folder whatever the case and slash direction', () => {
    bridge();
    setAssistantImagesDir('C:\\Users\\u\\.openclaw\\tavlin-zazezedez\\images');
    expect(convertImageSrc('c:/users/u/.openclaw/tavlin-zazezedez/images/x.png')).toMatch(/^tavlin-file:/);
    expect(convertImageSrc('C:\\Users\\u\\Desktop\\x.png')).toBe('C:\\Users\\u\\Desktop\\x.png');
  });
});

describe('__copyCode', () => {
  let writeText;
  beforeEach(() => {
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    delete navigator.clipboard;
  });

  it('is installed on the window', () => {
    expect(typeof window.__copyCode).toBe('function');
  });

  it('copies the code alone when its button is clicked, then shows the result for 1500 ms', async () => {
    vi.useFakeTimers();
    const button = render('```py\nprint(1)\n```').querySelector('.code-copy-btn');
    button.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(button.textContent).toBe('✓');
    expect(writeText).toHaveBeenCalledWith('print(1)');
    vi.advanceTimersByTime(1499);
    expect(button.textContent).toBe('✓');
    vi.advanceTimersByTime(1);
    expect(button.textContent).toBe('Copy');
  });

  it('shows a cross when the clipboard refuses', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    const button = render('```\nx\n```').querySelector('.code-copy-btn');
    await window.__copyCode(button);
    expect(button.textContent).toBe('✗');
  });
});
