// The Hermes scheduled jobs page over the headless door with the fake gateway: offline at start
// (create disabled, no request; refresh still asks and its error shows above the offline card),
// then with the gateway running: the list from /api/jobs, create (the body the gateway receives),
// edit (a PATCH without the name, the name locked), pause, resume, run now with its flash, delete
// after confirming, and a job name holding markup shown as text. The placeholder pages too.
// Screenshots of the list, the form and a placeholder in both themes at both window sizes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseHermesEngine, freePort, hermesFakeRoot, recordCommands, shootThemes, shotDir, startSession, stopHermesSession } from './harness.js';

const readLines = (file) => {
  try {
    return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
};

describe('the Hermes scheduled jobs page', () => {
  let root;
  let session;
  let httpLog;
  const calls = [];
  const jobRequests = () => readLines(httpLog).filter((r) => r.path.startsWith('/api/jobs'));

  async function open(route) {
    const { page } = session;
    await page.goto('about:blank');
    await page.goto(`${session.base}/#${route}`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  }

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    const fake = hermesFakeRoot('hermes-cron');
    root = fake.root;
    httpLog = join(root, 'http.log');
    const port = await freePort();
    session = await startSession({
      env: { PATH: fake.path, FAKE_HERMES_HTTP_LOG: httpLog, TAVLIN_TEST_HERMES_TIME_SCALE: '0.2' },
    });
    mkdirSync(join(session.home, '.hermes'), { recursive: true });
    writeFileSync(join(session.home, '.hermes', 'config.yaml'), `api_server_port: ${port}\n`);
    const { page } = session;
    recordCommands(page, calls);
    await chooseHermesEngine(session);
  }, 90_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('shows each placeholder page with its header and the coming-soon card', async () => {
    const { page } = session;
    for (const [route, title] of [['/h/services', '服务管理'], ['/h/config', '模型配置'], ['/h/channels', '消息渠道']]) {
      await open(route);
      await page.waitForSelector('.hermes-coming-soon .hcs-card');
      expect(await page.textContent('.hermes-coming-soon .page-title')).toBe(title);
      expect(await page.textContent('.hcs-card')).toBe('即将上线 — Phase 2');
    }
    await shootThemes(page, 'hermes-coming-soon');
  }, 120_000);

  it('offline at start: create disabled, no request; refresh asks and shows its error above the offline card', async () => {
    const { page } = session;
    calls.length = 0;
    await open('/h/cron');
    await page.waitForSelector('.hermes-cron .hc-offline', { timeout: 30_000 });
    expect(await page.textContent('.hc-offline')).toBe('Gateway 未运行,请先启动');
    expect(await page.isDisabled('[data-hc="create"]')).toBe(true);
    expect(calls.some((c) => c.cmd === 'hermes_api_proxy')).toBe(false);
    await page.click('[data-hc="refresh"]');
    await page.waitForSelector('.hc-error', { timeout: 30_000 });
    expect(calls.filter((c) => c.cmd === 'hermes_api_proxy').map((c) => c.args)).toEqual([
      { method: 'GET', path: '/api/jobs', body: null, headers: null },
    ]);
    expect(await page.textContent('.hc-error')).toMatch(/^Gateway 请求失败: /);
    expect(await page.$eval('.hc-error', (el) => el.nextElementSibling?.classList.contains('hc-offline'))).toBe(true);
    await shootThemes(page, 'hermes-cron-offline');
  }, 120_000);

  it('lists, creates, edits, pauses, resumes, runs and deletes jobs through the gateway', async () => {
    const { page } = session;
    const started = await page.evaluate(() => window.__TAVLIN__.invoke('hermes_gateway_action', { action: 'start' }));
    expect(started).toBe('Gateway 已启动');
    await open('/h/cron');
    await page.waitForSelector('.hermes-cron .hc-empty', { timeout: 30_000 });
    expect(await page.$$eval('.hc-counter .stat-card-value', (els) => els.map((el) => el.textContent))).toEqual(['0', '0', '0']);

    // Create, with a preset and a name holding markup.
    await page.click('[data-hc="create"]');
    await page.fill('#hc-name', '<img src=x onerror=alert(1)>日报');
    await page.click('[data-hc-preset="0 18 * * *"]');
    expect(await page.textContent('.hc-desc-text')).toBe('每天 18:00');
    await page.fill('#hc-prompt', '总结今天的会话');
    await shootThemes(page, 'hermes-cron-form');
    await page.click('[data-hc="save"]');
    await page.waitForSelector('.hc-job', { timeout: 30_000 });
    const created = jobRequests().find((r) => r.method === 'POST' && r.path === '/api/jobs');
    expect(JSON.parse(created.body)).toEqual({ name: '<img src=x onerror=alert(1)>日报', schedule: { kind: 'cron', expr: '0 18 * * *' }, prompt: '总结今天的会话' });
    expect(await page.textContent('.hc-job-name')).toBe('<img src=x onerror=alert(1)>日报');
    expect(await page.$('.hc-jobs img')).toBeNull();
    expect(await page.textContent('.hc-job-desc')).toBe('每天 18:00');
    expect(await page.textContent('.hc-code')).toBe('0 18 * * *');

    // A second job, then edit it: a PATCH without the name.
    await page.click('[data-hc="create"]');
    await page.fill('#hc-name', 'weekly');
    await page.fill('#hc-schedule', '30 8 * * 5');
    expect(await page.textContent('.hc-desc-text')).toBe('每周五 8:30');
    await page.fill('#hc-prompt', 'plan the week');
    await page.click('[data-hc="save"]');
    await page.waitForFunction(() => document.querySelectorAll('.hc-job').length === 2, null, { timeout: 30_000 });
    await page.click('.hc-job >> nth=1 >> [data-hc="edit"]');
    expect(await page.textContent('.hc-form-title .page-title')).toBe('编辑 — weekly');
    expect(await page.isDisabled('#hc-name')).toBe(true);
    await page.fill('#hc-schedule', '*/7 * * * *');
    await page.fill('#hc-prompt', 'plan the week, again');
    await page.click('[data-hc="save"]');
    await page.waitForFunction(() => document.querySelectorAll('.hc-job').length === 2 && !document.querySelector('#hc-name'), null, { timeout: 30_000 });
    const patch = jobRequests().find((r) => r.method === 'PATCH');
    expect(patch.path).toBe('/api/jobs/job-2');
    expect(JSON.parse(patch.body)).toEqual({ schedule: { kind: 'cron', expr: '*/7 * * * *' }, prompt: 'plan the week, again' });
    expect(await page.textContent('.hc-job >> nth=1 >> .hc-job-desc')).toBe('每 7 分钟');

    // Pause and resume.
    await page.click('.hc-job >> nth=0 >> [data-hc="toggle"]');
    await page.waitForSelector('.hc-job-paused', { timeout: 30_000 });
    expect(await page.$$eval('.hc-counter .stat-card-value', (els) => els.map((el) => el.textContent))).toEqual(['2', '1', '1']);
    await shootThemes(page, 'hermes-cron-list');
    await page.click('.hc-job-paused [data-hc="toggle"]');
    await page.waitForFunction(() => !document.querySelector('.hc-job-paused'), null, { timeout: 30_000 });

    // Run now flashes a check and comes back.
    await page.click('.hc-job >> nth=0 >> [data-hc="run"]');
    await page.waitForSelector('.hc-run .hc-flash-ok', { timeout: 30_000 });
    expect(await page.textContent('.hc-run .hc-flash-ok')).toBe('✓');
    await page.waitForFunction(() => !document.querySelector('.hc-flash') && !document.querySelector('.hc-run').disabled, null, { timeout: 10_000 });

    // Delete after confirming.
    await page.click('.hc-job >> nth=0 >> [data-hc="delete"]');
    await page.waitForSelector('.modal-overlay [data-action="confirm"]');
    expect(await page.textContent('.modal-message')).toBe('确认删除该定时任务?');
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.waitForFunction(() => document.querySelectorAll('.hc-job').length === 1, null, { timeout: 30_000 });
    expect(await page.textContent('.hc-job-name')).toBe('weekly');

    const actions = jobRequests()
      .filter((r) => r.method !== 'GET')
      .map((r) => `${r.method} ${r.path}`);
    expect(actions).toEqual([
      'POST /api/jobs',
      'POST /api/jobs',
      'PATCH /api/jobs/job-2',
      'POST /api/jobs/job-1/pause',
      'POST /api/jobs/job-1/resume',
      'POST /api/jobs/job-1/run',
      'DELETE /api/jobs/job-1',
    ]);
  }, 240_000);
});
