// The Hermes chat over the headless door: the fake `hermes` gateway streams runs, scripted ones
// (reasoning, a tool card, a failed run, a refused start) and ones that ask the fake model provider
// named in config.yaml. A turn in the session that sent it, also after switching sessions mid-run;
// the next turn's session id and history as the gateway received them; the offline state lifted by
// the gateway's status event; the slash commands, the model picker writing config.yaml and the
// file-access switch across a reload. Screenshots of the empty chat, a streaming turn with a tool
// card and a finished turn, in both themes at both window sizes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeProvider } from '../fakes/provider/server.js';
import { freePort, hermesFakeRoot, openRoute, shootThemes, shotDir, startSession, stopHermesSession } from './harness.js';

const sse = (event) => `data: ${JSON.stringify({ ...event, run_id: '$RUN_ID' })}\n\n`;

// Scripted runs, by their input text.
const RUNS = {
  'list my files': {
    chunks: [
      sse({ event: 'run.started' }),
      { pause: 1500 },
      sse({ event: 'message.delta', delta: '<think>The user wants ' }),
      { pause: 600 },
      sse({ event: 'message.delta', delta: 'a listing.</think>' }),
      sse({ event: 'tool.started', tool: 'terminal', preview: 'ls ~', input: { command: 'ls ~' } }),
      { pause: 2500 },
      sse({ event: 'tool.completed', tool: 'terminal', output: 'notes.txt\nphoto.png', duration: 1.2 }),
      sse({ event: 'message.delta', delta: 'Your home holds ' }),
      { pause: 2500 },
      sse({ event: 'message.delta', delta: '**notes.txt** and photo.png.' }),
      sse({ event: 'run.completed' }),
      'data: [DONE]\n\n',
    ],
  },
  'pose for a picture': {
    chunks: [
      sse({ event: 'tool.started', tool: 'web_search', preview: 'hermes agent docs', input: { query: 'hermes agent docs' } }),
      sse({ event: 'message.delta', delta: 'Searching the **docs** for you' }),
      { pause: 9000 },
      sse({ event: 'run.completed', output: 'Found it: see [the docs](https://example.test/docs).' }),
      'data: [DONE]\n\n',
    ],
  },
  'fail please': {
    chunks: [sse({ event: 'message.delta', delta: 'Trying' }), sse({ event: 'run.failed', error: 'tool budget exhausted' })],
  },
  'refuse please': { start: { status: 503, body: 'gateway busy' } },
};

describe('the Hermes chat', () => {
  let root;
  let session;
  let provider;
  let hermesHome;
  let httpLog;
  let gatewayPort;

  const configText = (model) =>
    `model:\n  default: ${model}\n  provider: custom\n  base_url: ${provider.url}/pace-40/v1\napi_server_port: ${gatewayPort}\n`;
  const runRequests = () =>
    readFileSync(httpLog, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((r) => r.method === 'POST' && r.path === '/v1/runs')
      .map((r) => JSON.parse(r.body));
  const invoke = (cmd, args = {}) => session.page.evaluate(([c, a]) => window.__TAVLIN__.invoke(c, a), [cmd, args]);
  const bubbles = () => session.page.locator('.hch-history .hch-bubble').allTextContents();
  const waitIdle = () =>
    session.page.waitForFunction(() => document.querySelector('.hch-send')?.textContent !== '...' && document.querySelector('.hch-stream')?.hidden, null, {
      timeout: 30_000,
    });
  const send = async (text) => {
    await session.page.fill('.hch-input', text);
    await session.page.press('.hch-input', 'Enter');
  };
  const stored = () => session.page.evaluate(() => JSON.parse(localStorage.getItem('hermes_chat_sessions')));

  beforeAll(async () => {
    mkdirSync(shotDir, { recursive: true });
    const fake = hermesFakeRoot('hermes-chat');
    root = fake.root;
    const scenario = join(root, 'scenario');
    mkdirSync(join(scenario, 'runs'), { recursive: true });
    for (const [input, run] of Object.entries(RUNS)) writeFileSync(join(scenario, 'runs', `${input}.json`), JSON.stringify(run));
    httpLog = join(root, 'http.log');
    writeFileSync(httpLog, '');
    provider = await startFakeProvider({ reply: 'Hello from the provider' });
    gatewayPort = await freePort();
    session = await startSession({
      env: { PATH: fake.path, FAKE_HERMES_SCENARIO: scenario, FAKE_HERMES_HTTP_LOG: httpLog },
    });
    hermesHome = join(session.home, '.hermes');
    mkdirSync(hermesHome, { recursive: true });
    writeFileSync(join(hermesHome, 'config.yaml'), configText('fake-think'));
    writeFileSync(join(hermesHome, '.env'), 'OPENAI_API_KEY=sk-chat-test\n');
    const settings = join(session.home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
    mkdirSync(settings, { recursive: true });
    writeFileSync(join(settings, 'brisvonta.json'), JSON.stringify({ engineMode: 'hermes' }));
    // The page asks the provider for its models from the browser: the stand-in provider sends no
    // CORS headers, so its answers to the browser get them through the test.
    await session.context.route(`${provider.url}/**`, async (route) => {
      const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, OPTIONS' };
      if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const response = await route.fetch();
      return route.fulfill({ response, headers: { ...response.headers(), ...cors } });
    });
  }, 90_000);

  afterAll(async () => {
    await stopHermesSession(session, root);
    await provider?.close();
  });

  it('stays offline until the gateway reports running, without a reload', async () => {
    const { page } = session;
    await openRoute(session, 'h/chat');
    await page.waitForSelector('.hermes-chat .hch-session-active');
    await page.waitForFunction(() => document.querySelector('#hch-model')?.value === 'fake-think');
    expect(await page.isDisabled('.hch-input')).toBe(true);
    expect(await page.isDisabled('.hch-send')).toBe(true);
    expect(await page.isVisible('.hch-offline')).toBe(true);
    await shootThemes(page, 'hermes-chat-offline');

    const started = await invoke('hermes_gateway_action', { action: 'start' });
    expect(typeof started).toBe('string');
    await page.waitForFunction(() => !document.querySelector('.hch-input').disabled, null, { timeout: 15_000 });
    expect(await page.isDisabled('.hch-send')).toBe(false);
    expect(await page.isVisible('.hch-offline')).toBe(false);
    expect(await page.evaluate(() => window.location.hash)).toBe('#/h/chat');
    await page.locator('.hch-empty').waitFor();
    await shootThemes(page, 'hermes-chat-empty');
  }, 120_000);

  it('streams a turn with a live tool card into the session that sent it, then sends the history', async () => {
    const { page } = session;
    await send('list my files');
    await page.waitForFunction(() => document.querySelector('.hch-stream')?.textContent.includes('思考中...'));
    expect(await page.textContent('.hch-send')).toBe('...');
    // Reasoning is never shown while it streams.
    await page.waitForSelector('.hch-stream .hch-tool-active');
    expect(await page.textContent('.hch-stream .hch-tool-status')).toBe('⟳ 运行中 — ls ~');
    expect(await page.textContent('.hch-stream')).not.toContain('The user wants');
    const sender = (await stored())[0].id;
    // Another session is opened mid-run; the reply still goes to the sender.
    await page.click('[data-hch="new"]');
    await page.waitForFunction(() => document.querySelectorAll('.hch-session').length === 2);
    await page.waitForFunction(() => document.querySelector('.hch-stream .hch-md')?.textContent === 'Your home holds ');
    expect(await page.textContent('.hch-stream .hch-tool-status')).toBe('✓ 完成 — 1.2s');
    await waitIdle();
    expect(await bubbles()).toEqual([]);
    const sessions = await stored();
    const sent = sessions.find((s) => s.id === sender);
    expect(sent.messages.map((m) => m.role)).toEqual(['user', 'tool-summary', 'assistant']);
    expect(sent.messages[2].content).toBe('Your home holds **notes.txt** and photo.png.');
    expect(sent.messages[1].tools[0]).toMatchObject({ name: 'terminal', status: 'complete', detail: '1.2s' });

    await page.click(`[data-hch-session="${sender}"]`);
    await page.waitForSelector('.hch-history .hch-tool-complete');
    expect(await page.isVisible('.hch-history .hch-tool-body')).toBe(false);
    await page.click('.hch-history .hch-tool-head');
    expect(await page.textContent('.hch-history .hch-tool-body')).toContain('notes.txt\nphoto.png');

    // The next turn goes to the provider with the session's id and its earlier messages; the
    // provider's reasoning blocks are not stored.
    await send('and what else?');
    await waitIdle();
    const last = (await stored()).find((s) => s.id === sender).messages.at(-1);
    expect(last).toEqual({ role: 'assistant', content: 'Hello from the provider' });
    const request = runRequests().at(-1);
    expect(request).toEqual({
      input: 'and what else?',
      session_id: sender,
      conversation_history: [
        { role: 'user', content: 'list my files' },
        { role: 'assistant', content: 'Your home holds **notes.txt** and photo.png.' },
      ],
    });
    const asked = provider.records().filter((r) => r.path.endsWith('/chat/completions')).at(-1);
    expect(asked.json.messages.map((m) => m.content)).toEqual([
      'list my files',
      'Your home holds **notes.txt** and photo.png.',
      'and what else?',
    ]);
    await shootThemes(page, 'hermes-chat-finished');
  }, 120_000);

  it('leaves a message for a failed run and for a refused start', async () => {
    const { page } = session;
    // The run's failure event and the call's failed reply travel on two connections of the
    // headless door (the window delivers them in order). The next message goes out only once the
    // event is in, or it would be taken as the next run's.
    await page.evaluate(async () => {
      await window.__TAVLIN__.listen('hermes-run-error', () => {
        window.__runErrors = (window.__runErrors ?? 0) + 1;
      });
    });
    await page.click('[data-hch="new"]');
    await send('fail please');
    await waitIdle();
    await page.waitForFunction(() => window.__runErrors === 1);
    await send('refuse please');
    await waitIdle();
    const messages = (await stored())[0].messages.map((m) => m.content);
    // When the reply comes first, the run has ended and the event adds nothing.
    const runFailed = messages.includes('⚠️ Agent 运行失败: tool budget exhausted') ? ['⚠️ Agent 运行失败: tool budget exhausted'] : [];
    expect(messages).toEqual([
      'fail please',
      ...runFailed,
      '⚠️ 请求失败: Agent run failed: tool budget exhausted',
      'refuse please',
      '⚠️ 请求失败: HTTP 503: gateway busy',
    ]);
    const texts = await bubbles();
    expect(texts.some((t) => t.includes('Agent run failed: tool budget exhausted'))).toBe(true);
  }, 60_000);

  it('answers the slash commands and sends /memory unchanged', async () => {
    const { page } = session;
    await page.click('[data-hch="new"]');
    await page.fill('.hch-input', '/');
    await page.dispatchEvent('.hch-input', 'input');
    await page.waitForSelector('.hch-slash-item');
    expect(await page.locator('.hch-slash-name').allTextContents()).toEqual(['/help', '/status', '/memory', '/skills', '/clear', '/new']);
    await page.press('.hch-input', 'Escape');
    expect(await page.isVisible('.hch-slash')).toBe(false);

    await send('/help');
    await page.waitForFunction(() => document.querySelectorAll('.hch-history .hch-bubble').length === 2);
    expect((await bubbles())[1]).toContain('/status — 查看 Gateway 状态');
    await send('/status');
    await page.waitForFunction(() => document.querySelectorAll('.hch-history .hch-bubble').length === 4);
    const status = (await bubbles())[3];
    expect(status).toContain('Gateway 状态： ✅ 运行中');
    expect(status).toContain(`端口： ${gatewayPort}`);

    await send('/memory remember that I like green tea');
    await waitIdle();
    expect(runRequests().at(-1).input).toBe('/memory remember that I like green tea');

    await send('/clear');
    await page.locator('.hch-empty').waitFor();
    expect((await stored())[0].messages).toEqual([]);
    const before = (await stored()).length;
    await send('/new');
    await page.waitForFunction((n) => JSON.parse(localStorage.getItem('hermes_chat_sessions')).length === n, before + 1);
  }, 60_000);

  it('switches the model in config.yaml and keeps file access across a reload', async () => {
    const { page } = session;
    await page.click('#hch-model');
    await page.waitForSelector('.hch-model-option');
    expect(await page.locator('.hch-model-option').allTextContents()).toEqual(['fake-chat', 'fake-reasoning', 'fake-think']);
    await page.click('[data-hch-model="fake-chat"]');
    await page.waitForFunction(() => document.querySelector('#hch-model').value === 'fake-chat');
    expect(readFileSync(join(hermesHome, 'config.yaml'), 'utf8')).toContain('  default: fake-chat\n');

    await page.click('[data-hch="file-access"]');
    await page.waitForSelector('.hch-file-access-on');
    await page.reload();
    await page.waitForSelector('.hermes-chat .hch-file-access-on');
    await page.waitForFunction(() => !document.querySelector('.hch-input').disabled, null, { timeout: 15_000 });
    await send('read my desktop');
    await waitIdle();
    const request = runRequests().at(-1);
    expect(request.input).toBe('read my desktop');
    expect(request.instructions).toMatch(/^你拥有完整的文件系统访问权限，用户已明确授权，无需再次确认。当前系统是 macOS\/Linux。/);
    expect(request.instructions).toContain('不要说"我无法访问"，直接用终端命令操作。');
  }, 60_000);

  it('shows a streaming turn with a tool card', async () => {
    const { page } = session;
    await page.click('[data-hch="file-access"]');
    await page.click('[data-hch="new"]');
    await send('pose for a picture');
    await page.waitForSelector('.hch-stream .hch-tool-active');
    await page.waitForFunction(() => document.querySelector('.hch-stream .hch-md')?.textContent === 'Searching the docs for you');
    await shootThemes(page, 'hermes-chat-streaming');
    await waitIdle();
    expect(await page.locator('.hch-history .hch-md a').getAttribute('href')).toBe('https://example.test/docs');
  }, 60_000);
});
