// The live chat page against the real OpenClaw gateway: our program behind its headless door with
// the guardian, the gateway started by our program with a loopback fake OpenAI-compatible provider
// as its model (two providers: one streaming quickly, one slowly), the page in Chromium. A typed
// message reaches the provider and its streamed reply ends final in a bubble; a slow reply can be
// stopped; an attached image goes out and shows; sessions are created, switched, renamed, reset
// and deleted; choosing a model sends "/model"; a new session's low-latency exchange stays out of
// its history; a browser with empty storage shows the history from the gateway. Screenshots of
// the page go to build/screenshots.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import zh from '../../web/locales/pages/chat/zh-CN.js';
import { SHOT_SIZES, setTheme, shotDir } from '../e2e/harness.js';
import { startFakeProvider } from '../fakes/provider/server.js';
import { FIRST_AGENT_RUN_MS, killGateways, nodeBinDir, openBrowser, prepareGatewayHome, removeTestRoot, startOwnGateway, startPanel, waitFor } from './harness.js';

const TOKEN = `interop-${process.pid}-chat-Hq4Lm2`;
const API_KEY = `sk-interop-${process.pid}-chat`;
const MAIN = 'agent:main:main';
const REPLY = 'The fake provider streams this reply to the panel in several small pieces, one word at a time';
const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');

let fake;
let home;
let panel;
let browser;
let page;
const sentFrames = [];

function ok(reply, what) {
  expect(reply.ok, `${what}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

const model = (id) => ({ id, name: id, input: ['text', 'image'], cost: { input: 1, output: 2, cacheRead: 0, cacheWrite: 0 }, contextWindow: 32_000, maxTokens: 4_096 });

// Two providers of the same fake: replies stream one piece every 40 ms, or every 1.5 s.
function withProviders(config) {
  config.models = {
    providers: {
      fakeai: { baseUrl: `${fake.url}/pace-40/v1`, apiKey: API_KEY, api: 'openai-completions', models: [model('fake-chat')] },
      slowai: { baseUrl: `${fake.url}/pace-1500/v1`, apiKey: API_KEY, api: 'openai-completions', models: [model('fake-chat')] },
    },
  };
  config.agents = { defaults: { model: { primary: 'fakeai/fake-chat' }, models: { 'fakeai/fake-chat': {}, 'slowai/fake-chat': {} } } };
  return config;
}

const providerCalls = () => fake.records().filter((r) => r.method === 'POST' && r.path.endsWith('/chat/completions'));
const groupTexts = () =>
  page.$$eval('#chat-messages .chat-group', (groups) => groups.map((g) => `${g.dataset.chatRole}:${g.querySelector('.chat-bubbles').textContent.trim()}`));
const systemLines = () => page.$$eval('#chat-messages .msg-system', (lines) => lines.map((l) => l.textContent));

async function openChat(target = page) {
  await target.goto('about:blank');
  await target.goto(`${panel.base}/#/chat`);
  await target.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await target.waitForSelector('#chat-status-dot.online', { timeout: 90_000 });
}

async function sendText(text) {
  await page.fill('#chat-input', text);
  await page.press('#chat-input', 'Enter');
}

// The last assistant bubble once its reply is final and holds `text`.
async function finalReply(text, timeout = 60_000) {
  await page.waitForFunction(
    (wanted) => {
      const last = [...document.querySelectorAll('#chat-messages .chat-group-assistant')].at(-1);
      return last?.dataset.streamState === 'final' && last.textContent.includes(wanted) && document.getElementById('typing-indicator').hidden;
    },
    text,
    { timeout },
  );
}

// Chooses `model` in the list and waits until the gateway has answered the "/model" command
// (the toast comes with the send; a message sent before the answer may still use the old model).
async function chooseModel(model) {
  const acks = () =>
    page.$$eval(
      '#chat-messages .chat-group-assistant',
      (groups, wanted) => groups.filter((g) => /Model (?:re)?set to/.test(g.textContent) && g.textContent.includes(wanted)).length,
      model,
    );
  const before = await acks();
  await page.selectOption('#chat-model-select', model);
  await page.waitForFunction((wanted) => [...document.querySelectorAll('.toast.success .toast-message')].some((t) => t.textContent.includes(wanted)), model);
  await waitFor(async () => (await acks()) > before, { timeoutMs: 30_000, what: `the gateway's answer to "/model ${model}"` });
  await idle();
}

async function idle() {
  await page.waitForFunction(() => !document.querySelector('.chat-stream-text') && !window.__brisvontaWsClient?._pending?.size, null, { timeout: 30_000 });
}

beforeAll(async () => {
  fake = await startFakeProvider({ reply: REPLY, usage: { prompt_tokens: 21, completion_tokens: 17 } });
  home = await prepareGatewayHome({ token: TOKEN });
  // The gateway (started by our program with this environment) reaches nothing beyond loopback.
  panel = await startPanel({ ...home.env, NODE_OPTIONS: `--import ${guard}` });
  ok(await panel.call('save_custom_node_path', { nodeDir: nodeBinDir }), 'save_custom_node_path');
  const config = ok(await panel.call('read_openclaw_config'), 'read_openclaw_config');
  ok(await panel.call('write_openclaw_config', { config: withProviders(config) }), 'write_openclaw_config');
  ok(await panel.call('auto_pair_device'), 'auto_pair_device');
  await startOwnGateway(panel, home);
  browser = await openBrowser({ root: home.root, base: panel.base, token: panel.token });
  page = browser.page;
  // Every request the page sends over its gateway socket.
  page.on('websocket', (socket) =>
    socket.on('framesent', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (frame.type === 'req') sentFrames.push(frame);
      } catch {}
    }),
  );
  mkdirSync(shotDir, { recursive: true });
}, 300_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  await fake?.close();
  if (home) {
    killGateways(home);
    await removeTestRoot(home.root);
  }
});

describe('the live chat with the real gateway', () => {
  it('a typed message reaches the provider and the streamed reply ends final in a bubble; the low-latency exchange stays hidden', async () => {
    await page.goto(`${panel.base}/#/overview`);
    await page.evaluate((key) => window.localStorage.setItem('tavlin-community-last-session', key), MAIN);
    // A gateway's first chat.history loads its model catalogue: on two loaded cores that took
    // longer than the page's 30 s request limit, and the page then (rightly) shows the failure
    // instead of an empty new session. This test is about a gateway past that start; the first
    // history on a cold gateway is tests/interop/chat-first-message.test.js's.
    await page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 90_000 });
    await waitFor(
      () =>
        page.evaluate((key) =>
          window.__brisvontaWsClient.chatHistory(key, 1).then(
            () => true,
            () => false,
          ),
        MAIN),
      { timeoutMs: FIRST_AGENT_RUN_MS, what: "the gateway's first chat.history" },
    );
    await openChat();
    // The main session is new: the page turns low latency on for it by itself.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('tavlin-community-chat-fast-sessions') || '{}')['agent:main:main']?.source === 'auto', null, {
      timeout: FIRST_AGENT_RUN_MS,
    });
    await page.evaluate(() => {
      new MutationObserver(() => {
        const text = document.querySelector('.chat-stream-text')?.textContent ?? '';
        if (text) window.__streamed = [...(window.__streamed ?? []), text];
      }).observe(document.getElementById('chat-messages'), { subtree: true, childList: true, characterData: true });
    });
    fake.clear();
    await sendText('Hello gateway');
    await finalReply(REPLY, FIRST_AGENT_RUN_MS);

    expect(await groupTexts()).toEqual(['user:Hello gateway', `assistant:${REPLY}`]);
    const streamed = await page.evaluate(() => window.__streamed ?? []);
    expect(streamed.some((text) => text.length > 0 && text.length < REPLY.length && REPLY.startsWith(text)), JSON.stringify(streamed)).toBe(true);
    expect(await page.textContent('.chat-group-assistant .chat-meta')).toMatch(/^\d+\.\ds$/);
    const calls = providerCalls();
    expect(calls).toHaveLength(1);
    expect(calls[0].json.stream).toBe(true);
    expect(calls[0].headers.authorization).toBe(`Bearer ${API_KEY}`);
    expect(JSON.stringify(calls[0].json.messages)).toContain('Hello gateway');

    // The gateway keeps its answer to "/fast on" in the history; the page leaves it out.
    const raw = await page.evaluate((key) => window.__brisvontaWsClient.chatHistory(key, 200), MAIN);
    expect(JSON.stringify(raw.messages)).toMatch(/fast mode/i);
    await openChat();
    await page.waitForFunction(() => document.querySelectorAll('#chat-messages .chat-group').length === 2);
    expect(await groupTexts()).toEqual(['user:Hello gateway', `assistant:${REPLY}`]);
    expect(JSON.stringify(fake.records())).not.toContain('/fast');
  }, 2 * FIRST_AGENT_RUN_MS + 60_000);

  it('choosing the other configured model sends "/model"; a slow reply stops on request', async () => {
    await chooseModel('slowai/fake-chat');
    fake.clear();
    await sendText('Tell me slowly');
    await page.waitForFunction(() => (document.querySelector('.chat-stream-text')?.textContent ?? '').length > 0, null, { timeout: 60_000 });
    expect(await page.getAttribute('#chat-send-btn', 'title')).toBe(zh.stop_generation);
    await page.click('#chat-send-btn');
    await page.waitForFunction((line) => [...document.querySelectorAll('.msg-system')].some((l) => l.textContent === line), zh.generation_stopped, { timeout: 30_000 });
    const partial = (await groupTexts()).at(-1);
    expect(partial.startsWith('assistant:The')).toBe(true);
    expect(partial.length).toBeLessThan(`assistant:${REPLY}`.length);
    expect(providerCalls().map((c) => c.path)).toEqual(['/pace-1500/v1/chat/completions']);
    expect(await page.getAttribute('#chat-send-btn', 'title')).toBe(zh.send);

    await chooseModel('fakeai/fake-chat');
  }, 120_000);

  it('an attached image goes out with chat.send, which the gateway accepts, and shows in its bubble', async () => {
    await page.setInputFiles('#chat-file-input', { name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(PNG_1X1, 'base64') });
    await page.waitForSelector('.chat-preview img');
    await sendText('What is in this picture?');
    // The bubble as sent; a reply slow enough for the page to take the gateway's history instead
    // shows the history's entry, whose image data the gateway does not keep.
    const img = page.locator('#chat-messages .chat-group-user .chat-media-img').last();
    await img.waitFor({ state: 'attached' });
    expect(await img.getAttribute('src')).toBe(`data:image/png;base64,${PNG_1X1}`);
    await finalReply(REPLY);
    const send = sentFrames.find((f) => f.method === 'chat.send' && f.params.message === 'What is in this picture?');
    expect(send.params.attachments).toEqual([{ type: 'image', mimeType: 'image/png', fileName: 'dot.png', content: PNG_1X1 }]);
    expect(JSON.stringify(providerCalls().at(-1)?.json?.messages ?? [])).toContain('What is in this picture?');
  }, 120_000);

  it('a browser with empty storage shows the main session from the gateway', async () => {
    const other = await openBrowser({ root: mkdtempSync(join(home.root, 'fresh-')), base: panel.base, token: panel.token });
    try {
      const fresh = other.page;
      await fresh.goto(`${panel.base}/#/overview`);
      await fresh.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 90_000 });
      await fresh.goto(`${panel.base}/#/chat`);
      await fresh.waitForFunction(() => document.querySelectorAll('#chat-messages .chat-group').length >= 4, null, { timeout: 60_000 });
      const users = await fresh.$$eval('#chat-messages .chat-bubble-user', (groups) => groups.map((g) => g.textContent.trim()));
      expect(users.slice(0, 2)).toEqual(['Hello gateway', 'Tell me slowly']);
      expect(users).toContain('What is in this picture?');
      expect(await fresh.evaluate(() => localStorage.getItem('tavlin-community-last-session'))).toBeNull();
    } finally {
      await other.context.close();
    }
  }, 120_000);

  it('sessions: a new one, switching, renaming, resetting and deleting; the main session cannot be deleted', async () => {
    await page.click('#btn-new-session');
    await page.fill('.modal-overlay input[name="name"]', 'Notes');
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.waitForFunction(() => document.getElementById('chat-title').textContent === 'Notes');
    expect(await page.evaluate(() => localStorage.getItem('tavlin-community-last-session'))).toBe('agent:main:notes');
    await page.waitForFunction((text) => [...document.querySelectorAll('.msg-system')].some((l) => l.textContent === text), zh.no_messages);
    await idle();
    await sendText('First note');
    await finalReply(REPLY);
    expect(await groupTexts()).toEqual(['user:First note', `assistant:${REPLY}`]);

    // Switching back to the main session shows its history and lists the new one.
    await page.click(`.chat-session-card[data-key="${MAIN}"]`);
    await page.waitForFunction(() => document.querySelectorAll('#chat-messages .chat-group').length >= 4);
    expect((await groupTexts())[0]).toBe('user:Hello gateway');
    const notesCard = '.chat-session-card[data-key="agent:main:notes"]';
    await page.waitForSelector(notesCard);
    expect(await page.textContent(`${notesCard} .chat-session-label`)).toBe('Notes');

    await page.dblclick(`${notesCard} .chat-session-label`);
    await page.fill(`${notesCard} input.chat-session-rename`, 'Meeting notes');
    await page.press(`${notesCard} input.chat-session-rename`, 'Enter');
    expect(await page.textContent(`${notesCard} .chat-session-label`)).toBe('Meeting notes');

    await page.click(`.chat-session-card[data-key="${MAIN}"] .chat-session-delete`);
    await page.waitForFunction((text) => [...document.querySelectorAll('.toast.warning .toast-message')].some((t) => t.textContent === text), zh.toast_cannot_delete_main);

    await page.click(notesCard);
    await page.waitForFunction(() => document.getElementById('chat-title').textContent === 'Meeting notes');
    await page.waitForFunction(() => document.querySelectorAll('#chat-messages .chat-group').length === 2);
    await page.click('#btn-reset-session');
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.waitForFunction((text) => [...document.querySelectorAll('.msg-system')].some((l) => l.textContent === text), zh.session_reset);
    expect(await groupTexts()).toEqual([]);
    const afterReset = await page.evaluate(() => window.__brisvontaWsClient.chatHistory('agent:main:notes', 200));
    expect(JSON.stringify(afterReset.messages ?? [])).not.toContain('First note');

    await page.click(`${notesCard} .chat-session-delete`);
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.waitForFunction(() => document.getElementById('chat-title').textContent !== 'Meeting notes');
    await page.waitForFunction((sel) => !document.querySelector(sel), notesCard);
    const listed = await page.evaluate(() => window.__brisvontaWsClient.sessionsList(50));
    expect(JSON.stringify(listed)).not.toContain('agent:main:notes');
  }, 180_000);

  it('screenshots', async () => {
    const shoot = async (state) => {
      for (const theme of ['light', 'dark']) {
        await setTheme(page, theme);
        for (const [width, height] of SHOT_SIZES) {
          await page.setViewportSize({ width, height });
          // Narrow, the session list lies over the messages until the user turns to the chat.
          const narrow = width < 1000;
          await page.$eval('#chat-sidebar', (el, wide) => el.classList.toggle('open', wide), !narrow);
          await page.waitForTimeout(200);
          await page.screenshot({ path: join(shotDir, `chat-${state.locale}-${state.name}-${theme}-${width}x${height}.png`) });
        }
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    };
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.evaluate((code) => window.localStorage.setItem('tavlin-community-locale', code), locale);
      // Empty: a session with no messages yet.
      await page.evaluate((key) => window.localStorage.setItem('tavlin-community-last-session', key), `agent:main:shot-${locale.toLowerCase()}`);
      await openChat();
      await page.waitForSelector('#chat-messages .msg-system');
      await idle();
      await shoot({ locale, name: 'empty' });
      // History, and a reply streaming slowly into it.
      await page.evaluate((key) => window.localStorage.setItem('tavlin-community-last-session', key), MAIN);
      await openChat();
      await page.waitForFunction(() => document.querySelectorAll('#chat-messages .chat-group').length >= 4);
      await shoot({ locale, name: 'history' });
      if (locale === 'zh-CN') {
        await page.setViewportSize({ width: 800, height: 500 });
        await page.click('#btn-toggle-sidebar');
        expect(await page.$eval('#chat-sidebar', (el) => getComputedStyle(el).position)).toBe('absolute');
        await page.waitForTimeout(200);
        await page.screenshot({ path: join(shotDir, 'chat-zh-CN-history-sessions-light-800x500.png') });
        await page.setViewportSize({ width: 1280, height: 800 });
      }
      await page.selectOption('#chat-model-select', 'slowai/fake-chat');
      await idle();
      await sendText('Another slow one, please');
      await page.waitForFunction(() => (document.querySelector('.chat-stream-text')?.textContent ?? '').length > 0, null, { timeout: 60_000 });
      await shoot({ locale, name: 'streaming' });
      await page.evaluate(() => document.querySelector('#chat-send-btn.is-stop')?.click());
      await idle();
      await page.selectOption('#chat-model-select', 'fakeai/fake-chat');
      await idle();
      // The connect overlay as a failed handshake shows it.
      await page.evaluate(() => window.__brisvontaWsClient._setStatus('error', 'Gateway 握手失败（请检查 Gateway Token 是否正确）'));
      await page.waitForSelector('#chat-connect-overlay:not([hidden])');
      await shoot({ locale, name: 'overlay' });
    }
    await page.evaluate(() => window.localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 400_000);
});
