// The gateway settings page over the headless door, in a fresh home that starts from the panel's
// own default configuration, tried as a new user would: what the form shows, the refusals that
// keep the gateway from being left open or unable to start, and what each save leaves in
// openclaw.json. The service manager is a scripted stand-in whose restart fails until the test
// lets it succeed. Screenshots of the page in both themes at the usual and the smallest size.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, setTheme, shotDir, startSessionWithLaunchctl } from './harness.js';

let session;
let page;

beforeAll(async () => {
  // The reload goes to the launchctl stand-in, whose answers are files and whose calls are logged.
  session = await startSessionWithLaunchctl();
  page = session.page;
  mkdirSync(shotDir, { recursive: true });
  await page.setViewportSize({ width: 1100, height: 700 });
});

afterAll(async () => {
  await session?.close();
});

const configPath = () => join(session.home, '.openclaw/openclaw.json');
const fileText = () => readFileSync(configPath(), 'utf8');
const fileJson = () => JSON.parse(fileText());
const seed = (config) => writeFileSync(configPath(), JSON.stringify(config, null, 2));
const reloadSucceeds = (yes) => session.reloadSucceeds(yes);

async function openPage() {
  await openRoute(session, 'gateway');
  await page.waitForSelector('#gw-port');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
}

const selected = (group) =>
  page.$eval(`.gwc-option-card.selected[data-group="${group}"]`, (el) => el.dataset.value).catch(() => null);
const card = (group, value) => page.click(`.gwc-option-card[data-group="${group}"][data-value="${value}"]`);
const toastTexts = (kind) => page.$$eval(`.toast.${kind} .toast-message`, (els) => els.map((el) => el.textContent));

// Clicks save and waits until the button is back (the save and the reload have ended).
async function save() {
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  await page.click('#btn-save-gw');
  await page.waitForFunction(() => {
    const button = document.getElementById('btn-save-gw');
    return !button.disabled && !button.classList.contains('btn-loading') && document.querySelector('.toast');
  });
}

// A refusal shows its toast at once and writes nothing.
async function expectRefused(kind, text) {
  const before = fileText();
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  await page.click('#btn-save-gw');
  await page.waitForSelector(`.toast.${kind}`);
  expect(await toastTexts(kind)).toEqual([text]);
  expect(await page.locator('.toast').count()).toBe(1);
  expect(fileText()).toBe(before);
}

describe('a new user on the default configuration', () => {
  beforeAll(async () => {
    const made = await session.call('init_openclaw_config', {});
    expect(made).toEqual({ ok: true, value: { created: true, message: '配置文件已创建' } });
    reloadSucceeds(false);
  });

  it('shows the default settings: this machine only, token authentication with the made token', async () => {
    const token = fileJson().gateway.auth.token;
    await openPage();
    expect(await page.locator('.page-title').textContent()).toBe('Gateway 配置');
    expect(await page.inputValue('#gw-port')).toBe('18789');
    expect(await selected('bind')).toBe('loopback');
    expect(await selected('auth')).toBe('token');
    expect(await selected('tools')).toBe('full');
    expect(await page.inputValue('#gw-sessions-visibility')).toBe('all');
    expect(await page.inputValue('#gw-token')).toBe(token);
    expect(await page.getAttribute('#gw-token', 'type')).toBe('password');
    expect(await page.isVisible('#gw-auth-password-group')).toBe(false);
    expect(await page.isVisible('#gw-advanced-panel')).toBe(false);
    expect(await page.textContent('#gw-token-hint')).toBe(
      '设置后，应用调用时需要带上这个密钥才能通过。如果选了「局域网共享」，强烈建议设置',
    );

    await page.click('#btn-toggle-token');
    expect(await page.getAttribute('#gw-token', 'type')).toBe('text');
    expect(await page.textContent('#btn-toggle-token')).toBe('隐藏');
    await page.click('#btn-toggle-token');
    expect(await page.getAttribute('#gw-token', 'type')).toBe('password');
    expect(await page.textContent('#btn-toggle-token')).toBe('显示');

    await card('auth', 'password');
    expect(await page.isVisible('#gw-auth-token-group')).toBe(false);
    expect(await page.isVisible('#gw-auth-password-group')).toBe(true);
    await page.click('#gw-advanced-toggle');
    expect(await page.isVisible('#gw-tailscale')).toBe(true);
  });

  it('screenshots', async () => {
    await openPage();
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      for (const [width, height] of SHOT_SIZES) {
        await page.setViewportSize({ width, height });
        await page.mouse.move(width - 4, height - 4);
        await page.evaluate(() => document.getElementById('content').scrollTo(0, 0));
        await page.waitForTimeout(400);
        await page.screenshot({ path: join(shotDir, `gateway-${theme}-${width}x${height}.png`) });
      }
    }
    // The lower half, with the password group and the advanced panel open.
    await card('auth', 'password');
    await page.click('#gw-advanced-toggle');
    await page.evaluate(() => document.getElementById('content').scrollTo(0, 1e6));
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, 'gateway-dark-1100x700-lower.png') });
    // A refusal at the smallest size.
    await openPage();
    await page.setViewportSize({ width: 800, height: 500 });
    await page.fill('#gw-port', '70000');
    await page.click('#btn-save-gw');
    await page.waitForSelector('.toast.warning');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, 'gateway-dark-800x500-refused.png') });
    await setTheme(page, 'light');
    await page.setViewportSize({ width: 1100, height: 700 });
  });

  it('refuses a port outside 1–65535 with a warning and writes nothing', async () => {
    await openPage();
    for (const port of ['70000', '65536', '-1']) {
      await page.fill('#gw-port', port);
      await expectRefused('warning', '端口必须是 1 到 65535 之间的整数，未保存');
    }
  });

  it('an emptied token field gets a new token, shown in the field and written; the failed reload is a warning', async () => {
    const old = fileJson().gateway.auth.token;
    const before = fileJson();
    await openPage();
    await card('bind', 'lan');
    await page.fill('#gw-token', '');
    await page.fill('#gw-port', '');
    await save();

    const shown = await page.inputValue('#gw-token');
    expect(shown).toMatch(/^[0-9a-f]{64}$/);
    expect(shown).not.toBe(old);
    expect(await page.getAttribute('#gw-token', 'type')).toBe('text');
    const after = fileJson();
    expect(after.gateway).toEqual({
      ...before.gateway,
      auth: { mode: 'token', token: shown },
      bind: 'lan',
      mode: 'local',
      port: 18789,
    });
    expect(after.tools).toEqual({ profile: 'full', sessions: { visibility: 'all' } });
    expect(after.meta).toEqual(before.meta);
    expect(await toastTexts('info')).toEqual(['配置已保存，正在重载 Gateway...']);
    const [warning] = await toastTexts('warning');
    expect(warning).toMatch(/^配置已保存，但重载失败: 重载失败: Could not find service "ai\.openclaw\.gateway"/);
    const calls = readFileSync(session.launchctlLog, 'utf8').trim().split('\n').map(JSON.parse);
    expect(calls.at(-1).argv).toEqual(['kickstart', '-k', expect.stringMatching(/^gui\/\d+\/ai\.openclaw\.gateway$/)]);
  });

  it('a reload that works says so; port 0 saves 18789 and 80 saves 80', async () => {
    reloadSucceeds(true);
    try {
      await openPage();
      await page.fill('#gw-port', '0');
      await save();
      expect(fileJson().gateway.port).toBe(18789);
      expect(await toastTexts('success')).toEqual(['Gateway 已重载，新配置已生效']);
      await page.fill('#gw-port', '80');
      await save();
      expect(fileJson().gateway.port).toBe(80);
    } finally {
      reloadSucceeds(false);
    }
  });

  it('refuses password mode without a password, and keeps a password with quotes intact', async () => {
    await openPage();
    await card('auth', 'password');
    await expectRefused('error', '密码认证模式必须填写访问密码，未保存');

    const password = `a"b'<c>&d`;
    await page.fill('#gw-password', password);
    await save();
    expect(fileJson().gateway.auth).toEqual({ mode: 'password', password });

    await openPage();
    expect(await selected('auth')).toBe('password');
    expect(await page.inputValue('#gw-password')).toBe(password);
  });

  it('tool permissions and session visibility are written in the gateway’s own words', async () => {
    await openPage();
    await card('auth', 'token');
    await page.fill('#gw-token', 'my-token');
    await card('tools', 'limited');
    await page.selectOption('#gw-sessions-visibility', 'own');
    await save();
    expect(fileJson().tools).toEqual({ profile: 'messaging', sessions: { visibility: 'tree' } });
    expect(fileJson().gateway.auth).toEqual({ mode: 'token', token: 'my-token' });

    await openPage();
    expect(await selected('tools')).toBe('limited');
    expect(await page.inputValue('#gw-sessions-visibility')).toBe('own');
    await card('tools', 'none');
    await page.selectOption('#gw-sessions-visibility', 'none');
    await save();
    expect(fileJson().tools).toEqual({ profile: 'minimal', sessions: { visibility: 'self' } });
  });
});

describe('files written by others', () => {
  beforeEach(() => reloadSucceeds(true));

  it('"all" shows the network card and is saved as "lan"', async () => {
    seed({ gateway: { bind: 'all', port: 18789, auth: { mode: 'token', token: 't' } } });
    await openPage();
    expect(await selected('bind')).toBe('lan');
    await save();
    expect(fileJson().gateway.bind).toBe('lan');
  });

  it('a token kept as an environment reference shows as $env:NAME and is written back as the same object', async () => {
    seed({ gateway: { auth: { mode: 'token', token: { $env: 'GW_TOKEN' } } }, tools: { profile: 'coding' } });
    await openPage();
    expect(await page.inputValue('#gw-token')).toBe('$env:GW_TOKEN');
    expect(await page.textContent('#gw-token-hint')).toBe('当前 Token 通过环境变量/引用配置，如需改为明文请清空后输入');
    expect(await selected('tools')).toBeNull();
    await save();
    expect(fileJson().gateway.auth).toEqual({ mode: 'token', token: { $env: 'GW_TOKEN' } });
    expect(fileJson().tools.profile).toBe('coding');

    await page.fill('#gw-token', 'plain-now');
    await save();
    expect(fileJson().gateway.auth).toEqual({ mode: 'token', token: 'plain-now' });
    expect(await page.textContent('#gw-token-hint')).toBe(
      '设置后，应用调用时需要带上这个密钥才能通过。如果选了「局域网共享」，强烈建议设置',
    );
  });

  it('a Tailscale address is refused until cleared; clearing removes it and keeps the other Tailscale keys', async () => {
    seed({ gateway: { auth: { token: 't' }, tailscale: { address: '100.64.0.1:18789', mode: 'serve' } } });
    await openPage();
    await page.click('#gw-advanced-toggle');
    expect(await page.inputValue('#gw-tailscale')).toBe('100.64.0.1:18789');
    await expectRefused('warning', '当前 OpenClaw 不支持在配置中保存 Tailscale 地址，请清空该项后再保存');
    await page.fill('#gw-tailscale', '');
    await save();
    expect(fileJson().gateway.tailscale).toEqual({ mode: 'serve' });

    seed({ gateway: { auth: { token: 't' }, tailscale: { address: '100.64.0.1:18789' } } });
    await openPage();
    await page.click('#gw-advanced-toggle');
    await page.fill('#gw-tailscale', '');
    await save();
    expect(Object.hasOwn(fileJson().gateway, 'tailscale')).toBe(false);
  });

  it('coming back to the page reads the file afresh, so a save never undoes another writer', async () => {
    seed({ gateway: { port: 18789, auth: { token: 't' } } });
    await openPage();
    const withOrigins = { gateway: { port: 18789, auth: { token: 't' }, controlUi: { allowedOrigins: ['tavlin://localhost'] } } };
    seed(withOrigins);
    // Away to a page that does not read the configuration, and back within the cache's life.
    await page.evaluate(() => (window.location.hash = '#/logs'));
    await page.waitForSelector('.logs-page');
    await page.evaluate(() => (window.location.hash = '#/gateway'));
    await page.waitForSelector('#gw-port');
    await save();
    expect(fileJson().gateway.controlUi).toEqual(withOrigins.gateway.controlUi);
  });

  it('a failed write says so and leaves the file alone', async () => {
    seed({ gateway: { auth: { token: 't' } } });
    await openPage();
    // The file turned into a directory after the read: the write cannot replace it.
    rmSync(configPath());
    mkdirSync(join(configPath(), 'x'), { recursive: true });
    try {
      await save();
      const [error] = await toastTexts('error');
      expect(error).toMatch(/^保存失败: 写入失败: /);
      expect(await toastTexts('info')).toEqual([]);
      expect(existsSync(join(configPath(), 'x'))).toBe(true);
    } finally {
      rmSync(configPath(), { recursive: true, force: true });
      seed({ gateway: { auth: { token: 't' } } });
    }
  });
});
