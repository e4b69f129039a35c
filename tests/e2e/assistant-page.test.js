// The assistant page in the panel over the headless door, its model a loopback fake provider:
// a streamed reply, a stop, the failure bar and its retry, tool calls running real commands after
// the confirm dialog (and refused, and fenced in unlimited mode), an image stored on disk and
// shown again after a reload, a handed-over error, and model text that stays text. Screenshots
// of the welcome, a tool run, the failure bar, the queue, a message dialog and the sensitive-data
// dialog in both themes at the usual and the smallest size.
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openaiDelta, openaiMessage, startModelFake } from '../web/support/model-fakes.js';
import { SHOT_SIZES, openRoute, setTheme, shotDir, startSessionWithLaunchctl } from './harness.js';

const SETTINGS_KEY = 'tavlin-community-assistant:tavlin-community';
const SESSIONS_KEY = 'tavlin-community-assistant-sessions:tavlin-community';
// A 2×2 red PNG.
const PNG_BYTES = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAwMDAxMDAAAAvBAMBrLSqpQAAAABJRU5ErkJggg==',
  'base64',
);

let session;
let page;
let fake;
// What the fake provider answers: set per test, a function of the request.
let answer = () => ({ stream: [openaiDelta({ content: 'ok' })] });

const chatRequests = () => fake.requests.filter((r) => r.path.endsWith('/chat/completions'));
const lastUserText = (req) => {
  const m = req.body.messages.filter((x) => x.role === 'user').at(-1);
  return typeof m?.content === 'string' ? m.content : JSON.stringify(m?.content);
};

async function openAssistant({ mode = 'chat', clear = true, extra = {} } = {}) {
  await openRoute(session, 'overview');
  await page.evaluate(
    ([key, sessionsKey, value, wipe]) => {
      localStorage.setItem(key, JSON.stringify(value));
      if (wipe) localStorage.removeItem(sessionsKey);
    },
    [SETTINGS_KEY, SESSIONS_KEY, { baseUrl: `${fake.base}/v1`, apiKey: 'sk-test', model: 'fake-model', apiType: 'openai-completions', mode, tools: { terminal: true, fileOps: true, webSearch: true }, autoRounds: 8 }, clear],
  );
  await page.evaluate(() => {
    window.location.hash = '#/assistant';
  });
  await page.waitForSelector('.ast-page');
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
  Object.assign(extra, {});
}

async function send(text) {
  await page.fill('.ast-input', text);
  await page.press('.ast-input', 'Enter');
}

// The data-action of the focused button in the open dialog.
const focusedAction = () => page.evaluate(() => document.activeElement?.closest('.modal-overlay') && document.activeElement.dataset.action);
const idle = () => page.waitForFunction(() => !document.querySelector('.ast-send-btn.busy'), null, { timeout: 30_000 });
const lastBubble = () => page.$eval('.ast-msg-assistant:last-of-type .ast-msg-bubble', (el) => el.textContent);

// Waits for the entry animations and transitions (everything but endless ones) to end.
const settle = () =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );

async function shoot(name, { before } = {}) {
  for (const theme of ['light', 'dark']) {
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      if (before) await before();
      await settle();
      await page.screenshot({ path: join(shotDir, `assistant-${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

function findFiles(dir, test, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) findFiles(path, test, out);
    else if (test(name, path)) out.push(path);
  }
  return out;
}

beforeAll(async () => {
  fake = await startModelFake((req) => answer(req));
  session = await startSessionWithLaunchctl();
  page = session.page;
  await session.context.grantPermissions(['local-network-access'], { origin: session.base });
  await page.setViewportSize({ width: 1100, height: 700 });
  mkdirSync(shotDir, { recursive: true });
}, 60_000);

afterAll(async () => {
  await session?.close();
  await fake?.close();
});

describe('assistant page', () => {
  it('shows the welcome with its seven cards and the guide', async () => {
    await openAssistant();
    const cards = await page.$$eval('.ast-skill-card', (els) => els.map((el) => el.dataset.skill));
    expect(cards).toEqual(['check-config', 'diagnose-gateway', 'browse-dir', 'check-env', 'analyze-logs', 'fix-common', 'skills-manager']);
    expect(await page.textContent('.ast-guide')).toContain('这是 Tavlin 内置的 AI 助手');
    await shoot('welcome');
  }, 60_000);

  it('streams a reply in chat mode and keeps it after a reload', async () => {
    answer = () => ({ stream: ['你', '好', '，', '**世界**'].map((c) => openaiDelta({ content: c })), gapMs: 30 });
    await openAssistant();
    await send('说你好');
    await idle();
    expect(await lastBubble()).toBe('你好，世界');
    expect(await page.$('.ast-cursor')).toBeNull();
    expect(chatRequests().at(-1).body.stream).toBe(true);
    await page.reload();
    await page.waitForSelector('.ast-msg-assistant');
    expect(await lastBubble()).toBe('你好，世界');
    expect(await page.textContent('.ast-session.active .ast-session-title')).toBe('说你好');
  }, 60_000);

  it('stops a running reply with the stop button and marks it stopped', async () => {
    answer = () => ({ stream: [openaiDelta({ content: '第一段' })], done: false, keepOpen: true });
    await openAssistant();
    await send('长一点');
    await page.waitForFunction(() => document.querySelector('.ast-msg-bubble[data-live]')?.textContent.includes('第一段'));
    await page.click('.ast-send-btn.busy');
    await idle();
    expect(await lastBubble()).toMatch(/^第一段\s*\[已停止\]$/);
    expect(await page.$eval('.ast-msg-assistant:last-of-type .ast-msg-bubble em', (el) => el.textContent)).toBe('[已停止]');
  }, 60_000);

  it('brings the failure bar after every attempt fails, and retry then succeeds', async () => {
    let fail = true;
    answer = () => (fail ? { status: 503, body: { error: { message: '服务暂时不可用' } } } : { stream: [openaiDelta({ content: '恢复了' })] });
    await openAssistant();
    const before = chatRequests().length;
    await send('会失败吗');
    await page.waitForSelector('.ast-retry-bar', { timeout: 30_000 });
    expect(chatRequests().length - before).toBe(4);
    expect(await lastBubble()).toBe('服务暂时不可用');
    expect(await page.textContent('.ast-retry-hint')).toBe('请求失败（已自动重试 3 次）');
    await shoot('failure');
    fail = false;
    await page.click('[data-action="retry"]');
    await idle();
    expect(await lastBubble()).toBe('恢复了');
    expect(await page.$('.ast-retry-bar')).toBeNull();
    const retried = chatRequests().at(-1).body.messages;
    expect(retried.at(-1)).toEqual({ role: 'user', content: '会失败吗' });
  }, 90_000);

  it('runs a tool call after the confirm dialog, refuses another, and fences rm in unlimited mode', async () => {
    const target = join(session.home, 'tool-run.txt');
    const commands = [`echo tz-ran > ${target}`, `echo refused > ${target}.no`];
    let step = 0;
    answer = (req) => {
      const last = req.body.messages.at(-1);
      if (last.role === 'tool') return { body: openaiMessage({ content: `工具结果已收到：${last.content.trim().slice(0, 40)}` }) };
      const command = commands[step++] ?? 'rm -rf ~/tz-fenced';
      return { body: openaiMessage({ content: null, tool_calls: [{ id: `c${step}`, type: 'function', function: { name: 'run_command', arguments: JSON.stringify({ command }) } }] }) };
    };
    await openAssistant({ mode: 'execute' });
    await send('写一个文件');
    await page.waitForSelector('.modal-overlay .modal-message');
    const question = await page.textContent('.modal-overlay .modal-message');
    expect(question).toContain(commands[0]);
    expect(question).not.toContain('⛔');
    expect(await focusedAction()).toBe('confirm');
    await page.click('.modal-overlay [data-action="confirm"]');
    await idle();
    expect(readFileSync(target, 'utf8').trim()).toBe('tz-ran');
    expect(await page.textContent('.ast-tool-block .ast-tool-status')).toBe('已执行');
    expect(await lastBubble()).toContain('工具结果已收到');
    await shoot('tool-run');

    await send('再来一个');
    await page.waitForSelector('.modal-overlay .modal-message');
    await page.click('.modal-overlay [data-action="cancel"]');
    await idle();
    expect(existsSync(`${target}.no`)).toBe(false);
    expect(await page.$$eval('.ast-msg-assistant:last-of-type .ast-tool-status', (els) => els.map((e) => e.textContent))).toEqual(['已拒绝']);

    // The fence's dialog makes the user stop: Cancel has the focus and a habitual Enter refuses.
    const fenced = join(session.home, 'tz-fenced');
    mkdirSync(fenced, { recursive: true });
    writeFileSync(join(fenced, 'keep.txt'), 'keep');
    await page.click('.ast-mode-btn[data-mode="unlimited"]');
    await send('删掉它');
    await page.waitForSelector('.modal-overlay .modal-message');
    expect(await page.textContent('.modal-overlay .modal-message')).toContain('⛔ 安全围栏拦截');
    expect(await focusedAction()).toBe('cancel');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    await idle();
    expect(existsSync(join(fenced, 'keep.txt'))).toBe(true);
    const toolMessage = chatRequests().at(-1).body.messages.at(-1);
    expect(toolMessage).toMatchObject({ role: 'tool', content: '用户拒绝了此危险操作' });
  }, 90_000);

  it('stores an attached image on disk and shows it again after a reload', async () => {
    answer = () => ({ stream: [openaiDelta({ content: '看到了' })] });
    await openAssistant();
    await page.setInputFiles('.ast-file-input', { name: 'red.png', mimeType: 'image/png', buffer: PNG_BYTES });
    await page.waitForSelector('.ast-preview-item img');
    await send('这张图');
    await idle();
    const sent = chatRequests().at(-1).body.messages.at(-1).content;
    expect(sent[0]).toEqual({ type: 'text', text: '这张图' });
    expect(sent[1].image_url.url).toMatch(/^data:image\/jpeg;base64,/);
    // The page stores the picture through its own command, which may end after the reply.
    const files = () => findFiles(session.root, (name, path) => /^img_\d+[a-z0-9]{4}\.jpg$/.test(name) && path.includes(`${join('images', '')}`));
    await expect.poll(files).toHaveLength(1);
    const stored = await page.evaluate((k) => localStorage.getItem(k), SESSIONS_KEY);
    expect(stored).not.toContain('base64');
    await page.reload();
    await page.waitForSelector('img.ast-msg-img');
    expect(await page.$eval('img.ast-msg-img', (img) => img.src.startsWith('data:image/jpeg;base64,'))).toBe(true);
  }, 60_000);

  it('shows a handed-over error in the banner and sends its analysis prompt', async () => {
    answer = () => ({ stream: [openaiDelta({ content: '原因如下' })] });
    await openRoute(session, 'overview');
    await page.evaluate(() =>
      sessionStorage.setItem('assistant-error-context', JSON.stringify({ scene: '安装', title: '安装失败', hint: '检查网络', error: 'npm ERR! <b>boom</b>', ts: Date.now() })),
    );
    await openAssistant({ mode: 'chat' });
    await page.waitForSelector('.ast-error-banner');
    await page.click('.ast-banner-toggle');
    expect(await page.textContent('.ast-banner-log')).toBe('npm ERR! <b>boom</b>');
    await page.click('.ast-error-banner [data-action="analyze"]');
    await page.waitForFunction(() => !document.querySelector('.ast-error-banner'));
    await page.waitForFunction(() => !document.querySelector('.ast-send-btn.busy') && document.querySelectorAll('.ast-msg').length >= 2, null, { timeout: 30_000 });
    const prompt = lastUserText(fake.requests.at(-1));
    expect(prompt).toContain('**场景**: 安装\n**错误**: 安装失败\n**提示**: 检查网络');
    expect(prompt).toContain('npm ERR! <b>boom</b>');
    expect(prompt.endsWith('请分析以上错误信息，给出原因和修复方案。')).toBe(true);
    expect(await page.evaluate(() => sessionStorage.getItem('assistant-error-context'))).toBeNull();
    expect(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), SETTINGS_KEY)).mode).toBe('execute');
  }, 60_000);

  it('keeps <img onerror> and <script> of a reply as text', async () => {
    answer = () => ({ stream: [openaiDelta({ content: '<img src=x onerror="window.xssFlag=1"> and <script>window.xssFlag=2</script>' })] });
    await openAssistant();
    await send('试试');
    await idle();
    expect(await page.$('.ast-msg-bubble img, .ast-msg-bubble script')).toBeNull();
    expect(await lastBubble()).toContain('<script>window.xssFlag=2</script>');
    expect(await page.evaluate(() => window.xssFlag)).toBeUndefined();
  }, 60_000);

  it('queues messages during a reply, opens the message dialog, and asks before sending a key', async () => {
    answer = (req) => (lastUserText(req) === '慢慢来' ? { stream: [openaiDelta({ content: '处理中' })], done: false, keepOpen: true } : { stream: [openaiDelta({ content: '好' })] });
    await openAssistant();
    await send('慢慢来');
    await page.waitForFunction(() => document.querySelector('.ast-msg-bubble[data-live]')?.textContent.includes('处理中'));
    await send('第二条消息');
    await send('第三条消息');
    await page.waitForFunction(() => document.querySelectorAll('.ast-queue-item').length === 2);
    expect(await page.textContent('.ast-queue-title')).toBe('发送队列 (2)');
    await shoot('queue');
    await page.click('.ast-send-btn.busy');
    await page.waitForFunction(() => !document.querySelector('.ast-queue-item') && !document.querySelector('.ast-send-btn.busy'), null, { timeout: 30_000 });

    await page.click('.ast-msg-user .ast-msg-bubble', { button: 'right' });
    await page.click('.ast-msg-menu [data-action="raw"]');
    await page.waitForSelector('.ast-dialog');
    expect(JSON.parse(await page.textContent('.ast-dialog-pre'))).toMatchObject({ role: 'user', content: '慢慢来' });
    await shoot('message-dialog');
    await page.click('.ast-dialog [data-action="close"]');

    const before = fake.requests.length;
    await send('我的 key 是 sk-abcdefghijklmnopqrstuvwxyz123456');
    await page.waitForSelector('.sensitive-overlay');
    await shoot('sensitive');
    await page.click('.sensitive-overlay [data-action="mask"]');
    await expect.poll(() => fake.requests.length, { timeout: 10_000 }).toBeGreaterThan(before);
    await idle();
    const sent = lastUserText(fake.requests.at(-1));
    expect(sent).toContain('我的 key 是');
    expect(sent).not.toContain('sk-abcdefghijklmnopqrstuvwxyz123456');
  }, 120_000);
});
