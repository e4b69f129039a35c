// @vitest-environment jsdom
// The usage page: the number, cost and rate forms, the UTC dates of each period, the bar floor,
// and the page drawn from a gateway reply over a stubbed socket (missing parts, escaping, the
// wait for readiness, a failure with its retry, the period kept across visits).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const socket = vi.hoisted(() => {
  const readyCallbacks = new Set();
  return {
    gatewayReady: false,
    request: null,
    readyCallbacks,
    onReady(callback) {
      readyCallbacks.add(callback);
      return () => readyCallbacks.delete(callback);
    },
    becomeReady() {
      this.gatewayReady = true;
      for (const callback of [...readyCallbacks]) callback({ type: 'hello-ok' }, 'agent:main:main');
    },
  };
});
vi.mock('../../web/shell/ws-client.js', () => ({ wsClient: socket }));

let usage;

beforeEach(async () => {
  useChineseLocale();
  installFakeBackend({});
  socket.gatewayReady = true;
  socket.readyCallbacks.clear();
  socket.request = vi.fn(async () => ({}));
  await freshI18n();
  usage = await import('../../web/pages/usage.js');
});

afterEach(() => {
  usage.cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

async function show() {
  const page = usage.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('#usage-content .loading-placeholder')).toBeNull());
  return page;
}

const textOf = (root, sel) => [...root.querySelectorAll(sel)].map((el) => el.textContent.trim());

describe('number forms', () => {
  it.each([
    [undefined, '0'],
    [null, '0'],
    [0, '0'],
    ['oops', '0'],
    [7, '7'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [999_949, '999.9k'],
    [1_000_000, '1.0M'],
    [2_500_000, '2.5M'],
  ])('count %j → %s', (value, shown) => {
    expect(usage.formatCount(value)).toBe(shown);
  });

  it.each([
    [undefined, '$0'],
    [0, '$0'],
    [-1, '$0'],
    [0.000012, '$0.0000'],
    [0.00016, '$0.0002'],
    [1.5, '$1.5000'],
  ])('cost %j', (value, shown) => {
    expect(usage.formatCost(value)).toBe(shown);
  });

  it.each([
    [3, 0, '—'],
    [3, undefined, '—'],
    [0, 4, '0.0%'],
    [1, 3, '33.3%'],
    [2, 2, '100.0%'],
  ])('rate %j of %j → %s', (part, whole, shown) => {
    expect(usage.formatRate(part, whole)).toBe(shown);
  });
});

describe('period dates', () => {
  // Late evening in Los Angeles is already the next day in UTC: the dates must be the UTC ones.
  const NOW = Date.parse('2026-03-01T05:30:00Z');

  it.each([
    [1, '2026-03-01', '2026-03-01'],
    [7, '2026-02-23', '2026-03-01'],
    [30, '2026-01-31', '2026-03-01'],
  ])('%i day(s) ask for %s … %s, whatever the local time zone', async (days, startDate, endDate) => {
    const tz = process.env.TZ;
    process.env.TZ = 'America/Los_Angeles';
    try {
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(NOW);
      expect(new Date(NOW).getDate()).toBe(28); // the local date really is another day
      const page = await show();
      page.querySelector(`.usage-period[data-days="${days}"]`).click();
      await vi.waitFor(() => expect(socket.request).toHaveBeenCalledTimes(2));
      expect(socket.request).toHaveBeenLastCalledWith('sessions.usage', { startDate, endDate, limit: 20 });
    } finally {
      process.env.TZ = tz;
    }
  });
});

describe('daily bar heights', () => {
  it.each([
    [0, 500, 1],
    [1, 500, 1],
    [250, 500, 50],
    [500, 500, 100],
    [0, 0, 1],
    [undefined, undefined, 1],
  ])('%j of a largest %j → %i %', (tokens, largest, height) => {
    expect(usage.barHeight(tokens, largest)).toBe(height);
  });
});

describe('the page drawn from a reply', () => {
  const REPLY = {
    startDate: '2026-02-23',
    endDate: '2026-03-01',
    totals: { totalTokens: 1234, input: 1000, output: 234, cacheRead: 2_500_000, cacheWrite: 0, totalCost: 0.5, inputCost: 0.2, outputCost: 0.3 },
    aggregates: {
      messages: { total: 0, user: 0, assistant: 0, errors: 2 },
      tools: { totalCalls: 3, uniqueTools: 2, tools: [{ name: 'read<x>', count: 2 }] },
      byModel: [{ model: '<b>m</b>', totals: { totalCost: 0.5, totalTokens: 1234 } }, { totals: {} }],
      byProvider: [{ provider: 'fakeai', count: 4, totals: { totalCost: 0.5 } }],
      byAgent: [{ totals: { totalCost: 0.5 } }],
      byChannel: [{ totals: {} }],
      daily: [
        { date: '2026-02-28', tokens: 0, messages: 0 },
        { date: '2026-03-01', tokens: 1234, messages: 4 },
      ],
    },
    sessions: [
      {
        key: 'agent:main:main',
        agentId: 'main',
        modelProvider: 'fallback-provider',
        usage: { totalTokens: 1234, totalCost: 0.5, messageCounts: { total: 4, errors: 1 }, modelUsage: [{ model: 'fake-chat', provider: 'fakeai' }] },
      },
      { sessionId: 'abcdef1234567890', usage: {} },
      {},
    ],
  };

  it('shows the cards, top lists, legend, bars and sessions in their forms, names escaped', async () => {
    socket.request = vi.fn(async () => structuredClone(REPLY));
    const page = await show();

    expect(textOf(page, '.stat-card-value')).toEqual(['0', '3', '2', '1.2k', '$0.5000', '3']);
    const metas = textOf(page, '.stat-card-meta');
    expect(metas[2]).toBe('错误率 —');
    expect(metas[3]).toBe('1.0k 输入 · 234 输出');
    expect(metas[4]).toBe('$0.2000 输入 · $0.3000 输出');
    expect(metas[5]).toBe('2026-02-23 ~ 2026-03-01');

    expect(textOf(page, '.usage-top-name')).toEqual(['<b>m</b>', '未知', 'fakeai', 'read<x>', 'main', 'webchat']);
    expect(page.querySelector('.usage-top-name b')).toBeNull();
    expect(textOf(page, '.usage-top-figure')).toEqual(['$0.5000 · 1.2k', '$0 · 0', '$0.5000 · 4 次', '2 次调用', '$0.5000', '$0']);

    expect(textOf(page, '.usage-legend-item')).toEqual(['输出 234', '输入 1.0k', '缓存读取 2.5M', '缓存写入 0']);

    const bars = [...page.querySelectorAll('.usage-bar')].map((b) => b.style.height);
    expect(bars).toEqual(['1%', '100%']);
    expect(textOf(page, '.usage-day-label')).toEqual(['02-28', '03-01']);
    expect(page.querySelector('.usage-day:last-child').title).toBe('2026-03-01: 1.2k tokens · 4 msgs');

    expect(textOf(page, '.usage-session-key')).toEqual(['main', 'abcdef123456', '—']);
    expect(page.querySelector('.usage-session-key').title).toBe('agent:main:main');
    expect(textOf(page.querySelector('.usage-session-row'), '.usage-chip')).toEqual(['main', 'fake-chat', 'fakeai']);
    expect(textOf(page, '.usage-session-meta')).toEqual([
      '1.2k tokens · $0.5000 · 4 msgs · 1 err',
      '0 tokens · $0 · 0 msgs',
      '0 tokens · $0 · 0 msgs',
    ]);
    expect(page.querySelector('.usage-sessions-count').textContent).toBe('最近 3 个');
  });

  it('counts every missing part as 0 and leaves out the lists it has nothing for', async () => {
    socket.request = vi.fn(async () => ({ totals: null, aggregates: { messages: 'x', daily: 'none' }, sessions: {} }));
    const page = await show();
    expect(textOf(page, '.stat-card-value')).toEqual(['0', '0', '0', '0', '$0', '0']);
    expect(page.querySelector('.usage-top-grid')).toBeNull();
    expect(page.querySelector('.usage-daily')).toBeNull();
    expect(page.querySelector('.usage-session-row')).toBeNull();
    expect(textOf(page, '.usage-legend-item')).toEqual(['输出 0', '输入 0', '缓存读取 0', '缓存写入 0']);
  });

  it.each([
    ['null', null],
    ['an empty object', {}],
  ])('an empty reply (%s) says there is no data', async (_, reply) => {
    socket.request = vi.fn(async () => reply);
    const page = await show();
    expect(page.querySelector('.usage-notice-text').textContent).toBe('暂无数据');
  });

  it('shows only the first ten sessions and says how many', async () => {
    const sessions = Array.from({ length: 14 }, (_, i) => ({ key: `agent:main:s${i}` }));
    socket.request = vi.fn(async () => ({ sessions }));
    const page = await show();
    expect(page.querySelectorAll('.usage-session-row')).toHaveLength(10);
    expect(page.querySelector('.usage-sessions-count').textContent).toBe('最近 10 个');
    expect(page.querySelectorAll('.stat-card-value')[5].textContent).toBe('14');
  });
});

describe('asking the gateway', () => {
  it('waits for the socket: the connecting text first, then the report once it is ready', async () => {
    socket.gatewayReady = false;
    socket.request = vi.fn(async () => ({ totals: { totalTokens: 2_500_000 } }));
    const page = await show();
    expect(page.querySelector('.usage-notice-text').textContent).toBe('Gateway 连接中...');
    expect(page.querySelector('.usage-notice-hint').textContent).toBe('等待 Gateway 连接就绪后自动加载');
    expect(socket.request).not.toHaveBeenCalled();

    socket.becomeReady();
    await vi.waitFor(() => expect(page.querySelector('.stat-card-value')).not.toBeNull());
    expect(page.querySelectorAll('.stat-card-value')[3].textContent).toBe('2.5M');
    expect(socket.readyCallbacks.size).toBe(0);
  });

  it('keeps a single wait however often it loads, and none after leaving the page', async () => {
    socket.gatewayReady = false;
    const page = await show();
    page.querySelector('#btn-usage-refresh').click();
    page.querySelector('.usage-period[data-days="1"]').click();
    expect(socket.readyCallbacks.size).toBe(1);
    usage.cleanup();
    expect(socket.readyCallbacks.size).toBe(0);
    socket.becomeReady();
    await Promise.resolve();
    expect(socket.request).not.toHaveBeenCalled();
  });

  it('a refused request shows the failure, the update hint and a retry that asks again', async () => {
    socket.request = vi.fn(async () => {
      throw new Error('unknown method: sessions.usage');
    });
    const page = await show();
    expect(page.querySelector('.usage-notice-text').textContent).toBe('加载失败: unknown method: sessions.usage');
    expect(page.querySelector('.usage-notice-hint').textContent).toBe('可能需要更新 OpenClaw 到 2026.3.11+ 以支持 Usage API');

    socket.request = vi.fn(async () => ({ totals: { totalTokens: 5 } }));
    page.querySelector('.usage-retry').click();
    await vi.waitFor(() => expect(page.querySelector('.stat-card-value')).not.toBeNull());
    expect(socket.request).toHaveBeenCalledTimes(1);
  });

  it('draws only the answer for the period chosen last', async () => {
    const answers = [];
    socket.request = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
    const page = usage.render();
    document.body.appendChild(page);
    page.querySelector('.usage-period[data-days="30"]').click();
    expect(answers).toHaveLength(2);
    answers[1]({ totals: { totalTokens: 30 } });
    await vi.waitFor(() => expect(page.querySelector('.stat-card-value')).not.toBeNull());
    answers[0]({ totals: { totalTokens: 7 } });
    await new Promise((r) => setTimeout(r, 0));
    expect(page.querySelectorAll('.stat-card-value')[3].textContent).toBe('30');
  });

  it('keeps the chosen period when the page is opened again', async () => {
    let page = await show();
    expect(page.querySelector('.usage-period.active').dataset.days).toBe('7');
    page.querySelector('.usage-period[data-days="30"]').click();
    usage.cleanup();
    page.remove();

    socket.request.mockClear();
    page = await show();
    expect(page.querySelector('.usage-period.active').dataset.days).toBe('30');
    const { startDate, endDate } = socket.request.mock.calls[0][1];
    expect((Date.parse(endDate) - Date.parse(startDate)) / 86_400_000).toBe(29);
  });
});
