// The gateway banner over the headless door, with OpenClaw in place (the fake program) and the
// gateway stopped: the start that times out after 30 s and shows the last lines of the gateway log,
// and the recovery banner of a guardian configuration error with its repair dialog. The page's
// start of the gateway is answered without starting anything, and the guardian event is handed to
// the page's own listener; everything else is the program's. Screenshots of both states in zh-CN,
// en and ar, both themes, at the usual and the smallest window size.
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, setTheme, shotDir, startSession } from './harness.js';

const LOG_LINES = [
  '2026-04-12T10:00:01 [gateway] loading configuration',
  '2026-04-12T10:00:02 [gateway] starting plugins',
  '2026-04-12T10:00:03 [gateway] waiting for <model> provider',
  '2026-04-12T10:00:04 [gateway] provider answered 503 & retrying',
  '2026-04-12T10:00:05 [gateway] still waiting for the provider to answer',
];
const CONFIG_ERROR = 'Gateway 因配置错误退出: Error: listen EADDRINUSE: address already in use 127.0.0.1:18789';

let session;
let page;
let bin;

function freePort() {
  return new Promise((done, fail) => {
    const srv = createServer();
    srv.once('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => done(port));
    });
  });
}

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-bin-'));
  symlinkSync(resolve(dirname(fileURLToPath(import.meta.url)), '../fakes/openclaw'), join(bin, 'openclaw'));
  session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
  page = session.page;
  const dir = join(session.home, '.openclaw');
  mkdirSync(join(dir, 'logs'), { recursive: true });
  // A port where nothing listens: the gateway is stopped.
  writeFileSync(join(dir, 'openclaw.json'), JSON.stringify({ gateway: { port: await freePort() } }));
  writeFileSync(join(dir, 'logs/gateway.log'), `${LOG_LINES.join('\n')}\n`);

  // The page's gateway start is answered at once without a gateway coming up, and the bridge's
  // event listeners can be called from the test.
  await session.context.addInitScript(() => {
    const bridge = window.__TAVLIN__;
    if (!bridge) return;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => (cmd === 'start_service' ? Promise.resolve(null) : invoke(cmd, args));
    const handlers = new Map();
    const listen = bridge.listen.bind(bridge);
    bridge.listen = async (event, handler) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      const stop = await listen(event, handler);
      return () => {
        handlers.get(event)?.delete(handler);
        stop();
      };
    };
    window.__emitBackendEvent = (event, payload) => {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    };
  });
  // Time runs as usual until a test jumps it forward.
  await page.clock.install();
  mkdirSync(shotDir, { recursive: true });
  await page.setViewportSize({ width: 1100, height: 700 });
});

afterAll(async () => {
  await session?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

// The language is stored once a page has settled (a page still starting would store its own).
async function openOverview(locale) {
  await openRoute(session, 'overview');
  await page.evaluate((code) => window.localStorage.setItem('tavlin-community-locale', code), locale);
  await openRoute(session, 'overview');
  expect(await page.evaluate(() => document.documentElement.lang)).toBe(locale);
  await page.waitForFunction((text) => document.querySelector('#gw-banner .gw-banner-text')?.textContent === text, NOT_RUNNING[locale]);
}

// The banner speaks the page's language.
const NOT_RUNNING = { 'zh-CN': 'Gateway 未运行', en: 'Gateway is not running', ar: 'الـ Gateway لا يعمل' };

const bannerText = () => page.textContent('#gw-banner .gw-banner-text');
const bannerLinks = () => page.$$eval('#gw-banner a', (els) => els.map((a) => [a.getAttribute('href'), a.textContent]));
const bannerDetail = () => page.textContent('#gw-banner .gw-banner-detail');

async function startUntilTimeout() {
  await page.click('#btn-gw-start');
  await page.waitForSelector('#btn-gw-start[disabled]');
  await page.waitForTimeout(100); // the first 1.5 s look is scheduled
  await page.clock.fastForward(31_000);
  await page.waitForSelector('#btn-gw-retry', { timeout: 10_000 });
}

async function recover() {
  await page.evaluate(
    (message) => window.__emitBackendEvent('guardian-event', { kind: 'config_error', autoRestartCount: 1, message }),
    CONFIG_ERROR,
  );
  await page.waitForSelector('#btn-gw-recover-fix');
}

async function repair() {
  await page.click('#btn-gw-recover-fix');
  await page.waitForSelector('#fix-close:not([hidden])', { timeout: 30_000 });
}

// Both themes at both sizes; the banner never runs wider than the window.
async function shoot(name, locale, { overDialog = false } = {}) {
  for (const theme of ['light', 'dark']) {
    await page.setViewportSize({ width: 1100, height: 700 });
    await setTheme(page, theme, { overDialog });
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.mouse.move(width - 4, height - 4);
      await page.waitForTimeout(350);
      expect(await page.$eval('#gw-banner', (el) => el.scrollWidth <= el.clientWidth)).toBe(true);
      await page.screenshot({ path: join(shotDir, `gateway-banner-${name}-${locale}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('gateway banner', () => {
  it('shows the timeout state with the last 3 log lines after a 30 s wait for the started gateway', async () => {
    await openOverview('zh-CN');
    expect(await bannerLinks()).toEqual([['#/services', '服务管理']]);
    await startUntilTimeout();

    expect(await bannerText()).toBe('启动超时，Gateway 可能仍在启动中');
    expect(await page.textContent('#btn-gw-retry')).toBe('重试');
    expect(await bannerLinks()).toEqual([['#/logs', '查看日志']]);
    expect(await bannerDetail()).toBe(LOG_LINES.slice(-3).join('\n'));
    await shoot('timeout', 'zh-CN');
  });

  it('shows the recovery banner of a configuration error and repairs with the doctor', async () => {
    await recover();
    expect(await bannerText()).toBe('Gateway 反复启动失败，可能配置有误');
    expect(await bannerDetail()).toBe(CONFIG_ERROR);
    await shoot('recovery', 'zh-CN');

    await repair();
    expect(await page.textContent('#fix-log')).toBe('OpenClaw doctor: no problems found');
    expect(await page.textContent('#fix-status')).toBe('修复完成，Gateway 已重启');
    expect(await page.textContent('#btn-gw-recover-fix')).toBe('一键修复');
    await shoot('recovery-fix', 'zh-CN', { overDialog: true });
    await page.click('#fix-close');
    expect(await page.$('.gw-fix-overlay')).toBeNull();
  });

  it.each(['en', 'ar'])('looks right in %s', async (locale) => {
    await openOverview(locale);
    await startUntilTimeout();
    await shoot('timeout', locale);
    await recover();
    await shoot('recovery', locale);
    await repair();
    await shoot('recovery-fix', locale, { overDialog: true });
  });
});
