// The Hermes logs page over the headless door: log files written into the Hermes home, the newest
// selected first, level and line choices read through the backend, search never does, log text
// shown as text. Screenshots in both themes at both window sizes.
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseHermesEngine, hermesFakeRoot, recordCommands, shootThemes, shotDir, startSession, stopHermesSession } from './harness.js';

const until = async (check, limit = 15_000) => {
  const end = performance.now() + limit;
  while (!check()) {
    if (performance.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 20));
  }
};

const AGENT_LOG = [
  '2026-03-01 10:00:01,120 INFO gateway started on 127.0.0.1:8642',
  '2026-03-01 10:00:02,004 DEBUG loaded 12 skills',
  '2026-03-01T10:00:03 WARNING slow provider reply',
  '2026-03-01 10:00:04,500 ERROR tool <img src=x onerror=alert(1)> failed',
  '{"event":"tick"}',
  '2026-03-01 10:00:05,000 CRITICAL out of disk',
].join('\n');

describe('the Hermes logs page', () => {
  let root;
  let session;
  const calls = [];

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    const fake = hermesFakeRoot('hermes-logs');
    root = fake.root;
    session = await startSession({ env: { PATH: fake.path } });
    const logs = join(session.home, '.hermes', 'logs');
    mkdirSync(logs, { recursive: true });
    writeFileSync(join(session.home, '.hermes', 'config.yaml'), 'api_server_port: 9\n');
    writeFileSync(join(logs, 'old.log'), '2026-01-01 00:00:00,000 INFO old file\n');
    writeFileSync(join(logs, 'errors.txt'), 'x'.repeat(3000));
    writeFileSync(join(logs, 'agent.log'), `${AGENT_LOG}\n`);
    utimesSync(join(logs, 'old.log'), new Date('2026-01-01'), new Date('2026-01-01'));
    utimesSync(join(logs, 'errors.txt'), new Date('2026-02-01'), new Date('2026-02-01'));
    const { page } = session;
    recordCommands(page, calls);
    await chooseHermesEngine(session);
  }, 90_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('selects the newest file, reads through the backend on each choice and searches in the page', async () => {
    const { page } = session;
    calls.length = 0;
    await page.goto('about:blank');
    await page.goto(`${session.base}/#/h/logs`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.waitForSelector('.hermes-logs .hl-entry', { timeout: 30_000 });
    expect(await page.$$eval('.hl-file-name', (els) => els.map((el) => el.textContent))).toEqual(['agent.log', 'errors.txt', 'old.log']);
    expect(await page.$$eval('.hl-file-size', (els) => els.map((el) => el.textContent))).toEqual([
      `${AGENT_LOG.length + 1} B`,
      '2.9 KB',
      `${'2026-01-01 00:00:00,000 INFO old file\n'.length} B`,
    ]);
    expect(await page.getAttribute('.hl-file-active', 'data-hl-file')).toBe('agent.log');
    const reads = () => calls.filter((c) => c.cmd === 'hermes_logs_read').map((c) => c.args);
    expect(reads()).toEqual([{ name: 'agent.log', lines: 200, level: null }]);
    expect(await page.textContent('.hl-count')).toBe('6 条记录');
    expect(await page.$$eval('.hl-time', (els) => els.map((el) => el.textContent))).toEqual([
      '10:00:01', '10:00:02', '10:00:03', '10:00:04', '10:00:05',
    ]);
    expect(await page.textContent('.hl-entry-raw')).toBe('{"event":"tick"}');
    expect(await page.$('.hl-entries img')).toBeNull();
    expect(await page.textContent('.hl-entry-error .hl-msg')).toBe('tool <img src=x onerror=alert(1)> failed');
    await shootThemes(page, 'hermes-logs');

    await page.selectOption('[data-hl="level"]', 'ERROR');
    await page.waitForFunction(() => document.querySelector('.hl-count')?.textContent === '1 条记录');
    await page.selectOption('[data-hl="lines"]', '500');
    await until(() => reads().length === 3);
    await page.waitForFunction(() => document.querySelector('.hl-count')?.textContent === '1 条记录');
    await page.selectOption('[data-hl="level"]', 'ALL');
    await page.waitForFunction(() => document.querySelector('.hl-count')?.textContent === '6 条记录');
    expect(reads()).toEqual([
      { name: 'agent.log', lines: 200, level: null },
      { name: 'agent.log', lines: 200, level: 'ERROR' },
      { name: 'agent.log', lines: 500, level: 'ERROR' },
      { name: 'agent.log', lines: 500, level: null },
    ]);

    const before = calls.length;
    await page.fill('[data-hl="search"]', 'DISK');
    expect(await page.textContent('.hl-count')).toBe('1 条记录');
    expect(await page.textContent('.hl-entry:not([hidden]) .hl-msg')).toBe('out of disk');
    await page.fill('[data-hl="search"]', 'nothing like this');
    expect(await page.textContent('.hl-entries .hl-empty')).toBe('暂无日志');
    await page.fill('[data-hl="search"]', '');
    expect(calls.length).toBe(before);

    await page.click('[data-hl-file="old.log"]');
    await page.waitForFunction(() => document.querySelector('.hl-msg')?.textContent === 'old file');
    expect(reads().at(-1)).toEqual({ name: 'old.log', lines: 500, level: null });
  }, 180_000);

  // The floating buttons stay over the page as it scrolls; every page ends with room for them, so
  // at the end of the page no line is left under them, in a left-to-right or right-to-left layout.
  it('leaves the last log lines clear of the floating buttons in English and Arabic', async () => {
    const { page } = session;
    for (const locale of ['en', 'ar']) {
      await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), locale);
      await page.reload();
      await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
      await page.waitForSelector('.hermes-logs .hl-entry', { timeout: 30_000 });
      await shootThemes(page, `hermes-logs-${locale}`);
      await page.setViewportSize({ width: 800, height: 500 });
      await page.$eval('#content', (el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForTimeout(100);
      const overlaps = await page.evaluate(() => {
        const buttons = [...document.querySelectorAll('.help-fab-btn, .ai-fab')].map((b) => b.getBoundingClientRect());
        const hits = (r, b) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
        return [...document.querySelectorAll('.hl-entry .hl-msg')]
          .filter((el) => buttons.some((b) => hits(el.getBoundingClientRect(), b)))
          .map((el) => el.textContent);
      });
      expect(overlaps, locale).toEqual([]);
      await page.setViewportSize({ width: 1100, height: 700 });
    }
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 180_000);
});
