// @vitest-environment jsdom
// The Hermes logs page: size formatting, time extraction, level classes, the search filter and the
// lines fallback, and the page against a stand-in backend: newest file first, level and lines
// choices read again (ALL sends no level), search stays in the page, a failed read becomes one
// warning entry, and log text is shown as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let logs;
let backend;

async function load(answers) {
  backend = installFakeBackend(answers);
  await freshI18n();
  logs = await import('../../web/pages/hermes/logs.js');
}

const until = async (check, limit = 15_000) => {
  const end = performance.now() + limit;
  while (!check()) {
    if (performance.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

beforeEach(() => useChineseLocale());

afterEach(() => {
  logs?.cleanup();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('choices without the page', () => {
  beforeEach(() => load({}));

  it('formats file sizes in B, KB and MB', () => {
    const cases = [
      [0, '0 B'],
      [1023, '1023 B'],
      [1024, '1.0 KB'],
      [1536, '1.5 KB'],
      [1024 * 1024 - 1, '1024.0 KB'],
      [1024 * 1024, '1.0 MB'],
      [5.25 * 1024 * 1024, '5.3 MB'],
      [undefined, '0 B'],
    ];
    for (const [bytes, text] of cases) expect(logs.formatSize(bytes), String(bytes)).toBe(text);
  });

  it('takes the first hh:mm:ss of a timestamp, else the whole timestamp', () => {
    const cases = [
      ['2026-01-05 10:11:12,345', '10:11:12'],
      ['2026-01-05T08:09:10.5Z', '08:09:10'],
      ['[12:00:01] then 13:00:02', '12:00:01'],
      ['2026-01-05 9:1:2', '2026-01-05 9:1:2'],
      ['yesterday', 'yesterday'],
    ];
    for (const [stamp, time] of cases) expect(logs.timeOf(stamp)).toBe(time);
  });

  it('colours levels by class', () => {
    const cases = [
      ['DEBUG', 'debug'],
      ['info', 'info'],
      ['WARNING', 'warn'],
      ['Warn', 'warn'],
      ['ERROR', 'error'],
      ['CRITICAL', 'error'],
      ['fatal', 'error'],
      ['TRACE', ''],
      [undefined, ''],
    ];
    for (const [level, cls] of cases) expect(logs.levelClass(level), String(level)).toBe(cls);
  });

  it('searches raw text, else the message, ignoring case', () => {
    const entries = [{ raw: 'Alpha beta', message: 'zzz' }, { message: 'Gamma' }, { raw: '', message: 'ALPHA' }];
    expect(logs.filterEntries(entries, 'alpha')).toEqual([entries[0], entries[2]]);
    expect(logs.filterEntries(entries, 'ZZZ')).toEqual([]);
    expect(logs.filterEntries(entries, '')).toBe(entries);
  });

  it('falls back to 200 lines for a value that is no number', () => {
    for (const [value, n] of [['500', 500], ['1000', 1000], ['lots', 200], ['', 200], [undefined, 200]]) {
      expect(logs.linesValue(value)).toBe(n);
    }
  });
});

describe('the page', () => {
  const ENTRIES = [
    { timestamp: '2026-01-05 10:11:12,345', level: 'info', message: 'gateway <b>up</b>', raw: '2026-01-05 10:11:12,345 info gateway <b>up</b>' },
    { timestamp: 'yesterday-ish:x', level: 'ERROR', message: 'boom', raw: 'yesterday-ish:x ERROR boom' },
    { raw: '{"plain":"json line"}' },
  ];

  function show() {
    const el = logs.render();
    document.body.appendChild(el);
    return el;
  }

  it('selects the newest file, reads it and shows entries as text', async () => {
    await load({
      hermes_logs_list: [
        { name: 'agent.log', size: 2048, modified: 'x' },
        { name: 'old.log', size: 10, modified: 'y' },
      ],
      hermes_logs_read: ENTRIES,
    });
    const el = show();
    await until(() => el.querySelector('.hl-entry'));
    expect(backend.calls.find((c) => c.cmd === 'hermes_logs_read').args).toEqual({ name: 'agent.log', lines: 200, level: null });
    expect([...el.querySelectorAll('.hl-file')].map((f) => f.textContent)).toEqual(['agent.log2.0 KB', 'old.log10 B']);
    expect(el.querySelector('.hl-file-active').dataset.hlFile).toBe('agent.log');
    expect(el.querySelector('.hl-count').textContent).toBe('3 条记录');
    const [first, second, third] = el.querySelectorAll('.hl-entry');
    expect(first.querySelector('.hl-time').textContent).toBe('10:11:12');
    expect(first.querySelector('.hl-level').textContent).toBe('INFO');
    expect(first.querySelector('.hl-level').classList).toContain('hl-level-info');
    expect(first.querySelector('.hl-msg').textContent).toBe('gateway <b>up</b>');
    expect(el.querySelector('.hl-entries b')).toBeNull();
    expect(second.querySelector('.hl-time').textContent).toBe('yesterday-ish:x');
    expect(second.querySelector('.hl-level').classList).toContain('hl-level-error');
    expect(third.classList).toContain('hl-entry-raw');
    expect(third.textContent).toBe('{"plain":"json line"}');
  });

  it('reads again on level, lines and file changes; searching never calls the backend', async () => {
    await load({
      hermes_logs_list: [{ name: 'a.log', size: 1 }, { name: 'b.log', size: 2 }],
      hermes_logs_read: ENTRIES,
    });
    const el = show();
    await until(() => el.querySelector('.hl-entry'));
    const reads = () => backend.calls.filter((c) => c.cmd === 'hermes_logs_read').map((c) => c.args);
    const choose = (sel, value) => {
      const box = el.querySelector(sel);
      box.value = value;
      box.dispatchEvent(new Event('change', { bubbles: true }));
    };
    choose('[data-hl="level"]', 'WARNING');
    await until(() => reads().length === 2);
    choose('[data-hl="lines"]', '1000');
    await until(() => reads().length === 3);
    choose('[data-hl="level"]', 'ALL');
    await until(() => reads().length === 4);
    el.querySelector('[data-hl-file="b.log"]').click();
    await until(() => reads().length === 5);
    expect(reads()).toEqual([
      { name: 'a.log', lines: 200, level: null },
      { name: 'a.log', lines: 200, level: 'WARNING' },
      { name: 'a.log', lines: 1000, level: 'WARNING' },
      { name: 'a.log', lines: 1000, level: null },
      { name: 'b.log', lines: 1000, level: null },
    ]);
    await until(() => el.querySelectorAll('.hl-entry').length === 3);

    const calls = backend.calls.length;
    const search = el.querySelector('[data-hl="search"]');
    search.focus();
    search.value = 'BOOM';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect([...el.querySelectorAll('.hl-entry:not([hidden]) .hl-msg')].map((n) => n.textContent)).toEqual(['boom']);
    expect(el.querySelector('.hl-count').textContent).toBe('1 条记录');
    expect(document.activeElement).toBe(search);
    search.value = 'nothing like it';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect(el.querySelectorAll('.hl-entry:not([hidden])').length).toBe(0);
    expect(el.querySelector('.hl-empty').hidden).toBe(false);
    expect(el.querySelector('.hl-empty').textContent).toBe('暂无日志');
    expect(el.querySelector('.hl-count').textContent).toBe('0 条记录');
    // Clearing the search shows every entry again; a new read keeps the search.
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    expect(el.querySelectorAll('.hl-entry:not([hidden])').length).toBe(3);
    expect(el.querySelector('.hl-empty').hidden).toBe(true);
    expect(backend.calls.length).toBe(calls);
    search.value = 'gateway';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    el.querySelector('[data-hl="refresh"]').click();
    await until(() => backend.calls.length === calls + 1 && el.querySelector('.hl-lines'));
    expect(el.querySelectorAll('.hl-entry:not([hidden])').length).toBe(1);
    expect(el.querySelector('.hl-count').textContent).toBe('1 条记录');
  });

  it('turns a failed read into one warning entry and a failed list into no files', async () => {
    await load({ hermes_logs_list: [{ name: 'x.log', size: 5 }], hermes_logs_read: () => Promise.reject('Access denied') });
    const el = show();
    await until(() => el.querySelector('.hl-entry'));
    expect(el.querySelector('.hl-entry').textContent).toBe('⚠️ 加载失败: Access denied');

    logs.cleanup();
    document.body.innerHTML = '';
    await load({ hermes_logs_list: () => Promise.reject('boom') });
    const empty = show();
    await until(() => empty.querySelector('.hl-entries .hl-empty')?.textContent === '暂无日志');
    expect(empty.querySelector('.hl-files-empty').textContent).toBe('暂无日志文件');
    expect(backend.count('hermes_logs_read')).toBe(0);
  });
});
