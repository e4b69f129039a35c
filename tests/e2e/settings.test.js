// The panel settings page over the headless door in a fresh home, used as a new user would: a
// proxy without http(s) refused, a saved proxy tested through a recording forward proxy on
// loopback, a custom npm registry kept (and one that is not http(s) refused by the backend), a Git
// path that does not exist, and the scan finding the machine's own git. What the page stored is
// read back through the door. Screenshots in both themes at the usual and the smallest size.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, setTheme, shotDir, startSession } from './harness.js';

// Not a loopback host: loopback targets bypass the proxy. Nothing resolves it; only the proxy sees it.
const PROXY_TEST_TARGET = 'http://registry.example.test/-/ping';

// A forward proxy that answers every request itself and records what it was asked for.
function startRecordingProxy() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, host: req.headers.host });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{}');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

let session;
let proxy;
let page;

beforeAll(async () => {
  proxy = await startRecordingProxy();
  session = await startSession({
    env: { TAVLIN_PROXY_TEST_URL: PROXY_TEST_TARGET, NO_PROXY: '', no_proxy: '', HTTP_PROXY: '', http_proxy: '' },
  });
  page = session.page;
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(`${session.base}/#/settings`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForSelector('#git-path-section .settings-card');
  mkdirSync(shotDir, { recursive: true });
});

afterAll(async () => {
  await session?.close();
  await proxy?.close();
});

const settings = async () => {
  const reply = await session.call('read_panel_config', {});
  expect(reply.ok).toBe(true);
  return reply.value;
};
const action = (name) => page.locator(`[data-action="${name}"]`);

async function dismissToasts() {
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
}

describe('the settings page for a new user', () => {
  it('starts without a proxy: test and switch-off disabled, the model-request option explained and disabled', async () => {
    await page.waitForSelector('[data-name="proxy-url"]');
    expect(await page.inputValue('[data-name="proxy-url"]')).toBe('');
    expect(await action('test-proxy').isDisabled()).toBe(true);
    expect(await action('clear-proxy').isDisabled()).toBe(true);
    expect(await page.locator('[data-name="model-proxy-toggle"]').isDisabled()).toBe(true);
    expect(await page.locator('#model-proxy-section').textContent()).toContain('请先在上方设置网络代理地址后，才能启用此选项。');
    // The headless door has no launch-at-login facility.
    expect(await page.locator('#autostart-section').textContent()).toContain('当前环境不支持开机自启');
  });

  it('refuses a proxy address without http(s) and stores nothing', async () => {
    await page.fill('[data-name="proxy-url"]', '127.0.0.1:7897');
    await action('save-proxy').click();
    await expectToast(page, 'error', '代理地址必须以 http:// 或 https:// 开头');
    expect((await settings()).networkProxy).toBeUndefined();
    await dismissToasts();
  });

  it('saves a proxy and tests it through the recording proxy: the success line with the status', async () => {
    await page.fill('[data-name="proxy-url"]', `  ${proxy.url}  `);
    await action('save-proxy').click();
    await expectToast(page, 'success', '网络代理已保存；如 Gateway 正在运行，建议重启服务');
    expect((await settings()).networkProxy).toEqual({ url: proxy.url });
    await page.waitForFunction(() => !document.querySelector('[data-action="test-proxy"]')?.disabled);
    expect(await page.locator('[data-name="model-proxy-toggle"]').isDisabled()).toBe(false);

    await action('test-proxy').click();
    const line = page.locator('#proxy-test-result');
    await page.waitForFunction(() => document.querySelector('#proxy-test-result')?.textContent.startsWith('✓'));
    expect(await line.textContent()).toMatch(/^✓ 代理连通（HTTP 200，耗时 \d+ms）→ http:\/\/registry\.example\.test\/-\/ping$/);
    expect(await line.evaluate((el) => el.classList.contains('is-success'))).toBe(true);
    expect(proxy.requests).toEqual([{ method: 'GET', url: PROXY_TEST_TARGET, host: 'registry.example.test' }]);
    await dismissToasts();
    await page.locator('#proxy-section').evaluate((el) => el.scrollIntoView({ block: 'start' }));
    await page.mouse.move(1, 699);
    await page.screenshot({ path: join(shotDir, 'settings-proxy-tested-light-1100x700.png') });

    // Model requests through the proxy, then the proxy switched off again with its option.
    await page.locator('[data-name="model-proxy-toggle"]').check();
    await action('save-model-proxy').click();
    await expectToast(page, 'success', '模型请求将走代理');
    expect((await settings()).networkProxy).toEqual({ url: proxy.url, proxyModelRequests: true });
    await dismissToasts();
  });

  it('keeps a custom registry, shown as custom when the page opens again; a non-http(s) one is refused', async () => {
    await page.waitForSelector('[data-name="registry"]');
    expect(await page.inputValue('[data-name="registry"]')).toBe('https://registry.npmmirror.com');
    expect(await page.locator('[data-name="custom-registry"]').isVisible()).toBe(false);

    await page.selectOption('[data-name="registry"]', 'custom');
    expect(await page.locator('[data-name="custom-registry"]').isVisible()).toBe(true);
    await page.fill('[data-name="custom-registry"]', 'ftp://mirror.example');
    await action('save-registry').click();
    await expectToast(page, 'error', 'npm 源地址无效: ftp://mirror.example');

    await page.fill('[data-name="custom-registry"]', ' http://npm.internal.example:4873/ ');
    await action('save-registry').click();
    await expectToast(page, 'success', 'npm 源已保存');
    const file = readFileSync(join(session.home, '.openclaw', 'npm-registry.txt'), 'utf8');
    expect(file).toBe('http://npm.internal.example:4873/');
    await dismissToasts();

    await page.reload();
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.waitForSelector('[data-name="registry"]');
    expect(await page.inputValue('[data-name="registry"]')).toBe('custom');
    expect(await page.locator('[data-name="custom-registry"]').isVisible()).toBe(true);
    expect(await page.inputValue('[data-name="custom-registry"]')).toBe('http://npm.internal.example:4873/');
  });

  it('a Git path that does not exist shows the cross text with the custom badge; the scan lists /usr/bin/git', async () => {
    await page.waitForSelector('#git-path-section .settings-git-status');
    expect(await page.locator('.settings-git-status').textContent()).toMatch(/^✓ git version /);

    await page.fill('[data-name="git-path"]', ' /nonexistent/bin/git ');
    await action('save-git-path').click();
    await expectToast(page, 'success', 'Git 路径已保存，正在验证...');
    await page.waitForFunction(() => document.querySelector('.settings-git-status')?.textContent.startsWith('✗'));
    expect(await page.locator('.settings-git-status').textContent()).toBe('✗ 指定的 Git 路径不存在自定义');
    expect(await page.locator('.settings-git-status .badge').textContent()).toBe('自定义');
    expect((await settings()).gitPath).toBe('/nonexistent/bin/git');

    await action('scan-git-paths').click();
    const row = page.locator('.settings-scan-row', { has: page.locator('[data-git-path="/usr/bin/git"]') });
    await row.waitFor();
    expect(await row.locator('.settings-scan-path').textContent()).toBe('/usr/bin/git');
    expect(await row.locator('.settings-scan-version').textContent()).toMatch(/^git version /);
    expect(await row.locator('.badge').textContent()).toBe('SYSTEM');

    for (const theme of ['light', 'dark']) await shootSettings(theme);

    await row.locator('[data-action="use-scanned-git"]').click();
    await page.waitForFunction(() => document.querySelector('.settings-git-status')?.textContent.startsWith('✓'));
    expect((await settings()).gitPath).toBe('/usr/bin/git');
    expect(await page.locator('.settings-git-path').textContent()).toBe('/usr/bin/git');

    // An empty path goes back to automatic detection by removing the key.
    await page.fill('[data-name="git-path"]', '   ');
    await action('save-git-path').click();
    await page.waitForFunction(() => !document.querySelector('.settings-git-status .badge'));
    expect(Object.hasOwn(await settings(), 'gitPath')).toBe(false);
  });
});

// The page from the top down, one screenshot per stop, at each size.
const SHOT_STOPS = [
  ['top', null],
  ['middle', '#user-css-section'],
  ['proxy', '#proxy-section'],
  ['lower', '#registry-section'],
];

async function shootSettings(theme) {
  await setTheme(page, theme);
  await dismissToasts();
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.mouse.move(1, height - 1);
    for (const [name, anchor] of SHOT_STOPS) {
      if (anchor) await page.locator(anchor).evaluate((el) => el.scrollIntoView({ block: 'start' }));
      else await page.evaluate(() => document.getElementById('content').scrollTo(0, 0));
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shotDir, `settings-${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}
