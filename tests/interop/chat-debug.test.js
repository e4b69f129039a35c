// The system diagnostics page against the real OpenClaw gateway: our program behind its headless
// door with the guardian, the gateway started by our program, the page in Chromium. With the
// gateway up the sections and advice draw and the shared client's handshake shows as done; the
// page's own WebSocket test goes challenge → signed frame → handshake; the one-click pairing
// repair restarts the gateway and ends in a handshake. Screenshots of the page go to
// build/screenshots.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import zh from '../../web/locales/pages/chat_debug/zh-CN.js';
import { SHOT_SIZES, setTheme, shotDir } from '../e2e/harness.js';
import { gatewayHealthy, gatewayLogTails, killGateways, nodeBinDir, openBrowser, prepareGatewayHome, removeTestRoot, startOwnGateway, startPanel, waitFor } from './harness.js';

const TOKEN = `interop-${process.pid}-chat-debug-Qw7Zx4`;

let home;
let panel;
let browser;
let page;

function ok(reply, what) {
  expect(reply.ok, `${what}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const logText = () => page.$$eval('#debug-ws-log .debug-log-line', (lines) => lines.map((l) => l.textContent).join('\n'));
// Waits until a line of the log holds `text` (or one of the texts of an array).
async function waitForLog(text, timeout) {
  const texts = [text].flat();
  try {
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('#debug-ws-log .debug-log-line')].some((l) => wanted.some((w) => l.textContent.includes(w))),
      texts,
      { timeout },
    );
  } catch (err) {
    throw new Error(`no "${texts.join('" or "')}" in the log within ${timeout} ms:\n${await logText()}\n${gatewayLogTails(home)}`, { cause: err });
  }
}

// Ends every gateway process that still runs with this home (each keeps a state folder named
// after its pid in the home's TMPDIR), also one that never held the port: a restart racing a
// slow start can leave one behind. The home is checked so that a reused pid is left alone.
function killGatewaysOf(homeDir) {
  let pids = [];
  try {
    pids = readdirSync(join(homeDir, 'tmp/openclaw-test-state')).map(Number).filter(Number.isInteger);
  } catch {}
  for (const pid of pids) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${homeDir}`)) process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

// The process listening on the gateway port.
function listenerPid(port) {
  const out = execFileSync('lsof', ['-nP', '-t', `-iTCP:${port}`, '-sTCP:LISTEN'], { encoding: 'utf8' });
  return Number(out.split('\n').filter(Boolean)[0]);
}

async function openDebugPage() {
  await page.goto('about:blank');
  await page.goto(`${panel.base}/#/chat-debug`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForSelector('#debug-status [data-overall]');
}

beforeAll(async () => {
  home = await prepareGatewayHome({ token: TOKEN });
  // The pairing repair stops and starts the real gateway; on a loaded machine its graceful stop
  // can outlast twice the usual wait (the stop then fails, the start finds the old gateway still
  // up and nothing restarts), so this panel waits four times as long.
  panel = await startPanel({ ...home.env, TAVLIN_TEST_SERVICE_TIME_SCALE: '4' });
  ok(await panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  // Paired before the gateway starts, so the page's own auto-connect finds nothing to change.
  ok(await panel.call('auto_pair_device'), 'auto_pair_device');
  await startOwnGateway(panel, home);
  browser = await openBrowser({ root: home.root, base: panel.base, token: panel.token });
  page = browser.page;
  mkdirSync(shotDir, { recursive: true });
}, 300_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  if (home) {
    killGateways(home);
    killGatewaysOf(home.home);
    await removeTestRoot(home.root);
  }
});

describe('the diagnostics page with the real gateway', () => {
  it('draws every section and, once the shared client is through its handshake, calls the system OK', async () => {
    await openDebugPage();
    const section = (id) => page.textContent(`[data-section="${id}"]`);
    expect(await section('services')).toContain(zh.svc_running_yes);
    expect(await section('config')).toContain(String(home.port));
    expect(await section('config')).toContain(zh.config_token_set);
    expect(await section('device')).toContain(zh.device_ok);
    expect(await section('node')).toMatch(/v22\.\d+\.\d+/);
    expect(await section('version')).toContain('2026.4.12');

    await page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 90_000 });
    await page.click('#btn-debug-refresh');
    await page.waitForSelector('[data-overall="ok"]', { timeout: 30_000 });
    const advice = await page.$$eval('[data-advice]', (items) => items.map((el) => el.dataset.advice));
    expect(advice).toEqual(['advice_all_ok']);
    expect(await section('ws')).toContain(zh.ws_handshake_done);
    expect(await page.content()).not.toContain(TOKEN);
  }, 150_000);

  it('the WebSocket test runs challenge → frame → handshake on its own socket', async () => {
    await page.click('#btn-debug-ws');
    // As long as the shared client's handshake is given above: on a loaded machine the gateway
    // has taken seconds to accept the socket. A cold gateway busy with its first agent run (20 s
    // on two loaded cores) can also go past its own handshake limit and drop the socket unanswered
    // ("handshake timeout" in its log): the test is then run once more, as a user would.
    const closedText = zh.ws_test_closed.split(' (')[0];
    await waitForLog([zh.ws_test_handshake_ok, closedText], 90_000);
    if (!(await logText()).includes(zh.ws_test_handshake_ok)) {
      await page.click('#btn-debug-ws');
      await waitForLog(zh.ws_test_handshake_ok, 90_000);
    }
    const text = await logText();
    const order = [
      `连接地址: ws://127.0.0.1:${home.port}/ws?token=***`,
      zh.ws_test_connected,
      zh.ws_test_challenge_received.split('{nonce}')[0],
      zh.ws_test_frame_ok,
      '发送 connect frame: ',
      zh.ws_test_handshake_ok,
      'Snapshot: ',
    ];
    const at = order.map((piece) => text.indexOf(piece));
    expect(at.every((i) => i >= 0), JSON.stringify(at)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(text).toMatch(/"type": "hello-ok"/);
    expect(await page.content()).not.toContain(TOKEN);
  }, 240_000);

  it('the pairing repair restarts the gateway it started and ends in a successful handshake', async () => {
    await openDebugPage();
    const pidBefore = listenerPid(home.port);
    expect(pidBefore).toBeGreaterThan(0);
    // The repair's restart allows the gateway the backend's own start wait; on a machine busy
    // enough to outlast it, the repair says so and is run once more on the gateway now up.
    const attempts = [];
    for (let attempt = 0; attempt < 2 && !attempts.at(-1)?.includes(zh.fix_handshake_ok); attempt += 1) {
      if (attempt > 0) await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the gateway' });
      await page.click('#btn-debug-fix-pairing');
      await page.waitForFunction(() => !document.querySelector('#btn-debug-fix-pairing').disabled, null, { timeout: 90_000 });
      attempts.push(await logText());
    }
    const text = attempts.at(-1);
    expect(text, attempts.join('\n----\n')).toContain(zh.fix_handshake_ok);
    expect(text).toContain(zh.fix_start_gw_ok);
    expect(text).not.toContain(zh.fix_closed.split('{code}')[0]);
    expect(await page.textContent('#btn-debug-fix-pairing')).toBe(zh.btn_fix_pairing);
    expect(ok(await panel.call('get_services_status'), 'get_services_status')[0].running).toBe(true);
    // A new gateway process answered the handshake.
    expect(listenerPid(home.port), text).not.toBe(pidBefore);
  }, 240_000);

  it('screenshots', async () => {
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.evaluate((code) => window.localStorage.setItem('tavlin-community-locale', code), locale);
      await openDebugPage();
      // The first language shows the system once the shared client is ready; the others as they
      // find it right after loading.
      if (locale === 'zh-CN') {
        await page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 60_000 });
        await page.click('#btn-debug-refresh');
        await page.waitForSelector('[data-overall="ok"]', { timeout: 30_000 });
      }
      await page.click('#btn-debug-ws');
      await waitForLog('Snapshot: ', 30_000).catch(() => {});
      await page.click('#btn-debug-network');
      for (const theme of ['light', 'dark']) {
        await setTheme(page, theme);
        for (const [width, height] of SHOT_SIZES) {
          await page.setViewportSize({ width, height });
          await page.evaluate(() => document.getElementById('content').scrollTo(0, 0));
          await page.waitForTimeout(250);
          await page.screenshot({ path: join(shotDir, `chat-debug-${locale}-${theme}-${width}x${height}.png`) });
        }
      }
      // The panels below the sections, at the smallest size.
      for (const panelId of ['debug-ws', 'debug-network']) {
        await page.evaluate((id) => document.getElementById(id).scrollIntoView({ block: 'start' }), panelId);
        await page.waitForTimeout(250);
        await page.screenshot({ path: join(shotDir, `chat-debug-${locale}-dark-800x500-${panelId}.png`) });
      }
      await setTheme(page, 'light');
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    await page.evaluate(() => window.localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 240_000);
});
