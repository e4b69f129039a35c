// The quick setup page over the headless door in two fresh homes: one where OpenClaw is installed
// (the fake npm put the official package in place and openclaw.json exists), walked through to the
// workbench; and one with nothing installed, reached the way a new user can while OpenClaw is
// missing: from the Hermes engine, where the page sends them to the install wizard. Screenshots
// of both states in both themes at the usual and the smallest window size go to build/screenshots.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, setTheme, shotDir as shots, startSession } from './harness.js';
import { OFFICIAL_PACKAGE, makeMachine, seedOpenclawDir } from './install-fixtures.js';

async function shoot(page, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize({ width: 1100, height: 700 });
}

async function open(session, hash) {
  await session.page.goto('about:blank');
  await session.page.goto(`${session.base}/${hash}`);
  await session.page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

const status = (page) =>
  page.$eval('.quick-setup-page .qs-status', (el) => ({ className: el.className, text: el.textContent }));
const actions = (page) =>
  page.$$eval('.quick-setup-page .qs-actions > *', (els) =>
    els.map((el) => [el.dataset.qsAction ?? el.getAttribute('href'), el.textContent]),
  );

async function settledStatus(page) {
  await page.waitForSelector('.quick-setup-page .qs-status:not(.qs-status-checking)', { timeout: 15_000 });
  return status(page);
}

beforeAll(() => mkdirSync(shots, { recursive: true }));

describe('with OpenClaw installed', () => {
  let machine;
  let session;

  beforeAll(async () => {
    machine = makeMachine();
    machine.npm('install', '-g', `${OFFICIAL_PACKAGE}@2026.4.12`);
    session = await startSession({ env: machine.env });
    seedOpenclawDir(session.home, { config: { gateway: { port: 18789 } } });
  }, 60_000);

  afterAll(async () => {
    await session?.close();
    machine?.cleanup();
  });

  it('confirms OpenClaw in step 1, continues to step 2 and finishes at the workbench', async () => {
    const { page } = session;
    await open(session, '#/quick-setup');
    expect(await settledStatus(page)).toEqual({ className: 'qs-status qs-status-ok', text: '✓ OpenClaw 已就绪' });
    expect(await page.textContent('.qs-title')).toBe('OpenClaw 状态');
    expect(await actions(page)).toEqual([
      ['recheck', '重新检测'],
      ['next', '继续'],
    ]);
    expect(await page.getAttribute('.quick-setup-progress', 'aria-label')).toBe('step 1 of 2');
    await shoot(page, 'quick-setup-ready');

    await page.click('[data-qs-action="recheck"]');
    expect(await settledStatus(page)).toMatchObject({ className: 'qs-status qs-status-ok' });

    await page.click('[data-qs-action="next"]');
    expect(await page.textContent('.qs-title')).toBe('配置完成');
    expect(await page.$eval('.qs-check', (el) => [el.className, el.textContent])).toEqual(['qs-check qs-check-ok', '✓']);
    expect(await page.$$eval('.quick-setup-progress > span', (els) => els.map((el) => el.className))).toEqual([
      'qs-dot qs-dot-done',
      'qs-dot-line',
      'qs-dot qs-dot-active',
    ]);
    await shoot(page, 'quick-setup-done');

    await page.click('[data-qs-action="prev"]');
    expect(await page.textContent('.qs-title')).toBe('OpenClaw 状态');
    await page.click('[data-qs-action="next"]');
    await page.click('[data-qs-action="finish"]');
    await page.waitForSelector('.overview-v2-page');
    expect(new URL(page.url()).hash).toBe('#/overview');
  });
});

describe('with nothing installed', () => {
  let machine;
  let session;

  beforeAll(async () => {
    machine = makeMachine();
    session = await startSession({ env: machine.env });
  }, 60_000);

  afterAll(async () => {
    await session?.close();
    machine?.cleanup();
  });

  it('from the Hermes engine, step 1 finds no OpenClaw and offers only the re-check and the install wizard', async () => {
    const { page } = session;
    await open(session, '');
    // OpenClaw is not set up: the shell shows its setup route; the user switches engines.
    await page.waitForFunction(() => window.location.hash === '#/setup');
    await page.click('.engine-seg[data-engine-id="hermes"]');
    await page.waitForFunction(() => window.location.hash.startsWith('#/h/'));
    await page.evaluate(() => {
      window.location.hash = '#/quick-setup';
    });
    await page.waitForSelector('.quick-setup-page');
    expect(await settledStatus(page)).toEqual({
      className: 'qs-status qs-status-warn',
      text: '⚠ 尚未检测到 OpenClaw',
    });
    expect(await actions(page)).toEqual([
      ['recheck', '重新检测'],
      ['#/setup', '前往安装向导'],
    ]);
    expect(await page.$('[data-qs-action="next"]')).toBeNull();
    await shoot(page, 'quick-setup-missing');

    await page.click('[data-qs-action="recheck"]');
    expect(await settledStatus(page)).toMatchObject({ className: 'qs-status qs-status-warn' });
  });
});
