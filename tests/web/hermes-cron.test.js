// @vitest-environment jsdom
// The Hermes scheduled jobs page: the schedule description table and a job's schedule expression,
// and the page against a stand-in proxy that keeps jobs like the gateway: list with counters,
// create and edit bodies, validation order, pause/resume/run/delete requests, addressing by name,
// the offline start, and job texts shown as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let cron;
let backend;

async function load(answers) {
  backend = installFakeBackend(answers);
  await freshI18n();
  cron = await import('../../web/pages/hermes/cron.js');
}

const until = async (check, limit = 3000) => {
  const end = Date.now() + limit;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

beforeEach(() => {
  useChineseLocale();
  reduceMotion();
});

afterEach(() => {
  cron?.cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('choices without the page', () => {
  beforeEach(() => load({}));

  it('describes schedules', () => {
    const cases = [
      ['', ''],
      ['*/5 * * * *', '每 5 分钟'],
      ['*/15 * * * *', '每 15 分钟'],
      ['0 * * * *', '每小时'],
      ['0 9 * * *', '每天 09:00'],
      ['0 18 * * *', '每天 18:00'],
      ['0 9 * * 1', '每周一 09:00'],
      ['0 9 1 * *', '每月 1 日'],
      ['* * * * *', '每分钟'],
      ['*/7 * * * *', '每 7 分钟'],
      ['*/10 3 * * *', '每 10 分钟'],
      ['0 * 5 * *', '每小时整点'],
      ['30 8 * * 5', '每周五 8:30'],
      ['0 7 * * 0', '每周日 7:00'],
      ['0 9 * * 1-5', '每周一 9:00'],
      ['0 9 * * 9', '每周9 9:00'],
      ['0 9 * * MON', '每周MON 9:00'],
      ['5 7 * * *', '每天 7:05'],
      ['0 9 15 * *', '每月15日 9:00'],
      ['0 9 15 * 1', '每月15日 9:00'],
      ['5 * * * *', '5 * * * *'],
      ['0 9 * *', '0 9 * *'],
      ['0  9 * * *', '0  9 * * *'],
      ['0 9 * * * *', '0 9 * * * *'],
    ];
    for (const [expr, text] of cases) expect(cron.describeSchedule(expr), expr).toBe(text);
  });

  it('reads the schedule expression of a job', () => {
    const cases = [
      ['0 9 * * *', '0 9 * * *'],
      [{ kind: 'cron', expr: '0 18 * * *' }, '0 18 * * *'],
      [{ expr: '', display: 'every day', cron: 'x' }, 'every day'],
      [{ cron: '*/5 * * * *', value: 'v' }, '*/5 * * * *'],
      [{ value: '1 2 3 4 5' }, '1 2 3 4 5'],
      [{ kind: 'interval' }, ''],
      [null, ''],
      [42, ''],
    ];
    for (const [schedule, expr] of cases) expect(cron.scheduleExpr(schedule)).toBe(expr);
    expect(cron.describeSchedule(cron.scheduleExpr({ kind: 'cron', expr: '0 18 * * *' }))).toBe('每天 18:00');
  });

  it('addresses a job by its id, else its name, encoded', () => {
    expect(cron.jobKey({ id: 'a/b', name: 'n' })).toBe('a%2Fb');
    expect(cron.jobKey({ name: 'daily report?' })).toBe('daily%20report%3F');
    expect(cron.jobKey({ id: '', name: 'n' })).toBe('n');
  });
});

// A proxy that keeps jobs the way the gateway does.
function jobServer(initial = []) {
  const jobs = structuredClone(initial);
  let next = 1;
  const requests = [];
  const answer = ({ method, path, body, headers }) => {
    requests.push({ method, path, body, headers });
    const parts = path.split('/').slice(3);
    if (parts.length === 0) {
      if (method === 'GET') return { jobs: structuredClone(jobs) };
      const data = JSON.parse(body);
      const job = { id: `job-${next++}`, ...data, paused: false };
      jobs.push(job);
      return { job };
    }
    const key = decodeURIComponent(parts[0]);
    const job = jobs.find((j) => j.id === key || j.name === key);
    if (!job) return Promise.reject('job not found');
    if (method === 'PATCH') Object.assign(job, JSON.parse(body));
    else if (method === 'DELETE') jobs.splice(jobs.indexOf(job), 1);
    else if (parts[1] === 'pause' || parts[1] === 'resume') job.paused = parts[1] === 'pause';
    return { job };
  };
  return { jobs, requests, answer };
}

describe('the page', () => {
  const RUNNING = { installed: true, gatewayRunning: true };

  function show() {
    const el = cron.render();
    document.body.appendChild(el);
    return el;
  }
  const click = (el, sel) => el.querySelector(sel).click();
  const counters = (el) => [...el.querySelectorAll('.hc-counter .stat-card-value')].map((n) => n.textContent);

  it('lists jobs with counters, cards and texts as text', async () => {
    const server = jobServer([
      { id: 'a', name: '<img src=x onerror=alert(1)>', schedule: { kind: 'cron', expr: '0 18 * * *' }, prompt: 'say <b>hi</b>', paused: false },
      { name: 'by-name', schedule: '30 8 * * 5', prompt: '', paused: true },
    ]);
    await load({ check_hermes: RUNNING, hermes_api_proxy: server.answer });
    const el = show();
    await until(() => el.querySelector('.hc-job'));
    expect(server.requests[0]).toEqual({ method: 'GET', path: '/api/jobs', body: null, headers: null });
    expect(counters(el)).toEqual(['2', '1', '1']);
    const [first, second] = el.querySelectorAll('.hc-job');
    expect(first.querySelector('.hc-job-name').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(el.querySelector('.hc-jobs img, .hc-jobs b')).toBeNull();
    expect(first.querySelector('.hc-job-desc').textContent).toBe('每天 18:00');
    expect(first.querySelector('.hc-code').textContent).toBe('0 18 * * *');
    expect(first.querySelector('.hc-job-prompt').textContent).toBe('say <b>hi</b>');
    expect(first.querySelector('.hc-badge').textContent).toBe('活跃');
    expect(first.querySelector('[data-hc="toggle"]').title).toBe('暂停');
    expect(second.classList).toContain('hc-job-paused');
    expect(second.querySelector('.hc-badge').textContent).toBe('已暂停');
    expect(second.querySelector('[data-hc="toggle"]').title).toBe('恢复');
    expect(second.querySelector('.hc-job-prompt')).toBeNull();

    // Pause, resume, run now and delete, the nameless job addressed by its name.
    click(first, '[data-hc="toggle"]');
    await until(() => server.requests.length === 3);
    await until(() => counters(el)[2] === '2');
    click(el.querySelectorAll('.hc-job')[1], '[data-hc="toggle"]');
    await until(() => server.requests.length === 5);
    await until(() => counters(el)[2] === '1');
    click(el.querySelectorAll('.hc-job')[1], '[data-hc="run"]');
    await until(() => server.requests.length === 6);
    expect(server.requests.slice(1).map((r) => `${r.method} ${r.path} ${r.body}`)).toEqual([
      'POST /api/jobs/a/pause null',
      'GET /api/jobs null',
      'POST /api/jobs/by-name/resume null',
      'GET /api/jobs null',
      'POST /api/jobs/by-name/run null',
    ]);
    click(el.querySelectorAll('.hc-job')[1], '[data-hc="delete"]');
    await until(() => document.querySelector('.modal-overlay [data-action="confirm"]'));
    expect(document.querySelector('.modal-message').textContent).toBe('确认删除该定时任务?');
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await until(() => el.querySelectorAll('.hc-job').length === 1);
    expect(server.requests.at(-2)).toMatchObject({ method: 'DELETE', path: '/api/jobs/by-name', body: null });
    expect(counters(el)).toEqual(['1', '0', '1']);
  });

  it('asks before deleting and sends nothing on cancel', async () => {
    const server = jobServer([{ id: 'j', name: 'n', schedule: '0 9 * * *', prompt: 'p' }]);
    await load({ check_hermes: RUNNING, hermes_api_proxy: server.answer });
    const el = show();
    await until(() => el.querySelector('.hc-job'));
    click(el, '[data-hc="delete"]');
    await until(() => document.querySelector('.modal-overlay [data-action="cancel"]'));
    document.querySelector('.modal-overlay [data-action="cancel"]').click();
    await until(() => !document.querySelector('.modal-overlay'));
    expect(server.requests.map((r) => r.method)).toEqual(['GET']);
  });

  it('flashes run now: a check on success, a cross on failure, then the icon again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const server = jobServer([{ id: 'j', name: 'n', schedule: '0 9 * * *', prompt: 'p' }]);
    let fail = false;
    await load({
      check_hermes: RUNNING,
      hermes_api_proxy: (args) => (fail && args.path.endsWith('/run') ? Promise.reject('boom') : server.answer(args)),
    });
    const el = show();
    await until(() => el.querySelector('.hc-run'));
    for (const [failing, mark, cls] of [[false, '✓', 'hc-flash-ok'], [true, '✕', 'hc-flash-err']]) {
      fail = failing;
      click(el, '.hc-run');
      await until(() => el.querySelector('.hc-run .hc-flash'));
      expect(el.querySelector('.hc-run').textContent).toBe(mark);
      expect(el.querySelector('.hc-run .hc-flash').classList).toContain(cls);
      expect(el.querySelector('.hc-run').disabled).toBe(true);
      await vi.advanceTimersByTimeAsync(cron.RUN_FLASH_MS + 10);
      expect(el.querySelector('.hc-run .hc-flash')).toBeNull();
      expect(el.querySelector('.hc-run svg')).not.toBeNull();
      expect(el.querySelector('.hc-run').disabled).toBe(false);
    }
    // The list is not reloaded by a run.
    expect(server.requests.filter((r) => r.method === 'GET').length).toBe(1);
  });

  it('creates with presets and a live description, checking name, schedule and prompt in order', async () => {
    const server = jobServer();
    await load({ check_hermes: RUNNING, hermes_api_proxy: server.answer });
    const el = show();
    await until(() => el.querySelector('.hc-empty'));
    expect(el.querySelector('.hc-empty').textContent).toBe('暂无定时任务点击「新建任务」添加第一个 Hermes 定时调度');
    click(el, '[data-hc="create"]');
    expect(el.querySelector('.page-title').textContent).toBe('新建任务');
    expect(el.querySelector('#hc-schedule').value).toBe('0 9 * * *');
    expect(el.querySelector('.hd-preset-active').dataset.hcPreset).toBe('0 9 * * *');
    expect(el.querySelector('.hc-desc-text').textContent).toBe('每天 09:00');

    const schedule = el.querySelector('#hc-schedule');
    schedule.value = ' 30 8 * * 5 ';
    schedule.dispatchEvent(new Event('input', { bubbles: true }));
    expect(el.querySelector('.hc-desc-text').textContent).toBe('每周五 8:30');
    expect(el.querySelector('.hd-preset-active')).toBeNull();
    schedule.value = 'weird';
    schedule.dispatchEvent(new Event('input', { bubbles: true }));
    expect(el.querySelector('.hc-desc-text').textContent).toBe('weird');
    click(el, '[data-hc-preset="*/15 * * * *"]');
    expect(schedule.value).toBe('*/15 * * * *');
    expect(el.querySelector('.hc-desc-text').textContent).toBe('每 15 分钟');
    expect(el.querySelector('.hd-preset-active').dataset.hcPreset).toBe('*/15 * * * *');

    const steps = [
      [{ name: ' ', schedule: '', prompt: '' }, '请填写任务名称'],
      [{ name: 'n', schedule: '  ', prompt: '' }, '请填写调度规则'],
      [{ name: 'n', schedule: '0 9 * * *', prompt: '   ' }, '请填写要执行的 Prompt'],
    ];
    for (const [values, error] of steps) {
      el.querySelector('#hc-name').value = values.name;
      el.querySelector('#hc-schedule').value = values.schedule;
      el.querySelector('#hc-prompt').value = values.prompt;
      click(el, '[data-hc="save"]');
      expect(el.querySelector('.hc-error').textContent).toBe(error);
    }
    expect(server.requests.length).toBe(1);

    el.querySelector('#hc-name').value = ' <i>nightly</i> ';
    el.querySelector('#hc-schedule').value = ' 0 2 * * * ';
    el.querySelector('#hc-prompt').value = ' sum up ';
    click(el, '[data-hc="save"]');
    await until(() => el.querySelector('.hc-job'));
    expect(server.requests[1]).toEqual({
      method: 'POST',
      path: '/api/jobs',
      body: '{"name":"<i>nightly</i>","schedule":{"kind":"cron","expr":"0 2 * * *"},"prompt":"sum up"}',
      headers: null,
    });
    expect(el.querySelector('.hc-job-name').textContent).toBe('<i>nightly</i>');
    expect(el.querySelector('.hc-error')).toBeNull();
  });

  it('edits with a PATCH without the name, the name locked, and keeps the form on failure', async () => {
    const server = jobServer([{ id: 'j 1', name: 'report', schedule: { kind: 'cron', expr: '0 9 * * 1' }, prompt: 'old' }]);
    await load({ check_hermes: RUNNING, hermes_api_proxy: server.answer });
    const el = show();
    await until(() => el.querySelector('.hc-job'));
    click(el, '[data-hc="edit"]');
    expect(el.querySelector('.page-title').textContent).toBe('编辑 — report');
    expect(el.querySelector('#hc-name').disabled).toBe(true);
    expect(el.querySelector('#hc-schedule').value).toBe('0 9 * * 1');
    expect(el.querySelector('#hc-prompt').value).toBe('old');
    el.querySelector('#hc-prompt').value = 'new';
    // A failure keeps the form with the gateway's text.
    backend.set('hermes_api_proxy', () => Promise.reject('invalid cron'));
    click(el, '[data-hc="save"]');
    await until(() => el.querySelector('.hc-error'));
    expect(el.querySelector('.hc-error').textContent).toBe('invalid cron');
    expect(el.querySelector('#hc-prompt').value).toBe('new');
    expect(el.querySelector('[data-hc="save"]').disabled).toBe(false);
    backend.set('hermes_api_proxy', server.answer);
    click(el, '[data-hc="save"]');
    await until(() => el.querySelector('.hc-job'));
    const patch = server.requests.find((r) => r.method === 'PATCH');
    expect(patch.path).toBe('/api/jobs/j%201');
    expect(JSON.parse(patch.body)).toEqual({ schedule: { kind: 'cron', expr: '0 9 * * 1' }, prompt: 'new' });
    expect(el.querySelector('.hc-job-prompt').textContent).toBe('new');

    // Back closes the form and clears its error.
    click(el, '[data-hc="edit"]');
    el.querySelector('#hc-prompt').value = '';
    click(el, '[data-hc="save"]');
    expect(el.querySelector('.hc-error')).not.toBeNull();
    click(el, '[data-hc="back"]');
    expect(el.querySelector('.hc-error')).toBeNull();
    expect(el.querySelector('.hc-job')).not.toBeNull();
  });

  it('offline at start: create disabled and no request, refresh still asks and shows its error above the offline card', async () => {
    await load({ check_hermes: { installed: true, gatewayRunning: false }, hermes_api_proxy: () => Promise.reject('Gateway 请求失败: connection refused') });
    const el = show();
    await until(() => el.querySelector('.hc-offline'));
    expect(el.querySelector('.hc-offline').textContent).toBe('Gateway 未运行,请先启动');
    expect(el.querySelector('[data-hc="create"]').disabled).toBe(true);
    expect(backend.count('hermes_api_proxy')).toBe(0);
    click(el, '[data-hc="refresh"]');
    await until(() => el.querySelector('.hc-error'));
    expect(backend.count('hermes_api_proxy')).toBe(1);
    expect(el.querySelector('.hc-error').textContent).toBe('Gateway 请求失败: connection refused');
    expect(el.querySelector('.hc-error').compareDocumentPosition(el.querySelector('.hc-offline')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('counts a failed check as offline and a failed list as an error with no jobs', async () => {
    await load({ check_hermes: () => Promise.reject('nope') });
    const el = show();
    await until(() => el.querySelector('.hc-offline'));
    cron.cleanup();
    document.body.innerHTML = '';
    await load({ check_hermes: RUNNING, hermes_api_proxy: () => Promise.reject('unauthorized') });
    const el2 = show();
    await until(() => el2.querySelector('.hc-error'));
    expect(el2.querySelector('.hc-error').textContent).toBe('unauthorized');
    expect(counters(el2)).toEqual(['0', '0', '0']);
    expect(el2.querySelector('.hc-empty')).not.toBeNull();
  });
});
