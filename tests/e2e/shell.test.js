// The page shell over the headless door: boot and first route, the sidebar of a panel without
// OpenClaw, the route guard, the engine switch with its saved setting, and screenshots of both
// themes at the usual and the smallest window size.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, outputDir, startSession } from './harness.js';

let session;

beforeAll(async () => {
  session = await startSession();
  mkdirSync(outputDir, { recursive: true });
  await session.page.setViewportSize({ width: 1100, height: 700 });
  // Records when the shell module starts (it marks the body pending), when the application is
  // revealed and when the splash leaves the page.
  await session.context.addInitScript(() => {
    const marks = {};
    window.__shellMarks = marks;
    new MutationObserver(() => {
      const body = document.body;
      if (marks.moduleStart === undefined && body?.classList.contains('app-shell-pending')) {
        marks.moduleStart = performance.now();
      }
      if (marks.revealed === undefined && body?.classList.contains('app-shell-ready')) marks.revealed = performance.now();
      if (document.getElementById('splash')) marks.splashSeen = true;
      else if (marks.splashSeen && marks.splashGone === undefined) marks.splashGone = performance.now();
    }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
  });
});

afterAll(async () => {
  await session?.close();
});

const settingsFile = () => join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json');
const readSettings = () => JSON.parse(readFileSync(settingsFile(), 'utf8'));

async function open(hash = '') {
  const { page, base } = session;
  await page.goto('about:blank');
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

async function hashBecomes(hash) {
  await session.page.waitForFunction((h) => window.location.hash === h, hash, { timeout: 10_000 });
}

async function go(hash) {
  await session.page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

const pageTitle = () => session.page.locator('#content .page-title').textContent();

// The navigation as groups of labels: one group per section or pillar.
function navGroups() {
  return session.page.evaluate(() =>
    [...document.querySelectorAll('.sidebar-nav > *')]
      .map((group) => [...group.querySelectorAll('.nav-item-label')].map((label) => label.textContent))
      .filter((labels) => labels.length > 0),
  );
}

async function setTheme(id) {
  const { page } = session;
  await page.click('#btn-theme-menu');
  await page.click(`.sidebar-theme-option[data-theme-preset="${id}"]`);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
}

// Screenshots in both themes at both sizes; back to light at 1100 × 700 afterwards.
async function screenshots(name) {
  const { page } = session;
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.mouse.move(width - 4, height - 4); // nothing under the pointer is highlighted
      await page.waitForTimeout(350); // let transitions settle
      await page.screenshot({ path: join(outputDir, `shell-${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await setTheme('light');
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('page shell without OpenClaw', () => {
  it('boots into /setup with the setup navigation and reveals the application in time', async () => {
    const { page } = session;
    await open();

    await hashBecomes('#/setup');
    // The splash stays at least 520 ms after the shell module started, fades for 500 ms once the
    // application is revealed, and is gone by the entry page's 5 s safety net at the latest
    // (room left for a busy machine's late timers).
    const marks = await page.evaluate(() => window.__shellMarks);
    expect(marks.revealed - marks.moduleStart).toBeGreaterThanOrEqual(500);
    expect(marks.splashGone - marks.revealed).toBeGreaterThanOrEqual(450);
    expect(marks.splashGone - marks.revealed).toBeLessThan(1500);
    expect(marks.splashGone).toBeLessThan(5500 + 1000);
    expect(await page.evaluate(() => document.body.className)).toBe('app-shell-ready');
    expect(await page.evaluate(() => document.body.dataset.roundtrip)).toBe('ok');

    expect(await navGroups()).toEqual([
      ['初始设置', 'Dorvik'],
      ['面板设置', '系统诊断', '关于'],
    ]);
    expect(await page.locator('.nav-overview-item').count()).toBe(0);
    expect(await page.locator('.nav-item.active').getAttribute('data-route')).toBe('/setup');
    await expect(page.locator('.engine-seg-active').textContent()).resolves.toBe('OpenClaw');
    await expect(page.locator('#top-header .breadcrumb-current').textContent()).resolves.toBe('初始设置');
    await page.waitForSelector('#content #setup-steps .setup-phase');
    await expect(pageTitle()).resolves.toBe('欢迎使用 Tavlin Zazezedez');
    // No gateway wiring in a page life that starts on the setup route.
    expect(await page.locator('#gw-banner').getAttribute('class')).toContain('gw-banner-hidden');
    expect(await page.locator('#mobile-topbar .mobile-topbar-title').textContent()).toBe('Tavlin Zazezedez');

    await screenshots('setup');
  });

  it('keeps the user on the routes open before setup', async () => {
    const { page } = session;
    await go('#/models');
    await hashBecomes('#/setup');

    await go('#/chat-debug');
    await hashBecomes('#/chat-debug');
    await page.waitForFunction(() => document.querySelector('#content .page-title')?.textContent === '系统诊断');
    expect(await page.locator('.nav-item.active').getAttribute('data-route')).toBe('/chat-debug');

    await go('#/foo');
    await hashBecomes('#/setup');
  });

  it('switches to Hermes: setup route, its navigation, the guard, and engineMode saved', async () => {
    const { page } = session;
    await page.click('.engine-seg[data-engine-id="hermes"]');
    await hashBecomes('#/h/setup');
    await page.waitForFunction(() => document.querySelector('.engine-seg-active')?.dataset.engineId === 'hermes');
    expect(readSettings()).toEqual({ engineMode: 'hermes' });

    expect(await navGroups()).toEqual([
      ['初始设置', 'Dorvik'],
      ['面板设置', '关于'],
    ]);
    await expect(page.locator('#top-header .breadcrumb-chip').textContent()).resolves.toBe('Hermes');

    await go('#/models');
    await hashBecomes('#/h/dashboard');
    await go('#/logs');
    await page.waitForFunction(() => document.querySelector('#content .page-title')?.textContent === '日志查看');
    expect(await page.evaluate(() => window.location.hash)).toBe('#/logs');
    await go('#/h/chat');
    await page.waitForSelector('#content .hermes-chat');
    expect(await page.evaluate(() => window.location.hash)).toBe('#/h/chat');

    await screenshots('hermes-chat');
  });

  it('starts with Hermes after a reload and switches back to OpenClaw', async () => {
    const { page } = session;
    await open();
    await hashBecomes('#/h/setup');
    expect(await page.locator('.engine-seg-active').getAttribute('data-engine-id')).toBe('hermes');

    await page.click('.engine-seg[data-engine-id="openclaw"]');
    await hashBecomes('#/setup');
    await page.waitForFunction(() => document.querySelector('.engine-seg-active')?.dataset.engineId === 'openclaw');
    expect(readSettings()).toEqual({ engineMode: 'openclaw' });
    expect(await navGroups()).toEqual([
      ['初始设置', 'Dorvik'],
      ['面板设置', '系统诊断', '关于'],
    ]);
  });

  it('opens the sidebar as a drawer in a narrow window', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 700, height: 500 });
    await page.click('#btn-mobile-menu');
    await page.waitForFunction(() => document.getElementById('sidebar-overlay')?.classList.contains('visible'));
    expect(await page.locator('#sidebar').getAttribute('class')).toContain('sidebar-open');
    await page.waitForTimeout(350);
    await page.screenshot({ path: join(outputDir, 'shell-drawer-light-700x500.png') });
    await page.click('#btn-sidebar-close');
    expect(await page.locator('#sidebar').getAttribute('class')).not.toContain('sidebar-open');
    await page.setViewportSize({ width: 1100, height: 700 });
  });
});
