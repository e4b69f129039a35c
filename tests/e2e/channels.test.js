// The channels page over the headless door with the real backend, the fake `openclaw` first on the
// search path (agents, `plugins install` through a scenario that writes the plugin folder,
// pairing, `channels login`) and a fake `npx`: the seeded QQ bot with two accounts, a first
// DingTalk save that installs the connector with its live lines before the section is written
// and a second one that does not, a binding created, edited and deleted, and — where the backend
// has them — the DingTalk pairing approval, the credential check against a loopback platform,
// the QQ diagnosis and a WeChat action with live lines. Screenshots of the page and its dialogs
// go to build/screenshots.
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, setTheme, shotDir, startSession } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

let session;
let fakes;
let platforms;
let openclawLog;
let npxLog;
const built = {};

const oc = () => join(session.home, '.openclaw');
const readConfig = () => JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));
const openclawCalls = () =>
  existsSync(openclawLog)
    ? readFileSync(openclawLog, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line).argv)
    : [];

// Loopback stand-ins for what the page's commands ask outside: the Telegram, Discord and QQ APIs
// and the npm registry's latest versions.
function startPlatforms() {
  const server = createServer((req, res) => {
    const send = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.url === '/bot123:good/getMe') return send(200, { ok: true, result: { username: 'tavlin_bot' } });
    if (req.url.endsWith('/getMe')) return send(401, { ok: false, description: 'Unauthorized <token>' });
    const bot = req.headers.authorization === 'Bot good-token';
    if (req.url === '/api/v10/users/@me') return bot ? send(200, { bot: true, username: 'dbot' }) : send(401, {});
    if (req.url === '/api/v10/guilds/42') return send(200, { name: '<Team & Co>' });
    if (req.url === '/@dingtalk-real-ai/dingtalk-connector/latest') return send(200, { version: '0.9.3' });
    if (req.url === '/@tencent-weixin/openclaw-weixin/latest') return send(200, { version: '2.4.9' });
    if (req.url.includes('getAppAccessToken')) return send(200, { code: 100016, message: 'invalid appid or secret' });
    return send(404, {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const LONG_ACCOUNT = 'tenant-account-with-a-very-long-identifier-0123456789';

beforeAll(async () => {
  fakes = mkdtempSync(join(tmpdir(), 'tavlin-e2e-channels-'));
  const bin = join(fakes, 'bin');
  const scenario = join(fakes, 'scenario');
  mkdirSync(bin);
  mkdirSync(scenario);
  mkdirSync(join(fakes, 'tmp'));
  openclawLog = join(fakes, 'openclaw.log');
  npxLog = join(fakes, 'npx.log');
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  const sharedNpx = join(repo, 'tests/fakes/npx');
  symlinkSync(existsSync(sharedNpx) ? sharedNpx : join(repo, 'tests/fakes/channels-page/npx'), join(bin, 'npx'));
  // The connector install: a snapshot of openclaw.json at install time, three lines, the folder.
  const install = join(scenario, 'plugins_install_@dingtalk-real-ai%dingtalk-connector.sh');
  writeFileSync(
    install,
    [
      'dir="${OPENCLAW_DIR:-$HOME/.openclaw}"',
      'cp "$dir/openclaw.json" "$FAKE_SNAPSHOT"',
      'echo "Resolving @dingtalk-real-ai/dingtalk-connector"',
      'sleep 1',
      'echo "Downloading dingtalk-connector 0.9.1"',
      'mkdir -p "$dir/extensions/dingtalk-connector"',
      'echo \'{"id":"dingtalk-connector"}\' > "$dir/extensions/dingtalk-connector/openclaw.plugin.json"',
      'echo \'{"name":"@dingtalk-real-ai/dingtalk-connector","version":"0.9.1"}\' > "$dir/extensions/dingtalk-connector/package.json"',
      'echo "Installed plugin: dingtalk-connector"',
      '',
    ].join('\n'),
  );
  chmodSync(install, 0o755);
  platforms = await startPlatforms();
  const platformBase = `http://127.0.0.1:${platforms.address().port}`;
  session = await startSession({
    env: {
      TAVLIN_TELEGRAM_API_URL: platformBase,
      TAVLIN_DISCORD_API_URL: platformBase,
      TAVLIN_QQBOT_API_URL: platformBase,
      TAVLIN_NPM_PUBLIC_REGISTRY_URL: platformBase,
      PATH: `${bin}:/usr/bin:/bin`,
      TMPDIR: join(fakes, 'tmp'),
      FAKE_OPENCLAW_LOG: openclawLog,
      FAKE_OPENCLAW_SCENARIO: scenario,
      FAKE_NPX_LOG: npxLog,
      FAKE_SNAPSHOT: join(fakes, 'snapshot.json'),
    },
  });
  mkdirSync(shotDir, { recursive: true });
  mkdirSync(join(oc(), 'credentials'), { recursive: true });
  writeFileSync(
    join(oc(), 'openclaw.json'),
    JSON.stringify({
      agents: {
        list: [
          { id: 'main', default: true, workspace: join(session.home, 'ws/main') },
          { id: 'ops', workspace: join(session.home, 'ws/ops'), identity: { name: '运维助手, Ops' } },
        ],
      },
      channels: {
        qqbot: {
          enabled: true,
          accounts: {
            'bot-a': { enabled: true, appId: '1000000001', clientSecret: 'secretA' },
            [LONG_ACCOUNT]: { enabled: true, appId: '1000000002', clientSecret: 'secretB' },
          },
        },
      },
      bindings: [{ agentId: 'ops', match: { channel: 'qqbot', accountId: 'bot-a' } }],
    }),
  );
  writeFileSync(
    join(oc(), 'credentials/dingtalk-connector-pairing.json'),
    JSON.stringify({ version: 1, requests: [{ id: 'staff-1', code: 'ABCD2345', createdAt: new Date().toISOString(), meta: {} }] }),
  );
  // Which of the newer commands this program answers.
  await openRoute(session, 'channels');
  for (const cmd of ['verify_bot_token', 'diagnose_channel', 'pairing_approve_channel', 'run_channel_action']) {
    const error = await session.page.evaluate(
      (c) => window.__TAVLIN__.invoke(c, { platform: 'none', channel: 'none', code: 'X', action: 'none', form: {} }).then(() => '', (e) => String(e)),
      cmd,
    );
    built[cmd] = !error.startsWith('未实现的命令');
  }
}, 180_000);

afterAll(async () => {
  await session?.close();
  platforms?.close();
  if (fakes) rmSync(fakes, { recursive: true, force: true });
});

async function shoot(page, name) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `channels-${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

async function showPage(page) {
  await openRoute(session, 'channels');
  await page.waitForSelector('.channels-page[data-loaded="true"]');
}

// Open dialogs only: a closing one is marked aria-hidden until its exit animation ends.
const OPEN = '.modal-overlay:not([aria-hidden="true"])';
const dialog = (page, platform) => page.locator(`${OPEN}[data-platform="${platform}"]`);
const allClosed = (page) => page.waitForFunction(() => !document.querySelector('.modal-overlay'));

async function closeDialogs(page) {
  while ((await page.locator(OPEN).count()) > 0) {
    await page.locator(OPEN).last().locator('[data-action="cancel"]').click();
  }
  await allClosed(page);
}

describe('the channels page', () => {
  it('shows the seeded QQ bot with both accounts; edit warns, an account opens its own values', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await showPage(page);
    const card = page.locator('.ch-configured-card[data-platform="qqbot"]');
    expect(await card.locator('.ch-account-btn').allTextContents()).toEqual(['账号 bot-a → ops', `账号 ${LONG_ACCOUNT}`]);
    await card.locator('[data-action="edit"]').click();
    await expectToast(page, 'warning', '请点击上方具体账号进行编辑，避免覆盖其他账号配置');
    expect(await page.locator('.modal-overlay').count()).toBe(0);
    await card.locator('.ch-account-btn').nth(1).click();
    const qq = dialog(page, 'qqbot');
    await qq.waitFor();
    expect(await qq.locator('[data-field="appId"]').inputValue()).toBe('1000000002');
    expect(await qq.locator('[name="__accountId"]').inputValue()).toBe(LONG_ACCOUNT);
    expect(await qq.locator('.ch-banner-info').count()).toBe(1);
    await closeDialogs(page);
  });

  it('a first DingTalk save installs the connector with live lines before writing; a second does not', async () => {
    const { page } = session;
    await page.locator('.ch-platform-card[data-platform="dingtalk"]').click();
    const dt = dialog(page, 'dingtalk');
    await dt.waitFor();
    await dt.locator('[data-field="clientId"]').fill('dingabc');
    await dt.locator('[data-field="clientSecret"]').fill('s3cret');
    // The log box goes with the dialog once the save is through; a busy browser may not poll
    // while it is there, so every change of the page is watched for the line instead.
    await page.evaluate(() => {
      window.__sawInstallLine = false;
      const seen = () => document.querySelector('.plugin-log')?.textContent.includes('Downloading dingtalk-connector');
      new MutationObserver((_, observer) => {
        if (!seen()) return;
        window.__sawInstallLine = true;
        observer.disconnect();
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await dt.locator('[id="ch-btn-save"]').click();
    await page.waitForFunction(() => window.__sawInstallLine === true, null, { timeout: 30_000 });
    await expectToast(page, 'success', '钉钉 配置已保存，Gateway 正在重载');
    await allClosed(page);
    const snapshot = JSON.parse(readFileSync(join(fakes, 'snapshot.json'), 'utf8'));
    expect(snapshot.channels?.['dingtalk-connector']).toBeUndefined();
    const config = readConfig();
    expect(config.channels['dingtalk-connector']).toMatchObject({ clientId: 'dingabc', clientSecret: 's3cret' });
    expect(existsSync(join(oc(), 'extensions/dingtalk-connector/package.json'))).toBe(true);
    await page.waitForSelector('.ch-configured-card[data-platform="dingtalk"]');
    const installs = () => openclawCalls().filter((argv) => argv[0] === 'plugins' && argv[1] === 'install').length;
    expect(installs()).toBe(1);

    await page.locator('.ch-configured-card[data-platform="dingtalk"] [data-action="edit"]').click();
    await dt.waitFor();
    expect(await dt.locator('[data-field="clientId"]').inputValue()).toBe('dingabc');
    await dt.locator('[data-field="clientSecret"]').fill('s3cret2');
    await dt.locator('[name="__agentBinding"]').selectOption('ops');
    await dt.locator('[id="ch-btn-save"]').click();
    await allClosed(page);
    expect(installs()).toBe(1);
    expect(await page.locator('.plugin-log').count()).toBe(0);
    expect(readConfig().channels['dingtalk-connector'].clientSecret).toBe('s3cret2');
    expect(readConfig().bindings).toContainEqual(expect.objectContaining({ agentId: 'ops', match: { channel: 'dingtalk-connector' } }));
  });

  it('creates, edits and deletes a binding, each visible in openclaw.json', async () => {
    const { page } = session;
    await showPage(page);
    const bindingsOf = () => readConfig().bindings ?? [];
    await page.locator('.ch-btn-add-binding').click();
    const box = page.locator(`${OPEN}.ch-binding-dialog`);
    await box.waitFor();
    await box.locator('[name="bindingChannel"]').selectOption('qqbot');
    await box.locator('[name="bindingAccountId"]').fill(LONG_ACCOUNT);
    await box.locator('[name="bindingAgentId"]').selectOption('main');
    await box.locator('[id="ch-btn-binding-save"]').click();
    await expectToast(page, 'success', '绑定已保存');
    await allClosed(page);
    expect(bindingsOf()).toContainEqual(expect.objectContaining({ agentId: 'main', match: { channel: 'qqbot', accountId: LONG_ACCOUNT } }));

    const card = page.locator('.ch-binding-card', { hasText: LONG_ACCOUNT });
    await card.locator('[data-action="edit"]').click();
    await box.waitFor();
    await box.locator('[name="bindingAgentId"]').selectOption('ops');
    await box.locator('[id="ch-btn-binding-save"]').click();
    await allClosed(page);
    await page.waitForFunction(
      (acc) => [...document.querySelectorAll('.ch-binding-card')].some((c) => c.textContent.includes(acc) && c.textContent.includes('Agent: ops')),
      LONG_ACCOUNT,
    );
    const forAccount = () => bindingsOf().filter((b) => b.match?.accountId === LONG_ACCOUNT);
    expect(forAccount().map((b) => b.agentId)).toEqual(['ops']);

    await page.locator('.ch-binding-card', { hasText: LONG_ACCOUNT }).locator('[data-action="delete"]').click();
    await page.locator('.modal-overlay [data-action="confirm"]').click();
    await expectToast(page, 'success', '绑定已删除');
    expect(forAccount()).toEqual([]);
  });

  it('checks credentials against the platform and shows the outcome boxes', async (ctx) => {
    if (!built.verify_bot_token) ctx.skip();
    const { page } = session;
    await page.locator('.ch-platform-card[data-platform="telegram"]').click();
    const tg = dialog(page, 'telegram');
    await tg.waitFor();
    await tg.locator('[data-field="botToken"]').fill('123:bad');
    await tg.locator('[data-field="allowedUsers"]').fill('1001');
    await tg.locator('[id="ch-btn-verify"]').click();
    await tg.locator('.ch-verify-result .ch-box-err').waitFor({ timeout: 20_000 });
    expect(await tg.locator('.ch-verify-result').textContent()).toContain('Unauthorized <token>');
    await tg.locator('[data-field="botToken"]').fill('123:good');
    await tg.locator('[id="ch-btn-verify"]').click();
    await tg.locator('.ch-verify-result .ch-box-ok').waitFor({ timeout: 20_000 });
    expect(await tg.locator('.ch-verify-result').textContent()).toBe('凭证有效 — Bot: @tavlin_bot');
    await closeDialogs(page);

    await page.locator('.ch-platform-card[data-platform="discord"]').click();
    const dc = dialog(page, 'discord');
    await dc.waitFor();
    expect(await dc.locator('[data-field="autoThread"]').count()).toBe(1);
    await dc.locator('[data-field="token"]').fill('good-token');
    await dc.locator('[data-field="guildId"]').fill('42');
    await dc.locator('[id="ch-btn-verify"]').click();
    await dc.locator('.ch-verify-result .ch-box-ok').waitFor({ timeout: 20_000 });
    expect(await dc.locator('.ch-verify-result').textContent()).toBe('凭证有效 — Bot: @dbot · 服务器: <Team & Co>');
    for (const theme of ['dark', 'light']) {
      await setTheme(page, theme, { overDialog: true });
      await shoot(page, `verified-${theme}`);
    }
    await setTheme(page, 'dark', { overDialog: true });
    await closeDialogs(page);
  });

  it('approves a DingTalk pairing code trimmed and in capitals, without notification', async (ctx) => {
    if (!built.pairing_approve_channel) ctx.skip();
    const { page } = session;
    await page.locator('.ch-configured-card[data-platform="dingtalk"] [data-action="edit"]').click();
    const dt = dialog(page, 'dingtalk');
    await dt.waitFor();
    await dt.locator('[name="pairingCode"]').fill('  abcd2345 ');
    await dt.locator('[data-pairing="approve"]').click();
    await expectToast(page, 'success', '配对已批准');
    expect(await dt.locator('.ch-pairing-result').textContent()).toContain('Approved dingtalk-connector sender ABCD2345.');
    const approvals = openclawCalls().filter((argv) => argv[0] === 'pairing' && argv[1] === 'approve');
    expect(approvals).toEqual([['pairing', 'approve', 'dingtalk-connector', 'ABCD2345']]);
    await closeDialogs(page);
  });

  it('opens the QQ diagnosis from the platform dialog', async (ctx) => {
    if (!built.diagnose_channel) ctx.skip();
    const { page } = session;
    await page.locator('.ch-configured-card[data-platform="qqbot"] .ch-account-btn').first().click();
    const qq = dialog(page, 'qqbot');
    await qq.waitFor();
    await qq.locator('.ch-btn-diagnose').click();
    const diag = page.locator(`${OPEN}.ch-diagnosis-dialog`);
    await diag.waitFor({ timeout: 30_000 });
    expect(await diag.locator('.ch-check').count()).toBeGreaterThan(0);
    expect(await diag.locator('[id="ch-btn-faq"]').count()).toBe(1);
    for (const theme of ['dark', 'light']) {
      await setTheme(page, theme, { overDialog: true });
      await shoot(page, `diagnosis-${theme}`);
    }
    await setTheme(page, 'dark', { overDialog: true });
    await closeDialogs(page);
  });

  it('runs a WeChat action with its live lines in the log', async (ctx) => {
    if (!built.run_channel_action) ctx.skip();
    const { page } = session;
    await page.locator('.ch-platform-card[data-platform="weixin"]').click();
    const wx = page.locator(`${OPEN}.ch-weixin-dialog`);
    await wx.waitFor();
    await wx.locator('[data-weixin-action="login"]').click();
    await expectToast(page, 'success', '执行完成');
    const log = await wx.locator('.channel-action-log').textContent();
    expect(log).toContain('Scan the code to log in to openclaw-weixin');
    expect(log).toContain('Logged in to openclaw-weixin.');

    await wx.locator('[data-weixin-action="install"]').click();
    await page.waitForFunction(
      () => document.querySelector('.channel-action-log')?.textContent.includes('Installed @tencent-weixin/openclaw-weixin'),
      null,
      { timeout: 30_000 },
    );
    expect(readFileSync(npxLog, 'utf8').split('\n')).toContain('-y @tencent-weixin/openclaw-weixin-cli@latest install');
    for (const theme of ['dark', 'light']) {
      await setTheme(page, theme, { overDialog: true });
      await shoot(page, `weixin-log-${theme}`);
    }
    await setTheme(page, 'dark', { overDialog: true });
    await closeDialogs(page);
  });
});

describe('screenshots', () => {
  const DIALOGS = [
    ['qqbot', (page) => page.locator('.ch-configured-card[data-platform="qqbot"] .ch-account-btn').nth(1).click()],
    ['telegram', (page) => page.locator('.ch-platform-card[data-platform="telegram"]').click()],
    ['feishu', (page) => page.locator('.ch-platform-card[data-platform="feishu"]').click()],
    ['dingtalk', (page) => page.locator('.ch-configured-card[data-platform="dingtalk"] [data-action="edit"]').click()],
    ['discord', (page) => page.locator('.ch-platform-card[data-platform="discord"]').click()],
    ['weixin', (page) => page.locator('.ch-platform-card[data-platform="weixin"]').click()],
    ['binding', (page) => page.locator('.ch-binding-card [data-action="edit"]').first().click()],
  ];

  it('of the page and each dialog in zh-CN, en and ar, both themes, both sizes', async () => {
    const { page } = session;
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), locale);
      for (const theme of ['dark', 'light']) {
        await showPage(page);
        await setTheme(page, theme);
        await page.mouse.move(1, 1);
        await shoot(page, `page-${locale}-${theme}`);
        await page.locator('.ch-bindings').scrollIntoViewIfNeeded();
        await shoot(page, `page-end-${locale}-${theme}`);
        if (locale !== 'zh-CN' && theme === 'light') continue;
        for (const [name, open] of DIALOGS) {
          await open(page);
          await page.locator(OPEN).last().waitFor();
          await page.waitForTimeout(400);
          const guide = page.locator(`${OPEN} details.ch-guide`);
          if ((await guide.count()) > 0 && name === 'feishu') await guide.first().evaluate((d) => (d.open = true));
          await shoot(page, `${name}-${locale}-${theme}`);
          if (name === 'dingtalk' || name === 'qqbot') {
            await page.evaluate(() => {
              for (const el of document.querySelectorAll('.modal-overlay .modal, .modal-overlay .modal-content-body')) {
                el.scrollTop = el.scrollHeight;
              }
            });
            await shoot(page, `${name}-end-${locale}-${theme}`);
          }
          await closeDialogs(page);
        }
      }
    }
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 300_000);
});
