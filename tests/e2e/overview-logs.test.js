// The overview and logs pages, the welcome card, the spotlight tour and the help button over the
// headless door, with a seeded ~/.openclaw; and the preview button that the boot puts on long code
// blocks in message bubbles. Screenshots of each in both themes at the usual and the smallest
// window size go to the e2e output directory.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, outputDir, startSession, startSessionWithOpenclaw } from './harness.js';

// ---------------------------------------------------------------------------------------------
// Helpers shared by both sessions

async function open(session, hash = '') {
  const { page, base } = session;
  await page.goto('about:blank');
  await page.goto(`${base}/${hash}`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
}

async function go(session, hash) {
  await session.page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
}

async function setTheme(session, id) {
  const { page } = session;
  await page.click('#btn-theme-menu');
  await page.click(`.sidebar-theme-option[data-theme-preset="${id}"]`);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
}

async function shoot(session, name, theme) {
  const { page } = session;
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400); // transitions and the tour's resize settle
    await page.screenshot({ path: join(outputDir, `${name}-${theme}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

// Every command the page sends, with the time it left (page clock) and its arguments.
async function recordCommands(session) {
  await session.page.evaluate(() => {
    if (window.__sent) return;
    window.__sent = [];
    window.__inputs = [];
    document.addEventListener('input', () => window.__inputs.push(performance.now()), true);
    const bridge = window.__TAVLIN__;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      window.__sent.push({ cmd, args, at: performance.now() });
      return invoke(cmd, args);
    };
  });
}

const sent = (session, cmd) =>
  session.page.evaluate((c) => window.__sent.filter((entry) => entry.cmd === c), cmd);

// ---------------------------------------------------------------------------------------------
// Seeded logs

const GATEWAY_LINES = Array.from({ length: 260 }, (_, i) => {
  const n = String(i + 1).padStart(3, '0');
  if (i % 2 === 0) return `2026-04-12T10:00:${n} [gateway] request ${n} ok`;
  if (i % 10 === 1) return `2026-04-12T10:00:${n} [gateway] ERROR upstream <timeout> & retry ${n}`;
  return `2026-04-12T10:00:${n} [gateway] Error: example & amp ${n}`;
});

// Lines as the gateway writes them when it runs in a terminal: grey time, cyan subsystem.
const COLOURED_LINES = [
  '\x1b[90m2026-04-12T10:00:01.120Z\x1b[39m \x1b[36m[gateway]\x1b[39m listening on ws://127.0.0.1:18789',
  '\x1b[90m2026-04-12T10:00:02.480Z\x1b[39m \x1b[36m[gateway]\x1b[39m \x1b[1m\x1b[33mwarn\x1b[39m\x1b[22m agent main idle',
];
const PLAIN_LINES = [
  '2026-04-12T10:00:01.120Z [gateway] listening on ws://127.0.0.1:18789',
  '2026-04-12T10:00:02.480Z [gateway] warn agent main idle',
];

function seedHome(home) {
  const dir = join(home, '.openclaw');
  const logs = join(dir, 'logs');
  mkdirSync(logs, { recursive: true });
  writeFileSync(join(dir, 'openclaw.json'), JSON.stringify({ gateway: { port: 18789 } }));
  writeFileSync(join(logs, 'gateway.log'), `${GATEWAY_LINES.join('\n')}\n`);
  writeFileSync(join(logs, 'gateway.err.log'), 'fatal: <script>alert(1)</script>\r\nsecond error line\r\n');
  writeFileSync(join(logs, 'guardian.log'), `${COLOURED_LINES.join('\n')}\n`);
  writeFileSync(join(logs, 'config-audit.jsonl'), '{"op":"write","path":"openclaw.json"}\n');
  // guardian-backup.log is missing on purpose.
}

// ---------------------------------------------------------------------------------------------

describe('overview and logs with OpenClaw in place', () => {
  let session;

  beforeAll(async () => {
    // The program itself (the fake) is on the search path, and the registries it could ask on
    // loopback, where nothing answers.
    session = await startSessionWithOpenclaw();
    seedHome(session.home);
    mkdirSync(outputDir, { recursive: true });
    await session.page.setViewportSize({ width: 1100, height: 700 });
  });

  afterAll(async () => {
    await session?.close();
  });

  it('the overview shows the service and agent counts as worded', async () => {
    const { page } = session;
    await open(session);
    await page.waitForSelector('.overview-v2-page');
    await page.waitForFunction(() => document.querySelector('[data-stat-key="system"]')?.textContent !== '');

    expect(await page.locator('[data-stat-key="system"]').textContent()).toBe('0/1 服务运行中');
    // The stand-in openclaw lists the one default agent.
    await page.waitForFunction(() => document.querySelector('[data-stat-key="openclaw"]')?.textContent !== '');
    expect(await page.locator('[data-stat-key="openclaw"]').textContent()).toBe('1 个 Agent');
    expect(await page.locator('.toast.error').count()).toBe(0);
    expect(await page.locator('.overview-v2-card-title').allTextContents()).toEqual([
      'Hermes',
      'OpenClaw',
      '智能运维',
      '一键配置',
      '系统设置',
    ]);
    expect(await page.locator('.overview-v2-hero-meta').textContent()).toBe('Tavlin Zazezedez');
  });

  it('lays the five cards out by the viewport width', async () => {
    const { page } = session;
    const rows = () =>
      page.evaluate(() => {
        const tops = [...document.querySelectorAll('.overview-v2-card')].map((c) => Math.round(c.getBoundingClientRect().top));
        const counts = new Map();
        for (const top of tops) counts.set(top, (counts.get(top) ?? 0) + 1);
        return [...counts.values()];
      });
    for (const [width, expected] of [
      [1100, [3, 2]],
      [800, [2, 2, 1]],
      [620, [1, 1, 1, 1, 1]],
    ]) {
      await page.setViewportSize({ width, height: 700 });
      await expect.poll(rows).toEqual(expected);
    }
    await page.setViewportSize({ width: 1100, height: 700 });
  });

  it('screenshots of the overview', async () => {
    const { page } = session;
    for (const theme of ['light', 'dark']) {
      await setTheme(session, theme);
      await page.evaluate(() => document.getElementById('content').scrollTo(0, 0));
      await page.mouse.move(1, 690);
      await shoot(session, 'overview', theme);
    }
    await setTheme(session, 'light');
  });

  it('a route card leads to its page', async () => {
    const { page } = session;
    await page.click('.overview-v2-card[data-nav="/services"]');
    await page.waitForFunction(() => window.location.hash === '#/services');
  });

  it('the logs page shows the last 200 lines of the gateway log, literally, scrolled to the end', async () => {
    const { page } = session;
    await go(session, '#/logs');
    await page.waitForSelector('#log-content .log-line');
    await recordCommands(session);
    const lines = await page.locator('#log-content .log-line').allTextContents();
    expect(lines).toHaveLength(200);
    expect(lines[0]).toBe(GATEWAY_LINES[60]);
    expect(lines.at(-1)).toBe(GATEWAY_LINES.at(-1));
    expect(await page.locator('#log-content timeout').count()).toBe(0);
    const atEnd = await page.evaluate(() => {
      const box = document.getElementById('log-content');
      return box.scrollHeight > box.clientHeight && Math.abs(box.scrollTop + box.clientHeight - box.scrollHeight) <= 2;
    });
    expect(atEnd).toBe(true);
    expect(await page.locator('.log-tabs .tab').allTextContents()).toEqual([
      'Gateway 日志',
      'Gateway 错误',
      '守护进程',
      '备份日志',
      '审计日志',
    ]);
  });

  it('other tabs: carriage returns gone, markup shown as text, a missing log is empty', async () => {
    const { page } = session;
    await page.click('.log-tabs .tab[data-log="gateway-err"]');
    await page.waitForFunction(() => document.querySelector('#log-content .log-line')?.textContent.startsWith('fatal'));
    expect(await page.locator('#log-content .log-line').allTextContents()).toEqual([
      'fatal: <script>alert(1)</script>',
      'second error line',
    ]);
    expect(await page.locator('#log-content script').count()).toBe(0);

    await page.click('.log-tabs .tab[data-log="guardian-backup"]');
    await page.waitForFunction(() => document.getElementById('log-content').textContent === '暂无日志');
    expect(await page.locator('.toast.error').count()).toBe(0);

    await page.click('.log-tabs .tab[data-log="gateway"]');
    await page.waitForFunction(() => document.querySelectorAll('#log-content .log-line').length === 200);
  });

  it('searches 300 ms after the last keystroke, once, and shows at most 50 results with every match highlighted', async () => {
    const { page } = session;
    const before = (await sent(session, 'search_log')).length;
    const typedFrom = await page.evaluate(() => window.__inputs.length);
    await page.click('#log-search');
    await page.keyboard.type('error', { delay: 60 });
    await page.waitForFunction(() => {
      const marks = [...document.querySelectorAll('#log-content mark')];
      return marks.length > 0 && marks.every((m) => m.textContent.toLowerCase() === 'error');
    });
    const searches = (await sent(session, 'search_log')).slice(before);
    const inputs = (await page.evaluate(() => window.__inputs)).slice(typedFrom);
    // A search goes 300 ms after the keystroke before it, once per pause. On an idle machine the
    // keys come 60 ms apart and there is one search; on a loaded one a key may come later than
    // 300 ms, and the word typed so far is then searched for, as a user's pause would be.
    expect(searches.at(-1).args).toEqual({ logName: 'gateway', query: 'error', maxResults: 50 });
    let previous = -Infinity;
    for (const search of searches) {
      const lastInput = Math.max(...inputs.filter((t) => t < search.at));
      expect(search.at - lastInput).toBeGreaterThanOrEqual(299);
      expect(search.at - lastInput).toBeLessThan(800);
      expect(lastInput, 'a second search with no keystroke between').toBeGreaterThan(previous);
      previous = search.at;
    }

    // 130 of the 260 lines say error in some case: the last 50 of them, oldest first.
    const expected = GATEWAY_LINES.filter((line) => line.toLowerCase().includes('error')).slice(-50);
    expect(await page.locator('#log-content .log-line').allTextContents()).toEqual(expected);
    const marks = await page.locator('#log-content mark').allTextContents();
    expect(new Set(marks)).toEqual(new Set(['ERROR', 'Error']));
    expect(marks).toHaveLength(50);
    await page.mouse.move(1, 690);
  });

  it('highlights only the letters of the query, never the escapes of an ampersand', async () => {
    const { page } = session;
    await page.fill('#log-search', 'amp');
    await page.waitForFunction(() => document.querySelector('#log-content mark')?.textContent === 'amp');
    const first = await page.locator('#log-content .log-line').first().innerHTML();
    expect(first).toContain('ex<mark>amp</mark>le &amp; <mark>amp</mark>');
  });

  it('screenshots of the logs page with highlighted results', async () => {
    const { page } = session;
    await page.fill('#log-search', 'error');
    await page.waitForFunction(() => document.querySelector('#log-content mark')?.textContent.toLowerCase() === 'error');
    await page.mouse.move(1, 690);
    for (const theme of ['light', 'dark']) {
      await setTheme(session, theme);
      await shoot(session, 'logs-search', theme);
    }
    await setTheme(session, 'light');
  });

  it('clearing the field brings the tail back', async () => {
    const { page } = session;
    await page.fill('#log-search', '');
    await page.waitForFunction(() => document.querySelectorAll('#log-content .log-line').length === 200);
    expect(await page.locator('#log-content mark').count()).toBe(0);
  });

  it('shows coloured lines and search results without their colour codes', async () => {
    const { page } = session;
    await page.click('.log-tabs .tab[data-log="guardian"]');
    await page.waitForFunction(() => document.querySelector('#log-content .log-line')?.textContent.startsWith('2026'));
    expect(await page.locator('#log-content .log-line').allTextContents()).toEqual(PLAIN_LINES);

    await page.fill('#log-search', 'listening');
    await page.waitForFunction(() => document.querySelector('#log-content mark')?.textContent === 'listening');
    expect(await page.locator('#log-content .log-line').allTextContents()).toEqual([PLAIN_LINES[0]]);
    expect(await page.locator('#log-content').innerHTML()).not.toContain('\x1b');
    await page.mouse.move(1, 690);
    await page.screenshot({ path: join(outputDir, 'logs-coloured-search-1100x700.png') });

    await page.fill('#log-search', '');
    await page.waitForFunction(() => document.querySelectorAll('#log-content .log-line').length === 2);
    await page.click('.log-tabs .tab[data-log="gateway"]');
    await page.waitForFunction(() => document.querySelectorAll('#log-content .log-line').length === 200);
  });

  it('gives a code block of 40 characters in a message bubble a preview button, and one of 39 none', async () => {
    const { page } = session;
    await page.evaluate(() => {
      const block = (code) =>
        `<pre data-lang="js"><span class="code-lang">js</span><button class="code-copy-btn">Copy</button><code>${code}</code></pre>`;
      const bubble = document.createElement('div');
      bubble.className = 'chat-message-bubble';
      bubble.innerHTML = block('a'.repeat(39)) + block('b'.repeat(40));
      document.getElementById('content').appendChild(bubble);
    });
    await page.waitForSelector('.chat-message-bubble pre .preview-pane-launcher');
    const marked = await page.evaluate(() =>
      [...document.querySelectorAll('.chat-message-bubble pre')].map((pre) => [
        pre.dataset.tavlinPreviewEnhanced ?? null,
        pre.querySelectorAll('.preview-pane-launcher').length,
      ]),
    );
    expect(marked).toEqual([
      [null, 0],
      ['1', 1],
    ]);
    await page.click('.chat-message-bubble .preview-pane-launcher', { force: true });
    await page.waitForSelector('#tavlin-preview-panel.is-open');
    expect(await page.locator('#tavlin-preview-panel .preview-panel-source').textContent()).toBe('b'.repeat(40));
    await page.keyboard.press('Escape');
    await page.waitForSelector('#tavlin-preview-panel.is-open', { state: 'detached' });
  });
});

describe('welcome card, tour and help button on a first start', () => {
  let session;

  beforeAll(async () => {
    session = await startSession({ welcome: true });
    mkdirSync(outputDir, { recursive: true });
    await session.page.setViewportSize({ width: 1100, height: 700 });
    await session.context.addInitScript(() => {
      const marks = {};
      window.__guideMarks = marks;
      new MutationObserver(() => {
        const body = document.body;
        if (marks.moduleStart === undefined && body?.classList.contains('app-shell-pending')) marks.moduleStart = performance.now();
        if (marks.revealed === undefined && body?.classList.contains('app-shell-ready')) marks.revealed = performance.now();
        if (marks.welcome === undefined && document.querySelector('.welcome-overlay')) marks.welcome = performance.now();
      }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
    });
  });

  afterAll(async () => {
    await session?.close();
  });

  const card = () => session.page.locator('.welcome-overlay');
  const tooltip = () => session.page.locator('.spotlight-tooltip:not(.exiting)');

  it('shows the welcome card 1.2 s after the boot asked for it, once', async () => {
    const { page } = session;
    await open(session);
    await page.waitForSelector('.welcome-overlay', { timeout: 20_000 });
    const marks = await page.evaluate(() => window.__guideMarks);
    // The boot asks for the card after the module started, while the first route loads; timers
    // only promise "not before", and on a busy machine the reveal itself may come after the card.
    expect(marks.welcome - marks.moduleStart).toBeGreaterThanOrEqual(1200);
    expect(await page.evaluate(() => localStorage.getItem('brisvonta_welcomed'))).toBe('1');
    await expect(card().locator('.welcome-title').textContent()).resolves.toBe('欢迎使用 Tavlin Zazezedez');
    expect(await card().locator('.welcome-start-btn').isDisabled()).toBe(true);
  });

  it('screenshots of the welcome card', async () => {
    const { page } = session;
    await card().locator('.welcome-scene-card').click();
    await page.mouse.move(1, 1);
    await shoot(session, 'welcome', 'light');
  });

  it('starts the tour on /setup: the first bubble under the page title reads 1 / 2', async () => {
    const { page } = session;
    await card().locator('.welcome-start-btn').click();
    await page.waitForSelector('.welcome-overlay', { state: 'detached' });
    await page.waitForSelector('.spotlight-tooltip');
    expect(await page.evaluate(() => window.location.hash)).toBe('#/setup');
    await expect(tooltip().locator('.spotlight-progress').textContent()).resolves.toBe('1 / 2');
    await expect(tooltip().locator('.spotlight-title').textContent()).resolves.toBe('先做环境体检');
    const [title, tip] = await Promise.all([
      page.locator('#content .page-title').boundingBox(),
      tooltip().boundingBox(),
    ]);
    expect(tip.y).toBeGreaterThanOrEqual(title.y + title.height);
    await page.waitForTimeout(300);
    await shoot(session, 'guide-step1', 'light');
  });

  it('step 2 points at the sidebar; finishing records the tour', async () => {
    const { page } = session;
    await tooltip().locator('.spotlight-next').click();
    await expect(tooltip().locator('.spotlight-progress').textContent()).resolves.toBe('2 / 2');
    const [sidebar, tip] = await Promise.all([page.locator('#sidebar').boundingBox(), tooltip().boundingBox()]);
    expect(tip.x).toBeGreaterThanOrEqual(sidebar.x + sidebar.width);
    await page.waitForTimeout(400);
    await shoot(session, 'guide-step2', 'light');
    await tooltip().locator('.spotlight-next').click();
    await page.waitForSelector('.spotlight-overlay', { state: 'detached' });
    expect(await page.evaluate(() => localStorage.getItem('brisvonta_guide_completed_openclaw_onboarding'))).toBe('1');
  });

  it('the help button: "?" opens the panel with the page hint; its welcome entry brings the card back', async () => {
    const { page } = session;
    await page.mouse.click(600, 300); // focus on the page, not in a field
    await page.keyboard.press('?');
    await page.waitForSelector('.help-fab-panel');
    await expect(page.locator('.help-panel-hint-page').textContent()).resolves.toBe('📍 当前页面：环境体检');
    await page.waitForTimeout(350); // the panel's entrance
    await page.screenshot({ path: join(outputDir, 'help-panel-light-1100x700.png') });
    await page.click('[data-help-action="welcome"]');
    await page.waitForSelector('.welcome-overlay');
    await expect(card().locator('.welcome-title').textContent()).resolves.toBe('欢迎使用 Tavlin');
    await card().locator('.welcome-skip').click();
    await page.waitForSelector('.welcome-overlay', { state: 'detached' });
  });

  it('screenshots of the welcome card and the tour in the dark theme', async () => {
    const { page } = session;
    await setTheme(session, 'dark');
    await page.click('.help-fab-btn');
    await page.click('[data-help-action="welcome"]');
    await page.waitForSelector('.welcome-overlay');
    await card().locator('.welcome-scene-card').click();
    await page.mouse.move(1, 1);
    await shoot(session, 'welcome', 'dark');
    await card().locator('.welcome-start-btn').click();
    await page.waitForSelector('.spotlight-tooltip');
    await page.waitForTimeout(300);
    await shoot(session, 'guide-step1', 'dark');
    await tooltip().locator('.spotlight-next').click();
    await shoot(session, 'guide-step2', 'dark');
    await tooltip().locator('.spotlight-skip').click();
    await page.waitForSelector('.spotlight-overlay', { state: 'detached' });
    await setTheme(session, 'light');
  });

  it('does not come back after a reload, but does in another new workspace', async () => {
    const { page } = session;
    await open(session);
    await page.waitForTimeout(2000);
    expect(await card().count()).toBe(0);

    await page.evaluate(() => {
      const list = JSON.parse(localStorage.getItem('tavlin-community-workspaces') || '[]');
      list.push({ id: 'ws-e2e', name: 'E2E', createdAt: Date.now() });
      localStorage.setItem('tavlin-community-workspaces', JSON.stringify(list));
      localStorage.setItem('tavlin-community-active-workspace', 'ws-e2e');
    });
    await open(session);
    await page.waitForSelector('.welcome-overlay', { timeout: 20_000 });
    expect(await page.evaluate(() => Object.keys(localStorage).includes('tcws.ws-e2e.brisvonta_welcomed'))).toBe(true);
  });
});
