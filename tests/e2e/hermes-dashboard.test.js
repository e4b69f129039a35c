// The Hermes dashboard over the headless door with the fake `hermes` and `docker` and the gateway's
// durations scaled down: start, stop and restart from the page (one guardian loop afterwards, as
// the fake gateway's record of health checks shows), a guardian line in the message line, the
// model block's save with a base URL of no preset, the connect block's custom, local and Docker
// modes, and screenshots of the page running, stopped and with the model block open.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseHermesEngine, freePort, hermesFakeRoot, killFakeHermesGateway, recordCommands, shootThemes, shotDir, startSession, stopHermesSession } from './harness.js';

// Guardian cycles are 15 s times this.
const SCALE = 0.2;
const CHECK_MS = 15_000 * SCALE;

const readLines = (file) => {
  try {
    return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
};

describe('the Hermes dashboard', () => {
  let root;
  let session;
  let port;
  let httpLog;
  const calls = [];

  // The guardian's own health checks: the dashboard's carry the panel's user agent, the guardian's
  // carry none.
  const guardianChecks = () =>
    readLines(httpLog).filter((r) => r.path === '/health' && !String(r.headers['user-agent'] ?? '').includes('Tavlin')).length;
  const settings = () => session.page.evaluate(() => window.__TAVLIN__.invoke('read_panel_config', {}));

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    const fake = hermesFakeRoot('hermes-dash', ['docker']);
    root = fake.root;
    httpLog = join(root, 'http.log');
    const psFile = join(root, 'ps.txt');
    writeFileSync(
      psFile,
      'c1\thermes-gw\tnousresearch/hermes:latest\t0.0.0.0:8642->8642/tcp\tUp 2 hours\n' +
        'c2\tweb\tnginx:1\t0.0.0.0:80->80/tcp\tUp 1 hour\n' +
        'c3\t<b>agent</b>\tlocal/agent:2\t127.0.0.1:18642->8642/tcp\tUp 5 minutes\n',
    );
    port = await freePort();
    session = await startSession({
      env: {
        PATH: fake.path,
        FAKE_HERMES_HTTP_LOG: httpLog,
        FAKE_DOCKER_PS_FILE: psFile,
        TAVLIN_TEST_HERMES_TIME_SCALE: String(SCALE),
      },
    });
    mkdirSync(join(session.home, '.hermes'), { recursive: true });
    writeFileSync(join(session.home, '.hermes', 'config.yaml'), `api_server_port: ${port}\n`);
    const { page } = session;
    recordCommands(page, calls);
    await chooseHermesEngine(session);
    await page.goto('about:blank');
    await page.goto(`${session.base}/#/h/dashboard`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.waitForSelector('.hermes-dashboard .hd-cards .hd-card-text', { timeout: 30_000 });
  }, 90_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('starts, stops and restarts the gateway, leaving one guardian loop, and shows its lines', async () => {
    const { page } = session;
    expect(await page.textContent('.hd-card-running, .hd-card-stopped')).toContain('已停止');
    await page.click('[data-hd="toggle-model"]');
    await shootThemes(page, 'hermes-dashboard-stopped');
    await page.click('[data-hd="toggle-model"]');

    await page.click('[data-hd="start"]');
    await page.waitForSelector('[data-hd="stop"]', { timeout: 60_000 });
    expect(await page.textContent('.hd-gateway-msg')).toBe('Gateway 已启动');
    expect(await page.textContent('.hd-card-running')).toContain('运行中');
    expect(await page.textContent('.hd-cards')).toContain(`http://127.0.0.1:${port}`);

    await page.click('[data-hd="stop"]');
    await page.waitForSelector('[data-hd="start"]', { timeout: 60_000 });
    await page.click('[data-hd="start"]');
    await page.waitForSelector('[data-hd="restart"]:not([disabled])', { timeout: 60_000 });
    // The restart is told by a new gateway process; the click waits until the page has shown the
    // running gateway, so no late redraw moves the button from under it.
    await page.waitForSelector('.hd-card-running');
    const gatewayPid = () => {
      try {
        return Number(readFileSync(join(session.home, '.hermes', 'gateway.pid'), 'utf8'));
      } catch {
        return 0;
      }
    };
    const startedPid = gatewayPid();
    await page.click('[data-hd="restart"]');
    await expect.poll(() => gatewayPid() > 0 && gatewayPid() !== startedPid, { timeout: 60_000 }).toBe(true);
    await page.waitForSelector('[data-hd="restart"]:not([disabled])', { timeout: 60_000 });
    expect(await page.isVisible('.hd-gateway-msg.hd-msg-err')).toBe(false);

    // One loop checks once per cycle: over four cycles at most five checks (two loops: about eight).
    const before = guardianChecks();
    await page.waitForTimeout(CHECK_MS * 4);
    const seen = guardianChecks() - before;
    expect(seen).toBeGreaterThanOrEqual(1);
    expect(seen).toBeLessThanOrEqual(5);

    await page.click('[data-hd="toggle-model"]');
    await shootThemes(page, 'hermes-dashboard-running');
    await page.click('[data-hd="toggle-model"]');

    // The gateway dies behind the panel's back: the guardian's line shows in the message line.
    expect(killFakeHermesGateway(session.home)).toBe(true);
    await page.waitForFunction(() => document.querySelector('.hd-gateway-msg.hd-msg-ok')?.textContent.includes('健康检查失败'), null, {
      timeout: 60_000,
    });
    await page.waitForFunction(() => document.querySelector('.hd-gateway-msg')?.textContent === 'Gateway 自动重启成功', null, {
      timeout: 60_000,
    });
    await page.waitForSelector('[data-hd="stop"]', { timeout: 30_000 });
  }, 300_000);

  it('saves the model block with provider "custom" for a base URL of no preset', async () => {
    const { page } = session;
    await page.click('[data-hd="toggle-model"]');
    await page.fill('#hd-base-url', 'https://relay.unlisted.test/v1');
    await page.fill('#hd-api-key', 'sk-e2e-dash');
    await page.fill('#hd-model', 'relay-model');
    calls.length = 0;
    await page.click('[data-hd="save"]');
    await page.waitForSelector('.hd-config-msg.hd-msg-ok', { timeout: 60_000 });
    expect(calls.find((c) => c.cmd === 'configure_hermes').args).toEqual({
      provider: 'custom',
      apiKey: 'sk-e2e-dash',
      model: 'relay-model',
      baseUrl: 'https://relay.unlisted.test/v1',
    });
    expect(readFileSync(join(session.home, '.hermes', 'config.yaml'), 'utf8')).toContain('relay-model');
    expect(readFileSync(join(session.home, '.hermes', '.env'), 'utf8')).toContain('sk-e2e-dash');
    expect(await page.textContent('.hd-card-model')).toContain('relay-model');
    await page.click('[data-hd="toggle-model"]');
  }, 120_000);

  it('applies connect targets: custom, empty custom, local, and Docker with the fake containers', async () => {
    const { page } = session;
    await page.click('[data-hd-mode="custom"]');
    await page.fill('#hd-custom-url', '');
    calls.length = 0;
    await page.click('[data-hd="apply"]');
    expect(await page.textContent('.hd-connect-msg')).toBe('请输入 Gateway URL');
    expect(calls.some((c) => c.cmd === 'hermes_set_gateway_url')).toBe(false);
    expect((await settings())?.hermes?.gatewayUrl).toBeUndefined();

    await page.fill('#hd-custom-url', `  http://127.0.0.1:${port}/ `);
    await page.click('[data-hd="apply"]');
    await page.waitForSelector('.hd-connect-msg.hd-msg-ok');
    expect(await page.textContent('.hd-connect-msg')).toBe(`✓ Gateway URL 已设置: http://127.0.0.1:${port}`);
    expect((await settings()).hermes.gatewayUrl).toBe(`http://127.0.0.1:${port}/`);

    await page.click('[data-hd-mode="local"]');
    await page.click('[data-hd="apply"]');
    // The custom target's "✓" answer is still shown (the local address may read the same): the
    // settings file tells when the local target has been applied.
    await expect.poll(async () => (await settings()).hermes).toEqual({});
    await page.waitForFunction(() => document.querySelector('.hd-connect-msg')?.textContent.startsWith('✓'));
    const after = await settings();
    expect(after.engineMode).toBe('hermes');

    expect(await page.$('[data-hd-mode="docker"]')).toBeNull();
    await page.click('[data-hd="detect"]');
    await page.waitForSelector('[data-hd-mode="docker"]', { timeout: 30_000 });
    expect(await page.textContent('[data-hd-mode="docker"]')).toBe('🐋 Docker ✅');
    await page.click('[data-hd-mode="docker"]');
    expect(await page.textContent('.hd-docker-version')).toBe('Docker 27.1.1');
    expect(await page.$$eval('.hd-container', (els) => els.map((el) => el.textContent))).toEqual([
      '🔹 hermes-gw (nousresearch/hermes:latest) — 0.0.0.0:8642->8642/tcp',
      '🔹 <b>agent</b> (local/agent:2) — 127.0.0.1:18642->8642/tcp',
    ]);
    expect(await page.$('.hd-docker b')).toBeNull();
    calls.length = 0;
    await page.click('[data-hd="apply"]');
    expect(await page.textContent('.hd-connect-msg')).toBe('请切换到"自定义"模式并输入容器的 Gateway URL');
    expect(calls.some((c) => c.cmd === 'hermes_set_gateway_url')).toBe(false);
    await page.$eval('.hd-connect', (el) => el.scrollIntoView({ block: 'start' }));
    await shootThemes(page, 'hermes-dashboard-docker');
    await page.$eval('.hd-cli', (el) => el.scrollIntoView({ block: 'end' }));
    await shootThemes(page, 'hermes-dashboard-commands');
  }, 120_000);
});
