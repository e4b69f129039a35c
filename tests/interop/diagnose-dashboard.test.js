// The diagnosis page and the dashboard against the real OpenClaw gateway, started by our program
// behind its headless door with the guardian running, the pages driven in Chromium through the
// bridge shim: while the gateway runs every diagnosis step passes and the dashboard shows it
// running with the page's WebSocket connected to it; once it is stopped the diagnosis names the
// network steps that fail.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { killGateways, nodeBinDir, openBrowser, prepareGatewayHome, removeTestRoot, startOwnGateway, startPanel } from './harness.js';

const LABEL = 'ai.openclaw.gateway';
const TOKEN = `interop-${process.pid}-dashboard`;

let home;
let panel;
let browser;

async function ok(command, args) {
  const reply = await panel.call(command, args);
  expect(reply.ok, `${command}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

async function openRoute(route) {
  const { page } = browser;
  await page.goto('about:blank');
  await page.goto(`${panel.base}/#/${route}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

// Runs the diagnosis on its page and returns what it drew.
async function diagnose() {
  await openRoute('diagnose');
  const { page } = browser;
  await page.click('#btn-diagnose');
  await page.waitForSelector('#diagnose-summary .diagnose-summary-card', { timeout: 30_000 });
  return page.evaluate(() => ({
    summary: document.querySelector('#diagnose-summary').textContent,
    steps: [...document.querySelectorAll('.diagnose-step')].map((el) => [el.dataset.step, el.classList.contains('is-ok')]),
  }));
}

beforeAll(async () => {
  home = await prepareGatewayHome({ token: TOKEN });
  panel = await startPanel(home.env);
  await ok('save_custom_node_path', { nodeDir: nodeBinDir });
  // The panel's device key, pairing and webview origins, as the page's first connect makes them.
  await ok('auto_pair_device');
  // In this test the page is served from the headless door's own address, not from the webview's
  // scheme: the gateway has to admit that origin as well.
  const config = JSON.parse(readFileSync(join(home.openclawDir, 'openclaw.json'), 'utf8'));
  config.gateway.controlUi.allowedOrigins.push(panel.base);
  await ok('write_openclaw_config', { config });
  await startOwnGateway(panel, home);
  browser = await openBrowser({ root: home.root, base: panel.base, token: panel.token });
}, 300_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('with the gateway running', () => {
  it('the diagnosis passes every step', async () => {
    const result = await diagnose();
    expect(result.steps).toEqual([
      ['config', true],
      ['device_key', true],
      ['allowed_origins', true],
      ['tcp_port', true],
      ['http_health', true],
      ['err_log', true],
    ]);
    expect(result.summary).toBe('✅ 全部通过');
  });

  it('the dashboard shows it running, and its WebSocket connected to gateway 2026.4.12', async () => {
    await openRoute('dashboard');
    const { page } = browser;
    await page.waitForSelector('.dash-ov-grid', { timeout: 45_000 });
    const gatewayCard = await page.textContent('#stat-cards .dash-stat-gateway .stat-card-value');
    expect(gatewayCard).toBe('运行中');
    expect(await page.textContent('.dash-ov-card[data-nav="/gateway"] .dash-ov-meta')).toContain(`端口 ${home.port}`);
    // The shell opens the WebSocket once it sees the gateway; the section follows its state.
    await page.waitForFunction(() => document.querySelector('#dash-ws')?.textContent.includes('已连接'), null, {
      timeout: 45_000,
    });
    expect(await page.textContent('#dash-ws')).toBe('WebSocket已连接Gateway 2026.4.12');
  });
});

describe('with the gateway stopped', () => {
  it('the diagnosis names the port and health checks that fail', async () => {
    await ok('stop_service', { label: LABEL });
    const result = await diagnose();
    expect(result.steps).toEqual([
      ['config', true],
      ['device_key', true],
      ['allowed_origins', true],
      ['tcp_port', false],
      ['http_health', false],
      ['err_log', true],
    ]);
    expect(result.summary).toBe('以下检查未通过: tcp_port, http_health');
  });
});
