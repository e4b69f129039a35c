// The dreaming page against the real OpenClaw gateway: our program behind its headless door in the
// gateway's home (device paired), the page in Chromium with its own gateway client. The page shows
// the gateway's dreaming status, an empty diary and no scheduled run; its switch patches the memory
// plugin's configuration, which the gateway writes to openclaw.json before it restarts, and the
// page loads again once the gateway is back. Before the handshake it shows the connecting box and
// loads by itself afterwards. Screenshots of the scene and diary views.
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, setTheme, shotDir } from '../e2e/harness.js';
import { startServeDoor } from '../support/serve-door.js';
import { gatewayHealthy, openBrowser, openclawPath, pairAndAllowOrigin, sharedEnv, startGateway, waitFor } from './harness.js';

const TOKEN = `interop-${process.pid}-dreaming`;
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');

let gw;
let door;
let browser;
let page;

async function call(command, args = {}) {
  const reply = await door.call(command, args);
  expect(reply.ok, `${command}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const readConfig = () => JSON.parse(readFileSync(join(gw.openclawDir, 'openclaw.json'), 'utf8'));
const clientReady = () =>
  page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 90_000 });
const shown = () => page.waitForSelector('.dreaming-banner', { timeout: 60_000 });

beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  gw = await startGateway({
    token: TOKEN,
    env: { NODE_OPTIONS: `--import ${guard}` },
    prepare: async (home) => {
      const base = sharedEnv(home);
      door = await startServeDoor({ env: { ...base, PATH: `${dirname(openclawPath)}:${base.PATH}` } });
      await pairAndAllowOrigin(call, door.base);
    },
  });
  browser = await openBrowser({ root: gw.root, base: door.base, token: door.token });
  page = browser.page;
}, 180_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await gw?.stop?.();
});

async function screenshots() {
  for (const locale of ['zh-CN', 'en', 'ar']) {
    await page.evaluate((l) => localStorage.setItem('tavlin-community-locale', l), locale);
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute({ page, base: door.base }, 'dreaming');
    await clientReady();
    await shown();
    for (const view of ['scene', 'diary']) {
      await page.click(`.dreaming-tab[data-view="${view}"]`);
      for (const theme of ['light', 'dark']) {
        await setTheme(page, theme);
        for (const [width, height] of SHOT_SIZES) {
          await page.setViewportSize({ width, height });
          await page.mouse.move(width - 4, height - 4);
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(shotDir, `dreaming-${view}-${locale}-${theme}-${width}x${height}.png`) });
        }
        await page.setViewportSize({ width: 1100, height: 700 });
      }
      await setTheme(page, 'light');
    }
  }
  await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
}

describe('the dreaming page with the real gateway', () => {
  it('shows the status, an empty diary and no scheduled run', async () => {
    await openRoute({ page, base: door.base }, 'dreaming');
    await clientReady();
    await shown();
    expect(await page.textContent('.dreaming-banner .dreaming-badges')).toContain('下次执行: 未排程');
    expect(await page.textContent('[data-action="toggle"]')).toBe('启用 Dreaming');
    expect(await page.textContent('.dreaming-banner .dreaming-badge')).toBe('未启用');
    await page.click('.dreaming-tab[data-view="diary"]');
    expect(await page.textContent('.dreaming-sections')).toContain('暂无日记');
    expect(await page.$('.dreaming-note-warn')).toBeNull();
    await page.click('.dreaming-tab[data-view="scene"]');
  }, 120_000);

  it('the switch patches openclaw.json, and the page loads again once the gateway is back', async () => {
    // Every toast text shown from now on, however briefly.
    await page.evaluate(() => {
      window.__toastsSeen = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('.toast .toast-message')) {
          const kind = [...el.closest('.toast').classList].find((c) => c !== 'toast');
          const seen = `${kind}: ${el.textContent}`;
          if (!window.__toastsSeen.includes(seen)) window.__toastsSeen.push(seen);
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.click('[data-action="toggle"]');
    await waitFor(() => readConfig().plugins?.entries?.['memory-core']?.config?.dreaming?.enabled === true, {
      timeoutMs: 60_000,
      what: 'the patch in openclaw.json',
    });
    // The gateway restarts after the patch, which may cut its answer off; either way the page
    // shows the switched status by itself once the gateway is back.
    // A self-restart on a loaded machine, and the client's reconnect after it, can take minutes.
    try {
      await page.waitForFunction(() => document.querySelector('[data-action="toggle"]')?.textContent === '停用 Dreaming', null, {
        timeout: 200_000,
      });
    } catch (err) {
      const shown = await page.evaluate(() => ({
        toggle: document.querySelector('[data-action="toggle"]')?.textContent ?? null,
        box: document.querySelector('.dreaming-box')?.textContent ?? null,
        ready: window.__brisvontaWsClient?.gatewayReady,
        toasts: window.__toastsSeen,
      }));
      throw new Error(`${err.message}: ${JSON.stringify(shown)}; gateway healthy: ${Boolean(await gatewayHealthy(gw.port))}`);
    }
    const seen = await page.evaluate(() => window.__toastsSeen);
    expect(seen.filter((entry) => !entry.startsWith('success: 已启用 Dreaming'))).toEqual([]);
    expect(await page.textContent('.dreaming-banner .dreaming-badge')).toBe('已启用');
  }, 320_000);

  it('before the handshake it shows the connecting box and loads by itself', async () => {
    await page.evaluate(() => window.__brisvontaWsClient.disconnect());
    await page.click('[data-action="refresh"]');
    expect(await page.textContent('.dreaming-box .dreaming-box-title')).toBe('Gateway 连接中...');
    expect(await page.textContent('.dreaming-box .dreaming-hint')).toBe('请等待 Gateway 就绪后再操作');
    await page.evaluate(() => window.__brisvontaWsClient.reconnect());
    await shown();

    await screenshots();
  }, 300_000);
});
