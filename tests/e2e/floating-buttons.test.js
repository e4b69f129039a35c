// The floating help and assistant buttons never lie over a control: every route of both engines,
// at the usual and the smallest window size, left to right and right to left, at the top of the
// page and scrolled to its end. Also: long paths stay inside their cards.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { outputDir, startHermesModeSession, startSessionWithOpenclaw, stopHermesSession } from './harness.js';


const OPENCLAW_ROUTES = [
  '/overview', '/dashboard', '/chat', '/chat-debug', '/services', '/logs', '/models', '/agents', '/gateway',
  '/memory', '/skills', '/mcp', '/security', '/about', '/assistant', '/setup', '/quick-setup', '/channels',
  '/cron', '/usage', '/communication', '/settings', '/dreaming', '/plugin-hub', '/route-map', '/diagnose',
  '/research',
];
const HERMES_ROUTES = [
  '/h/setup', '/h/dashboard', '/h/chat', '/h/logs', '/h/memory', '/h/services', '/h/config', '/h/channels',
  '/h/cron', '/h/skills',
];
const SIZES = [
  [1280, 800],
  [800, 500],
];
const LANGUAGES = ['en', 'ar'];

// Every control in the content area whose centre is on screen and under a floating button, as
// "<tag>.<class> “text”" lines.
function coveredControls() {
  const floating = [...document.querySelectorAll('.help-fab-btn, .ai-fab')]
    .filter((el) => !el.hidden && el.getClientRects().length > 0)
    .map((el) => el.getBoundingClientRect());
  const content = document.getElementById('content');
  if (!content || floating.length === 0) return [];
  const view = content.getBoundingClientRect();
  const selector =
    'a[href], button, input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="tab"], ' +
    '[role="switch"], [tabindex]:not([tabindex="-1"]), [data-nav], [data-action], label[for]';
  const found = [];
  for (const el of content.querySelectorAll(selector)) {
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (x < view.left || x > view.right || y < view.top || y > view.bottom) continue;
    if (floating.some((f) => x >= f.left && x <= f.right && y >= f.top && y <= f.bottom)) {
      const text = (el.textContent || el.getAttribute('aria-label') || el.getAttribute('placeholder') || '').trim().slice(0, 30);
      found.push(`${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]} “${text}”`);
    }
  }
  return found;
}

async function setLanguage(session, code) {
  await session.page.evaluate((c) => window.localStorage.setItem('tavlin-community-locale', c), code);
}

// Opens the route afresh and waits until its placeholders have gone (some stay while a command
// the machine cannot answer is pending: the page is checked as it stands after the limit).
async function visit(session, route) {
  const { page, base } = session;
  await page.goto('about:blank');
  await page.goto(`${base}/#${route}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
  await page.waitForSelector('#content .page', { timeout: 15_000 });
  await page
    .waitForFunction(() => !document.querySelector('#content .loading-placeholder, #content .skeleton'), null, { timeout: 6000 })
    .catch(() => {});
}

async function coveredOnRoute(session, route) {
  await visit(session, route);
  const { page } = session;
  const atTop = await page.evaluate(coveredControls);
  // Scrolled to the end again on every look: a page still filling in grows after the first scroll.
  await page.waitForFunction(() => {
    const c = document.getElementById('content');
    if (Math.abs(c.scrollTop + c.clientHeight - c.scrollHeight) <= 2 || c.scrollHeight <= c.clientHeight) return true;
    c.scrollTop = c.scrollHeight;
    return false;
  });
  const atEnd = await page.evaluate(coveredControls);
  return [...new Set([...atTop, ...atEnd])];
}

async function checkRoutes(session, routes, name) {
  const problems = [];
  for (const language of LANGUAGES) {
    await setLanguage(session, language);
    for (const [width, height] of SIZES) {
      await session.page.setViewportSize({ width, height });
      for (const route of routes) {
        const covered = await coveredOnRoute(session, route);
        if (covered.length > 0) problems.push(`${route} ${language} ${width}x${height}: ${covered.join(', ')}`);
      }
    }
  }
  await session.page.setViewportSize({ width: 800, height: 500 });
  await setLanguage(session, 'ar');
  await visit(session, routes.includes('/agents') ? '/agents' : '/h/chat');
  await session.page.screenshot({ path: join(outputDir, `floating-buttons-${name}-ar-800x500.png`) });
  await setLanguage(session, 'en');
  await session.page.setViewportSize({ width: 1280, height: 800 });
  return problems;
}

describe('floating buttons with OpenClaw in place', () => {
  let session;

  beforeAll(async () => {
    session = await startSessionWithOpenclaw();
    const dir = join(session.home, '.openclaw');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'openclaw.json'), JSON.stringify({ gateway: { port: 18789 } }));
    mkdirSync(outputDir, { recursive: true });
    await session.page.goto(`${session.base}/`);
  }, 60_000);

  afterAll(async () => {
    await session?.close();
  });

  it('no control of an OpenClaw route lies under a floating button', async () => {
    expect(await checkRoutes(session, OPENCLAW_ROUTES, 'openclaw')).toEqual([]);
  }, 900_000);

  it('a long memory-file path wraps inside its card', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 800, height: 500 });
    await visit(session, '/dreaming');
    const path = `/home/someone/.openclaw/workspace/${'very-long-directory-name-'.repeat(4)}memory/MEMORY.md`;
    const overflow = await page.evaluate((p) => {
      // The markup the page draws for its status cards and its badge row.
      const host = document.querySelector('#content .page');
      const cards = document.createElement('div');
      cards.innerHTML =
        '<div class="dreaming-badges"><span class="dreaming-badge">Memory file: <bdi>' + p + '</bdi></span></div>' +
        '<div class="stat-cards dreaming-cards">' +
        '<div class="stat-card dreaming-card"><div class="stat-card-header"><span class="stat-card-label">Short-term</span></div>' +
        `<div class="stat-card-value" dir="auto">2</div><div class="stat-card-meta" dir="auto">${p}</div></div></div>`;
      host.prepend(cards);
      const out = [];
      for (const el of cards.querySelectorAll('.stat-card-meta, .dreaming-badge')) {
        const box = el.getBoundingClientRect();
        const card = (el.closest('.stat-card') ?? cards).getBoundingClientRect();
        if (el.scrollWidth > el.clientWidth + 1 || box.right > card.right + 1) out.push(el.className);
      }
      return out;
    }, path);
    await page.screenshot({ path: join(outputDir, 'card-meta-long-path-800x500.png') });
    expect(overflow).toEqual([]);
  }, 60_000);
});

describe('floating buttons in Hermes mode', () => {
  let session;
  let root;

  beforeAll(async () => {
    ({ session, root } = await startHermesModeSession('fab'));
    await session.page.goto(`${session.base}/`);
  }, 60_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
  });

  it('no control of a Hermes route lies under a floating button', async () => {
    expect(await checkRoutes(session, HERMES_ROUTES, 'hermes')).toEqual([]);
  }, 900_000);
});
