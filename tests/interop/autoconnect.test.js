// The page's auto-connect against the real OpenClaw gateway: our program behind its headless door
// with the guardian, the gateway started by our program and not yet paired, the page in Chromium
// as in the desktop window. On start-up the page pairs its device and allows its origins, reloads
// the gateway because that changed its configuration, and opens the shared WebSocket client to
// 127.0.0.1:<port> with the configured token, which ends through its handshake; the gateway
// banner stays hidden throughout.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { killGateways, nodeBinDir, openBrowser, prepareGatewayHome, removeTestRoot, startOwnGateway, startPanel } from './harness.js';

const TOKEN = `interop-${process.pid}-autoconnect-Vb3Kq8`;
const LABEL = 'ai.openclaw.gateway';

let home;
let panel;
let browser;
let page;
const consoleLines = [];

function ok(reply, what) {
  expect(reply.ok, `${what}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

beforeAll(async () => {
  home = await prepareGatewayHome({ token: TOKEN });
  panel = await startPanel(home.env);
  ok(await panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  await startOwnGateway(panel, home);
  browser = await openBrowser({ root: home.root, base: panel.base, token: panel.token });
  page = browser.page;
  page.on('console', (message) => consoleLines.push(message.text()));
  // Records whether the banner is shown at any moment of the page's life, not only at the end.
  await browser.context.addInitScript(() => {
    new MutationObserver(() => {
      const banner = document.getElementById('gw-banner');
      if (banner && !banner.classList.contains('gw-banner-hidden')) window.__gwBannerShown = true;
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
}, 300_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('auto-connect with the real gateway', () => {
  it('pairs, reloads and opens the shared client through its handshake, with no banner', async () => {
    await page.goto(`${panel.base}/#/overview`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });

    await page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 120_000 });
    expect(await page.evaluate(() => window.__gwBannerShown === true)).toBe(false);
    expect(await page.getAttribute('#gw-banner', 'class')).toContain('gw-banner-hidden');

    // The auto-connect step did it: pairing changed the configuration, so the gateway was
    // reloaded before the socket went to the configured port.
    expect(consoleLines.some((line) => line.startsWith('[main] 设备配对 + origins 已就绪:'))).toBe(true);
    // A refused reload is only a warning on the page; its text is among these lines.
    expect(consoleLines, consoleLines.join('\n')).toContain('[main] Gateway 已重载');
    expect(consoleLines).toContain(`[main] WebSocket 连接已启动 -> 127.0.0.1:${home.port}`);
    expect(ok(await panel.call('check_pairing_status'), 'check_pairing_status')).toBe(true);

    // The gateway runs as this panel's own, and nothing on the page or in its log shows the token.
    const [row] = ok(await panel.call('get_services_status'), 'get_services_status');
    expect(row).toMatchObject({ label: LABEL, running: true, owned_by_current_instance: true });
    expect(await page.content()).not.toContain(TOKEN);
    // The browser's own report of a refused socket names the URL the protocol puts the token in
    // (a loaded machine's gateway is still restarting at the first attempt); that line is not the
    // page's, and the desktop window does not pass it on.
    const ownLines = consoleLines.filter((line) => !/^WebSocket connection to '.*' failed: /.test(line));
    expect(ownLines.join('\n')).not.toContain(TOKEN);
  }, 150_000);
});
