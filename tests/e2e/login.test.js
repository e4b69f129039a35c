// The access password end to end over the headless door: a panel without a password opens
// straight into the workbench; the security page stores a password only in its hashed form;
// a new window is stopped at the login screen, which counts wrong attempts and asks a captcha;
// unreadable settings keep the workbench shut; an older plain password is hashed on first use.
// Screenshots of the three screens in both themes go to the e2e output directory.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pbkdf2Sync } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openBrowser, outputDir, startServer } from './harness.js';

let server;
let bin;
const browsers = [];

beforeAll(async () => {
  // The program (the fake) on the search path and an OpenClaw directory with its configuration:
  // the panel counts OpenClaw as installed, so the security page is open.
  bin = mkdtempSync(join(tmpdir(), 'tavlin-login-bin-'));
  symlinkSync(resolve(dirname(fileURLToPath(import.meta.url)), '../fakes/openclaw'), join(bin, 'openclaw'));
  server = await startServer({
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      TAVLIN_NPM_DEFAULT_REGISTRY_URL: 'http://127.0.0.1:9',
      TAVLIN_NPM_PUBLIC_REGISTRY_URL: 'http://127.0.0.1:9',
    },
  });
  mkdirSync(join(server.home, '.openclaw'), { recursive: true });
  writeFileSync(join(server.home, '.openclaw/openclaw.json'), '{}\n');
  mkdirSync(outputDir, { recursive: true });
});

afterAll(async () => {
  for (const { context, root } of browsers) {
    await context.close().catch(() => {});
    rmSync(root, { recursive: true, force: true });
  }
  await server?.stop();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

// A browser of its own: new profile, so nothing of an earlier login is kept.
async function freshWindow() {
  const root = mkdtempSync(join(tmpdir(), 'tavlin-login-'));
  const { context, page } = await openBrowser({ root, base: server.base, token: server.token });
  browsers.push({ context, root });
  await page.setViewportSize({ width: 1100, height: 700 });
  return page;
}

const settingsFile = () => join(server.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json');
const settingsText = () => readFileSync(settingsFile(), 'utf8');
const readSettings = () => JSON.parse(settingsText());
const writeSettings = (value) => writeFileSync(settingsFile(), typeof value === 'string' ? value : JSON.stringify(value));

// The stored form checked by an implementation of our own choosing, not the page's.
function matchesStored(password, stored) {
  const [scheme, rounds, salt, digest] = stored.split('$');
  if (scheme !== 'pbkdf2-sha256') return false;
  return pbkdf2Sync(password, Buffer.from(salt, 'base64'), Number(rounds), 32, 'sha256').toString('base64') === digest;
}

async function load(page, hash = '') {
  await page.goto('about:blank');
  await page.goto(`${server.base}/${hash}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

async function setStoredTheme(page, theme) {
  await page.evaluate((id) => localStorage.setItem('tavlin-community-theme-preset', id), theme);
}

async function shoot(page, name, theme) {
  await page.mouse.move(1096, 696);
  await page.waitForTimeout(450); // overlays and banners fade in
  await page.screenshot({ path: join(outputDir, `login-${name}-${theme}.png`) });
}

const loginError = (page) => page.locator('#login-error').textContent();

async function attempt(page, password, captcha) {
  await page.fill('#login-pw', password);
  if (captcha !== undefined) await page.fill('#login-captcha-input', String(captcha));
  await page.click('.login-btn');
  await page.waitForFunction(() => !document.querySelector('.login-btn')?.disabled || !document.getElementById('login-overlay'));
}

describe('access password', () => {
  let first;

  it('opens the workbench directly while no password is set', async () => {
    first = await freshWindow();
    await load(first, '#/overview');
    await first.waitForFunction(() => document.body.classList.contains('app-shell-ready'));
    expect(await first.locator('#login-overlay').count()).toBe(0);
    expect(await first.locator('#sidebar .nav-item').count()).toBeGreaterThan(0);
    expect(await first.evaluate(() => sessionStorage.length)).toBe(0);
  });

  it('sets a password on /security: stored hashed, never as typed, a new value each time', async () => {
    const page = first;
    await page.evaluate(() => {
      window.location.hash = '#/security';
    });
    await page.waitForSelector('#form-change-pw');
    expect(await page.locator('.security-status-text').textContent()).toBe('未设置密码');
    expect(await page.locator('#sec-old-pw').count()).toBe(0);

    await page.fill('#sec-new-pw', 'Garden-Gate-7');
    expect(await page.locator('.pw-strength-label').textContent()).toBe('强');
    await page.fill('#sec-confirm-pw', 'Garden-Gate-7');
    await page.click('#form-change-pw button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('change-pw-msg')?.textContent === '密码设置成功');

    const firstStored = readSettings().accessPassword;
    expect(firstStored).toMatch(/^pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$/);
    expect(settingsText()).not.toContain('Garden-Gate-7');
    expect(matchesStored('Garden-Gate-7', firstStored)).toBe(true);
    await page.waitForFunction(() => document.querySelector('.security-status-text')?.textContent === '已设置自定义密码');
    for (const theme of ['light', 'dark']) {
      await setStoredTheme(page, theme);
      await load(page, '#/security');
      await page.waitForSelector('#form-change-pw');
      await page.fill('#sec-new-pw', 'abc12');
      await shoot(page, 'security-page', theme);
      // The lower half, with the question before protection goes off (answered "cancel").
      await page.click('.toggle-switch .toggle-slider');
      await page.evaluate(() => document.getElementById('content').scrollTo(0, 1e6));
      await shoot(page, 'security-page-bottom', theme);
      await page.click('#btn-cancel-ignore');
    }
    await setStoredTheme(page, 'light');

    // Protection off (asked first), then the same password again: a different stored value.
    await load(page, '#/security');
    await page.waitForSelector('#form-change-pw');
    await page.click('.toggle-switch .toggle-slider');
    await page.waitForSelector('#ignore-risk-confirm:not([hidden])');
    expect(readSettings().accessPassword).toBe(firstStored);
    await page.click('#btn-confirm-ignore');
    await page.waitForFunction(() => document.querySelector('.security-status-text')?.textContent === '无视风险模式（无密码）');
    expect(readSettings()).toEqual({ ignoreRisk: true });

    await page.fill('#sec-new-pw', 'Garden-Gate-7');
    await page.fill('#sec-confirm-pw', 'Garden-Gate-7');
    await page.click('#form-change-pw button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('change-pw-msg')?.textContent === '密码设置成功');
    const secondStored = readSettings().accessPassword;
    expect(secondStored).not.toBe(firstStored);
    expect(matchesStored('Garden-Gate-7', secondStored)).toBe(true);
    expect(readSettings()).toEqual({ accessPassword: secondStored });
  });

  it('stops a new window at the login screen, counts wrong attempts and asks a captcha', async () => {
    const page = await freshWindow();
    await load(page, '#/overview');
    await page.waitForSelector('#login-overlay');
    expect(await page.evaluate(() => document.body.classList.contains('app-shell-ready'))).toBe(false);
    expect(await page.locator('#sidebar .nav-item').count()).toBe(0);
    for (const theme of ['light', 'dark']) {
      await setStoredTheme(page, theme);
      await load(page, '#/overview');
      await page.waitForSelector('#login-overlay');
      await shoot(page, 'screen', theme);
    }
    await setStoredTheme(page, 'light');
    await load(page, '#/overview');
    await page.waitForSelector('#login-overlay');

    await attempt(page, 'garden-gate-7');
    expect(await loginError(page)).toBe('密码错误 (1/3)');
    await attempt(page, 'Garden-Gate-8');
    expect(await loginError(page)).toBe('密码错误 (2/3)');
    expect(await page.locator('#login-captcha').isVisible()).toBe(false);
    await attempt(page, 'nope');
    expect(await loginError(page)).toBe('密码错误');
    expect(await page.locator('#login-captcha').isVisible()).toBe(true);
    const question = await page.locator('#captcha-q').textContent();
    const [, a, b] = /^(\d+) \+ (\d+) = \?$/.exec(question);
    for (const n of [a, b]) expect(Number(n)).toBeGreaterThanOrEqual(1);
    for (const n of [a, b]) expect(Number(n)).toBeLessThanOrEqual(20);
    await shoot(page, 'captcha', 'light');

    await attempt(page, 'Garden-Gate-7', Number(a) + Number(b) + 1);
    expect(await loginError(page)).toBe('验证码错误');
    const next = await page.locator('#captcha-q').textContent();
    const [, c, d] = /^(\d+) \+ (\d+) = \?$/.exec(next);
    await attempt(page, 'Garden-Gate-7', Number(c) + Number(d));
    await page.waitForSelector('#login-overlay', { state: 'detached' });
    await page.waitForFunction(() => document.body.classList.contains('app-shell-ready'));

    // A reload of the same window does not ask again.
    await load(page, '#/overview');
    await page.waitForFunction(() => document.body.classList.contains('app-shell-ready'));
    expect(await page.locator('#login-overlay').count()).toBe(0);
  });

  it('keeps the workbench shut when the settings file cannot be read', async () => {
    const saved = settingsText();
    writeSettings('{"accessPassword": ');
    try {
      const page = await freshWindow();
      for (const theme of ['light', 'dark']) {
        if (theme === 'dark') await setStoredTheme(page, 'dark');
        await load(page, '#/overview');
        await page.waitForSelector('#auth-config-error-overlay');
        await shoot(page, 'config-error', theme);
      }
      const message = await page.locator('.auth-config-message').textContent();
      expect(message).toMatch(/^读取面板配置失败，已阻止跳过密码校验。请检查配置文件是否损坏：解析失败: /);
      expect(await page.locator('#login-overlay').count()).toBe(0);
      expect(await page.locator('#sidebar .nav-item').count()).toBe(0);
      expect(await page.evaluate(() => document.body.classList.contains('app-shell-ready'))).toBe(false);
      // Not repaired by the page: the broken file is left as it was.
      expect(settingsText()).toBe('{"accessPassword": ');
    } finally {
      writeSettings(saved);
    }
  });

  it('accepts an older plain password once and stores it hashed right away', async () => {
    writeSettings({ accessPassword: 'Plain-Old-9', engineMode: 'openclaw', nodePath: '/opt/node/bin' });
    const page = await freshWindow();
    await load(page, '#/overview');
    await page.waitForSelector('#login-overlay');
    await attempt(page, 'Plain-Old-9');
    await page.waitForSelector('#login-overlay', { state: 'detached' });

    const { accessPassword, ...others } = readSettings();
    expect(others).toEqual({ engineMode: 'openclaw', nodePath: '/opt/node/bin' });
    expect(accessPassword).toMatch(/^pbkdf2-sha256\$600000\$/);
    expect(settingsText()).not.toContain('Plain-Old-9');
    expect(matchesStored('Plain-Old-9', accessPassword)).toBe(true);

    // The same password still opens a new window, now against the hashed form.
    const again = await freshWindow();
    await load(again, '#/overview');
    await again.waitForSelector('#login-overlay');
    await attempt(again, 'Plain-Old-9');
    await again.waitForSelector('#login-overlay', { state: 'detached' });
    expect(readSettings().accessPassword).toBe(accessPassword);
  });

  it('urges a change of the factory password after logging in with it', async () => {
    writeSettings({ accessPassword: '839407', mustChangePassword: true });
    const page = await freshWindow();
    await load(page, '#/overview');
    await page.waitForSelector('#login-overlay');
    // First use: a hint to change it, the field left empty and no reset hint.
    expect(await page.locator('.login-desc').textContent()).toContain('登录后请前往「安全设置」修改密码');
    expect(await page.inputValue('#login-pw')).toBe('');
    expect(await page.locator('.login-forgot').count()).toBe(0);

    await attempt(page, '839407');
    await page.waitForSelector('#pw-change-banner.pw-change-banner-visible');
    await page.hover('#pw-change-banner'); // resting on it keeps it
    await page.screenshot({ path: join(outputDir, 'login-banner-light.png') });
    await page.click('.pw-change-banner-link');
    await page.waitForSelector('#form-change-pw');
    expect(await page.locator('.security-status-text').textContent()).toBe('使用默认密码（需修改）');
    expect(await page.inputValue('#sec-old-pw')).toBe('');
    expect(await page.evaluate(() => sessionStorage.getItem('tavlin_zazezedez_must_change_pw'))).toBeNull();
  });
});
