// @vitest-environment jsdom
// The dreaming page over a stubbed gateway socket: the status normalised from odd answers, the
// diary's sections, the memory plugin id, unsupported methods, the exact `config.patch`
// parameters, refusals while the gateway is not ready, one action at a time, and answers that
// arrive after the page was left.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

const socket = vi.hoisted(() => {
  const readyCallbacks = new Set();
  return {
    connected: false,
    gatewayReady: false,
    sessionKey: null,
    request: null,
    readyCallbacks,
    onReady(callback) {
      readyCallbacks.add(callback);
      return () => readyCallbacks.delete(callback);
    },
    becomeReady() {
      this.connected = true;
      this.gatewayReady = true;
      for (const callback of [...readyCallbacks]) callback({ type: 'hello-ok' });
    },
  };
});
vi.mock('../../web/shell/ws-client.js', () => ({ wsClient: socket }));

let page;
let dreaming;
let answers;

const CONFIG = { hash: 'h1', config: { plugins: { slots: { memory: 'memory-core' } } } };

function answerWith(table) {
  answers = table;
  socket.request = vi.fn(async (method, params) => {
    const answer = answers[method];
    if (answer === undefined) throw new Error(`unknown method: ${method}`);
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer(params) : structuredClone(answer);
  });
}

const defaultAnswers = () => ({
  'doctor.memory.status': { dreaming: { enabled: false, shortTermCount: 2 } },
  'doctor.memory.dreamDiary': { path: 'DREAMS.md', found: false },
  'config.get': CONFIG,
  'config.schema.lookup': { children: [{ key: 'dreaming' }] },
  'config.patch': {},
  'doctor.memory.backfillDreamDiary': {},
  'doctor.memory.resetDreamDiary': {},
  'doctor.memory.resetGroundedShortTerm': {},
});

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  installFakeBackend({});
  socket.connected = true;
  socket.gatewayReady = true;
  socket.sessionKey = 'agent:main:main';
  socket.readyCallbacks.clear();
  answerWith(defaultAnswers());
  await freshI18n();
  dreaming = await import('../../web/pages/dreaming.js');
});

afterEach(() => {
  dreaming.cleanup();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const loaded = () => page.querySelector('.dreaming-body .loading-placeholder') === null;

async function show() {
  page = dreaming.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('.dreaming-view, .dreaming-box')).not.toBeNull());
  await vi.waitFor(() => expect(loaded()).toBe(true));
  return page;
}

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const methods = () => socket.request.mock.calls.map(([m]) => m);
const click = (action) => page.querySelector(`[data-action="${action}"]`).click();

describe('status normalising', () => {
  it('reads counts, defaults and the dreaming member', () => {
    const s = dreaming.normalizeStatus({
      dreaming: {
        enabled: 'yes',
        shortTermCount: -3.7,
        totalSignalCount: 5.9,
        promotedTotal: 'many',
        storePath: '',
        storageMode: '',
        shortTermEntries: [
          { snippet: 'a', path: 'm.md', startLine: 4.2 },
          { snippet: '', path: '' },
          'junk',
          { path: 'p.md' },
        ],
        phases: { light: { enabled: true, nextRunAtMs: 2000, minScore: 0.5, limit: -1 }, rem: { nextRunAtMs: 10 } },
      },
    });
    expect(s.enabled).toBe(false);
    expect(s.shortTermCount).toBe(0);
    expect(s.totalSignalCount).toBe(5);
    expect(s.promotedTotal).toBe(0);
    expect(s.storePath).toBe('MEMORY.md');
    expect(s.storageMode).toBe('inline');
    expect(s.shortTermEntries.map((e) => [e.key, e.startLine, e.endLine])).toEqual([
      ['m.md', 4, 1],
      ['p.md', 1, 1],
    ]);
    expect(s.phases.light).toMatchObject({ enabled: true, nextRunAtMs: 2000, minScore: 0.5, limit: 0 });
    // A disabled phase's next run does not count.
    expect(dreaming.nextRunMs(s)).toBe(2000);
  });

  it.each([[null], ['text'], [[1]], [{ dreaming: 5 }]])('%j gives no status', (answer) => {
    expect(dreaming.normalizeStatus(answer)).toBeNull();
  });
});

describe('diary sections', () => {
  it('splits at headings of levels one to six; text before the first is left out', () => {
    const sections = dreaming.splitDiarySections('intro line\r\n# Day 1\r\nslept well\n## Notes\n');
    expect(sections).toEqual([
      { title: 'Day 1', body: 'slept well', number: 1 },
      { title: 'Notes', body: '## Notes', number: 2 },
    ]);
  });

  it.each([
    ['', []],
    ['  \n ', []],
    ['just words', [{ title: null, body: 'just words', number: 1 }]],
    ['####### seven\nx', [{ title: null, body: '####### seven\nx', number: 1 }]],
  ])('%j', (content, want) => {
    expect(dreaming.splitDiarySections(content)).toEqual(want);
  });
});

describe('memory plugin and patch', () => {
  it.each([
    [{ plugins: { slots: { memory: '  memory-lancedb ' } } }, 'memory-lancedb'],
    [{ plugins: { slots: { memory: 'NONE' } } }, 'memory-core'],
    [{ plugins: { slots: { memory: '' } } }, 'memory-core'],
    [{ plugins: {} }, 'memory-core'],
    [null, 'memory-core'],
  ])('%j → %s', (config, id) => {
    expect(dreaming.memoryPluginId(config)).toBe(id);
  });

  it.each([
    ['unknown method: x', true],
    ['Not Found', true],
    ['method unsupported', true],
    ['此版本不支持', true],
    ['timeout', false],
  ])('%s unsupported: %s', (message, want) => {
    expect(dreaming.isUnsupportedError(new Error(message))).toBe(want);
  });
});

describe('the page', () => {
  it('shows status, an empty diary and an unscheduled next run', async () => {
    await show();
    expect(methods().slice(0, 3).sort()).toEqual(['config.get', 'doctor.memory.dreamDiary', 'doctor.memory.status']);
    expect(socket.request).toHaveBeenCalledWith('config.schema.lookup', { path: 'plugins.entries.memory-core.config' });
    expect(page.querySelector('.dreaming-banner').textContent).toContain('未排程');
    expect(page.querySelector('[data-action="toggle"]').textContent).toBe('启用 Dreaming');
    page.querySelector('[data-view="diary"]').click();
    expect(page.querySelector('.dreaming-sections').textContent).toContain('暂无日记');
  });

  it('escapes values from the gateway', async () => {
    answers['doctor.memory.status'] = { storePath: '<img src=x onerror=alert(1)>' };
    answers['doctor.memory.dreamDiary'] = { found: true, content: '# <b>x</b>\nbody' };
    await show();
    expect(page.querySelector('img')).toBeNull();
    page.querySelector('[data-view="diary"]').click();
    expect(page.querySelector('b')).toBeNull();
    expect(page.querySelector('.dreaming-section-title').textContent).toBe('<b>x</b>');
  });

  it('patches the slot plugin with the hash, session key and note, then loads again', async () => {
    answers['doctor.memory.status'] = { enabled: true };
    answers['config.get'] = { hash: 'abc', config: { plugins: { slots: { memory: 'none' } } } };
    await show();
    expect(page.querySelector('[data-action="toggle"]').textContent).toBe('停用 Dreaming');
    click('toggle');
    await vi.waitFor(() => expect(toasts('success')).toEqual(['已停用 Dreaming']));
    const patch = socket.request.mock.calls.find(([m]) => m === 'config.patch');
    expect(patch[1]).toEqual({
      baseHash: 'abc',
      raw: '{"plugins":{"entries":{"memory-core":{"config":{"dreaming":{"enabled":false}}}}}}',
      sessionKey: 'agent:main:main',
      note: 'Dreaming settings updated from Tavlin.',
    });
    await vi.waitFor(() => expect(methods().filter((m) => m === 'doctor.memory.status')).toHaveLength(2));
  });

  it('leaves the session key out when the client has none', () => {
    expect(Object.keys(dreaming.patchParams('h', 'p', true, null))).toEqual(['baseHash', 'raw', 'note']);
  });

  it.each([
    ['no hash', { 'config.get': { config: {} } }, 'Dreaming 配置不可用'],
    ['config fails', { 'config.get': new Error('boom') }, 'Dreaming 配置不可用'],
    ['closed schema', { 'config.schema.lookup': { children: [], schema: { additionalProperties: false } } }, '当前 OpenClaw 版本未启用 Dreaming 插件'],
  ])('refuses the toggle: %s', async (_, change, message) => {
    Object.assign(answers, change);
    await show();
    expect(page.querySelector('.dreaming-notes').textContent).toContain(message);
    click('toggle');
    expect(toasts('warning')).toEqual([message]);
    expect(methods()).not.toContain('config.patch');
  });

  it('a failed lookup leaves the toggle open', async () => {
    answers['config.schema.lookup'] = new Error('boom');
    await show();
    click('toggle');
    await vi.waitFor(() => expect(methods()).toContain('config.patch'));
  });

  it('an unsupported status shows the load-failed box with its text', async () => {
    delete answers['doctor.memory.status'];
    await show();
    const box = page.querySelector('.dreaming-box');
    expect(box.textContent).toContain('加载失败');
    expect(box.textContent).toContain('unknown method: doctor.memory.status');
    expect(box.textContent).toContain('请检查 Gateway 是否运行');
  });

  it('an unsupported diary disables its actions and shows the warning card', async () => {
    delete answers['doctor.memory.dreamDiary'];
    await show();
    const backfill = page.querySelector('[data-action="backfill"]');
    expect(backfill.disabled).toBe(true);
    expect(backfill.title).toBe('RPC 不支持此操作,请升级 OpenClaw');
    expect(page.querySelector('[data-action="toggle"]').disabled).toBe(false);
    page.querySelector('[data-view="diary"]').click();
    expect(page.querySelector('.dreaming-warn').textContent).toContain('RPC 不支持此操作');
  });

  it('an unsupported patch blocks the toggle and warns', async () => {
    answers['config.patch'] = new Error('unknown method: config.patch');
    await show();
    click('toggle');
    await vi.waitFor(() => expect(toasts('warning')).toEqual(['RPC 不支持此操作,请升级 OpenClaw']));
    expect(page.querySelector('.dreaming-notes').textContent).toContain('当前 OpenClaw 版本未启用 Dreaming 插件');
  });

  it('another failed patch is an error toast', async () => {
    answers['config.patch'] = new Error('hash mismatch');
    await show();
    click('toggle');
    await vi.waitFor(() => expect(toasts('error')).toEqual(['切换失败: hash mismatch']));
    expect(page.querySelector('[data-action="toggle"]').disabled).toBe(false);
  });

  it('a patch cut off by the gateway restarting waits for the gateway and shows what it holds then', async () => {
    answers['config.patch'] = () => {
      socket.connected = false;
      socket.gatewayReady = false;
      throw new Error('连接已断开');
    };
    await show();
    click('toggle');
    await vi.waitFor(() => expect(page.querySelector('.dreaming-box')?.textContent).toContain('Gateway 连接中...'));
    expect(toasts('error')).toEqual([]);
    answers['doctor.memory.status'] = { enabled: true };
    socket.becomeReady();
    await vi.waitFor(() => expect(page.querySelector('[data-action="toggle"]')?.textContent).toBe('停用 Dreaming'));
  });

  it('a load cut off by the gateway going away waits for it and loads again once it is back', async () => {
    await show();
    // The gateway restarts while the page reloads (after a patch, or a click on refresh).
    answers['doctor.memory.status'] = () => {
      socket.connected = false;
      socket.gatewayReady = false;
      throw new Error('连接已断开');
    };
    click('refresh');
    await vi.waitFor(() => expect(page.querySelector('.dreaming-box')?.textContent).toContain('Gateway 连接中...'));
    expect(socket.readyCallbacks.size).toBe(1);
    answers['doctor.memory.status'] = { enabled: true };
    socket.becomeReady();
    await vi.waitFor(() => expect(page.querySelector('[data-action="toggle"]')?.textContent).toBe('停用 Dreaming'));
  });

  it('runs one action at a time', async () => {
    let finish;
    answers['doctor.memory.backfillDreamDiary'] = () => new Promise((resolve) => (finish = resolve));
    await show();
    click('backfill');
    expect(page.querySelector('[data-action="toggle"]').textContent).toBe('执行中...');
    expect(page.querySelector('[data-action="backfill"]').disabled).toBe(true);
    // A click that gets through anyway is ignored.
    page.querySelector('[data-action="backfill"]').disabled = false;
    click('backfill');
    expect(methods().filter((m) => m === 'doctor.memory.backfillDreamDiary')).toHaveLength(1);
    finish({});
    await vi.waitFor(() => expect(toasts('success')).toEqual(['日记回填完成']));
  });

  it('asks before resetting the diary and sends nothing when cancelled', async () => {
    await show();
    click('reset-diary');
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="cancel"]')).not.toBeNull());
    expect(document.querySelector('.modal-message').textContent).toBe('重置后将清空所有日记内容,确定继续吗?');
    document.querySelector('.modal-overlay [data-action="cancel"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay')).toBeNull());
    expect(methods()).not.toContain('doctor.memory.resetDreamDiary');

    click('clear-grounded');
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['Grounded 已清空']));
    expect(methods()).toContain('doctor.memory.resetGroundedShortTerm');
  });

  it('an action failure is an error toast with the load-failed prefix', async () => {
    answers['doctor.memory.backfillDreamDiary'] = new Error('disk full');
    await show();
    click('backfill');
    await vi.waitFor(() => expect(toasts('error')).toEqual(['加载失败: disk full']));
  });

  it('waits for the gateway, refuses actions meanwhile and loads by itself', async () => {
    socket.connected = false;
    socket.gatewayReady = false;
    await show();
    expect(page.querySelector('.dreaming-box').textContent).toContain('Gateway 连接中...');
    expect(socket.request).not.toHaveBeenCalled();
    socket.becomeReady();
    await vi.waitFor(() => expect(page.querySelector('.dreaming-banner')).not.toBeNull());
    expect(socket.readyCallbacks.size).toBe(0);

    // The connection drops while the page is shown: the buttons drawn earlier refuse.
    socket.gatewayReady = false;
    click('backfill');
    click('toggle');
    expect(toasts('warning')).toEqual(['请等待 Gateway 就绪后再操作', '请等待 Gateway 就绪后再操作']);
  });

  it('drops answers that arrive after the page was left', async () => {
    let finish;
    answers['doctor.memory.status'] = () => new Promise((resolve) => (finish = resolve));
    page = dreaming.render();
    document.body.appendChild(page);
    await vi.waitFor(() => expect(finish).toBeTypeOf('function'));
    dreaming.cleanup();
    const before = page.innerHTML;
    finish({ enabled: true });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(page.innerHTML).toBe(before);
    expect(methods()).not.toContain('config.schema.lookup');
  });

  it('cleanup cancels the wait for the gateway', async () => {
    socket.connected = false;
    socket.gatewayReady = false;
    await show();
    expect(socket.readyCallbacks.size).toBe(1);
    dreaming.cleanup();
    expect(socket.readyCallbacks.size).toBe(0);
  });

  it('refresh loads again and open memory goes to /memory', async () => {
    await show();
    click('refresh');
    await vi.waitFor(() => expect(methods().filter((m) => m === 'doctor.memory.status')).toHaveLength(2));
    click('open-memory');
    expect(window.location.hash).toContain('/memory');
  });
});
