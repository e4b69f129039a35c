// The about page against the real `openclaw` of the interop cache (no gateway): our program behind
// its headless door in a fresh home with that program on the search path, the page driven in
// Chromium through the bridge shim. The npm registry is a loopback port nothing listens on, so
// the page learns no upstream version and nothing leaves the machine.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openBrowser } from '../e2e/harness.js';
import { startServeDoor } from '../support/serve-door.js';
import { freePortSpan, gatewayConfig, gatewayEnv, openclawPath } from './harness.js';

let root;
let home;
let door;
let browser;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tavlin-interop-'));
  home = join(root, 'home');
  const openclawDir = join(home, '.openclaw');
  mkdirSync(openclawDir, { recursive: true });
  mkdirSync(join(home, 'tmp'));
  // The fixed system places come before the inherited search path: keep the machine's own away.
  const sysroot = join(root, 'sysroot');
  mkdirSync(sysroot);
  const gatewayPort = await freePortSpan();
  writeFileSync(
    join(openclawDir, 'openclaw.json'),
    JSON.stringify(gatewayConfig({ port: gatewayPort, token: `interop-${process.pid}-about` }), null, 2),
  );
  const registry = `http://127.0.0.1:${await freePortSpan(1)}`;
  writeFileSync(join(openclawDir, 'npm-registry.txt'), registry);
  const base = gatewayEnv(home);
  const env = {
    ...base,
    TAVLIN_SYSROOT: sysroot,
    TAVLIN_RELEASES_API_URL: `${registry}/latest`,
    NPM_CONFIG_REGISTRY: registry,
    GIT_CONFIG_GLOBAL: join(root, 'gitconfig'),
    PATH: `${dirname(openclawPath)}:${base.PATH}`,
  };
  door = await startServeDoor({ env });
  browser = await openBrowser({ root, base: door.base, token: door.token });
}, 120_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('the about page with the real openclaw', () => {
  it('shows its version, the official edition and that it is the recommended version', async () => {
    const { page } = browser;
    await page.goto(`${door.base}/#/about`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
    // Reading the version runs the program (`openclaw status --json`), which takes a few seconds.
    await page.waitForSelector('#version-cards .about-version-card', { timeout: 45_000 });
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
  }, 90_000);
});
