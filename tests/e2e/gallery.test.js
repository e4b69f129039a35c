// The style sheet in Chromium: token values per theme, the interface scale, and the geometry of the
// shell skeleton, toasts and dialogs at the normal and the minimum window size, in both themes.
// Pages are served straight from web/ (no program needed); screenshots go to the e2e output
// directory for a look by eye.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openBrowser, outputDir } from './harness.js';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const ORIGIN = 'http://gallery.test';
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// The shell skeleton of the entry page with a small page in it.
const fixture = (theme, scale) => `<!doctype html>
<html lang="zh-CN"${theme ? ` data-theme="${theme}"` : ''}${scale ? ` style="--ui-scale:${scale}"` : ''}>
<head><meta charset="UTF-8"><link rel="stylesheet" href="/styles/main.css"></head>
<body><div id="app">
  <aside id="sidebar"><div class="sidebar-header"><div class="sidebar-brand-shell">
    <div class="sidebar-logo"><img src="/images/tavlin-mark.svg" alt=""></div>
    <div class="sidebar-brand"><div class="sidebar-title">Tavlin Zazezedez</div></div></div></div>
    <nav class="sidebar-nav"><a class="nav-item active" href="#/dashboard" data-route="/dashboard">
      <span class="nav-item-icon"></span><span class="nav-item-label">仪表盘</span></a></nav></aside>
  <div id="main-col"><div id="gw-banner" class="gw-banner gw-banner-hidden"></div>
    <header id="top-header"><div class="breadcrumb"><span class="breadcrumb-chip">Claw概览</span></div></header>
    <main id="content"><div class="page"><div class="page-header"><h1 class="page-title">仪表盘</h1></div>
      <div class="card">卡片</div><button class="btn btn-danger">删除</button></div></main></div>
</div></body></html>`;

let root;
let context;
let page;

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tavlin-gallery-'));
  ({ context, page } = await openBrowser({ root, base: ORIGIN, token: '' }));
  await context.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    const path = url.pathname;
    if (path === '/fixture.html') {
      const body = fixture(url.searchParams.get('theme'), url.searchParams.get('scale'));
      return route.fulfill({ body, contentType: 'text/html' });
    }
    const file = join(web, path);
    if (!file.startsWith(web) || !existsSync(file) || !statSync(file).isFile()) return route.fulfill({ status: 404 });
    return route.fulfill({ body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' });
  });
  mkdirSync(outputDir, { recursive: true });
});

afterAll(async () => {
  await context?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

// Runs source text in the page. Text rather than a function: the test runner would rewrite a
// dynamic import inside a function into its own loader, which the page does not have.
const inPage = (source) => page.evaluate(`(async () => { ${source} })()`);

// Waits for the entry animations (everything but endless spinners) to end.
const settle = () =>
  inPage(`await Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {})));`);

async function open({ theme = null, width = 1100, height = 700, scale = null, reducedMotion = 'no-preference' } = {}) {
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion });
  const query = new URLSearchParams({ ...(theme && { theme }), ...(scale && { scale }) });
  await page.goto(`${ORIGIN}/fixture.html?${query}`);
  await inPage(`await (await import('/shell/i18n.js')).initI18n();`);
}

const styleOf = (selector, property) =>
  page.$eval(selector, (el, prop) => getComputedStyle(el).getPropertyValue(prop), property);

const box = (selector) => page.$eval(selector, (el) => el.getBoundingClientRect().toJSON());

describe('design tokens', () => {
  it.each([
    [null, 'rgb(255, 255, 255)', 'rgb(215, 0, 21)', 'rgb(245, 245, 247)'],
    ['light', 'rgb(255, 255, 255)', 'rgb(215, 0, 21)', 'rgb(245, 245, 247)'],
    ['dark', 'rgb(28, 28, 30)', 'rgb(255, 69, 58)', 'rgb(0, 0, 0)'],
  ])('data-theme %s: card %s, error %s, page %s', async (theme, card, error, background) => {
    await open({ theme });
    expect(await styleOf('.card', 'background-color')).toBe(card);
    expect(await styleOf('.btn-danger', 'color')).toBe(error);
    expect(await styleOf('#content', 'background-color')).toBe(background);
  });

  it('multiplies the interface scale into the base font and the page title', async () => {
    await open();
    expect(await styleOf('#app', 'font-size')).toBe('14px');
    await open({ scale: '1.25' });
    expect(await styleOf('#app', 'font-size')).toBe('17.5px');
    expect(await styleOf('.page-title', 'font-size')).toBe('35px');
  });
});

describe.each([
  [1100, 700],
  [800, 500],
])('at %i×%i', (width, height) => {
  it.each(['light', 'dark'])('lays out the shell, a toast and each dialog inside the window (%s)', async (theme) => {
    await open({ theme, width, height });
    const shot = (name) =>
      page.screenshot({
        path: join(outputDir, `gallery-${name}-${theme}-${width}x${height}.png`),
        animations: 'disabled',
      });

    const sidebar = await box('#sidebar');
    const main = await box('#main-col');
    expect([sidebar.x, sidebar.width, sidebar.height]).toEqual([0, 260, height]);
    expect(main.x + main.width).toBe(width);

    await inPage(`(await import('/shell/toast.js')).toast('配置已保存', 'success', { duration: 60000 });`);
    const toasts = await box('.toast-container');
    expect(toasts.y).toBe(48 + 8);
    expect(width - (toasts.x + toasts.width)).toBe(16);
    expect((await box('.toast')).width).toBeLessThanOrEqual(360);

    const dialogs = [
      ['confirm', 'm.showConfirm("确认删除工作区「客户项目」?此操作不可撤销。")', 400],
      [
        'form',
        'm.showModal("新建工作区", [{ name: "a", label: "名称", hint: "提示" }, ' +
          '{ name: "b", label: "启用", type: "checkbox" }], () => {})',
        500,
      ],
      ['content', 'm.showContentModal("详情", "<p>内容</p>".repeat(40), [{ label: "保存" }], 560)', 560],
      ['upgrade', 'm.showUpgradeModal()', 520],
    ];
    for (const [name, call, maxWidth] of dialogs) {
      await inPage(`const m = await import('/shell/modal.js'); window.__ctl = ${call};`);
      await settle();
      const modal = await box('.modal-overlay:last-child .modal');
      expect(modal.width).toBeLessThanOrEqual(maxWidth);
      expect(modal.width).toBeGreaterThanOrEqual(Math.min(360, maxWidth));
      expect(modal.y).toBeGreaterThanOrEqual(30);
      expect(modal.y + modal.height).toBeLessThanOrEqual(height - 30);
      expect(await styleOf('.modal-overlay', 'z-index')).toBe('9000');
      if (name === 'upgrade') {
        await page.evaluate(() => {
          for (let i = 0; i < 40; i += 1) {
            window.__ctl.appendLog(`npm http fetch GET 200 https://registry.npmjs.org/pkg-${i} 12ms`);
          }
          window.__ctl.setProgress(80);
          window.__ctl.setError('安装失败');
        });
        expect((await box('.upgrade-log-box')).height).toBeLessThanOrEqual(220);
      }
      await shot(name);
      await page.evaluate(() => document.querySelectorAll('.modal-overlay').forEach((el) => el.remove()));
    }

    await inPage(
      `(await import('/shell/modal.js')).showUpgradeModal().setProgress(40);
       document.querySelector('.modal-overlay [data-action="close"]').click();`,
    );
    await settle();
    const bar = await box('.upgrade-task-bar');
    expect([bar.x, bar.y, bar.width]).toEqual([0, 0, width]);
    await shot('taskbar');
  });
});

it('turns the sidebar into a drawer on narrow windows', async () => {
  await open({ width: 700, height: 500 });
  expect((await box('#sidebar')).x + 272).toBeLessThanOrEqual(0);
  expect((await box('#main-col')).width).toBe(700);
  await page.evaluate(() => document.getElementById('sidebar').classList.add('sidebar-open'));
  await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().x === 0);
  expect((await box('#sidebar')).width).toBe(272);
});

it('stops toast and dialog animations when reduced motion is asked for', async () => {
  await open({ reducedMotion: 'reduce' });
  await inPage(`(await import('/shell/toast.js')).toast('x');`);
  expect(await styleOf('.toast', 'animation-name')).toBe('none');
  const settled = await inPage(
    `const answer = (await import('/shell/modal.js')).showConfirm('确定?');
     document.querySelector('.modal-overlay [data-action="confirm"]').click();
     return Promise.race([answer, new Promise((r) => setTimeout(() => r('late'), 50))]);`,
  );
  expect(settled).toBe(true);
  await open();
  await inPage(`(await import('/shell/toast.js')).toast('x');`);
  expect(await styleOf('.toast', 'animation-name')).toBe('toastIn');
});
