// The about page against the real `openclaw` of the interop cache (no gateway): our program behind
// its headless door in a fresh home with that program on the search path, the page driven in
// Chromium through the bridge shim. The npm registry is a loopback port nothing listens on, so
// the page learns no upstream version and nothing leaves the machine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { CLI_MS, cliOnlyHome, openBrowser } from './harness.js';

let machine;
let door;
let browser;

beforeAll(async () => {
  machine = await cliOnlyHome('about');
  door = await startServeDoor({ env: machine.env });
  browser = await openBrowser({ root: machine.root, base: door.base, token: door.token });
}, 120_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await machine?.cleanup();
});

describe('the about page with the real openclaw', () => {
  it('shows its version, the official edition and that it is the recommended version', async () => {
    const { page } = browser;
    await page.goto(`${door.base}/#/about`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    // Reading the version runs the program (`openclaw status --json`), which takes a few seconds.
    await page.waitForSelector('#version-cards .about-version-card');
    const card = await page.$eval('#version-cards .about-version-card:nth-child(2)', (el) => ({
      label: el.querySelector('.stat-card-label').textContent.trim(),
      value: el.querySelector('.stat-card-value').textContent.trim(),
      meta: el.querySelector('.stat-card-meta').textContent.trim(),
    }));
    expect(card.label).toBe('OpenClaw · 官方版');
    expect(card.value).toBe('2026.4.12');
    expect(card.meta).toContain('已是推荐稳定版');
    expect(card.meta).not.toContain('最新上游');
    expect(await page.$('#btn-apply-recommended')).toBeNull();
    expect(await page.textContent('#btn-version-mgmt')).toBe('切换版本');
    expect(await page.$('#btn-uninstall')).not.toBeNull();
  }, CLI_MS * 2);
});
