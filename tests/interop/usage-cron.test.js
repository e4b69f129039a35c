// The usage and scheduled tasks pages against the real OpenClaw gateway: our program behind its
// headless door in the gateway's home, the page in Chromium with its own gateway client, and the
// loopback fake provider as the only model (with a price per million tokens in openclaw.json).
// Chat turns sent over the page's client are answered by the fake provider; the usage page shows
// the provider's token counts and the cost the gateway works out from the configured price. The
// scheduled tasks page creates, pauses, resumes, edits, runs and deletes a job in the gateway, and
// repairs a stale `cron.jobs` in openclaw.json.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, setTheme, shotDir } from '../e2e/harness.js';
import { startFakeProvider } from '../fakes/provider/server.js';
import { startServeDoor } from '../support/serve-door.js';
import { FIRST_AGENT_RUN_MS, openBrowser, openclawPath, pairAndAllowOrigin, sharedEnv, startGateway, waitFor } from './harness.js';

const TOKEN = `interop-${process.pid}-usage-cron`;
const REPLY = 'Noted, from the fake provider';
// What the fake provider reports for every turn, and the price the configuration gives per
// million tokens: each turn costs 1200 × 2 / 1e6 + 300 × 8 / 1e6 = $0.0048.
const USAGE = { prompt_tokens: 1200, completion_tokens: 300 };
const COST = { input: 2, output: 8, cacheRead: 0, cacheWrite: 0 };
const JOB_MESSAGE = 'Summarise the interop inbox';
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');

let fake;
let gw;
let door;
let browser;
let page;
const wsLog = [];

async function call(command, args = {}) {
  const reply = await door.call(command, args);
  expect(reply.ok, `${command}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const configPath = () => join(gw.openclawDir, 'openclaw.json');
const readConfig = () => JSON.parse(readFileSync(configPath(), 'utf8'));

// The page's own gateway client, once its handshake is done.
const clientReady = () =>
  page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 45_000 });

// One chat turn over the page's client, to the end of the gateway's run as the gateway's own
// `agent.wait` reports it ("ok" is "final"): a broadcast final event can miss a page whose socket
// was replaced meanwhile, and a reply already in the history does not mean the run has ended (a
// next turn sent then can land in another session). A turn that does not end fails with what the
// page saw of the socket, the provider and the gateway.
async function chatTurn(message, limitMs = 60_000) {
  try {
    return await page.evaluate(
      async ({ text, limitMs }) => {
        const client = window.__brisvontaWsClient;
        const sessionKey = client.sessionKey;
        const sent = await client.request('chat.send', { sessionKey, message: text, deliver: false, idempotencyKey: crypto.randomUUID() });
        const deadline = performance.now() + limitMs;
        let last = 'no answer';
        while (performance.now() < deadline) {
          try {
            const wait = await client.request('agent.wait', { runId: sent.runId, timeoutMs: 10_000 });
            last = wait?.status;
            if (last === 'ok') return 'final';
            if (last === 'error') return `error: ${wait.error}`;
          } catch (err) {
            // The socket went away meanwhile: ask again once it is back.
            last = String(err?.message ?? err);
            await new Promise((resolve) => setTimeout(resolve, 1_000));
          }
        }
        throw new Error(`the chat turn did not end within ${limitMs / 1000} s (last: ${last})`);
      },
      { text: message, limitMs },
    );
  } catch (err) {
    const posts = fake.records().filter((r) => r.method === 'POST').length;
    const gateway = gw.output().replace(/\x1b\[[0-9;]*m/g, '').split('\n').slice(-40).join('\n');
    throw new Error(`${err.message}; provider requests: ${posts}; socket: ${wsLog.slice(-20).join(' | ')}\ngateway:\n${gateway}`);
  }
}

const texts = (selector) => page.locator(selector).allTextContents();

// Both pages in zh-CN, en and ar, both themes, both window sizes: one page load per language,
// the pages reached through their routes.
async function screenshots() {
  const pages = [
    ['usage', '.usage-cards'],
    ['cron', '.cron-card .cron-error'],
  ];
  for (const locale of ['zh-CN', 'en', 'ar']) {
    await page.evaluate((l) => localStorage.setItem('tavlin-community-locale', l), locale);
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute({ page, base: door.base }, pages[0][0]);
    await clientReady();
    for (const [route, content] of pages) {
      await page.evaluate((r) => {
        window.location.hash = `#/${r}`;
      }, route);
      // Each page loads over the gateway socket: slow on two loaded cores.
      await page.waitForSelector(content, { timeout: 90_000 });
      for (const theme of ['light', 'dark']) {
        await setTheme(page, theme);
        for (const [width, height] of SHOT_SIZES) {
          await page.setViewportSize({ width, height });
          await page.mouse.move(width - 4, height - 4);
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(shotDir, `${route}-${locale}-${theme}-${width}x${height}.png`) });
        }
        await page.setViewportSize({ width: 1100, height: 700 });
      }
      await setTheme(page, 'light');
    }
  }
  await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  await openRoute({ page, base: door.base }, 'cron');
  await clientReady();
}

beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  fake = await startFakeProvider({ reply: REPLY, usage: USAGE });
  gw = await startGateway({
    token: TOKEN,
    env: { NODE_OPTIONS: `--import ${guard}` },
    prepare: async (home) => {
      const base = sharedEnv(home);
      // The real program on the search path: the panel counts OpenClaw as set up.
      door = await startServeDoor({ env: { ...base, PATH: `${dirname(openclawPath)}:${base.PATH}` } });
      const config = await call('read_openclaw_config');
      config.models = {
        providers: {
          fakeai: {
            baseUrl: `${fake.url}/v1`,
            apiKey: `sk-interop-${process.pid}`,
            api: 'openai-completions',
            models: [
              {
                id: 'fake-chat',
                name: 'fake-chat',
                input: ['text', 'image'],
                reasoning: false,
                cost: COST,
                contextWindow: 128_000,
                maxTokens: 4096,
                compat: { supportsUsageInStreaming: true },
              },
            ],
          },
        },
      };
      config.agents = { defaults: { model: { primary: 'fakeai/fake-chat' } } };
      config.cron = { maxConcurrentRuns: 2 };
      await call('write_openclaw_config', { config });
      await pairAndAllowOrigin(call, door.base);
    },
  });
  browser = await openBrowser({ root: gw.root, base: door.base, token: door.token });
  page = browser.page;
  page.on('console', (msg) => msg.text().startsWith('[ws]') && wsLog.push(`${new Date().toISOString().slice(11, 19)} ${msg.text()}`));
}, 180_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await gw?.stop?.();
  await fake?.close?.();
});

describe('the usage page with the real gateway', () => {
  it('waits for the socket, then shows the provider’s tokens and the configured cost for each period', async () => {
    await openRoute({ page, base: door.base }, 'usage');
    await clientReady();
    // A just-started gateway answers its first history request only once its model catalogue
    // is loaded; the first turn is sent after that, as the chat page's would be.
    await waitFor(
      () => page.evaluate(() => window.__brisvontaWsClient.chatHistory(window.__brisvontaWsClient.sessionKey, 1).then(() => true, () => false)),
      { timeoutMs: FIRST_AGENT_RUN_MS, intervalMs: 1000, what: 'the gateway to answer a history request' },
    );
    expect(await chatTurn('First turn', FIRST_AGENT_RUN_MS)).toBe('final');
    expect(await chatTurn('Second turn')).toBe('final');
    // On a loaded machine a turn's end can be seen before the provider's record of the next one.
    await waitFor(() => fake.records().filter((r) => r.method === 'POST').length >= 2, {
      timeoutMs: 60_000,
      what: 'both turns at the provider',
    });
    expect(fake.records().filter((r) => r.method === 'POST')).toHaveLength(2);

    // With the socket down the page says it is connecting, and loads by itself once it is back.
    await page.evaluate(() => window.__brisvontaWsClient.disconnect());
    await page.click('#btn-usage-refresh');
    expect(await page.textContent('.usage-notice-text')).toBe('Gateway 连接中...');
    expect(await page.textContent('.usage-notice-hint')).toBe('等待 Gateway 连接就绪后自动加载');
    await page.evaluate(() => window.__brisvontaWsClient.reconnect());
    await page.waitForSelector('.usage-cards', { timeout: 30_000 });

    const today = new Date().toISOString().slice(0, 10);
    const dayBefore = (n) => new Date(Date.now() - n * 86_400_000).toISOString().slice(0, 10);
    for (const [days, start] of [
      [1, today],
      [7, dayBefore(6)],
      [30, dayBefore(29)],
    ]) {
      await page.click(`.usage-period[data-days="${days}"]`);
      await page.waitForFunction(
        (range) => document.querySelectorAll('.usage-cards .stat-card-meta')[5]?.textContent === range,
        `${start} ~ ${today}`,
        { timeout: 15_000 },
      );
      // 2 × (1200 + 300) tokens; 2 × $0.0048, half of it for input and half for output.
      expect(await texts('.usage-cards .stat-card-value'), `${days} days`).toEqual(['4', '0', '0', '3.0k', '$0.0096', '1']);
      const meta = await texts('.usage-cards .stat-card-meta');
      expect(meta.slice(0, 5)).toEqual(['2 用户 · 2 助手', '0 种工具', '错误率 0.0%', '2.4k 输入 · 600 输出', '$0.0048 输入 · $0.0048 输出']);
      expect(await texts('.usage-top-name')).toEqual(['fake-chat', 'fakeai', 'main', 'webchat']);
      expect((await texts('.usage-top-figure'))[0]).toBe('$0.0096 · 3.0k');
      expect(await texts('.usage-legend-item')).toEqual(['输出 600', '输入 2.4k', '缓存读取 0', '缓存写入 0']);
      expect(await page.getAttribute('.usage-day:last-child', 'title')).toBe(`${today}: 3.0k tokens · 4 msgs`);
      expect(await texts('.usage-session-key')).toEqual(['main']);
      expect(await texts('.usage-session-meta')).toEqual(['3.0k tokens · $0.0096 · 4 msgs']);
    }
  }, 2 * FIRST_AGENT_RUN_MS + 120_000);
});

describe('the scheduled tasks page with the real gateway', () => {
  const card = () => page.locator('.cron-card').first();

  it('removes a stale cron.jobs from openclaw.json on the visit and keeps the other cron keys', async () => {
    const config = readConfig();
    config.cron = { ...config.cron, jobs: [{ id: 'legacy', schedule: '0 9 * * *' }] };
    writeFileSync(configPath(), JSON.stringify(config, null, 2));

    // Moved to within the running page: a fresh page load would also run the shell's pairing step,
    // which writes openclaw.json back as it reads it.
    await page.evaluate(() => {
      window.location.hash = '#/cron';
    });
    await expectToast(page, 'info', '已自动修复配置（移除无效的 cron.jobs）');
    expect(readConfig().cron).toEqual({ maxConcurrentRuns: 2 });
    await clientReady();
    await page.click('#btn-refresh-tasks');
    await page.waitForSelector('.cron-empty');
    expect(await page.isVisible('#cron-gw-hint')).toBe(false);
  });

  it('creates a job from the dialog, lists it with its schedule in words, pauses, resumes and edits it', async () => {
    await page.click('#btn-new-task');
    await page.fill('#cron-name', 'Interop digest');
    await page.fill('#cron-message', JOB_MESSAGE);
    await page.click('.cron-shortcut[data-expr="0 9 * * 1"]');
    expect(await page.textContent('#cron-preview')).toBe('每周一 9:00');
    await page.click('#btn-cron-save');
    await expectToast(page, 'success', '任务已创建');
    await page.waitForSelector('.cron-card');
    expect(await card().locator('.cron-name').textContent()).toBe('Interop digest');
    expect(await card().locator('.cron-schedule').textContent()).toBe('每周一 9:00');
    expect(await card().locator('.badge').textContent()).toBe('运行中');

    // The gateway filled in the rest of the job itself.
    const [job] = await page.evaluate(async () => (await window.__brisvontaWsClient.request('cron.list', { includeDisabled: true })).jobs);
    expect(job).toMatchObject({
      name: 'Interop digest',
      enabled: true,
      schedule: { kind: 'cron', expr: '0 9 * * 1' },
      payload: { kind: 'agentTurn', message: JOB_MESSAGE },
      sessionTarget: 'isolated',
      delivery: { mode: 'announce' },
    });

    await card().locator('[data-action="toggle"]').click();
    await expectToast(page, 'info', '任务已暂停');
    await page.waitForFunction(() => document.querySelector('.cron-card .badge')?.textContent === '已暂停');
    expect(await texts('.cron-stat-value')).toEqual(['1', '0', '1', '0']);
    await card().locator('[data-action="toggle"]').click();
    await expectToast(page, 'info', '任务已恢复');
    await page.waitForFunction(() => document.querySelector('.cron-card .badge')?.textContent === '运行中');

    await card().locator('[data-action="edit"]').click();
    expect(await page.inputValue('#cron-name')).toBe('Interop digest');
    expect(await page.inputValue('#cron-expr')).toBe('0 9 * * 1');
    await page.fill('#cron-name', 'Interop digest, edited');
    // A time that does not come round while the suite runs: with every 15 minutes, the gateway's
    // own run at a quarter hour replaced the failed run the later steps look for.
    await page.fill('#cron-expr', '30 4 1 * *');
    await page.click('#btn-cron-save');
    await expectToast(page, 'success', '任务已更新');
    await page.waitForFunction(() => document.querySelector('.cron-card .cron-name')?.textContent === 'Interop digest, edited');
    expect(await card().locator('.cron-schedule').textContent()).toBe('每月 1 号 4:30');
    expect(await card().locator('.cron-message').textContent()).toBe(JOB_MESSAGE);
  }, 60_000);

  it('runs it now: the provider gets its message, and the card shows the failed run and its error', async () => {
    fake.clear();
    await card().locator('[data-action="run"]').click();
    await expectToast(page, 'success', '任务已开始执行');
    await waitFor(() => fake.records().some((r) => r.method === 'POST' && JSON.stringify(r.json?.messages).includes(JOB_MESSAGE)), {
      timeoutMs: 120_000,
      what: 'the job’s message at the provider',
    });
    // The run ends after the turn, when the gateway finds no messaging channel to deliver to.
    await waitFor(
      async () => {
        await page.click('#btn-refresh-tasks');
        // A refresh on a busy gateway can take long; the next round asks again.
        const shown = await page.waitForSelector('.cron-card', { timeout: 30_000 }).then(
          () => true,
          () => false,
        );
        return shown && (await page.$('.cron-card .cron-error')) !== null;
      },
      { timeoutMs: 180_000, intervalMs: 2_000, what: 'the failed run on the card' },
    );
    expect(await card().locator('.cron-error').textContent()).toMatch(/Channel is required/);
    expect(await card().locator('.cron-last-run').getAttribute('class')).toContain('cron-last-err');
    expect(await card().locator('.cron-last-run').textContent()).toMatch(/^(刚刚|\d+ 分钟前)$/);
    expect(await texts('.cron-stat-value')).toEqual(['1', '1', '0', '1']);

    await screenshots();
    await page.waitForSelector('.cron-card .cron-error');
  }, 480_000);

  it('deletes it after the confirmation', async () => {
    await card().locator('[data-action="delete"]').click();
    expect(await page.textContent('.modal-message')).toBe('确定删除任务「Interop digest, edited」？');
    await page.click('.modal-overlay [data-action="confirm"]');
    await expectToast(page, 'info', '任务已删除');
    await page.waitForSelector('.cron-empty');
    const { jobs } = await page.evaluate(() => window.__brisvontaWsClient.request('cron.list', { includeDisabled: true }));
    expect(jobs).toEqual([]);
  });
});
