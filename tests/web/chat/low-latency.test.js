// The live chat's low-latency mode: the stored state per session, the automatic switch for new
// sessions, the header button, the guard around a "/fast" command and the history filter.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fx = vi.hoisted(() => ({ client: {}, toasts: [] }));
vi.mock('../../../web/shell/ws-client.js', () => {
  let n = 0;
  return { wsClient: fx.client, uuid: () => `fast-${++n}` };
});
vi.mock('../../../web/shell/i18n.js', () => ({
  t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
}));
vi.mock('../../../web/shell/toast.js', () => ({ toast: (message, kind) => fx.toasts.push([kind, message]) }));

const STORE_KEY = 'tavlin-community-chat-fast-sessions';
const SESSION = 'agent:main:new';
let fast;

const stored = () => JSON.parse(localStorage.getItem(STORE_KEY) ?? '{}');
const store = (value) => localStorage.setItem(STORE_KEY, JSON.stringify(value));

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  fx.toasts.length = 0;
  Object.assign(fx.client, { gatewayReady: true, chatSend: vi.fn(async () => ({ runId: 'r', status: 'started' })) });
  vi.resetModules();
  fast = await import('../../../web/pages/chat/low-latency.js');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function makePage({ sessionKey = SESSION, busy = false } = {}) {
  const fastButton = document.createElement('button');
  const page = {
    state: { sessionKey },
    els: { fastButton },
    busy,
    isBusy: () => page.busy,
    sendNextQueued: vi.fn(),
  };
  page.fast = fast.createLowLatency(page);
  return page;
}

const msg = (role, text, attachments = []) => ({ role, kind: 'message', text, attachments });
const texts = (messages) => messages.map((m) => `${m.role}:${m.text}`);

describe('stored state', () => {
  it.each([
    ['nothing stored', null, null],
    ['unreadable JSON', '{oops', null],
    ['a list instead of an object', '[1]', null],
    ['an entry', JSON.stringify({ [SESSION]: { enabled: true, source: 'auto' } }), { enabled: true, source: 'auto' }],
    ['an entry that is not an object', JSON.stringify({ [SESSION]: true }), null],
  ])('%s', (name, raw, state) => {
    if (raw !== null) localStorage.setItem(STORE_KEY, raw);
    expect(fast.fastStateOf(SESSION)).toEqual(state);
  });
});

describe('history filter', () => {
  it.each([
    [
      'the command and its answer',
      [msg('user', '/fast on'), msg('assistant', 'Fast mode enabled.'), msg('user', 'hi')],
      ['user:hi'],
    ],
    ['the command and an empty answer', [msg('user', '/fast off'), msg('assistant', ''), msg('assistant', 'later')], ['assistant:later']],
    ['an answer about low latency', [msg('user', '/fast on'), msg('system', '已开启低延迟模式')], []],
    ['an answer about something else stays', [msg('user', '/fast on'), msg('assistant', 'Here is the report')], ['assistant:Here is the report']],
    ['the command with an image stays', [msg('user', '/fast on', [{ category: 'image' }])], ['user:/fast on']],
    ['a longer text stays, with its answer', [msg('user', '/fast on please'), msg('assistant', 'ok, fast')], ['user:/fast on please', 'assistant:ok, fast']],
    ['the next user message stays', [msg('user', '/fast on'), msg('user', 'fast question')], ['user:fast question']],
    // The gateway keeps only its own answer in the history, without the command.
    ['the gateway answer on its own', [msg('assistant', '⚙️ Fast mode enabled.'), msg('user', 'hi'), msg('assistant', '⚙️ Fast mode disabled.')], ['user:hi']],
    ['the gateway status answer', [msg('assistant', '⚙️ Current fast mode: on (config).')], []],
    ['an ordinary answer mentioning fast stays', [msg('assistant', 'Fast mode is what makes replies quicker.')], ['assistant:Fast mode is what makes replies quicker.']],
  ])('%s', (name, messages, kept) => {
    expect(texts(fast.filterFastExchanges(messages))).toEqual(kept);
  });

  it.each([
    ['auto', 0],
    ['button', 0],
    ['manual', 2],
    [null, 2],
  ])('applies to sessions switched by the page or the button (source %s)', (source, count) => {
    if (source) store({ [SESSION]: { enabled: true, source } });
    const page = makePage();
    const history = [msg('user', '/fast on'), msg('assistant', '⚙️ Fast mode enabled.')];
    expect(page.fast.filterHistory(history)).toHaveLength(count);
  });
});

describe('automatic enabling', () => {
  it('turns a new session on once, with a guard that ends with the command run', async () => {
    const page = makePage();
    expect(await page.fast.maybeAutoEnable()).toBe(true);
    // The command goes out under the page's own key, the run id of the gateway's answer.
    const runId = page.state.fastGuard.runId;
    expect(fx.client.chatSend).toHaveBeenCalledWith(SESSION, '/fast on', undefined, { idempotencyKey: runId });
    expect(stored()).toEqual({ [SESSION]: { enabled: true, source: 'auto' } });
    expect(page.state.fastGuard).toEqual({ sessionKey: SESSION, reason: 'auto-fast-init', runId: expect.stringMatching(/^fast-/) });
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_fast_auto_on']]);
    expect(page.els.fastButton.textContent).toBe('pages.chat.fast_mode_off');

    // The gateway answers "/fast on" with a final at once (no model call).
    expect(page.fast.handleChatEvent({ runId, sessionKey: SESSION, state: 'final', message: { content: '⚙️ Fast mode enabled.' } })).toBe(true);
    expect(page.state.fastGuard).toBeNull();
    expect(page.sendNextQueued).toHaveBeenCalledTimes(1);

    expect(await page.fast.maybeAutoEnable()).toBe(false);
    expect(fx.client.chatSend).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['manual', false],
    ['button', false],
    ['manual', true],
  ])('never switches a session set by hand (source %s, enabled %s)', async (source, enabled) => {
    store({ [SESSION]: { enabled, source } });
    const page = makePage();
    expect(await page.fast.maybeAutoEnable()).toBe(false);
    expect(fx.client.chatSend).not.toHaveBeenCalled();
  });

  it('the user typing "/fast off" keeps the session off for good', async () => {
    const page = makePage();
    page.fast.noteSentText(' /fast off ');
    expect(stored()).toEqual({ [SESSION]: { enabled: false, source: 'manual' } });
    expect(await page.fast.maybeAutoEnable()).toBe(false);
    page.fast.noteSentText('/fast on');
    expect(stored()).toEqual({ [SESSION]: { enabled: true, source: 'manual' } });
    page.fast.noteSentText('/fast');
    expect(stored()).toEqual({ [SESSION]: { enabled: true, source: 'manual' } });
  });

  it('a failed start is undone and tried again on the next empty history', async () => {
    const page = makePage();
    await page.fast.maybeAutoEnable();
    page.fast.handleChatEvent({ runId: page.state.fastGuard.runId, sessionKey: SESSION, state: 'error', errorMessage: 'model unavailable' });
    expect(stored()).toEqual({});
    expect(page.state.fastGuard).toBeNull();
    expect(fx.toasts.at(-1)).toEqual(['warning', 'pages.chat.toast_fast_init_failed {"error":"model unavailable"}']);
    expect(await page.fast.maybeAutoEnable()).toBe(true);
  });

  it('does nothing without a session, while busy or while a guard is active', async () => {
    expect(await makePage({ sessionKey: '' }).fast.maybeAutoEnable()).toBe(false);
    expect(await makePage({ busy: true }).fast.maybeAutoEnable()).toBe(false);
    const page = makePage();
    page.state.fastGuard = { sessionKey: SESSION, reason: 'manual-fast-init', runId: null };
    expect(await page.fast.maybeAutoEnable()).toBe(false);
    expect(fx.client.chatSend).not.toHaveBeenCalled();
  });
});

describe('the button', () => {
  it('shows the action for the current state', () => {
    const page = makePage();
    const button = page.els.fastButton;
    page.fast.updateButton();
    expect([button.textContent, button.className, button.title]).toEqual(['pages.chat.fast_mode_on', 'btn-ghost', 'pages.chat.fast_mode_hint']);
    store({ [SESSION]: { enabled: true, source: 'manual' } });
    page.fast.updateButton();
    expect([button.textContent, button.className, button.title]).toEqual([
      'pages.chat.fast_mode_off',
      'btn-secondary',
      'pages.chat.fast_mode_enabled_hint',
    ]);
  });

  it('while a reply streams it asks to wait and changes nothing', async () => {
    const page = makePage({ busy: true });
    expect(await page.fast.onButtonClick()).toBe(false);
    expect(fx.toasts).toEqual([['info', 'pages.chat.toast_wait_idle']]);
    expect(fx.client.chatSend).not.toHaveBeenCalled();
    expect(stored()).toEqual({});
  });

  it('toggles on and off with its own source and guard reasons', async () => {
    const page = makePage();
    await page.fast.onButtonClick();
    expect(page.state.fastGuard.reason).toBe('manual-fast-init');
    expect(stored()).toEqual({ [SESSION]: { enabled: true, source: 'button' } });
    expect(await page.fast.onButtonClick()).toBe(false);
    expect(fx.toasts.at(-1)).toEqual(['info', 'pages.chat.toast_wait_idle']);

    page.fast.handleChatEvent({ runId: page.state.fastGuard.runId, sessionKey: SESSION, state: 'final' });
    await page.fast.onButtonClick();
    expect(page.state.fastGuard.reason).toBe('manual-fast-disable');
    expect(fx.client.chatSend.mock.calls.map((c) => c[1])).toEqual(['/fast on', '/fast off']);
    expect(stored()).toEqual({ [SESSION]: { enabled: false, source: 'button' } });
    expect(fx.toasts.filter(([kind]) => kind === 'success')).toEqual([
      ['success', 'pages.chat.toast_fast_on'],
      ['success', 'pages.chat.toast_fast_off'],
    ]);
  });

  it('a request for the state it already has only says so', async () => {
    store({ [SESSION]: { enabled: true, source: 'manual' } });
    const page = makePage();
    expect(await page.fast.toggle(true)).toBe(false);
    store({});
    expect(await page.fast.toggle(false)).toBe(false);
    expect(fx.toasts).toEqual([
      ['info', 'pages.chat.toast_fast_already_on'],
      ['info', 'pages.chat.toast_fast_already_off'],
    ]);
    expect(fx.client.chatSend).not.toHaveBeenCalled();
  });

  it('a failed send restores the previous state and clears the guard', async () => {
    store({ [SESSION]: { enabled: false, source: 'manual' } });
    const page = makePage();
    fx.client.chatSend.mockRejectedValueOnce(new Error('WebSocket 未连接'));
    expect(await page.fast.onButtonClick()).toBe(false);
    expect(stored()).toEqual({ [SESSION]: { enabled: false, source: 'manual' } });
    expect(page.state.fastGuard).toBeNull();
    expect(page.sendNextQueued).toHaveBeenCalledTimes(1);
    expect(page.els.fastButton.textContent).toBe('pages.chat.fast_mode_on');
    expect(fx.toasts).toEqual([
      ['error', 'pages.chat.toast_fast_toggle_failed {"action":"pages.chat.fast_mode_on","error":"WebSocket 未连接"}'],
    ]);
  });
});

describe('the guard', () => {
  async function guarded() {
    const page = makePage();
    await page.fast.onButtonClick();
    return page;
  }

  it('clears itself after 10 s and lets the queue go on', async () => {
    const page = await guarded();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(page.fast.isGuardActive()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(page.fast.isGuardActive()).toBe(false);
    expect(page.sendNextQueued).toHaveBeenCalledTimes(1);
  });

  it('claims only the events of its own command run and session', async () => {
    const page = await guarded();
    const own = page.state.fastGuard.runId;
    const event = (extra) => ({ sessionKey: SESSION, state: 'delta', ...extra });
    // A message sent just before (its reply, or its failure, arrives first) stays the page's.
    expect(page.fast.handleChatEvent(event({ runId: 'first-message' }))).toBe(false);
    expect(page.fast.handleChatEvent(event({ runId: 'first-message', state: 'error', errorMessage: 'x' }))).toBe(false);
    expect(page.fast.handleChatEvent(event({ runId: 'first-message', state: 'final' }))).toBe(false);
    expect(page.fast.isGuardActive()).toBe(true);
    expect(stored()).toEqual({ [SESSION]: { enabled: true, source: 'button' } });
    expect(page.fast.handleChatEvent(event({ runId: own }))).toBe(true);
    expect(page.fast.handleChatEvent(event({ runId: own, sessionKey: 'agent:main:elsewhere' }))).toBe(false);
    expect(page.fast.handleChatEvent(event({}))).toBe(true);
    expect(page.fast.handleChatEvent(event({ runId: own, state: 'aborted' }))).toBe(true);
    expect(page.fast.isGuardActive()).toBe(false);
    expect(page.fast.handleChatEvent(event({ runId: own, state: 'final' }))).toBe(false);
  });

  it.each([
    [{ error: { message: 'bad request' } }, 'bad request'],
    [{}, 'common.unknown'],
  ])('an error run drops the stored state and names the error (%j)', async (extra, error) => {
    const page = await guarded();
    expect(page.fast.handleChatEvent({ sessionKey: SESSION, state: 'error', ...extra })).toBe(true);
    expect(stored()).toEqual({});
    expect(fx.toasts.at(-1)).toEqual(['warning', `pages.chat.toast_fast_init_failed {"error":"${error}"}`]);
    expect(page.els.fastButton.textContent).toBe('pages.chat.fast_mode_on');
  });

  it('dispose stops the timer without sending anything', async () => {
    const page = await guarded();
    page.fast.dispose();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(page.sendNextQueued).not.toHaveBeenCalled();
    expect(page.state.fastGuard).toBeNull();
  });
});
