// The research page over the headless door. Without the research engine's service (this build
// has none) it shows its failure state, both tabs work and nothing throws. Then a scripted double
// of the service, put in place through the page's test hook before the page loads, runs one whole
// task: send, streamed events, an approval, a question, the end, and the HTML export downloaded.
// Screenshots of both tabs and the configuration dialog in both themes at both window sizes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, setTheme, shotDir, startSessionWithLaunchctl } from './harness.js';

let session;
let page;
const pageErrors = [];

// Runs in the page before its scripts: a service double that answers like a ready engine and
// plays a task as events. Calls are kept on the window for the test to read.
function installResearchDouble() {
  const listeners = {};
  const calls = [];
  const emit = (name, payload) => (listeners[name] || []).forEach((handler) => handler(payload));
  const after = (ms, fn) => setTimeout(fn, ms);
  const status = {
    supported: true,
    installed: true,
    bridgeRunning: true,
    bridgeReady: true,
    config: { provider: 'openai', model: 'gpt-4o', openai_api_key: 'sk-test', default_workdir: '/home/user/research' },
    sessions: [
      { thread_id: 't-older', preview: 'Battery supply chain study', updated_at: Date.now() - 3 * 3600_000 },
      { thread_id: 't-old', preview: '<b>Competitor pricing</b>', updated_at: Date.now() - 26 * 3600_000 },
    ],
    logTail: ['[stdout] bridge listening', '[stdout] coordinator ready'],
    configPath: '/home/user/.corvenna/config.json',
    workspaceRoot: '/home/user/research',
    defaultWorkspaceDir: '/home/user/research',
  };
  window.__researchCalls = calls;
  window.__tavlinKelvoranService = {
    listen: async (name, handler) => {
      (listeners[name] = listeners[name] || []).push(handler);
      return () => {
        listeners[name] = listeners[name].filter((h) => h !== handler);
      };
    },
    getKelvoranStatus: async () => status,
    listKelvoranSessions: async () => ({ sessions: status.sessions }),
    installKelvoran: async () => status,
    saveKelvoranConfig: async (config) => ({ config }),
    startKelvoranBridge: async () => status,
    stopKelvoranBridge: async () => null,
    sendKelvoranMessage: async (runtimeId, message, threadId, workspaceDir) => {
      calls.push(['send', message, threadId, workspaceDir]);
      const ev = (body) => emit('kelvoran-event', { sessionId: runtimeId, threadId: 't-new', ...body });
      const engine = (event) => ev({ kind: 'event', event });
      after(50, () => engine({ type: 'thinking', content: 'Splitting the study into three parts.' }));
      after(100, () => engine({ type: 'tool_call', name: 'web_search', args: { query: 'EV battery makers 2026' } }));
      after(150, () => engine({ type: 'tool_result', name: 'web_search', content: '<script>alert(1)</script> 12 results', success: true }));
      after(200, () => engine({ type: 'subagent_researcher', subagent: 'market_researcher', content: 'Collected prices of five vendors.' }));
      after(250, () => engine({ type: 'subagent_reviewer', subagent: 'fact_reviewer', content: 'Two figures need a second source.' }));
      after(300, () =>
        engine({
          type: 'interrupt',
          action_requests: [{ name: 'write_file', args: { path: '/home/user/research/report.md' } }],
          review_configs: [{ action_name: 'write_file', allowed_decisions: ['approve', 'reject'] }],
        }),
      );
      after(320, () => ev({ kind: 'result', paused: true }));
      return null;
    },
    resumeKelvoranInterrupt: async (runtimeId, threadId, payload, workspaceDir) => {
      calls.push(['resume', threadId, payload, workspaceDir]);
      const ev = (body) => emit('kelvoran-event', { sessionId: runtimeId, threadId, ...body });
      const engine = (event) => ev({ kind: 'event', event });
      if (payload.decisions) {
        after(50, () => engine({ type: 'ask_user', questions: [{ question: 'Which region matters most?' }, { question: 'Any deadline?', required: false }] }));
        after(70, () => ev({ kind: 'result', paused: true }));
      } else {
        after(50, () => engine({ type: 'text', content: '# Battery market\n\n## Findings\n\n- Prices fell **12%**\n' }));
        after(80, () => engine({ type: 'text', content: '- Two new vendors\n\n| Vendor | Price |\n| --- | --- |\n| Acme | 10 |\n' }));
        after(110, () => engine({ type: 'usage_stats', input_tokens: 1200, output_tokens: 340 }));
        after(140, () => engine({ type: 'done', response: '' }));
        after(160, () => ev({ kind: 'result', paused: false }));
      }
      return null;
    },
  };
}

beforeAll(async () => {
  // the fake `openclaw` on the search path gets the panel past its first-run setup
  session = await startSessionWithLaunchctl();
  const oc = join(session.home, '.openclaw');
  mkdirSync(oc, { recursive: true });
  writeFileSync(join(oc, 'openclaw.json'), JSON.stringify({ agents: { list: [{ id: 'main', default: true }] } }));
  mkdirSync(shotDir, { recursive: true });
  page = session.page;
  page.on('pageerror', (err) => pageErrors.push(String(err)));
}, 60_000);

afterAll(async () => {
  await session?.close();
});

async function shoot(name, focus) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => document.querySelector('#content')?.scrollTo(0, 0));
    if (focus) await page.locator(focus).first().scrollIntoViewIfNeeded();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('the research page without the engine service', () => {
  it('shows the install state with the missing-service text, reports a failed install, and both tabs open', async () => {
    await openRoute(session, 'research');
    await page.waitForSelector('.kv-readiness[data-state="not_installed"]');
    expect(await page.textContent('.kv-badge')).toBe('需要安装');
    expect(await page.textContent('.kv-readiness-msg')).toBe('此版本不包含 Corvenna-Research 研究引擎，相关操作无法执行。');
    expect(await page.isVisible('.kv-blocking')).toBe(true);
    await page.click('.kv-readiness [data-action="install"]');
    await expectToast(page, 'error', '安装失败: 此版本不包含 Corvenna-Research 研究引擎，相关操作无法执行。');
    await page.click('.kv-tab-btn[data-tab="settings"]');
    expect(await page.evaluate(() => window.location.hash)).toBe('#/research?tab=settings');
    expect(await page.isVisible('.kv-persona-body [data-persona="name"]')).toBe(true);
    await page.click('.kv-quick-config [data-action="configure"]');
    await page.waitForSelector('.kv-config-dialog');
    await page.click('#kv-config-save');
    await expectToast(page, 'warning', '请先安装 Corvenna-Research');
    await page.keyboard.press('Escape');
    await openRoute(session, 'research?tab=settings');
    expect(await page.isVisible('.kv-panel-settings')).toBe(true);
    expect(await page.isVisible('.kv-panel-chat')).toBe(false);
    await setTheme(page, 'light');
    await page.mouse.move(1, 1);
    await shoot('research-unavailable-light');
    expect(pageErrors).toEqual([]);
  }, 90_000);
});

describe('the research page with a scripted service', () => {
  it('runs a whole task: stream, approval, question, done and the HTML export', async () => {
    await session.context.addInitScript(installResearchDouble);
    await openRoute(session, 'research');
    await page.waitForSelector('.kv-readiness[data-state="ready"]');
    await page.waitForSelector('.kv-thread[data-thread="t-old"]');
    expect(await page.textContent('.kv-thread[data-thread="t-old"] .kv-thread-title')).toBe('<b>Competitor pricing</b>');

    await page.click('.kv-gallery-item[data-gallery="competitor"]');
    expect(await page.inputValue('.kv-composer-input')).toContain('竞品');
    await page.fill('.kv-composer-input', 'Study the battery market');
    await page.press('.kv-composer-input', 'Enter');
    await page.waitForSelector('.kv-approval:not([hidden])');
    const sent = await page.evaluate(() => window.__researchCalls[0]);
    expect(sent).toEqual(['send', 'Study the battery market', null, null]);
    expect(await page.locator('.kv-entry-tool_result .kv-entry-body').textContent()).toBe('<script>alert(1)</script> 12 results');
    expect(await page.locator('.kv-ring-node').allTextContents()).toEqual(['market_researcher', 'fact_reviewer']);

    await page.click('.kv-approval [data-action="approve"]');
    await page.waitForSelector('.kv-questions:not([hidden])');
    await page.click('.kv-questions [data-action="answer"]');
    await expectToast(page, 'warning', '请先回答第 1 个问题');
    await page.locator('.kv-question-input').first().fill('Europe');
    await page.click('.kv-questions [data-action="answer"]');
    await page.waitForSelector('.kv-export:not([hidden])');
    const calls = await page.evaluate(() => window.__researchCalls);
    expect(calls[1]).toEqual(['resume', 't-new', { decisions: [{ type: 'approve' }] }, null]);
    expect(calls[2]).toEqual(['resume', 't-new', { answers: ['Europe', ''], status: 'answered' }, null]);
    expect(await page.textContent('.kv-entry-assistant h1')).toBe('Battery market');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.kv-export [data-format="html"]')]);
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    });
    expect(download.suggestedFilename()).toBe(`Corvenna Research 报告_${today}.html`);
    const html = readFileSync(await download.path(), 'utf8');
    expect(html).toContain('<h1>Battery market</h1>');
    expect(html).toContain('<li>Prices fell <strong>12%</strong></li>');
    expect(html).toContain('<td>Acme</td>');
    expect(html).toContain(`由 Tavlin 生成 · ${today}`);
    await expectToast(page, 'info', `Corvenna Research 报告_${today}.html 下载中`);
    expect(pageErrors).toEqual([]);
  }, 90_000);

  it('screenshots of both tabs and the configuration dialog in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.click('.kv-tab-btn[data-tab="chat"]');
      await page.mouse.move(1, 1);
      await shoot(`research-chat-${theme}`);
      await page.click('.kv-tab-btn[data-tab="settings"]');
      await page.mouse.move(1, 1);
      await shoot(`research-settings-${theme}`);
      await page.click('.kv-quick-config [data-action="configure"]');
      await page.waitForSelector('.kv-config-dialog');
      await page.waitForTimeout(300);
      await shoot(`research-config-${theme}`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.kv-config-dialog', { state: 'detached' });
    }
    await setTheme(page, 'light');
    expect(pageErrors).toEqual([]);
  }, 120_000);
});
