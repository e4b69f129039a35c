// The interface languages over the headless door: every route in zh-CN, English and Arabic at the
// usual and the smallest window size shows no Chinese outside zh-CN, each header title is a
// translated text, and the help button keeps clear of the sidebar's entries. Without OpenClaw,
// the login screen and the setup route offer the language choice, kept where the settings page
// reads it. Screenshots of both go to build/screenshots.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LITERALS_NOT_YET_SWEPT } from '../../scripts/check-locales.mjs';
import { SHOT_SIZES, shotDir, startSession, startSessionWithOpenclaw } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const LANGUAGES = ['zh-CN', 'en', 'ar'];
const LOCALE_KEY = 'tavlin-community-locale';
// Titles that are names, the same in every language.
const NAMES = new Set(['OpenClaw', 'Gateway', 'Dorvik', 'CorvennaResearch', 'Hermes', 'Skills', 'Dreaming']);

// The routes of an engine's table with the page module each one loads, read from its source.
function routeTable(file) {
  const source = readFileSync(join(root, 'web/shell/engines', file), 'utf8');
  return [...source.matchAll(/path: '([^']+)', loader: \(\) => import\('\.\.\/\.\.\/([^']+)'\)/g)].map(([, path, module]) => ({
    path,
    module: `web/${module}`,
  }));
}

// Pages still being written or swept are left out until they land (the locale check's list).
const swept = ({ module }) =>
  !LITERALS_NOT_YET_SWEPT.some((entry) => module === entry || (entry.endsWith('/') && module.startsWith(entry)));

const OPENCLAW_ROUTES = routeTable('openclaw.js').filter(swept);
const HERMES_ROUTES = routeTable('hermes.js').filter((r) => r.path.startsWith('/h/') && swept(r));

// Everything a user reads or hears on the page now: the rendered text of the body, and the
// title, placeholder and aria-label of every element. Text marked with a language of its own
// (the language chooser names each language in its own script) is left out.
function chineseOnScreen() {
  const han = /\p{Script=Han}/u;
  const own = [...document.querySelectorAll('body [lang]')].filter((el) => el.lang !== document.documentElement.lang);
  const inOwn = (el) => own.some((o) => o.contains(el));
  let text = document.body.innerText;
  for (const el of own) {
    const words = el.textContent.trim();
    if (words) text = text.split(words).join(' ');
  }
  const found = text.split('\n').filter((line) => han.test(line));
  for (const el of document.body.querySelectorAll('[title], [placeholder], [aria-label]')) {
    if (inOwn(el)) continue;
    for (const name of ['title', 'placeholder', 'aria-label']) {
      const value = el.getAttribute(name);
      if (value && han.test(value)) found.push(`${el.tagName.toLowerCase()}[${name}]: ${value}`);
    }
  }
  return found.map((line) => line.trim().slice(0, 120));
}

// Whether the help button covers any sidebar entry that is on screen.
function helpButtonCoversSidebar() {
  const button = document.querySelector('#help-fab .help-fab-btn')?.getBoundingClientRect();
  if (!button) return ['no help button'];
  const hits = [];
  for (const item of document.querySelectorAll('#sidebar .nav-item, #sidebar button')) {
    const box = item.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const apart =
      box.right <= button.left || box.left >= button.right || box.bottom <= button.top || box.top >= button.bottom;
    if (!apart) hits.push(item.textContent.trim() || item.id);
  }
  return hits;
}

async function openIn(session, language, hash = '') {
  const { page, base } = session;
  await page.goto('about:blank');
  await page.goto(`${base}/${hash}`);
  // Once this load has stored its own language, the choice for the next load goes in.
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.evaluate(([key, code]) => window.localStorage.setItem(key, code), [LOCALE_KEY, language]);
  await page.goto('about:blank');
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForFunction((code) => document.documentElement.lang === code, language);
}

// Goes to a route in the page (no reload) and waits until its page and the header are drawn.
async function goTo(page, path) {
  await page.evaluate((p) => {
    window.location.hash = p;
  }, path);
  await page.waitForFunction(
    () => document.querySelector('#content > :not(.page-loader)') && document.querySelector('.breadcrumb-current'),
    null,
    { timeout: 10_000 },
  );
  await page.waitForTimeout(300); // texts that arrive with the page's first answers
}

// Visits every route at both sizes; returns what was found and the header titles.
async function survey(session, language, routes) {
  const { page } = session;
  const problems = [];
  const titles = {};
  for (const { path } of routes) {
    await page.setViewportSize({ width: 1100, height: 700 });
    await goTo(page, path);
    titles[path] = await page.locator('.breadcrumb-current').textContent();
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      if (language !== 'zh-CN') {
        for (const line of await page.evaluate(chineseOnScreen)) problems.push(`${language} ${path} ${width}x${height}: ${line}`);
      }
      for (const hit of await page.evaluate(helpButtonCoversSidebar)) {
        problems.push(`${language} ${path} ${width}x${height}: the help button covers "${hit}"`);
      }
    }
  }
  return { problems, titles };
}

async function shoot(page, name) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('every route in the chosen language, OpenClaw in place', () => {
  let session;

  beforeAll(async () => {
    session = await startSessionWithOpenclaw();
    const dir = join(session.home, '.openclaw');
    mkdirSync(join(dir, 'logs'), { recursive: true });
    writeFileSync(join(dir, 'openclaw.json'), JSON.stringify({ gateway: { port: 18789 } }));
    writeFileSync(join(dir, 'logs', 'gateway.log'), '2026-04-12T10:00:01 [gateway] ready\n');
    mkdirSync(shotDir, { recursive: true });
  });

  afterAll(async () => {
    await session?.close();
  });

  it('shows no Chinese outside zh-CN, titles every page in its language and keeps the help button off the sidebar', async () => {
    expect(OPENCLAW_ROUTES.map((r) => r.path)).toContain('/overview');
    const problems = [];
    const titles = {};
    for (const language of LANGUAGES) {
      await openIn(session, language, '#/overview');
      const result = await survey(session, language, OPENCLAW_ROUTES);
      problems.push(...result.problems);
      titles[language] = result.titles;
    }
    expect(problems).toEqual([]);

    for (const { path } of OPENCLAW_ROUTES) {
      const zh = titles['zh-CN'][path];
      expect(zh, path).not.toBe(path.slice(1));
      expect(zh, path).not.toBe('');
      if (!NAMES.has(zh)) {
        expect(titles.en[path], path).not.toBe(zh);
        expect(titles.ar[path], path).not.toBe(titles.en[path]);
      }
    }
  }, 240_000);

  it('does the same under the Hermes engine', async () => {
    const { page } = session;
    await openIn(session, 'zh-CN', '#/overview');
    await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: { engineMode: 'hermes' } }));
    const problems = [];
    try {
      for (const language of LANGUAGES) {
        await openIn(session, language, '#/h/setup');
        const result = await survey(session, language, HERMES_ROUTES);
        problems.push(...result.problems);
        for (const [path, title] of Object.entries(result.titles)) {
          if (language !== 'zh-CN' && /\p{Script=Han}/u.test(title)) problems.push(`${language} ${path}: title ${title}`);
        }
      }
    } finally {
      await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: {} }));
    }
    expect(problems).toEqual([]);
  }, 180_000);
});

describe('the language choice before the settings page, without OpenClaw', () => {
  let session;

  beforeAll(async () => {
    session = await startSession();
    mkdirSync(shotDir, { recursive: true });
  });

  afterAll(async () => {
    await session?.close();
  });

  const settingsFile = () => join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json');

  it('is on the login screen: switching there relabels the screen and is kept for the settings page', async () => {
    const { page, base } = session;
    await page.goto(`${base}/`);
    await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: { accessPassword: 'Open-Sesame-9' } }));
    await page.evaluate((key) => {
      window.localStorage.setItem(key, 'zh-CN');
      window.sessionStorage.clear();
    }, LOCALE_KEY);
    await page.reload();
    await page.waitForSelector('#login-overlay .language-chooser-select');
    expect(await page.locator('.login-desc').textContent()).toBe('应用已锁定，请输入密码');
    // The reset hint names the real settings file, home as "~".
    await page.click('.login-forgot summary');
    await page.waitForFunction(() => document.querySelector('.login-config-path')?.textContent !== '');
    expect(await page.locator('.login-config-path').textContent()).toBe(
      '~/.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json',
    );
    expect(readFileSync(settingsFile(), 'utf8')).toContain('accessPassword');

    for (const language of LANGUAGES) {
      await page.selectOption('.language-chooser-select', language);
      await page.waitForFunction((code) => document.documentElement.lang === code, language);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await shoot(page, `login-language-${language}-${theme}`);
      }
      if (language !== 'zh-CN') expect(await page.evaluate(chineseOnScreen)).toEqual([]);
    }
    expect(await page.locator('.login-desc').textContent()).toBe('التطبيق مقفل. يُرجى إدخال كلمة المرور');
    expect(await page.evaluate((key) => window.localStorage.getItem(key), LOCALE_KEY)).toBe('ar');

    await page.selectOption('.language-chooser-select', 'en');
    await page.fill('#login-pw', 'Open-Sesame-9');
    await page.click('.login-btn');
    await page.waitForSelector('#login-overlay', { state: 'detached' });
    // The settings page reads the same choice.
    await page.evaluate(() => {
      window.location.hash = '#/settings';
    });
    await page.waitForSelector('#locale-select');
    expect(await page.locator('#locale-select').inputValue()).toBe('en');
    await page.evaluate(() => window.__TAVLIN__.invoke('write_panel_config', { config: {} }));
  }, 120_000);

  it('is on the setup route, which follows a switch at once', async () => {
    const { page, base } = session;
    await page.goto(`${base}/`);
    // Let the start-up settle first: it may still store the choice it started with.
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.evaluate((key) => window.localStorage.setItem(key, 'zh-CN'), LOCALE_KEY);
    await page.goto('about:blank');
    await page.goto(`${base}/#/setup`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.waitForSelector('.setup-page .language-chooser-select');
    expect(await page.locator('.breadcrumb-current').textContent()).toBe('初始设置');

    for (const language of LANGUAGES) {
      await page.selectOption('.setup-page .language-chooser-select', language);
      await page.waitForFunction((code) => document.documentElement.lang === code, language);
      await page.waitForSelector('.setup-page .language-chooser-select');
      expect(await page.locator('.setup-page .language-chooser-select').inputValue()).toBe(language);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await shoot(page, `setup-language-${language}-${theme}`);
      }
    }
    expect(await page.locator('.breadcrumb-current').textContent()).toBe('الإعداد الأولي');
    expect(await page.evaluate((key) => window.localStorage.getItem(key), LOCALE_KEY)).toBe('ar');
    await page.evaluate((key) => window.localStorage.setItem(key, 'zh-CN'), LOCALE_KEY);
  }, 120_000);
});
