// The Hermes setup wizard over the headless door, tried as a new user would in a fresh home with no
// uv and no Hermes Agent: the panel's own uv comes from a loopback archive server (the first try
// gets 404 and fails, the retry gets the archive), the fake uv installs the fake `hermes`, the model
// list comes from the fake provider, the fake gateway starts, and the wizard hands over to the
// dashboard. Then the custom connection's refusals. Screenshots of every phase and of the failed
// install in both themes at both window sizes, in zh-CN, en and ar.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeProvider } from '../fakes/provider/server.js';
import { freePort, killFakeHermesGateway, shootThemes, shotDir, startSession } from './harness.js';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');

function listenLoopback(handler) {
  return new Promise((res) => {
    const srv = createServer(handler);
    srv.listen(0, '127.0.0.1', () => res({ srv, url: `http://127.0.0.1:${srv.address().port}` }));
  });
}

const activePhase = (page) => page.textContent('.hermes-setup .hs-phase-active .hs-phase-label');
const PHASES = ['detect', 'install', 'configure', 'gateway', 'complete'];
// The current phase shows its position number from 1.
const waitPhase = (page, phase) =>
  page.waitForFunction(
    (n) => document.querySelector('.hermes-setup .hs-phase-active .hs-phase-dot')?.textContent === String(n),
    PHASES.indexOf(phase) + 1,
    { timeout: 60_000 },
  );

describe('the Hermes setup wizard', () => {
  let root;
  let session;
  let archiveServer;
  let healthServer;
  let provider;
  let serveArchive = false;
  let gatewayPort;

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    root = mkdtempSync(join(tmpdir(), 'tavlin-hermes-setup-'));
    // The release archive: its `uv` hands every call to the fake uv.
    const release = join(root, 'archive', 'uv-release');
    mkdirSync(release, { recursive: true });
    writeFileSync(join(release, 'uv'), `#!/bin/sh\nexec ${join(fakes, 'uv')} "$@"\n`, { mode: 0o755 });
    writeFileSync(join(release, 'uvx'), '#!/bin/sh\n', { mode: 0o755 });
    const tgz = join(root, 'uv.tar.gz');
    execFileSync('tar', ['czf', tgz, '-C', join(root, 'archive'), 'uv-release']);
    const archive = readFileSync(tgz);
    archiveServer = await listenLoopback((req, res) => {
      if (serveArchive && req.url.startsWith('/uv/0.7.12/uv-')) {
        res.writeHead(200, { 'Content-Type': 'application/gzip' });
        res.end(archive);
      } else {
        res.writeHead(404);
        res.end('not here');
      }
    });
    // A "gateway" whose /health answers 200 with text, not JSON.
    healthServer = await listenLoopback((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok');
    });
    provider = await startFakeProvider();
    gatewayPort = await freePort();
    const bin = join(root, 'bin');
    mkdirSync(bin);
    session = await startSession({
      env: {
        PATH: `${bin}:/usr/bin:/bin`,
        TAVLIN_UV_DOWNLOAD_BASE: `${archiveServer.url}/uv`,
        TAVLIN_UV_SHA256: createHash('sha256').update(archive).digest('hex'),
        TAVLIN_TEST_HERMES_TIME_SCALE: '0.2',
      },
    });
    // The gateway's port, on a port of its own.
    mkdirSync(join(session.home, '.hermes'), { recursive: true });
    writeFileSync(join(session.home, '.hermes', 'config.yaml'), `api_server_port: ${gatewayPort}\n`);
    // The page asks the provider from the browser: the stand-in provider sends no CORS headers,
    // so the browser's requests to it are answered through the test with them added.
    await session.context.route(`${provider.url}/**`, async (route) => {
      const cors = {
        'access-control-allow-origin': '*',
        'access-control-allow-headers': '*',
        'access-control-allow-methods': 'GET, OPTIONS',
      };
      if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const response = await route.fetch();
      return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
    });
  }, 90_000);

  afterAll(async () => {
    if (session) killFakeHermesGateway(session.home);
    await session?.close();
    await provider?.close();
    archiveServer?.srv.close();
    healthServer?.srv.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it('installs, configures, starts the gateway and hands over to the dashboard', async () => {
    const { page } = session;
    await page.goto(`${session.base}/`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    // Nothing is set up: the shell shows OpenClaw's setup route; the user switches engines and the
    // Hermes engine, not ready either, shows its wizard.
    await page.waitForFunction(() => window.location.hash === '#/setup');
    await page.click('.engine-seg[data-engine-id="hermes"]');
    await page.waitForFunction(() => window.location.hash.startsWith('#/h/'));
    if ((await page.evaluate(() => window.location.hash)) !== '#/h/setup') {
      await page.evaluate(() => {
        window.location.hash = '#/h/setup';
      });
    }
    await page.waitForSelector('.hermes-setup');
    await waitPhase(page, 'install');
    expect(await activePhase(page)).toBe('安装');
    expect(await page.textContent('.hermes-setup .hs-card-title')).toBe('安装 Hermes Agent');

    // First try: the archive is not there.
    await page.click('[data-hs-action="install"]');
    await page.waitForSelector('.hs-alert-text', { timeout: 60_000 });
    expect(await page.textContent('.hs-alert-text')).toBe('uv 下载失败 (HTTP 404 Not Found)');
    // Progress lines are events; over the headless door events and answers travel on two
    // connections, so the last of them may come after the failed answer, when the page no longer
    // listens. What came before the failure is the start of the install's own lines, in order.
    const lines = (await page.textContent('.hs-log')).trim().split('\n');
    expect(lines.at(-1)).toBe('❌ 安装失败: uv 下载失败 (HTTP 404 Not Found)');
    const progress = ['🚀 开始安装 Hermes Agent...', '📦 下载 uv 包管理器...', `下载: ${archiveServer.url}/uv/0.7.12/uv-x86_64-unknown-linux-gnu.tar.gz`];
    expect(progress.slice(0, lines.length - 1)).toEqual(lines.slice(0, -1));
    await shootThemes(page, 'hermes-setup-install-failed');

    // The retry fetches the panel's uv, installs and goes on to the configuration.
    serveArchive = true;
    await page.click('[data-hs-action="install"]');
    await waitPhase(page, 'configure');

    // A preset first, then the fake provider's address and its model list.
    await page.click('.hs-preset >> nth=0');
    expect(await page.isVisible('.hs-preset-detail')).toBe(true);
    await page.fill('#hs-base-url', `${provider.url}/v1/chat/completions`);
    await page.fill('#hs-api-key', 'sk-e2e');
    await page.click('[data-hs-action="fetch-models"]');
    await page.waitForSelector('.hs-fetch-ok');
    expect(await page.textContent('.hs-fetch-result')).toBe('✓ 已拉取模型列表 (3 个)');
    await page.click('#hs-model');
    expect(await page.$$eval('.hs-model-option', (els) => els.map((el) => el.textContent))).toEqual([
      'fake-chat',
      'fake-reasoning',
      'fake-think',
    ]);
    await shootThemes(page, 'hermes-setup-configure');
    // The theme menu's clicks closed the list; focusing the field again opens it.
    await page.click('#hs-api-key');
    await page.click('#hs-model');
    await page.click('.hs-model-option >> text=fake-chat');
    expect(await page.inputValue('#hs-model')).toBe('fake-chat');
    await page.click('[data-hs-action="save"]');
    await waitPhase(page, 'gateway');
    await page.waitForSelector('[data-hs-action="start-gateway"]');
    const env = readFileSync(join(session.home, '.hermes', '.env'), 'utf8');
    expect(env).toContain('OPENAI_API_KEY=sk-e2e');
    expect(readFileSync(join(session.home, '.hermes', 'config.yaml'), 'utf8')).toContain('fake-chat');
    await shootThemes(page, 'hermes-setup-gateway');

    await page.click('[data-hs-action="start-gateway"]');
    await page.waitForFunction(() => window.location.hash === '#/h/dashboard', null, { timeout: 60_000 });

    // Back on the wizard, everything is in place.
    await page.evaluate(() => {
      window.location.hash = '#/h/setup';
    });
    await page.waitForSelector('.hermes-setup');
    await waitPhase(page, 'complete');

    // Every phase in each language: earlier phases are clickable from the complete one.
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), locale);
      for (const phase of ['complete', 'detect', 'install', 'configure', 'gateway']) {
        await page.reload();
        await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
        await page.waitForSelector('.hermes-setup');
        await waitPhase(page, 'complete');
        if (phase !== 'complete') await page.click(`[data-hs-phase="${phase}"]`);
        await shootThemes(page, `hermes-setup-${locale}-${phase}`);
      }
    }
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 600_000);

  it('refuses an address without a scheme and a /health that is not JSON', async () => {
    const { page } = session;
    await page.reload();
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.waitForSelector('.hermes-setup');
    await waitPhase(page, 'complete');
    await page.click('[data-hs-phase="install"]');
    await page.click('[data-hs-mode="custom"]');
    await page.fill('#hs-custom-url', '127.0.0.1:8642');
    await page.click('[data-hs-action="connect"]');
    expect(await page.textContent('.hs-alert-text')).toBe('URL 格式无效');
    await shootThemes(page, 'hermes-setup-custom-invalid');

    await page.fill('#hs-custom-url', healthServer.url);
    await page.click('[data-hs-action="connect"]');
    await page.waitForFunction(() => document.querySelector('.hs-alert-text')?.textContent?.startsWith('连接失败'), null, {
      timeout: 30_000,
    });
    expect(await page.textContent('.hs-alert-text')).toBe('连接失败: 连接超时或无响应');
    expect(await activePhase(page)).toBe('安装');
  }, 120_000);
});
