// The live chat page over a stand-in gateway client and a fake backend, with fake timers: the
// connect flow, the stream as the real gateway sends it (whole text so far in every delta, a final
// without usage, model or duration, agent details nested in `data`), the queue, the 90 s, 180 s
// and 15 s timers, chat errors, the composer (IME, images, command panel), escaping of gateway
// content, the local copy and clean-up. Texts are checked by key.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../support/fake-backend.js';
import { reduceMotion } from '../support/page-env.js';

const fx = vi.hoisted(() => ({ client: {}, toasts: [], navigations: [] }));
vi.mock('../../../web/shell/ws-client.js', () => {
  let n = 0;
  return {
    wsClient: fx.client,
    uuid: () => `uuid-${++n}`,
    WsClient: { generateSessionKey: (agent = 'main') => `agent:${agent}:0badc0de` },
  };
});
vi.mock('../../../web/shell/i18n.js', () => ({
  t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
  getLocale: () => 'zh-CN',
}));
vi.mock('../../../web/shell/toast.js', () => ({ toast: (message, kind) => fx.toasts.push([kind, message]) }));
vi.mock('../../../web/shell/router.js', () => ({ navigate: (...args) => fx.navigations.push(args) }));

const MAIN = 'agent:main:main';
const TIMERS = ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'];

let backend;
let page;

function makeClient(overrides = {}) {
  const listeners = { status: new Set(), ready: new Set(), event: new Set() };
  const subscribe = (set) => (fn) => {
    set.add(fn);
    return () => set.delete(fn);
  };
  const client = {
    connected: true,
    connecting: false,
    gatewayReady: true,
    sessionKey: MAIN,
    snapshot: { sessionDefaults: { mainSessionKey: MAIN, defaultAgentId: 'main' } },
    history: [],
    listeners,
    onStatusChange: subscribe(listeners.status),
    onReady: subscribe(listeners.ready),
    onEvent: subscribe(listeners.event),
    connect: vi.fn(),
    disconnect: vi.fn(),
    setPreferredSessionKey: vi.fn(),
    chatSend: vi.fn(async () => ({ runId: 'run-sent', status: 'started' })),
    chatHistory: vi.fn(async () => ({ messages: structuredClone(fx.client.history) })),
    chatAbort: vi.fn(async () => ({ ok: true })),
    sessionsList: vi.fn(async () => ({ sessions: [{ key: MAIN, updatedAt: Date.now() }] })),
    sessionsDelete: vi.fn(async () => ({ ok: true })),
    sessionsReset: vi.fn(async () => ({ ok: true })),
    emit(event, payload) {
      for (const fn of [...listeners.event]) fn({ type: 'event', event, payload });
    },
    status(status, message) {
      for (const fn of [...listeners.status]) fn(status, message);
    },
    ready(hello, key, failure) {
      for (const fn of [...listeners.ready]) fn(hello, key, failure);
    },
    ...overrides,
  };
  for (const key of Object.keys(fx.client)) delete fx.client[key];
  return Object.assign(fx.client, client);
}

const CONFIG = {
  gateway: { port: 19123, auth: { token: 'tok-123' } },
  agents: { defaults: { model: { primary: 'fakeai/fake-chat' } } },
  models: { providers: { fakeai: { models: [{ id: 'fake-chat' }, { id: 'fake-think' }] } } },
};

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(0);
}

// The main session's low-latency state was set by hand, so the page leaves it alone.
const MANUAL_FAST = { 'tavlin-community-chat-fast-sessions': JSON.stringify({ [MAIN]: { enabled: false, source: 'manual' } }) };

async function mount({ client = {}, answers = {}, storage = {} } = {}) {
  for (const [key, value] of Object.entries({ ...MANUAL_FAST, ...storage })) localStorage.setItem(key, value);
  makeClient(client);
  backend = installFakeBackend({
    read_openclaw_config: structuredClone(CONFIG),
    auto_pair_device: '设备配对成功',
    reload_gateway: 'Gateway 已重载',
    'plugin:opener|open_url': null,
    ...answers,
  });
  vi.resetModules();
  page = await import('../../../web/pages/chat.js');
  document.body.append(page.render());
  await settle();
  return page;
}

const $ = (id) => document.getElementById(id);
const systemLines = () => [...document.querySelectorAll('.msg-system')].map((el) => el.textContent);
const groups = () => [...document.querySelectorAll('.chat-group')].map((g) => `${g.dataset.chatRole}:${g.querySelector('.chat-bubbles').textContent.trim()}`);
const typingShown = () => !$('typing-indicator').hidden;
const typingHint = () => $('typing-indicator').querySelector('.typing-hint').textContent;
const toastsOf = (kind) => fx.toasts.filter(([k]) => k === kind).map(([, text]) => text);

function type(text) {
  const input = $('chat-input');
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

function pressEnter(init = {}) {
  const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
  $('chat-input').dispatchEvent(event);
  return event;
}

async function send(text) {
  type(text);
  pressEnter();
  await settle();
}

// A chat event as the real gateway sends it: the whole text so far in message.content.
const chat = (state, text, extra = {}) => ({
  runId: 'run-1',
  sessionKey: MAIN,
  seq: 1,
  state,
  ...(text === undefined ? {} : { message: { role: 'assistant', content: [{ type: 'text', text }], timestamp: Date.now() } }),
  ...extra,
});

// History entries as chat.history returns them: no id, only the gateway's own entry id.
const entry = (role, text, id, timestamp) => ({ role, content: [{ type: 'text', text }], timestamp, __openclaw: { id, seq: 1 } });

beforeEach(() => {
  vi.useFakeTimers({ toFake: TIMERS });
  vi.setSystemTime(new Date(2026, 3, 20, 12, 0, 0));
  localStorage.clear();
  document.body.innerHTML = '';
  reduceMotion();
  fx.toasts.length = 0;
  fx.navigations.length = 0;
  delete globalThis.indexedDB;
});

afterEach(() => {
  page?.cleanup();
  page = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
});

describe('layout and connection', () => {
  it('builds the page with its ids and, with a ready client, shows the gateway history of the stored session', async () => {
    const key = 'agent:main:work';
    const t0 = Date.now() - 60_000;
    await mount({
      storage: { 'tavlin-community-last-session': key },
      client: { history: [entry('user', 'hello', 'e1', t0), entry('assistant', 'hi there', 'e2', t0 + 1000), { role: 'system', content: 'x', timestamp: t0 }] },
    });
    for (const id of ['chat-sidebar', 'btn-new-session', 'chat-session-list', 'btn-toggle-sidebar', 'chat-status-dot', 'chat-title', 'chat-model-select', 'btn-refresh-models', 'btn-fast-mode', 'btn-cmd', 'btn-reset-session', 'chat-messages', 'typing-indicator', 'chat-scroll-btn', 'chat-cmd-panel', 'chat-attachments-preview', 'chat-file-input', 'chat-attach-btn', 'chat-input', 'chat-send-btn', 'chat-disconnect-bar', 'chat-connect-overlay', 'chat-connect-desc', 'btn-fix-connect', 'btn-goto-gateway']) {
      expect($(id), id).not.toBeNull();
    }
    expect(fx.client.chatHistory).toHaveBeenCalledWith(key, 200);
    expect(groups()).toEqual(['user:hello', 'assistant:hi there']);
    expect($('chat-title').textContent).toBe('work');
    expect($('chat-status-dot').className).toContain('online');
    expect($('chat-send-btn').disabled).toBe(true);
    expect([...$('chat-model-select').options].map((o) => o.value)).toEqual(['fakeai/fake-chat', 'fakeai/fake-think']);
  });

  it('asks for the history before the session list, which a gateway with many sessions takes long over, and shows it meanwhile', async () => {
    const t0 = Date.now() - 60_000;
    await mount({
      client: {
        history: [entry('user', 'hello', 'e1', t0), entry('assistant', 'hi there', 'e2', t0 + 1000)],
        sessionsList: vi.fn(() => new Promise(() => {})),
      },
    });
    const [history] = fx.client.chatHistory.mock.invocationCallOrder;
    const [list] = fx.client.sessionsList.mock.invocationCallOrder;
    expect(history).toBeLessThan(list);
    expect(groups()).toEqual(['user:hello', 'assistant:hi there']);
  });

  it('copies the older stored names once when the module loads', async () => {
    await mount({ storage: { 'brisvonta-last-session': 'agent:main:old', 'brisvonta-chat-sidebar-open': '0', 'tavlin-community-chat-selected-model': 'kept' , 'brisvonta-chat-selected-model': 'legacy' } });
    expect(localStorage.getItem('tavlin-community-last-session')).toBe('agent:main:old');
    expect(localStorage.getItem('tavlin-community-chat-selected-model')).toBe('kept');
    expect($('chat-sidebar').classList.contains('open')).toBe(false);
  });

  it('without a connection reads openclaw.json and connects with the port, the token and the agent session', async () => {
    await mount({
      client: { connected: false, gatewayReady: false, sessionKey: null },
      answers: { read_openclaw_config: { gateway: { port: 18800, auth: { token: 't' }, defaultAgentId: 'coder' } } },
    });
    expect(fx.client.setPreferredSessionKey).toHaveBeenCalledWith('agent:coder:0badc0de');
    expect(fx.client.connect).toHaveBeenCalledWith('127.0.0.1:18800', 't');

    fx.client.gatewayReady = true;
    fx.client.connected = true;
    fx.client.history = [entry('assistant', 'welcome back', 'e1', Date.now())];
    fx.client.ready({ type: 'hello-ok' }, 'agent:coder:0badc0de');
    await settle();
    expect(fx.client.chatHistory).toHaveBeenCalledWith('agent:coder:0badc0de', 200);
    expect(groups()).toEqual(['assistant:welcome back']);
  });

  it('an unreadable configuration gives the config toast', async () => {
    await mount({ client: { connected: false, gatewayReady: false }, answers: { read_openclaw_config: () => Promise.reject('读取失败') } });
    expect(toastsOf('error')).toEqual(['pages.chat.toast_config_failed {"error":"读取失败"}']);
  });

  it('connection states move the dot, the bar and the overlay', async () => {
    await mount({ client: { connected: false, gatewayReady: false } });
    fx.client.status('reconnecting', 'x');
    expect($('chat-connect-overlay').hidden).toBe(false);
    expect($('chat-connect-desc').textContent).toBe('pages.chat.connecting_gw');
    fx.client.status('ready');
    expect($('chat-connect-overlay').hidden).toBe(true);
    fx.client.status('reconnecting');
    expect($('chat-disconnect-bar').hidden).toBe(false);
    expect($('chat-connect-overlay').hidden).toBe(true);
    expect($('chat-status-dot').className).toContain('connecting');
    fx.client.status('error', '认证失败: token mismatch');
    expect($('chat-disconnect-bar').hidden).toBe(true);
    expect($('chat-connect-desc').textContent).toBe('认证失败: token mismatch');
    expect($('chat-status-dot').className).toContain('offline');
    fx.client.ready(null, null, { error: true, message: '' });
    expect($('chat-connect-desc').textContent).toBe('pages.chat.connect_failed');
  });

  it('repair pairs, reloads, disconnects and connects again after 3 s; a failure is shown', async () => {
    await mount();
    fx.client.status('error', 'boom');
    $('btn-fix-connect').click();
    await settle();
    expect(backend.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['auto_pair_device', 'reload_gateway']));
    expect(fx.client.disconnect).toHaveBeenCalledTimes(1);
    expect($('chat-connect-desc').textContent).toBe('pages.chat.fix_done_reconnecting');
    expect($('btn-fix-connect').textContent).toBe('pages.chat.fix_reconnect');
    fx.client.connected = false;
    fx.client.gatewayReady = false;
    await settle(3_000);
    expect(fx.client.connect).toHaveBeenCalledWith('127.0.0.1:19123', 'tok-123');

    backend.set('auto_pair_device', () => Promise.reject('配对失败'));
    $('btn-fix-connect').click();
    await settle();
    expect($('chat-connect-desc').textContent).toBe('pages.chat.fix_failed {"error":"配对失败"}');
    expect($('btn-fix-connect').disabled).toBe(false);
  });
});

describe('a reply as the real gateway streams it', () => {
  it('deltas carrying the whole text so far fill one bubble; the final carries no meta, so the page clock gives the duration', async () => {
    await mount();
    await send('Hi');
    expect(fx.client.chatSend).toHaveBeenCalledWith(MAIN, 'Hi', undefined);
    expect(typingShown()).toBe(true);

    fx.client.emit('agent', { runId: 'run-1', sessionKey: MAIN, stream: 'lifecycle', data: { phase: 'start' } });
    expect(typingHint()).toBe('pages.chat.ai_processing');
    fx.client.emit('chat', chat('delta', 'Hel'));
    await settle(100);
    expect(typingShown()).toBe(false);
    expect(document.querySelector('.chat-stream-text').textContent).toBe('Hel');
    expect($('chat-send-btn').classList.contains('is-stop')).toBe(true);
    await settle(1_000);
    fx.client.emit('chat', chat('delta', 'Hello wor'));
    fx.client.emit('chat', chat('delta', 'Hello world'));
    await settle(1_500);
    expect(document.querySelector('.chat-stream-text').textContent).toBe('Hello world');

    fx.client.emit('chat', chat('final', 'Hello world'));
    await settle();
    expect(document.querySelector('.chat-stream-text')).toBeNull();
    expect(groups()).toEqual(['user:Hi', 'assistant:Hello world']);
    const assistant = document.querySelector('.chat-group-assistant');
    expect(assistant.dataset.streamState).toBe('final');
    expect(assistant.querySelector('.chat-meta').textContent).toBe('2.6s');
    expect($('chat-send-btn').classList.contains('is-stop')).toBe(false);
  });

  it.each([
    ['usage with prompt and completion tokens, and the model', { usage: { prompt_tokens: 12, completion_tokens: 34 }, model: 'fake-chat', durationMs: 1234 }, 'fake-chat · 1.2s · ↑12 ↓34'],
    ['only a total', { usage: { total_tokens: 9 }, durationMs: 500 }, '0.5s · 9 tokens'],
    ['the model on the message', { durationMs: 0, message: { role: 'assistant', content: 'x', model: 'm-1' } }, 'm-1 · 0.0s'],
  ])('meta of a final with %s', async (what, extra, meta) => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('final', 'x', extra));
    await settle();
    expect(document.querySelector('.chat-group-assistant .chat-meta').textContent).toBe(meta);
  });

  it.each([
    [{ stream: 'item', data: { phase: 'start', kind: 'command' } }, 'pages.chat.command_running'],
    [{ stream: 'item', data: { phase: 'update', kind: 'search' } }, 'pages.chat.ai_searching'],
    [{ stream: 'item', data: { phase: 'start', kind: 'analysis' } }, 'pages.chat.ai_analyzing'],
    [{ stream: 'item', data: { phase: 'start', title: 'Read file' } }, 'pages.chat.ai_executing {"title":"Read file"}'],
    [{ stream: 'item', data: { phase: 'start' } }, 'pages.chat.ai_processing'],
    [{ stream: 'tool', data: { phase: 'start', name: 'exec', toolCallId: 'call_1' } }, 'pages.chat.using_tool {"name":"exec"}'],
    [{ stream: 'tool', toolCallId: 'c', toolName: 'read' }, 'pages.chat.using_tool {"name":"read"}'],
    [{ stream: 'plan' }, 'pages.chat.ai_planning'],
    [{ stream: 'approval' }, 'pages.chat.waiting_approval'],
    [{ stream: 'thinking' }, 'pages.chat.ai_thinking'],
    [{ stream: 'command_output' }, 'pages.chat.command_running'],
    [{ stream: 'error', data: { message: 'disk full' } }, '⚠ disk full'],
  ])('agent event %j sets the hint %s', async (event, hint) => {
    await mount();
    await send('go');
    fx.client.emit('agent', { runId: 'run-1', sessionKey: MAIN, ...event });
    expect(typingHint()).toBe(hint);
  });

  it('a think block still open shows the thinking text; closed, its content goes to the thinking block', async () => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('delta', '<think>weighing'));
    await settle(100);
    expect(document.querySelector('.chat-stream-text').textContent).toBe('pages.chat.thinking');
    fx.client.emit('chat', chat('final', '<think>weighing it</think>Answer'));
    await settle();
    expect(document.querySelector('.chat-thinking summary').textContent).toBe('pages.chat.thinking_process weighing it');
    expect(document.querySelector('.chat-rich-text').textContent).toBe('Answer');
  });

  it('renders at most once per 30 ms, the rest at the next frame', async () => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('delta', 'a'));
    const text = () => document.querySelector('.chat-stream-text').textContent;
    expect(text()).toBe('a');
    fx.client.emit('chat', chat('delta', 'ab'));
    fx.client.emit('chat', chat('delta', 'abc'));
    expect(text()).toBe('a');
    await vi.advanceTimersByTimeAsync(80);
    expect(text()).toBe('abc');
  });

  it('a second final of the same run is ignored, and a late delta does not reopen the bubble', async () => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('delta', 'Done'));
    fx.client.emit('chat', chat('final', 'Done'));
    fx.client.emit('chat', chat('final', 'Done again'));
    fx.client.emit('chat', chat('delta', 'Done again'));
    await settle(200);
    expect(groups()).toEqual(['user:q', 'assistant:Done']);
    expect(document.querySelector('.chat-stream-text')).toBeNull();
  });

  it('events of another session are ignored; the gateway\'s lower-case form of the current key is not another session', async () => {
    await mount({ client: { history: [entry('user', 'earlier', 'e0', Date.now() - 3_600_000)] }, storage: { 'tavlin-community-last-session': 'agent:main:Work' } });
    await send('q');
    fx.client.emit('chat', chat('final', 'elsewhere', { sessionKey: 'agent:main:other' }));
    await settle();
    expect(groups()).toEqual(['user:earlier', 'user:q']);
    expect(typingShown()).toBe(true);
    fx.client.emit('chat', chat('final', 'here', { sessionKey: 'agent:main:work' }));
    await settle();
    expect(groups()).toEqual(['user:earlier', 'user:q', 'assistant:here']);
  });

  it('stop aborts the streaming run; the aborted event keeps the text and says so', async () => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('delta', 'partial', { runId: 'run-9' }));
    $('chat-send-btn').click();
    expect(fx.client.chatAbort).toHaveBeenCalledWith(MAIN, 'run-9');
    fx.client.emit('chat', { runId: 'run-9', sessionKey: MAIN, state: 'aborted' });
    await settle();
    expect(groups()).toEqual(['user:q', 'assistant:partial']);
    expect(systemLines()).toEqual(['pages.chat.generation_stopped']);
  });
});

describe('queue and timers', () => {
  it('a message sent while a reply streams waits for the final, then goes out', async () => {
    await mount();
    await send('first');
    fx.client.emit('chat', chat('delta', 'working'));
    await send('second');
    expect(fx.client.chatSend).toHaveBeenCalledTimes(1);
    expect($('chat-input').value).toBe('');
    fx.client.emit('chat', chat('final', 'working done'));
    await settle();
    expect(fx.client.chatSend).toHaveBeenCalledTimes(2);
    expect(fx.client.chatSend).toHaveBeenLastCalledWith(MAIN, 'second', undefined);
    expect(groups()).toEqual(['user:first', 'assistant:working done', 'user:second']);
  });

  it('90 s without a delta ends the reply with what is there and sends the next message', async () => {
    await mount();
    await send('first');
    fx.client.emit('chat', chat('delta', 'half an ans'));
    await send('second');
    await settle(89_999);
    expect(systemLines()).toEqual([]);
    await settle(1);
    expect(systemLines()).toEqual(['pages.chat.stream_timeout']);
    expect(groups().slice(0, 3)).toEqual(['user:first', 'assistant:half an ans', 'user:second']);
    expect(fx.client.chatSend).toHaveBeenCalledTimes(2);
  });

  it('no answer at all for 180 s gives the response timeout once; a failed send says so and frees the queue', async () => {
    await mount();
    await send('anyone?');
    await settle(179_000);
    expect(systemLines()).toEqual([]);
    expect(typingHint()).toBe('pages.chat.still_waiting (pages.chat.elapsed_time {"seconds":165})');
    expect($('typing-indicator').querySelector('.typing-elapsed').textContent).toContain('pages.chat.elapsed_time');
    await settle(1_000);
    expect(systemLines()).toEqual(['pages.chat.response_timeout {"seconds":180}']);
    expect(typingShown()).toBe(false);
    await settle(400_000);
    expect(systemLines()).toHaveLength(1);

    fx.client.chatSend.mockRejectedValueOnce(new Error('WebSocket 未连接'));
    await send('again');
    expect(systemLines().at(-1)).toBe('pages.chat.send_failed {"error":"WebSocket 未连接"}');
    expect(typingShown()).toBe(false);
  });

  it('after 15 s the history is reloaded; a reply already in it ends the wait and no timeout follows', async () => {
    await mount();
    await send('question');
    const sentAt = Date.now();
    fx.client.history = [entry('user', 'question', 'e1', sentAt), entry('assistant', 'the answer', 'e2', sentAt + 2_000)];
    await settle(15_000);
    expect(fx.client.chatHistory).toHaveBeenCalledTimes(2);
    expect(typingShown()).toBe(false);
    expect(groups()).toEqual(['user:question', 'assistant:the answer']);
    await settle(200_000);
    expect(systemLines()).toEqual([]);
  });

  it('a history holding only the question keeps waiting, with the waiting hint from 30 s on; an agent event postpones the check', async () => {
    await mount();
    await send('question');
    fx.client.history = [entry('user', 'question', 'e1', Date.now())];
    await settle(15_000);
    expect(typingShown()).toBe(true);
    expect(typingHint()).toBe('pages.chat.ai_processing');
    await settle(10_000);
    fx.client.emit('agent', { runId: 'run-1', sessionKey: MAIN, stream: 'lifecycle', data: { phase: 'start' } });
    const calls = fx.client.chatHistory.mock.calls.length;
    await settle(14_000);
    expect(fx.client.chatHistory.mock.calls.length).toBe(calls);
    await settle(1_000);
    expect(fx.client.chatHistory.mock.calls.length).toBe(calls + 1);
    expect(typingHint()).toBe('pages.chat.still_waiting (pages.chat.elapsed_time {"seconds":40})');
  });
});

describe('following the bottom', () => {
  it('new content keeps the view at the bottom until the user scrolls up; a change of layout does not stop it', async () => {
    await mount();
    const list = $('chat-messages');
    const box = { height: 1000, client: 400 };
    Object.defineProperty(list, 'scrollHeight', { get: () => box.height, configurable: true });
    Object.defineProperty(list, 'clientHeight', { get: () => box.client, configurable: true });
    const scrollTo = (top) => {
      list.scrollTop = top;
      list.dispatchEvent(new Event('scroll'));
    };
    scrollTo(600);
    box.height = 1300; // a narrower window wraps the text into more lines
    list.dispatchEvent(new Event('scroll'));
    fx.client.emit('chat', chat('delta', 'first words'));
    await settle(100);
    expect(list.scrollTop).toBe(1300);
    expect($('chat-scroll-btn').hidden).toBe(true);

    scrollTo(500); // the user scrolls up
    expect($('chat-scroll-btn').hidden).toBe(false);
    box.height = 1500;
    fx.client.emit('chat', chat('delta', 'more text'));
    await settle(100);
    expect(list.scrollTop).toBe(500);
    $('chat-scroll-btn').click();
    expect(list.scrollTop).toBe(1500);
    expect($('chat-scroll-btn').hidden).toBe(true);
  });
});

describe('chat errors', () => {
  it('the same error twice within 2 s gives one line, later again; none while a reply streams', async () => {
    await mount();
    await send('q');
    const error = (msg) => fx.client.emit('chat', { runId: 'run-e', sessionKey: MAIN, state: 'error', errorMessage: msg });
    error('provider down');
    error('provider down');
    await settle(1_999);
    error('provider down');
    expect(systemLines()).toEqual(['common.error: provider down']);
    await settle(2_000);
    error('provider down');
    expect(systemLines()).toEqual(['common.error: provider down', 'common.error: provider down']);

    await send('again');
    fx.client.emit('chat', chat('delta', 'streaming', { runId: 'run-s' }));
    error('late failure');
    fx.client.emit('chat', { runId: 'run-x', sessionKey: MAIN, state: 'error', error: { message: 'other failure' } });
    expect(systemLines()).toHaveLength(2);
  });

  it.each(['origin not allowed', 'NOT_PAIRED: device', 'PAIRING_REQUIRED', 'Auth token check failed'])(
    'the pairing error %j opens the overlay instead of a message',
    async (text) => {
      await mount();
      fx.client.emit('chat', { runId: 'r', sessionKey: MAIN, state: 'error', errorMessage: text });
      expect($('chat-connect-overlay').hidden).toBe(false);
      expect($('chat-connect-desc').textContent).toBe('pages.chat.connect_rejected');
      expect(systemLines()).toEqual(['pages.chat.no_messages']);
    },
  );
});

describe('composer', () => {
  it('Enter sends, but not with Shift, not while an input method composes, and not with only blanks', async () => {
    await mount();
    type('你好');
    expect($('chat-send-btn').disabled).toBe(false);
    expect(pressEnter({ isComposing: true }).defaultPrevented).toBe(false);
    pressEnter({ keyCode: 229 });
    pressEnter({ shiftKey: true });
    $('chat-input').dispatchEvent(new CompositionEvent('compositionstart'));
    pressEnter();
    $('chat-input').dispatchEvent(new CompositionEvent('compositionend'));
    pressEnter();
    await settle();
    expect(fx.client.chatSend).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(pressEnter().defaultPrevented).toBe(true);
    await settle();
    expect(fx.client.chatSend).toHaveBeenCalledWith(MAIN, '你好', undefined);
    await send('   ');
    expect(fx.client.chatSend).toHaveBeenCalledTimes(1);
  });

  it('the command panel: "/" opens it, a fill command fills, a send command goes out, Escape closes', async () => {
    await mount();
    type('/');
    expect($('chat-cmd-panel').hidden).toBe(false);
    document.querySelector('.chat-cmd-item[data-cmd="/model "]').click();
    expect($('chat-input').value).toBe('/model ');
    expect($('chat-cmd-panel').hidden).toBe(true);
    expect(fx.client.chatSend).not.toHaveBeenCalled();

    $('btn-cmd').click();
    expect($('chat-cmd-panel').hidden).toBe(false);
    expect($('chat-input').value).toBe('/');
    document.querySelector('.chat-cmd-item[data-cmd="/status"]').click();
    await settle();
    expect(fx.client.chatSend).toHaveBeenCalledWith(MAIN, '/status', undefined);
    expect($('chat-input').value).toBe('');

    type('/');
    $('chat-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect($('chat-cmd-panel').hidden).toBe(true);
    type('/');
    type('hello');
    expect($('chat-cmd-panel').hidden).toBe(true);
  });

  function pick(files) {
    const input = $('chat-file-input');
    Object.defineProperty(input, 'files', { value: files, configurable: true });
    input.dispatchEvent(new Event('change'));
  }

  function paste(files) {
    const event = new Event('paste', { bubbles: true, cancelable: true });
    event.clipboardData = { items: files.map((file) => ({ kind: 'file', getAsFile: () => file })) };
    $('chat-input').dispatchEvent(event);
  }

  const png = (name, bytes = 8) => new File([new Uint8Array(bytes)], name, { type: 'image/png' });
  const big = (name) => {
    const file = png(name);
    Object.defineProperty(file, 'size', { value: 5 * 1024 * 1024 + 1 });
    return file;
  };

  it('images: a non-image, an image over 5 MB and unreadable data are refused with their toasts', async () => {
    await mount();
    pick([new File(['%PDF'], 'doc.pdf', { type: 'application/pdf' }), big('huge.png')]);
    await settle();
    paste([big('image.png')]);
    await settle();
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function readBroken() {
      Object.defineProperty(this, 'result', { value: 'data:,not-base64', configurable: true });
      this.onload?.();
    });
    pick([png('broken.png')]);
    await settle();
    paste([png('clip.png')]);
    await settle();
    expect(fx.toasts).toEqual([
      ['warning', 'pages.chat.toast_image_only'],
      ['warning', 'pages.chat.toast_file_too_large {"name":"huge.png"}'],
      ['warning', 'pages.chat.toast_paste_too_large {"name":"image.png"}'],
      ['error', 'pages.chat.toast_file_read_failed {"name":"broken.png"}'],
      ['error', 'pages.chat.toast_paste_read_failed {"name":"clip.png"}'],
    ]);
    expect(document.querySelectorAll('.chat-preview')).toHaveLength(0);
    expect($('chat-send-btn').disabled).toBe(true);
  });

  it('an accepted image shows as a preview, can be removed, and goes out with chat.send and in its bubble', async () => {
    await mount();
    pick([png('cat.png'), png('dog.png')]);
    await settle();
    expect(document.querySelectorAll('.chat-preview')).toHaveLength(2);
    document.querySelectorAll('.chat-preview-remove')[1].click();
    expect(document.querySelectorAll('.chat-preview')).toHaveLength(1);
    paste([new File([new Uint8Array(4)], 'image.png', { type: '' })]);
    await settle();
    expect(fx.toasts).toEqual([['warning', 'pages.chat.toast_image_only']]);
    await send('look');
    const [, text, attachments] = fx.client.chatSend.mock.calls[0];
    expect(text).toBe('look');
    expect(attachments).toEqual([{ type: 'image', mimeType: 'image/png', fileName: 'cat.png', content: 'AAAAAAAAAAA=' }]);
    const img = document.querySelector('.chat-group-user .chat-media-img');
    expect(img.getAttribute('src')).toBe('data:image/png;base64,AAAAAAAAAAA=');
    expect(document.querySelectorAll('.chat-preview')).toHaveLength(0);
    img.click();
    expect(document.querySelector('.chat-lightbox img').getAttribute('src')).toBe(img.getAttribute('src'));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.chat-lightbox')).toBeNull();
  });
});

describe('gateway content is shown as text', () => {
  it('markup in messages, session names, thinking and file names stays text; links only http, https and mailto; files open through the opener', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    const t0 = Date.now() - 1_000;
    await mount({
      client: {
        history: [
          entry('user', hostile, 'u1', t0),
          {
            role: 'assistant',
            content: [
              { type: 'thinking', thinking: hostile },
              { type: 'text', text: `${hostile}\n\n[bad](javascript:alert(1)) [good](https://example.test/a) [mail](mailto:a@example.test)\n\n- a\n- b\n- c` },
              { type: 'file', url: 'https://files.example.test/report.pdf', fileName: '<b>report</b>.pdf', size: 2048 },
              { type: 'file', url: 'javascript:alert(1)', fileName: 'evil.txt' },
              { type: 'file', url: 'https://files.example.test/blob' },
            ],
            timestamp: t0 + 1,
            __openclaw: { id: 'a1' },
          },
        ],
        sessionsList: vi.fn(async () => ({ sessions: [{ key: 'agent:main:<i>x</i>', updatedAt: Date.now() }] })),
      },
    });
    const list = $('chat-messages');
    expect(list.querySelector('.chat-group :is(script, img, b, i)')).toBeNull();
    expect(document.querySelector('[onerror]')).toBeNull();
    expect(list.querySelector('.chat-group-user .chat-user-text').textContent).toBe(hostile);
    expect(list.querySelector('.chat-thinking-body').textContent).toBe(hostile);
    const hrefs = [...list.querySelectorAll('a')].map((a) => a.getAttribute('href'));
    expect(hrefs).toEqual(['#', 'https://example.test/a', 'mailto:a@example.test']);
    expect($('chat-session-list').querySelector('i')).toBeNull();
    expect($('chat-session-list').textContent).toContain('<i>x</i>');

    const cards = [...list.querySelectorAll('.chat-file-card')];
    expect(cards.map((c) => c.querySelector('.chat-file-name').textContent)).toEqual(['<b>report</b>.pdf', 'evil.txt', 'pages.chat.file']);
    expect(cards[0].querySelector('.chat-file-size').textContent).toBe('2.0 KB');
    cards[0].click();
    list.querySelector('a[href="https://example.test/a"]').click();
    await settle();
    const opened = backend.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args.url);
    expect(opened).toEqual(['https://files.example.test/report.pdf', 'https://example.test/a']);
    expect(cards).toHaveLength(3);
    expect(window.__pwned).toBeUndefined();
    expect(window.location.href).toBe('http://localhost:3000/');
  });
});

describe('sessions, low latency and clean-up', () => {
  it('an empty new session turns low latency on, hides the exchange and holds messages back until it ends', async () => {
    await mount({ storage: { 'tavlin-community-last-session': 'agent:main:fresh' } });
    expect(systemLines()).toEqual(['pages.chat.no_messages']);
    expect(fx.client.chatSend).toHaveBeenCalledWith('agent:main:fresh', '/fast on', undefined, { idempotencyKey: expect.any(String) });
    const { idempotencyKey } = fx.client.chatSend.mock.calls[0][3];
    await send('hi');
    expect(fx.client.chatSend).toHaveBeenCalledTimes(1);
    fx.client.emit('chat', { runId: idempotencyKey, sessionKey: 'agent:main:fresh', state: 'final', message: { role: 'assistant', content: [{ type: 'text', text: '⚙️ Fast mode enabled.' }] } });
    await settle();
    expect(groups()).toEqual(['user:hi']);
    expect(fx.client.chatSend).toHaveBeenLastCalledWith('agent:main:fresh', 'hi', undefined);
  });

  // A gateway that has just started answers its first history after many seconds; the answer
  // describes the session as it was when asked.
  it.each([
    ['before the reply streams', []],
    ['after the first piece', ['delta']],
    ['after the final', ['delta', 'final']],
  ])('a first message sent while the history is on its way shows at once, and so does its reply (history answered %s)', async (_, before) => {
    const fresh = 'agent:main:fresh';
    let answer;
    const history = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    await mount({ storage: { 'tavlin-community-last-session': fresh }, client: { chatHistory: history } });
    expect(history).toHaveBeenCalledWith(fresh, 200);
    await send('hello there');
    expect(groups()).toEqual(['user:hello there']);
    const reply = (state, text) => fx.client.emit('chat', { ...chat(state, text), runId: 'run-sent', sessionKey: fresh });
    const steps = { delta: () => reply('delta', 'Hi, how'), final: () => reply('final', 'Hi, how can I help?') };
    for (const step of before) steps[step]();
    await settle();
    answer({ messages: [] });
    await settle();
    for (const step of ['delta', 'final'].filter((s) => !before.includes(s))) steps[step]();
    await settle();

    expect(groups()).toEqual(['user:hello there', 'assistant:Hi, how can I help?']);
    expect(systemLines()).toEqual([]);
    expect(fx.client.chatSend.mock.calls.map((call) => call[1])).toEqual(['hello there']);
    expect(localStorage.getItem('tavlin-community-chat-fast-sessions')).toBe(JSON.stringify({ [MAIN]: { enabled: false, source: 'manual' } }));
    expect(typingShown()).toBe(false);
  });

  it('the session list shows a session once it has got its first message, and is not asked again for a listed one', async () => {
    const fresh = 'agent:main:fresh';
    const listed = [];
    await mount({ storage: { 'tavlin-community-last-session': fresh }, client: { sessionsList: vi.fn(async () => ({ sessions: structuredClone(listed) })) } });
    expect($('chat-session-list').textContent).toBe('pages.chat.no_sessions');
    const asked = fx.client.sessionsList.mock.calls.length;
    await send('first');
    listed.push({ key: fresh, updatedAt: Date.now(), messageCount: 2 });
    fx.client.emit('chat', { ...chat('final', 'Hello!'), runId: 'run-sent', sessionKey: fresh });
    await settle();
    expect([...document.querySelectorAll('.chat-session-card')].map((card) => card.dataset.key)).toEqual([fresh]);
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(asked + 1);

    await send('second');
    fx.client.emit('chat', { ...chat('final', 'Again!'), runId: 'run-2', sessionKey: fresh });
    await settle();
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(asked + 1);
  });

  it('earlier messages of a late history answer show once the first reply has ended, with the message and its reply', async () => {
    const t0 = Date.now() - 60_000;
    const answers = [];
    const history = vi.fn(() => new Promise((resolve) => answers.push(resolve)));
    await mount({ client: { chatHistory: history } });
    await send('hello there');
    answers[0]({ messages: [entry('user', 'earlier', 'e1', t0), entry('assistant', 'answered', 'e2', t0 + 1000)] });
    await settle();
    expect(groups()).toEqual(['user:hello there']);
    fx.client.emit('chat', chat('final', 'Hi!', { runId: 'run-sent' }));
    await settle();
    expect(history).toHaveBeenCalledTimes(2);
    answers[1]({
      messages: [
        entry('user', 'earlier', 'e1', t0),
        entry('assistant', 'answered', 'e2', t0 + 1000),
        entry('user', 'hello there', 'e3', Date.now()),
        entry('assistant', 'Hi!', 'e4', Date.now()),
      ],
    });
    await settle();
    expect(groups()).toEqual(['user:earlier', 'assistant:answered', 'user:hello there', 'assistant:Hi!']);
  });

  it('the low-latency button waits while a reply is awaited', async () => {
    await mount();
    await send('q');
    $('btn-fast-mode').click();
    await settle();
    expect(toastsOf('info')).toEqual(['pages.chat.toast_wait_idle']);
    expect(fx.client.chatSend.mock.calls.map((call) => call[1])).toEqual(['q']);
  });

  it('choosing a model sends "/model <id>" to the current session', async () => {
    await mount();
    const select = $('chat-model-select');
    select.value = 'fakeai/fake-think';
    select.dispatchEvent(new Event('change'));
    await settle();
    expect(fx.client.chatSend).toHaveBeenCalledWith(MAIN, '/model fakeai/fake-think');
  });

  it('switching sessions shows the other history; the sidebar state is stored', async () => {
    fx.client.sessionsList = null;
    await mount({
      client: {
        sessionsList: vi.fn(async () => ({ sessions: [{ key: MAIN, updatedAt: Date.now() }, { key: 'agent:main:notes', updatedAt: Date.now() - 1000 }] })),
      },
    });
    fx.client.chatHistory.mockImplementation(async (key) => ({ messages: key === 'agent:main:notes' ? [entry('user', 'note one', 'n1', Date.now())] : [] }));
    document.querySelector('.chat-session-card[data-key="agent:main:notes"]').click();
    await settle();
    expect(groups()).toEqual(['user:note one']);
    expect($('chat-title').textContent).toBe('notes');
    expect(localStorage.getItem('tavlin-community-last-session')).toBe('agent:main:notes');
    $('btn-toggle-sidebar').click();
    expect(localStorage.getItem('tavlin-community-chat-sidebar-open')).toBe('0');
  });

  it('cleanup removes every subscription and timer', async () => {
    await mount();
    await send('q');
    fx.client.emit('chat', chat('delta', 'x'));
    page.cleanup();
    expect(fx.client.listeners.status.size + fx.client.listeners.ready.size + fx.client.listeners.event.size).toBe(0);
    const historyCalls = fx.client.chatHistory.mock.calls.length;
    await settle(400_000);
    expect(systemLines()).toEqual([]);
    expect(fx.client.chatHistory.mock.calls.length).toBe(historyCalls);
  });
});

describe('local copy (IndexedDB)', () => {
  it('the history is kept under the gateway entry ids, once, and shown before the gateway answers', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    globalThis.indexedDB = new IDBFactory();
    globalThis.IDBKeyRange = IDBKeyRange;
    const t0 = Date.now() - 5_000;
    const history = [entry('user', 'kept question', 'e-1', t0), entry('assistant', 'kept answer', 'e-2', t0 + 1)];
    await mount({ client: { history } });
    page.cleanup();
    await mount({ client: { history } }); // a second load saves the same entries again
    page.cleanup();
    await new Promise((r) => setTimeout(r, 50));

    const db = await new Promise((resolve) => {
      const request = indexedDB.open('brisvonta-messages');
      request.onsuccess = () => resolve(request.result);
    });
    const ids = await new Promise((resolve) => {
      const request = db.transaction('messages').objectStore('messages').getAllKeys();
      request.onsuccess = () => resolve(request.result);
    });
    db.close();
    expect(ids.sort()).toEqual(['e-1', 'e-2']);

    let answer;
    document.body.innerHTML = '';
    await mount({ client: { chatHistory: vi.fn(() => new Promise((resolve) => (answer = resolve))) } });
    await new Promise((r) => setTimeout(r, 50));
    expect(groups()).toEqual(['user:kept question', 'assistant:kept answer']);
    answer({ messages: history });
  });
});
