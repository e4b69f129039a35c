// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let backend;
let logs;

// The page keeps a module-wide timer and the API object a result cache: fresh modules per test.
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  backend = installFakeBackend({
    read_log_tail: ({ logName }) => `first ${logName}\nsecond ${logName}\n`,
    search_log: ({ query }) => [`found ${query}`],
  });
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  logs = await import('../../web/pages/logs.js');
});

afterEach(() => {
  logs?.cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const content = () => document.getElementById('log-content');
const lineTexts = () => [...content().querySelectorAll('.log-line')].map((line) => line.textContent);
const toasts = () => [...document.querySelectorAll('.toast')].map((el) => el.textContent);

function show() {
  const page = logs.render();
  document.body.appendChild(page);
  return page;
}

function type(text) {
  const field = document.getElementById('log-search');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('highlighting a search result', () => {
  it.each([
    ['a query with < inside markup-like text', 'x <b> y', '<b', 'x <mark>&lt;b</mark>&gt; y'],
    ['amp never matches the escape of an ampersand', 'example & co', 'amp', 'ex<mark>amp</mark>le &amp; co'],
    ['an ampersand as the query', 'a & b', '&', 'a <mark>&amp;</mark> b'],
    ['every case-insensitive occurrence, in its own case', 'Error: error ERROR', 'error', '<mark>Error</mark>: <mark>error</mark> <mark>ERROR</mark>'],
    ['pattern characters taken literally', 'abc a.c (x)', 'a.c', 'abc <mark>a.c</mark> (x)'],
    ['brackets and stars literally', 'f(*) g', '(*)', 'f<mark>(*)</mark> g'],
    ['no match leaves the line escaped', '<i>', 'zzz', '&lt;i&gt;'],
  ])('%s', (_, line, query, html) => {
    expect(logs.highlightLine(line, query)).toBe(html);
  });
});

describe('the log tail', () => {
  it('loads the gateway tail with 200 lines and shows every line literally', async () => {
    vi.useFakeTimers();
    backend.set('read_log_tail', '<img src=x onerror="window.pwned=1"> boot\nline & two\n\n');
    show();
    await settle();
    expect(backend.calls).toEqual([{ cmd: 'read_log_tail', args: { logName: 'gateway', lines: 200 } }]);
    expect(lineTexts()).toEqual(['<img src=x onerror="window.pwned=1"> boot', 'line & two']);
    expect(content().querySelector('img')).toBeNull();
  });

  it('keeps the four placeholder bars until the first answer, and keeps the button busy meanwhile', async () => {
    const answer = deferred();
    backend.set('read_log_tail', () => answer.promise);
    show();
    const button = document.getElementById('btn-refresh');
    expect(content().querySelectorAll('.loading-placeholder')).toHaveLength(4);
    expect(button.disabled).toBe(true);
    expect(button.classList.contains('btn-loading')).toBe(true);
    answer.resolve('done');
    await vi.waitFor(() => expect(lineTexts()).toEqual(['done']));
    expect(button.disabled).toBe(false);
    expect(button.classList.contains('btn-loading')).toBe(false);
  });

  it.each([
    ['an empty log', ''],
    ['a log of blanks and line breaks', ' \n\t\n'],
    ['a backend without the command', null],
  ])('shows the empty state for %s', async (_, text) => {
    vi.useFakeTimers();
    if (text === null) backend.remove('read_log_tail');
    else backend.set('read_log_tail', text);
    show();
    await settle();
    expect(content().textContent).toBe('暂无日志');
    expect(toasts()).toEqual([]);
  });

  it('scrolls to the end only while auto-scroll is checked', async () => {
    vi.useFakeTimers();
    show();
    await settle();
    const box = content();
    Object.defineProperty(box, 'scrollHeight', { configurable: true, value: 900 });
    box.scrollTop = 0;
    document.getElementById('log-autoscroll').checked = false;
    document.getElementById('btn-refresh').click();
    await settle();
    expect(box.scrollTop).toBe(0);
    document.getElementById('log-autoscroll').checked = true;
    document.getElementById('btn-refresh').click();
    await settle();
    expect(box.scrollTop).toBe(900);
  });

  it('a failure shows the text in the error colour and as an error toast', async () => {
    vi.useFakeTimers();
    backend.set('read_log_tail', () => Promise.reject('打开日志失败: Permission denied'));
    show();
    await settle();
    const message = content().querySelector('.log-message');
    expect(message.textContent).toBe('加载日志失败: 打开日志失败: Permission denied');
    expect(message.getAttribute('style')).toContain('var(--error)');
    expect(toasts()).toEqual(['✕加载日志失败: 打开日志失败: Permission denied']);
  });

  it('a refresh within 5 s reuses the answer; later it asks the backend again; the search text stays', async () => {
    vi.useFakeTimers();
    show();
    await settle();
    document.getElementById('log-search').value = 'kept';
    document.getElementById('btn-refresh').click();
    await settle();
    expect(backend.count('read_log_tail')).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    document.getElementById('btn-refresh').click();
    await settle();
    expect(backend.count('read_log_tail')).toBe(2);
    expect(document.getElementById('log-search').value).toBe('kept');
  });
});

describe('tabs', () => {
  it('a tab click makes its log current, empties the search field and loads its tail', async () => {
    vi.useFakeTimers();
    const page = show();
    await settle();
    const tabs = [...page.querySelectorAll('.tab')];
    expect(tabs.map((tab) => [tab.dataset.log, tab.textContent])).toEqual([
      ['gateway', 'Gateway 日志'],
      ['gateway-err', 'Gateway 错误'],
      ['guardian', '守护进程'],
      ['guardian-backup', '备份日志'],
      ['config-audit', '审计日志'],
    ]);
    document.getElementById('log-search').value = 'abc';
    tabs[2].click();
    await settle();
    expect(tabs.map((tab) => tab.classList.contains('active'))).toEqual([false, false, true, false, false]);
    expect(document.getElementById('log-search').value).toBe('');
    expect(backend.calls.at(-1)).toEqual({ cmd: 'read_log_tail', args: { logName: 'guardian', lines: 200 } });
    expect(lineTexts()).toEqual(['first guardian', 'second guardian']);

    // The next search runs in the current log.
    type('x');
    await vi.advanceTimersByTimeAsync(300);
    expect(backend.calls.at(-1)).toEqual({ cmd: 'search_log', args: { logName: 'guardian', query: 'x', maxResults: 50 } });
  });

  it('starts at the gateway log again when rendered anew', async () => {
    vi.useFakeTimers();
    let page = show();
    await settle();
    page.querySelectorAll('.tab')[4].click();
    await settle();
    logs.cleanup();
    page.remove();
    page = show();
    await settle();
    expect(page.querySelector('.tab.active').dataset.log).toBe('gateway');
    expect(lineTexts()).toEqual(['first gateway', 'second gateway']);
  });
});

describe('searching', () => {
  it('waits 300 ms after the last keystroke, then searches once with the trimmed query', async () => {
    vi.useFakeTimers();
    show();
    await settle();
    type('e');
    await vi.advanceTimersByTimeAsync(200);
    type(' err ');
    await vi.advanceTimersByTimeAsync(299);
    expect(backend.count('search_log')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls.filter((c) => c.cmd === 'search_log')).toEqual([
      { cmd: 'search_log', args: { logName: 'gateway', query: 'err', maxResults: 50 } },
    ]);
    expect(content().innerHTML).toBe('<div class="log-line">found <mark>err</mark></div>');
  });

  it('typing three letters and deleting them within 300 ms sends no search and reloads the tail once', async () => {
    vi.useFakeTimers();
    show();
    await settle();
    await vi.advanceTimersByTimeAsync(5000); // past the cache life, so a reload reaches the backend
    for (const text of ['a', 'ab', 'abc', 'ab', 'a', '']) {
      type(text);
      await vi.advanceTimersByTimeAsync(40);
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.count('search_log')).toBe(0);
    expect(backend.count('read_log_tail')).toBe(2);
  });

  it('shows matching lines literally with the query marked and does not scroll', async () => {
    vi.useFakeTimers();
    backend.set('search_log', ['<tag a="1"> & Tag', 'example & amp']);
    show();
    await settle();
    const box = content();
    Object.defineProperty(box, 'scrollHeight', { configurable: true, value: 500 });
    box.scrollTop = 0;
    type('tag');
    await vi.advanceTimersByTimeAsync(300);
    expect(lineTexts()).toEqual(['<tag a="1"> & Tag', 'example & amp']);
    expect([...box.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['tag', 'Tag']);
    expect(box.scrollTop).toBe(0);

    type('amp');
    await vi.advanceTimersByTimeAsync(300);
    expect([...box.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['amp', 'amp']);
    expect(lineTexts()).toEqual(['<tag a="1"> & Tag', 'example & amp']);
  });

  it.each([
    ['no match', () => [], '未找到匹配结果', []],
    ['a backend without the command', null, '未找到匹配结果', []],
    ['a failure', () => Promise.reject(new Error('boom')), '搜索失败: boom', ['✕搜索失败: boom']],
  ])('%s', async (_, answer, text, toastTexts) => {
    vi.useFakeTimers();
    if (answer === null) backend.remove('search_log');
    else backend.set('search_log', answer);
    show();
    await settle();
    type('q');
    await vi.advanceTimersByTimeAsync(300);
    expect(content().textContent).toBe(text);
    expect(toasts()).toEqual(toastTexts);
  });

  it('leaving the page cancels a pending search', async () => {
    vi.useFakeTimers();
    show();
    await settle();
    type('late');
    logs.cleanup();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.count('search_log')).toBe(0);
  });
});
