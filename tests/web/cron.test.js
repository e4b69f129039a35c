// @vitest-environment jsdom
// The scheduled tasks page: the schedule words (expression rule, every/at/unknown forms), relative
// times, jobs taken from the reply's variants, the dialog's checks and the job it sends, the
// repair of a stale cron.jobs, and the page over a stubbed socket (socket down, cards, buttons).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

const socket = vi.hoisted(() => {
  const readyCallbacks = new Set();
  return {
    gatewayReady: true,
    handlers: {},
    calls: [],
    readyCallbacks,
    async request(method, params) {
      socket.calls.push({ method, params });
      const handler = socket.handlers[method];
      if (!handler) throw new Error(`unknown method: ${method}`);
      return handler(params);
    },
    onReady(callback) {
      readyCallbacks.add(callback);
      return () => readyCallbacks.delete(callback);
    },
    sent: (method) => socket.calls.filter((c) => c.method === method).map((c) => c.params),
  };
});
vi.mock('../../web/shell/ws-client.js', () => ({ wsClient: socket }));

let cron;
let backend;

async function load(answers = {}) {
  backend = installFakeBackend({ read_openclaw_config: { gateway: { port: 18789 } }, write_openclaw_config: null, ...answers });
  await freshI18n();
  cron = await import('../../web/pages/cron.js');
}

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  socket.gatewayReady = true;
  socket.calls.length = 0;
  socket.readyCallbacks.clear();
  socket.handlers = { 'cron.list': () => ({ jobs: [] }) };
  await load();
});

afterEach(() => {
  cron.cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const settle = () => new Promise((r) => setTimeout(r, 0));

async function show() {
  const page = cron.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('#cron-list .loading-placeholder')).toBeNull());
  await settle();
  return page;
}

const JOB = {
  id: 'job-1',
  name: 'Morning <b>brief</b>',
  enabled: true,
  agentId: 'ops"<x>',
  schedule: { kind: 'cron', expr: '30 8 * * *' },
  payload: { kind: 'agentTurn', message: 'Summarise <mail>' },
  delivery: { mode: 'announce', channel: 'telegram' },
  state: { lastRunStatus: 'error', lastRunAtMs: Date.now() - 5 * 60_000, lastError: 'No <channel> configured' },
};

describe('schedule words', () => {
  it.each([
    [undefined, '未设置周期'],
    ['', '未设置周期'],
    ['30 8 * * *', '每天 8:30'],
    ['0 9 * * 1-5', '每周 1-5 的 9:00'],
    ['*/10 * * * *', '每 10 分钟'],
    ['0 9 1 * *', '每月 1 号 9:00'],
    ['*/5 * * * *', '每 5 分钟'],
    ['0 18 * * *', '每天 18:00'],
    ['* * * * *', '每分钟'],
    ['0 * * * 1', '每小时整点'],
    ['5 * * * *', '5 * * * *'],
    ['0 12 15 * *', '每月 15 号 12:00'],
    ['0 7 * 6 *', '每天 7:00'],
    ['0  9  * * 2', '每周 2 的 9:00'],
    ['0 9 * *', '0 9 * *'],
    ['@daily', '@daily'],
  ])('expression %j → %s', (expr, words) => {
    expect(cron.exprText(expr)).toBe(words);
  });

  it.each([
    ['a text', '0 9 * * 1', '每周一 9:00'],
    ['every 90 s, rounded to minutes', { kind: 'every', everyMs: 90_000 }, '每 2 分钟'],
    ['every 30 s', { kind: 'every', everyMs: 30_000 }, '每 30 秒'],
    ['every 2 h', { kind: 'every', everyMs: 7_200_000 }, '每 2 小时'],
    ['every without a period', { kind: 'every' }, '未知周期'],
    ['at a date that does not parse', { kind: 'at', at: 'soon' }, '一次性: soon'],
    ['cron with an expression', { kind: 'cron', expr: '0 18 * * *' }, '每天 18:00'],
    ['cron without one', { kind: 'cron' }, '未知周期'],
    ['another kind', { kind: 'lunar', expr: '0 9 * * *' }, '未知周期'],
    ['nothing', undefined, '未知周期'],
    ['an empty object', {}, '未知周期'],
    ['a number', 5, '未知周期'],
  ])('%s', (_, schedule, words) => {
    expect(cron.scheduleText(schedule)).toBe(words);
  });

  it('shows a one-time moment as a local date and time', () => {
    const at = '2026-05-01T08:00:00Z';
    expect(cron.scheduleText({ kind: 'at', at })).toBe(`一次性: ${new Date(at).toLocaleString()}`);
  });
});

describe('relative times', () => {
  const NOW = 1_800_000_000_000;
  it.each([
    [0, '刚刚'],
    [-5_000, '刚刚'],
    [59_999, '刚刚'],
    [60_000, '1 分钟前'],
    [3_599_999, '59 分钟前'],
    [3_600_000, '1 小时前'],
    [86_399_999, '23 小时前'],
    [86_400_000, '1 天前'],
    [10 * 86_400_000 + 5, '10 天前'],
  ])('%i ms ago → %s', (ago, words) => {
    expect(cron.relativeTime(NOW - ago, NOW)).toBe(words);
  });
});

describe('jobs from the list reply', () => {
  it.each([
    ['an object with jobs', { jobs: [{ id: 'a' }] }, 1],
    ['a bare list', [{ id: 'a' }, { id: 'b' }], 2],
    ['entries that are not objects left out', [null, 'x', 3, { id: 'a' }], 1],
    ['jobs that is not a list', { jobs: { id: 'a' } }, 0],
    ['null', null, 0],
    ['a text', 'jobs', 0],
  ])('%s', (_, reply, count) => {
    expect(cron.mapJobs(reply)).toHaveLength(count);
  });

  it('reads every field with its fallbacks', () => {
    const [full, bare, named, legacy] = cron.mapJobs({
      jobs: [
        JOB,
        {},
        { id: 'only-id', enabled: false, payload: { text: 'old text' }, state: { lastStatus: 'ok' } },
        { name: 'n', schedule: '0 9 * * *', payload: { message: '', text: 't' }, state: { lastRunStatus: 'skipped', lastStatus: 'error' } },
      ],
    });
    expect(full).toEqual({
      id: 'job-1',
      name: 'Morning <b>brief</b>',
      message: 'Summarise <mail>',
      schedule: { kind: 'cron', expr: '30 8 * * *' },
      enabled: true,
      agent: 'ops"<x>',
      delivery: { mode: 'announce', channel: 'telegram' },
      lastStatus: 'error',
      lastRunAt: JOB.state.lastRunAtMs,
      lastError: 'No <channel> configured',
    });
    expect(bare).toMatchObject({ name: '未命名任务', message: '', schedule: {}, enabled: true, agent: null, lastStatus: null, lastRunAt: null, lastError: null });
    expect(named).toMatchObject({ name: 'only-id', enabled: false, message: 'old text', lastStatus: 'ok' });
    expect(legacy).toMatchObject({ message: 't', schedule: '0 9 * * *', lastStatus: 'skipped' });
  });
});

describe('the dialog’s checks and the job it sends', () => {
  const form = (over = {}) => ({ name: ' Brief ', message: ' Do it ', expr: ' 0 9 * * * ', enabled: true, agentId: '', channel: '', ...over });

  it.each([
    ['an empty name', { name: '  ' }, 'pages.cron.validate_name'],
    ['empty instructions', { message: '\n' }, 'pages.cron.validate_message'],
    ['an empty expression', { expr: ' ' }, 'pages.cron.validate_schedule'],
    ['all three empty: the name first', { name: '', message: '', expr: '' }, 'pages.cron.validate_name'],
  ])('refuses %s', (_, over, key) => {
    expect(cron.validateForm(form(over))).toEqual({ error: key });
  });

  it.each([
    ['neither agent nor channel', {}, {}],
    ['an agent', { agentId: 'ops' }, { agentId: 'ops' }],
    ['a channel', { channel: 'telegram' }, { delivery: { mode: 'announce', channel: 'telegram' } }],
    ['disabled', { enabled: false }, { enabled: false }],
  ])('sends the trimmed job with %s', (_, over, extra) => {
    expect(cron.validateForm(form(over)).job).toEqual({
      name: 'Brief',
      enabled: true,
      schedule: { kind: 'cron', expr: '0 9 * * *' },
      payload: { kind: 'agentTurn', message: 'Do it' },
      ...extra,
    });
  });

  it.each([
    [null, '0 9 * * *'],
    [{ schedule: '*/5 * * * *' }, '*/5 * * * *'],
    [{ schedule: { kind: 'cron', expr: '0 18 * * *' } }, '0 18 * * *'],
    [{ schedule: { kind: 'every', everyMs: 60_000 } }, '0 9 * * *'],
  ])('starts %j from %s', (job, expr) => {
    expect(cron.startingExpr(job)).toBe(expr);
  });
});

describe('the repair of a stale cron.jobs', () => {
  it.each([
    ['jobs alone: cron goes', { cron: { jobs: [{ id: 1 }] }, a: 1 }, { a: 1 }],
    ['an empty list counts', { cron: { jobs: [] } }, {}],
    ['other cron keys stay', { cron: { jobs: [1], enabled: true, maxConcurrentRuns: 2 } }, { cron: { enabled: true, maxConcurrentRuns: 2 } }],
    ['null jobs: nothing to do', { cron: { jobs: null } }, null],
    ['false jobs', { cron: { jobs: false } }, null],
    ['0 jobs', { cron: { jobs: 0 } }, null],
    ['an empty text', { cron: { jobs: '' } }, null],
    ['no jobs', { cron: { enabled: true } }, null],
    ['no cron', { gateway: {} }, null],
    ['not an object', [], null],
  ])('%s', (_, config, expected) => {
    const before = structuredClone(config);
    expect(cron.repairedConfig(config)).toEqual(expected);
    expect(config).toEqual(before);
  });

  it('the page writes the repaired file once per visit and says so; a failure shows nothing', async () => {
    let stored = { cron: { jobs: [{ id: 'x' }], enabled: true }, gateway: { port: 1 } };
    await load({
      read_openclaw_config: () => structuredClone(stored),
      write_openclaw_config: ({ config }) => {
        stored = config;
        return null;
      },
    });
    await show();
    await vi.waitFor(() => expect(toasts('info')).toEqual(['已自动修复配置（移除无效的 cron.jobs）']));
    expect(stored).toEqual({ cron: { enabled: true }, gateway: { port: 1 } });
    expect(backend.count('write_openclaw_config')).toBe(1);

    cron.cleanup();
    document.body.innerHTML = '';
    backend.set('read_openclaw_config', () => {
      throw '读取配置失败: No such file or directory (os error 2)';
    });
    await show();
    await settle();
    expect(backend.count('write_openclaw_config')).toBe(1);
    expect(document.querySelectorAll('.toast')).toHaveLength(0);
  });
});

describe('the page with the socket down', () => {
  beforeEach(() => {
    socket.gatewayReady = false;
  });

  it('shows the hint and the empty state, asks nothing, and the create button only warns', async () => {
    const page = await show();
    expect(page.querySelector('#cron-gw-hint').hidden).toBe(false);
    expect(page.querySelector('#cron-gw-hint a').getAttribute('href')).toBe('#/services');
    expect(page.querySelector('.cron-empty-title').textContent).toBe('还没有定时任务');
    expect(socket.calls).toEqual([]);

    page.querySelector('#btn-new-task').click();
    expect(toasts('warning')).toEqual(['Gateway 未连接，无法管理定时任务。请先启动 Gateway']);
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });

  it('loads by itself once the socket is ready', async () => {
    socket.handlers['cron.list'] = () => [JOB];
    const page = await show();
    socket.gatewayReady = true;
    for (const callback of [...socket.readyCallbacks]) callback({}, 'agent:main:main');
    await vi.waitFor(() => expect(page.querySelectorAll('.cron-card')).toHaveLength(1));
    expect(page.querySelector('#cron-gw-hint').hidden).toBe(true);
    cron.cleanup();
    expect(socket.readyCallbacks.size).toBe(0);
  });
});

describe('the list', () => {
  it('draws the stats and the cards with their marks, every value escaped', async () => {
    socket.handlers['cron.list'] = () => ({
      jobs: [
        JOB,
        { id: 'j2', name: 'Paused', enabled: false, schedule: { kind: 'every', everyMs: 90_000 }, state: { lastRunStatus: 'skipped', lastRunAtMs: Date.now() - 2 * 3_600_000 } },
        { id: 'j3', name: 'Quiet', schedule: 'bogus', state: { lastRunStatus: 'error' } },
      ],
    });
    const page = await show();
    expect(page.querySelector('#cron-gw-hint').hidden).toBe(true);
    expect(socket.sent('cron.list')).toEqual([{ includeDisabled: true }]);
    const stats = [...page.querySelectorAll('.cron-stat')].map((s) => [s.className.trim(), s.textContent]);
    expect(stats).toEqual([
      ['cron-stat', '3全部'],
      ['cron-stat cron-stat-active', '2运行中'],
      ['cron-stat cron-stat-paused', '1已暂停'],
      ['cron-stat cron-stat-failed', '2失败'],
    ]);

    const [first, second, third] = page.querySelectorAll('.cron-card');
    expect(first.querySelector('.cron-name').textContent).toBe('Morning <b>brief</b>');
    expect(first.querySelector('.cron-name b')).toBeNull();
    expect(first.querySelector('.badge').textContent).toBe('运行中');
    expect(first.querySelector('.cron-last-run').className).toContain('cron-last-err');
    expect(first.querySelector('.cron-last-run').textContent).toBe('5 分钟前');
    expect(first.querySelector('.cron-schedule').textContent).toBe('每天 8:30·Agent: ops"<x>');
    expect(first.querySelector('.cron-message').textContent).toBe('Summarise <mail>');
    expect(first.querySelector('.cron-error').textContent).toBe('No <channel> configured');
    expect(first.querySelector('mail, channel, x')).toBeNull();

    expect(second.className).toContain('cron-card-disabled');
    expect(second.querySelector('.badge').textContent).toBe('已暂停');
    expect(second.querySelector('.cron-last-run').className).toContain('cron-last-ok');
    expect(second.querySelector('.cron-schedule').textContent).toBe('每 2 分钟');
    expect(second.querySelector('.cron-error')).toBeNull();

    // No run time: no mark; an error status without a text: no error box.
    expect(third.querySelector('.cron-last-run')).toBeNull();
    expect(third.querySelector('.cron-error')).toBeNull();
    expect(third.querySelector('.cron-schedule').textContent).toBe('bogus');
  });

  it('a failed list shows a toast and empties the list', async () => {
    socket.handlers['cron.list'] = () => [JOB];
    const page = await show();
    expect(page.querySelectorAll('.cron-card')).toHaveLength(1);
    socket.handlers['cron.list'] = () => {
      throw new Error('请求超时');
    };
    page.querySelector('#btn-refresh-tasks').click();
    await vi.waitFor(() => expect(page.querySelector('.cron-empty')).not.toBeNull());
    expect(toasts('error')).toEqual(['获取任务列表失败: 请求超时']);
  });
});

describe('card buttons', () => {
  beforeEach(() => {
    socket.handlers['cron.list'] = () => ({ jobs: [JOB] });
  });

  it('run now asks for a run, says so and loads again 2 s later', async () => {
    socket.handlers['cron.run'] = () => ({ ok: true, ran: false });
    const page = await show();
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    page.querySelector('[data-action="run"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['任务已开始执行']));
    expect(socket.sent('cron.run')).toEqual([{ id: 'job-1' }]);
    expect(socket.sent('cron.list')).toHaveLength(1);
    vi.advanceTimersByTime(2000);
    vi.useRealTimers();
    await vi.waitFor(() => expect(socket.sent('cron.list')).toHaveLength(2));
  });

  it('a failed run says why and gives the button back', async () => {
    socket.handlers['cron.run'] = () => {
      throw new Error('job not found');
    };
    const page = await show();
    const button = page.querySelector('[data-action="run"]');
    button.click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['触发失败: job not found']));
    expect(button.disabled).toBe(false);
  });

  it.each([
    ['pauses an enabled job', true, false, '任务已暂停'],
    ['resumes a paused job', false, true, '任务已恢复'],
  ])('%s and loads again', async (_, enabled, sent, said) => {
    socket.handlers['cron.list'] = () => ({ jobs: [{ ...JOB, enabled }] });
    socket.handlers['cron.update'] = () => ({});
    const page = await show();
    page.querySelector('[data-action="toggle"]').click();
    await vi.waitFor(() => expect(toasts('info')).toEqual([said]));
    expect(socket.sent('cron.update')).toEqual([{ id: 'job-1', patch: { enabled: sent } }]);
    await vi.waitFor(() => expect(socket.sent('cron.list')).toHaveLength(2));
  });

  it('a failed pause restores the button', async () => {
    socket.handlers['cron.update'] = () => {
      throw new Error('denied');
    };
    const page = await show();
    const button = page.querySelector('[data-action="toggle"]');
    const icon = button.innerHTML;
    button.click();
    expect(button.querySelector('.cron-spin')).not.toBeNull();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['操作失败: denied']));
    expect(button.disabled).toBe(false);
    expect(button.innerHTML).toBe(icon);
  });

  it('deletes after the confirmation, and not without it', async () => {
    socket.handlers['cron.remove'] = () => ({ removed: true });
    const page = await show();
    page.querySelector('[data-action="delete"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay')).not.toBeNull());
    expect(document.querySelector('.modal-message').textContent).toBe('确定删除任务「Morning <b>brief</b>」？');
    document.querySelector('.modal-overlay [data-action="cancel"]').click();
    await settle();
    expect(socket.sent('cron.remove')).toEqual([]);

    page.querySelector('[data-action="delete"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('info')).toEqual(['任务已删除']));
    expect(socket.sent('cron.remove')).toEqual([{ id: 'job-1' }]);
    await vi.waitFor(() => expect(socket.sent('cron.list')).toHaveLength(2));
  });
});

describe('the dialog', () => {
  const dialog = () => document.querySelector('.modal-overlay');
  const field = (sel) => dialog().querySelector(sel);

  function type(sel, value) {
    const el = field(sel);
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  it('refuses empty fields with their warnings and sends nothing', async () => {
    const page = await show();
    page.querySelector('#btn-new-task').click();
    expect(field('.modal-title').textContent).toBe('新建定时任务');
    expect(document.activeElement).toBe(field('#cron-name'));
    expect(field('#cron-expr').value).toBe('0 9 * * *');
    expect(field('.cron-shortcut.active').dataset.expr).toBe('0 9 * * *');
    expect(field('#cron-enabled').checked).toBe(true);

    field('#btn-cron-save').click();
    type('#cron-name', 'Brief');
    field('#btn-cron-save').click();
    type('#cron-message', 'Do it');
    type('#cron-expr', '   ');
    field('#btn-cron-save').click();
    expect(toasts('warning')).toEqual(['请输入任务名称', '请输入执行指令', '请设置执行周期']);
    expect(socket.sent('cron.add')).toEqual([]);
    expect(dialog()).not.toBeNull();
  });

  it('creates a job from the form, with the shortcut, channel and agent chosen', async () => {
    socket.handlers['cron.add'] = (job) => ({ id: 'new', ...job });
    await load({
      read_openclaw_config: { channels: { defaults: {}, telegram: { enabled: true }, 'q"q': {} } },
      list_agents: [{ id: 'main', name: 'Main' }, { id: 'ops' }],
    });
    const page = await show();
    page.querySelector('#btn-new-task').click();
    await vi.waitFor(() => expect(field('#cron-agent').options).toHaveLength(3));
    await vi.waitFor(() => expect(field('#cron-channel').options).toHaveLength(3));
    expect([...field('#cron-channel').options].map((o) => o.value)).toEqual(['', 'telegram', 'q"q']);
    expect([...field('#cron-agent').options].map((o) => [o.value, o.textContent])).toEqual([
      ['', '默认 Agent'],
      ['main', 'Main'],
      ['ops', 'ops'],
    ]);

    field('.cron-shortcut[data-expr="*/15 * * * *"]').click();
    expect(field('#cron-expr').value).toBe('*/15 * * * *');
    expect(field('#cron-preview').textContent).toBe('每 15 分钟');
    expect(field('.cron-shortcut.active').dataset.expr).toBe('*/15 * * * *');
    type('#cron-expr', ' 0 9 * * 1 ');
    expect(field('#cron-preview').textContent).toBe('每周一 9:00');
    expect(field('.cron-shortcut.active').dataset.expr).toBe('0 9 * * 1');
    type('#cron-expr', '0 9 * * 1-5');
    expect(field('.cron-shortcut.active')).toBeNull();

    type('#cron-name', ' Brief "1" ');
    type('#cron-message', 'Do <it>');
    field('#cron-agent').value = 'ops';
    field('#cron-channel').value = 'telegram';
    field('#cron-enabled').checked = false;
    field('#btn-cron-save').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['任务已创建']));
    expect(socket.sent('cron.add')).toEqual([
      {
        name: 'Brief "1"',
        enabled: false,
        schedule: { kind: 'cron', expr: '0 9 * * 1-5' },
        payload: { kind: 'agentTurn', message: 'Do <it>' },
        agentId: 'ops',
        delivery: { mode: 'announce', channel: 'telegram' },
      },
    ]);
    expect(dialog()).toBeNull();
    await vi.waitFor(() => expect(socket.sent('cron.list')).toHaveLength(2));
  });

  it('edits a job: its values shown as they are, its agent kept when the agents cannot be listed', async () => {
    socket.handlers['cron.list'] = () => ({ jobs: [{ ...JOB, enabled: false }] });
    socket.handlers['cron.update'] = () => ({});
    await load({ read_openclaw_config: { channels: { telegram: {}, discord: {} } } });
    const page = await show();
    page.querySelector('[data-action="edit"]').click();
    expect(field('.modal-title').textContent).toBe('编辑定时任务');
    expect(field('#btn-cron-save').textContent).toBe('保存');
    expect(field('#cron-name').value).toBe('Morning <b>brief</b>');
    expect(field('#cron-message').value).toBe('Summarise <mail>');
    expect(field('#cron-expr').value).toBe('30 8 * * *');
    expect(field('#cron-preview').textContent).toBe('每天 8:30');
    expect(field('#cron-enabled').checked).toBe(false);
    await vi.waitFor(() => expect(field('#cron-channel').value).toBe('telegram'));
    await settle();
    expect(field('#cron-agent').value).toBe('ops"<x>');

    field('#btn-cron-save').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['任务已更新']));
    expect(socket.sent('cron.update')).toEqual([
      {
        jobId: 'job-1',
        patch: {
          name: 'Morning <b>brief</b>',
          enabled: false,
          schedule: { kind: 'cron', expr: '30 8 * * *' },
          payload: { kind: 'agentTurn', message: 'Summarise <mail>' },
          agentId: 'ops"<x>',
          delivery: { mode: 'announce', channel: 'telegram' },
        },
      },
    ]);
  });

  it('a refused save says why, keeps the dialog and gives the button back', async () => {
    socket.handlers['cron.add'] = () => {
      throw new Error('invalid cron expression');
    };
    const page = await show();
    page.querySelector('#btn-new-task').click();
    type('#cron-name', 'x');
    type('#cron-message', 'y');
    type('#cron-expr', 'not cron');
    field('#btn-cron-save').click();
    expect(field('#btn-cron-save').textContent).toBe('保存中...');
    await vi.waitFor(() => expect(toasts('error')).toEqual(['保存失败: invalid cron expression']));
    expect(field('#btn-cron-save').disabled).toBe(false);
    expect(field('#btn-cron-save').textContent).toBe('创建');
  });
});

describe('gateway changes', () => {
  it('update the hint and load again', async () => {
    socket.gatewayReady = false;
    await load({ get_services_status: [{ label: 'ai.openclaw.gateway', running: true, owned_by_current_instance: true }] });
    const page = await show();
    expect(page.querySelector('#cron-gw-hint').hidden).toBe(false);
    socket.gatewayReady = true;
    const { refreshGatewayStatus } = await import('../../web/shell/app-state.js');
    await refreshGatewayStatus();
    await vi.waitFor(() => expect(socket.sent('cron.list')).toHaveLength(1));
    expect(page.querySelector('#cron-gw-hint').hidden).toBe(true);
  });
});
