// The plugin hub and the route map over the headless door against the real backend, with a seeded
// extensions/ folder and openclaw.json, and the fake `openclaw` (agent list, plugin installs from
// a local folder): toggling writes openclaw.json, an install shows the new card, a failed install
// shows the program's text; the route map draws the seeded routes and its nodes navigate.
// Screenshots in zh-CN, en and ar, both themes, both sizes, go to build/screenshots.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, setTheme, shotDir, startSession } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

let session;
let bin;
let plugin;

const oc = () => join(session.home, '.openclaw');
const config = () => JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));

function seedPlugin(dir, pkg, files = {}) {
  mkdirSync(dir, { recursive: true });
  if (pkg) writeFileSync(join(dir, 'package.json'), JSON.stringify(pkg));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
}

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-plugins-'));
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  mkdirSync(join(bin, 'tmp'));
  session = await startSession({ env: { PATH: `${bin}:/usr/bin:/bin`, TMPDIR: join(bin, 'tmp') } });
  mkdirSync(shotDir, { recursive: true });
  writeFileSync(
    join(oc(), 'openclaw.json'),
    JSON.stringify({
      agents: {
        list: [
          { id: 'main', default: true, workspace: join(session.home, 'ws-main') },
          { id: 'ops', workspace: join(session.home, 'ws-ops') },
          { id: 'writer', workspace: join(session.home, 'ws-writer') },
        ],
      },
      channels: {
        qqbot: { enabled: true, appId: '1020', clientSecret: 'secret' },
        telegram: { enabled: true, botToken: '123:abc' },
        'dingtalk-connector': { enabled: true, clientId: 'ding', clientSecret: 'x' },
        discord: { enabled: false, token: 'd' },
      },
      bindings: [
        { type: 'route', agentId: 'ops', match: { channel: 'qqbot' } },
        { type: 'route', agentId: 'writer', match: { channel: 'dingtalk-connector', accountId: 'sales' } },
      ],
      plugins: { allow: ['qqbot'], entries: { qqbot: { enabled: true }, 'memory-lancedb': { enabled: false } } },
    }),
  );
  const ext = join(oc(), 'extensions');
  seedPlugin(join(ext, 'qqbot'), { name: '@acme/qqbot', version: '1.4.0', description: 'QQ 机器人渠道' });
  seedPlugin(join(ext, 'telegram'), { name: 'telegram', version: '0.9.1', description: 'Telegram bot channel for OpenClaw' });
  seedPlugin(join(ext, 'hub-old'), { name: 'hub-old', version: '0.3.0', description: 'An older plugin <kept> & used' });
  seedPlugin(join(ext, 'voice-call'), null, { 'index.js': 'export default {};\n' });
  seedPlugin(join(ext, '.cache'), { version: '9' });
  plugin = join(bin, 'hub-demo');
  seedPlugin(plugin, { name: 'hub-demo', version: '1.2.3', description: 'A demo plugin for the hub' }, {
    'openclaw.plugin.json': JSON.stringify({ id: 'hub-demo', configSchema: { type: 'object' } }),
    'index.js': 'export default {};\n',
  });
}, 60_000);

afterAll(async () => {
  await session?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

async function useLocale(page, code) {
  await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), code);
}

async function shoot(page, name) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

const card = (page, id) => page.locator(`.plugin-card[data-plugin="${id}"]`);

describe('the plugin hub', () => {
  it('lists the seeded plugins, enabled first', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'plugin-hub');
    await card(page, 'hub-old').waitFor();
    const ids = await page.locator('.plugin-card-id').allTextContents();
    expect(ids).toEqual(['qqbot', 'hub-old', 'memory-lancedb', 'telegram', 'voice-call']);
    expect(await page.locator('#ph-stats .route-map-stat').allTextContents()).toEqual(['5已安装', '1已启用']);
    expect(await card(page, 'hub-old').locator('.plugin-card-desc').textContent()).toBe('An older plugin <kept> & used');
    expect(await card(page, 'memory-lancedb').locator('.plugin-card-status').textContent()).toBe('未安装');
  });

  it('enables a plugin in openclaw.json and the card follows', async () => {
    const { page } = session;
    await card(page, 'hub-old').locator('[data-toggle-plugin]').click();
    await expectToast(page, 'success', '插件状态已更新');
    await page.waitForFunction(() => document.querySelector('.plugin-card-id')?.textContent === 'hub-old');
    expect(await card(page, 'hub-old').locator('[data-toggle-plugin]').textContent()).toBe('禁用');
    const plugins = config().plugins;
    expect(plugins.allow).toEqual(['qqbot', 'hub-old']);
    expect(plugins.entries['hub-old']).toEqual({ enabled: true });
    // And off again.
    await card(page, 'hub-old').locator('[data-toggle-plugin]').click();
    await page.waitForFunction(
      () => document.querySelector('.plugin-card[data-plugin="hub-old"] [data-toggle-plugin]')?.textContent === '启用',
    );
    expect(config().plugins.allow).toEqual(['qqbot']);
  });

  it('installs a package and shows it; a failed install shows the program text', async () => {
    const { page } = session;
    await page.fill('#ph-pkg-input', plugin);
    await page.click('#ph-install-btn');
    await expectToast(page, 'success', '安装成功');
    await card(page, 'hub-demo').waitFor();
    expect(await card(page, 'hub-demo').locator('.plugin-badge-version').textContent()).toBe('版本 1.2.3');
    expect(await page.locator('#ph-install-msg').textContent()).toMatch(/^安装成功 — \S/);
    expect(await page.inputValue('#ph-pkg-input')).toBe('');

    await page.fill('#ph-pkg-input', '@nope/missing-plugin');
    await page.press('#ph-pkg-input', 'Enter');
    await expectToast(page, 'error', '安装失败');
    expect(await page.locator('#ph-install-msg .plugin-install-msg-text').textContent()).toBe(
      '安装失败: 安装失败: Package not found: @nope/missing-plugin\n',
    );
    expect(await page.locator('#ph-install-btn').isEnabled()).toBe(true);
  });
});

describe('the route map', () => {
  it('draws the routes of the seeded configuration', async () => {
    const { page } = session;
    await openRoute(session, 'route-map');
    await page.locator('.route-map-svg').waitFor();
    expect(await page.locator('.route-map-stat').allTextContents()).toEqual(['3Agent', '4渠道', '2绑定']);
    const edges = await page
      .locator('.rm-edge')
      .evaluateAll((els) => els.map((g) => `${g.dataset.channel}→${g.dataset.agent}${g.classList.contains('rm-edge-default') ? ' (default)' : ''}`));
    expect(edges.sort()).toEqual(['dingtalk→writer', 'qqbot→ops', 'telegram→main (default)']);
    // The agent list `openclaw agents list --json` prints carries no tool settings: no sub-agent curve.
    expect(await page.locator('.rm-sub-edge').count()).toBe(0);
  });

  it('a channel node opens the channels page, an agent node the agents page', async () => {
    const { page } = session;
    await page.locator('.rm-channel[data-id="telegram"]').click();
    await page.waitForFunction(() => window.location.hash.startsWith('#/channels'));
    await openRoute(session, 'route-map');
    await page.locator('.rm-agent[data-id="ops"]').click();
    await page.waitForFunction(() => window.location.hash.startsWith('#/agents'));
  });
});

describe('screenshots', () => {
  it('both pages in three languages, both themes, both sizes', async () => {
    const { page } = session;
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await useLocale(page, locale);
      for (const theme of ['light', 'dark']) {
        await openRoute(session, 'plugin-hub');
        await card(page, 'hub-old').waitFor();
        await setTheme(page, theme);
        await page.mouse.move(1, 1);
        await shoot(page, `plugin-hub-${locale}-${theme}`);
        await openRoute(session, 'route-map');
        await page.locator('.route-map-svg').waitFor();
        await shoot(page, `route-map-${locale}-${theme}`);
      }
    }
    await useLocale(page, 'zh-CN');
    await setTheme(page, 'light');
  }, 240_000);
});
