// Slow commands as a user meets them: a channel dialog asked for twice while its commands run, a
// new agent created over minutes, the sidebar when Hermes turns ready after the start; and the
// words that must not mislead (configured channels, no OpenClaw on the diagnostics page, the
// header's section on the plugin hub, route map and diagnosis pages). Commands are held back in
// the browser until the test lets them go, so "slow" is exact rather than timed.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openRoute, outputDir, startHermesModeSession, startSession, startSessionWithOpenclaw, stopHermesSession } from './harness.js';


// Holds the answers of `command` until `release()`; answers after that pass at once.
async function holdCommand(context, base, command) {
  let open;
  const gate = new Promise((resolve) => (open = resolve));
  let held = 0;
  await context.route(`${base}/__api/${command}`, async (route) => {
    held += 1;
    await gate;
    await route.continue();
  });
  return {
    release: () => open(),
    count: () => held,
    stop: () => context.unroute(`${base}/__api/${command}`),
  };
}

describe('with OpenClaw in place', () => {
  let session;

  beforeAll(async () => {
    session = await startSessionWithOpenclaw();
    const dir = join(session.home, '.openclaw');
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, 'openclaw.json'),
      JSON.stringify({
        gateway: { port: 18789 },
        channels: { telegram: { enabled: true, botToken: '123:bad', allowFrom: ['1'] } },
        models: { providers: { p: { baseUrl: 'http://127.0.0.1:9/v1', models: [{ id: 'm' }] } } },
      }),
    );
    mkdirSync(outputDir, { recursive: true });
    await session.page.setViewportSize({ width: 1280, height: 800 });
  }, 60_000);

  afterAll(async () => {
    await session?.close();
  });

  it('a channel card is busy at once; clicking it again while the commands run opens one dialog', async () => {
    const { page, context, base } = session;
    await openRoute(session, 'channels');
    await page.waitForSelector('.channels-page[data-loaded="true"]');
    const config = await holdCommand(context, base, 'read_platform_config');
    const agents = await holdCommand(context, base, 'list_agents');
    const card = page.locator('.ch-platform-card[data-platform="telegram"]');
    await card.click();
    await page.waitForFunction(() => document.querySelector('.ch-platform-card[data-platform="telegram"]').getAttribute('aria-busy') === 'true');
    await page.screenshot({ path: join(outputDir, 'channels-card-busy-1280x800.png') });
    await card.click({ force: true });
    await card.click({ force: true });
    config.release();
    // The dialog comes while the agent list is still held; the select says it is loading.
    await page.waitForSelector('.modal-overlay.ch-dialog');
    expect(await page.locator('#ch-agent-binding').getAttribute('aria-busy')).toBe('true');
    expect(await page.locator('.field-loading').count()).toBe(1);
    await page.screenshot({ path: join(outputDir, 'channels-dialog-agents-loading-1280x800.png') });
    agents.release();
    await page.waitForFunction(() => !document.querySelector('#ch-agent-binding').hasAttribute('aria-busy'));
    expect(await page.locator('.modal-overlay.ch-dialog').count()).toBe(1);
    expect(await page.locator('[id="ch-btn-verify"]').count()).toBe(1);
    expect(config.count()).toBe(1);
    expect(await page.locator('#ch-agent-binding option').count()).toBeGreaterThan(1);
    await config.stop();
    await agents.stop();
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
  }, 60_000);

  it('a configured channel reads "Configured" in a neutral colour, not the success colour', async () => {
    const { page } = session;
    await page.evaluate(() => window.localStorage.setItem('tavlin-community-locale', 'en'));
    await openRoute(session, 'channels');
    await page.waitForSelector('.channels-page[data-loaded="true"]');
    const badge = page.locator('.ch-platform-card[data-platform="telegram"] .ch-badge');
    expect(await badge.textContent()).toBe('Configured · click to bind another agent');
    expect(await page.locator('.ch-configured .ch-subtitle').textContent()).toBe('Configured');
    const colours = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--success)';
      document.body.appendChild(probe);
      const success = getComputedStyle(probe).color;
      probe.remove();
      const badgeEl = document.querySelector('.ch-platform-card[data-platform="telegram"] .ch-badge');
      const cardEl = document.querySelector('.ch-platform-card[data-platform="telegram"]');
      return { success, badge: getComputedStyle(badgeEl).color, border: getComputedStyle(cardEl).borderTopColor };
    });
    expect(colours.badge).not.toBe(colours.success);
    expect(colours.border).not.toBe(colours.success);
    await page.locator('.ch-platform-grid').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(outputDir, 'channels-configured-badge-en-1280x800.png') });
  }, 60_000);

  it('the header names the section of the plugin hub, the route map and the diagnosis page', async () => {
    const { page } = session;
    for (const route of ['plugin-hub', 'route-map', 'diagnose']) {
      await openRoute(session, route);
      expect(await page.locator('.breadcrumb-chip').textContent(), route).toBe('System Settings');
      expect(await page.locator('.breadcrumb-context').textContent(), route).toBe('Tavlin Zazezedez · System Settings');
    }
    await page.screenshot({ path: join(outputDir, 'header-section-diagnose-1280x800.png'), clip: { x: 0, y: 0, width: 1280, height: 140 } });
  }, 60_000);

  it('"+ New Agent" stays busy while the agent is created, and a click meanwhile opens nothing', async () => {
    const { page, context, base } = session;
    await openRoute(session, 'agents');
    await page.waitForSelector('.agent-card[data-agent]');
    const add = await holdCommand(context, base, 'add_agent');
    const button = page.locator('[data-head="add"]');
    await button.click();
    await page.waitForSelector('.modal-overlay [name="id"]');
    await page.fill('.modal-overlay [name="id"]', 'scout');
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[data-head="add"]').classList.contains('btn-loading'));
    expect(await button.isDisabled()).toBe(true);
    await button.click({ force: true });
    expect(await page.locator('.modal-overlay').count()).toBe(0);
    await page.screenshot({ path: join(outputDir, 'agents-new-agent-busy-1280x800.png') });
    add.release();
    await page.waitForFunction(() => !document.querySelector('[data-head="add"]').disabled, null, { timeout: 20_000 });
    expect(add.count()).toBe(1);
    await add.stop();
  }, 60_000);
});

describe('without OpenClaw', () => {
  let session;

  beforeAll(async () => {
    session = await startSession({ env: { PATH: '/usr/bin:/bin' } });
    mkdirSync(outputDir, { recursive: true });
    await session.page.setViewportSize({ width: 1280, height: 800 });
  }, 60_000);

  afterAll(async () => {
    await session?.close();
  });

  it('the diagnostics page says OpenClaw is not installed rather than up to date', async () => {
    const { page } = session;
    await page.goto(`${session.base}/`);
    await page.evaluate(() => window.localStorage.setItem('tavlin-community-locale', 'en'));
    await openRoute(session, 'chat-debug');
    await page.waitForSelector('[data-section="version"] .debug-row');
    const rows = await page.locator('[data-section="version"] .debug-row').allTextContents();
    expect(rows).toContain('Version standingNot Installed');
    expect(rows).toContain('Upstream updateNot Installed');
    expect(rows.join('\n')).not.toContain('Up to date');
    await page.locator('[data-section="version"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(outputDir, 'chat-debug-not-installed-1280x800.png') });
  }, 60_000);
});

describe('Hermes turning ready after the start', () => {
  let session;
  let root;

  beforeAll(async () => {
    ({ session, root } = await startHermesModeSession('sidebar-ready'));
    mkdirSync(outputDir, { recursive: true });
    await session.page.setViewportSize({ width: 1280, height: 800 });
  }, 60_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('the sidebar shows the full Hermes list once the setup page finds Hermes ready, each entry once', async () => {
    const { page, context, base } = session;
    // Every reading says "not installed" (as a slow or failed first check at the start would),
    // but for the one the setup page makes when it is opened again: the setup page asks for
    // Python and Hermes together, the status poll for Hermes alone. So only the setup page's own
    // detection can make Hermes ready, whatever the machine's speed.
    let armed = false;
    let pythonAskedAt = 0;
    let passed = false;
    await context.route(`${base}/__api/check_python`, (route) => {
      if (armed) pythonAskedAt = performance.now();
      return route.continue();
    });
    await context.route(`${base}/__api/check_hermes`, async (route) => {
      // The two requests of the setup page may reach this side in either order.
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (armed && !passed && performance.now() - pythonAskedAt < 5_000) {
        passed = true;
        return route.continue();
      }
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ installed: false, configExists: false }) });
    });
    await page.goto(`${base}/`);
    await page.evaluate(() => window.localStorage.setItem('tavlin-community-locale', 'en'));
    await page.goto('about:blank');
    await page.goto(`${base}/#/h/setup`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
    await page.waitForSelector('.sidebar-nav .nav-item[data-route="/h/setup"]');
    expect(await page.locator('.sidebar-nav .nav-item[data-route="/h/dashboard"]').count()).toBe(0);
    // The setup page opened again detects Hermes afresh.
    await page.evaluate(() => (window.location.hash = '#/settings'));
    await page.waitForSelector('.settings-page');
    armed = true;
    await page.evaluate(() => (window.location.hash = '#/h/setup'));
    // The entries as they are when the dashboard's shows up (a later poll reads "not installed").
    const entries = await (
      await page.waitForFunction(
        () => {
          const items = [...document.querySelectorAll('.sidebar-nav .nav-item')];
          return items.some((item) => item.dataset.route === '/h/dashboard') && items.map((item) => `${item.textContent}|${item.dataset.route}`);
        },
        null,
        { timeout: 60_000 },
      )
    ).jsonValue();
    expect(passed).toBe(true);
    expect(entries.filter((entry, i) => entries.indexOf(entry) !== i)).toEqual([]);
    expect(entries.some((entry) => entry.endsWith('|/h/dashboard'))).toBe(true);
    const pillar = page.locator('.nav-pillar-hermes.collapsed .pillar-toggle-btn');
    if (await pillar.count()) await pillar.click();
    await page.screenshot({ path: join(outputDir, 'sidebar-hermes-ready-1280x800.png') });
    await context.unroute(`${base}/__api/check_hermes`);
    await context.unroute(`${base}/__api/check_python`);
  }, 120_000);
});
