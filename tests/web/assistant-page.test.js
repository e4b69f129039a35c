// @vitest-environment jsdom
// The assistant page: its session storage (the last 50, image data left out, the full-storage
// back-off, deferred saves), titles and the history sent to the model, and the page itself over a
// fake backend and a loopback model provider: streaming, retry, the send queue with its
// jump-ahead, image messages, placeholders loaded by dbId, and a handed-over prompt.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { openaiDelta, startModelFake } from './support/model-fakes.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

const SESSIONS_KEY = 'tavlin-community-assistant-sessions:tavlin-community';
const SETTINGS_KEY = 'tavlin-community-assistant:tavlin-community';
const PNG = 'data:image/png;base64,iVBORw0KGgo=';

let store;
let fake;
let backend;
let page;
let root;

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  sessionStorage.clear();
  await freshI18n();
  store = await import('../../web/pages/assistant/sessions.js');
});

afterEach(async () => {
  // a page module of an earlier test must not send its queue to the next test's provider
  if (page) page._state().queue.length = 0;
  page?.cleanup();
  root?.remove();
  page = null;
  root = null;
  await fake?.close();
  fake = null;
  vi.useRealTimers();
});

function memoryStorage({ limit = Infinity } = {}) {
  const map = new Map();
  return {
    map,
    writes: 0,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      this.writes += 1;
      if (String(v).length > limit) {
        const error = new Error('The quota has been exceeded.');
        error.name = 'QuotaExceededError';
        throw error;
      }
      map.set(k, String(v));
    },
  };
}

const sessionOf = (n, extra = {}) => ({ id: `s${n}`, title: `t${n}`, messages: [], createdAt: n, updatedAt: n, ...extra });

describe('session storage', () => {
  it('keeps the last 50 sessions: the 51st pushes the oldest out', () => {
    const storage = memoryStorage();
    const list = Array.from({ length: 51 }, (_, i) => sessionOf(i + 1));
    const kept = store.writeSessions(list, storage);
    expect(kept).toHaveLength(50);
    const stored = JSON.parse(storage.getItem(SESSIONS_KEY));
    expect(stored.map((s) => s.id)).toEqual(list.slice(1).map((s) => s.id));
    expect(store.readSessions(storage)).toHaveLength(50);
  });

  it('writes images without their data: dataUrl left out, url as "[image]"', () => {
    const storage = memoryStorage();
    const message = {
      role: 'user',
      content: [{ type: 'text', text: 'look' }, { type: 'image_url', image_url: { url: PNG, detail: 'auto' } }],
      _images: [{ dbId: 'img_1', dataUrl: PNG, name: 'a.png', width: 4, height: 4 }],
    };
    store.writeSessions([sessionOf(1, { messages: [message] })], storage);
    const raw = storage.getItem(SESSIONS_KEY);
    expect(raw).not.toContain('base64');
    const [saved] = JSON.parse(raw)[0].messages;
    expect(saved.content[1].image_url).toEqual({ url: '[image]', detail: 'auto' });
    expect(saved._images[0]).toEqual({ dbId: 'img_1', name: 'a.png', width: 4, height: 4 });
    // the page's own copy keeps its data
    expect(message._images[0].dataUrl).toBe(PNG);
  });

  it('drops the oldest sessions while the storage is full, down to one', () => {
    const big = (n) => sessionOf(n, { messages: [{ role: 'user', content: 'x'.repeat(1000) }] });
    const storage = memoryStorage({ limit: 3500 });
    const kept = store.writeSessions([big(1), big(2), big(3), big(4), big(5)], storage);
    expect(kept.map((s) => s.id)).toEqual(['s3', 's4', 's5']);
    expect(JSON.parse(storage.getItem(SESSIONS_KEY)).map((s) => s.id)).toEqual(['s3', 's4', 's5']);

    const tiny = memoryStorage({ limit: 10 });
    expect(store.writeSessions([big(1), big(2)], tiny).map((s) => s.id)).toEqual(['s2']);
    expect(tiny.getItem(SESSIONS_KEY)).toBeNull();
  });

  it('counts an unreadable value as no sessions', () => {
    const storage = memoryStorage();
    for (const raw of ['{oops', '{"a":1}', 'null']) {
      storage.map.set(SESSIONS_KEY, raw);
      expect(store.readSessions(storage)).toEqual([]);
    }
  });

  it('writes a deferred save 500 ms after the latest change, or at once on flush', () => {
    vi.useFakeTimers();
    const write = vi.fn();
    const saver = store.createDeferredSave(write);
    saver.schedule();
    vi.advanceTimersByTime(400);
    saver.schedule();
    vi.advanceTimersByTime(499);
    expect(write).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(write).toHaveBeenCalledTimes(1);
    saver.schedule();
    expect(saver.flush()).toBe(true);
    expect(write).toHaveBeenCalledTimes(2);
    expect(saver.flush()).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(write).toHaveBeenCalledTimes(2);
  });
});

describe('titles and history', () => {
  it.each([
    [{ role: 'user', _text: '\n\n  first line  \nsecond', content: 'ignored' }, 'first line'],
    [{ role: 'user', content: 'a'.repeat(31) }, `${'a'.repeat(30)}...`],
    [{ role: 'user', content: '一'.repeat(30) }, '一'.repeat(30)],
    [{ role: 'user', content: [{ type: 'text', text: 'from part' }] }, 'from part'],
    [{ role: 'user', content: [{ type: 'image_url', image_url: { url: PNG } }] }, '[图片消息]'],
  ])('%j is titled %s', (message, title) => {
    const session = sessionOf(1, { title: '新会话', messages: [message] });
    expect(store.applyTitle(session, '新会话', '[图片消息]')).toBe(true);
    expect(session.title).toBe(title);
  });

  it('sends the last 30 user and non-empty assistant messages, as role and content', async () => {
    const messages = [];
    for (let i = 0; i < 20; i++) {
      messages.push({ role: 'user', content: `q${i}`, ts: i, _text: `q${i}` });
      messages.push({ role: 'assistant', content: i % 5 === 0 ? '' : `a${i}`, ts: i, _debug: { x: 1 }, toolHistory: [] });
    }
    const history = await store.historyForModel(messages);
    expect(history).toHaveLength(30);
    expect(history.every((m) => Object.keys(m).join() === 'role,content')).toBe(true);
    expect(history.at(-1)).toEqual({ role: 'assistant', content: 'a19' });
    expect(history.some((m) => m.content === '')).toBe(false);
  });

  it('loads "[image]" parts back by dbId and leaves out an image that is gone', async () => {
    const stored = (dbIds, text) => ({
      role: 'user',
      content: [...(text ? [{ type: 'text', text }] : []), ...dbIds.map(() => ({ type: 'image_url', image_url: { url: '[image]', detail: 'auto' } }))],
      _images: dbIds.map((dbId) => ({ dbId, name: 'x.jpg' })),
    });
    const load = vi.fn(async (dbId) => {
      if (dbId === 'img_gone') throw '图片 img_gone 不存在';
      return PNG;
    });
    const history = await store.historyForModel([stored(['img_a', 'img_gone'], 'see'), stored(['img_gone'])], load);
    expect(history).toEqual([
      { role: 'user', content: [{ type: 'text', text: 'see' }, { type: 'image_url', image_url: { url: PNG, detail: 'auto' } }] },
    ]);
    expect(load.mock.calls.map(([id]) => id)).toEqual(['img_a', 'img_gone', 'img_gone']);
  });
});

// ---------------------------------------------------------------------------------------------
// The page

function settings(extra = {}) {
  localStorage.setItem(
    SETTINGS_KEY,
    JSON.stringify({ baseUrl: `${fake.base}/v1`, apiKey: 'k', model: 'm1', apiType: 'openai-completions', mode: 'chat', tools: {}, ...extra }),
  );
}

async function openPage(answers = {}) {
  backend = installFakeBackend({ assistant_ensure_data_dir: '/run', assistant_save_image: '/run/images/x.jpg', ...answers });
  page = await import('../../web/pages/assistant.js');
  const model = await import('../../web/shared/assistant-model.js');
  model.setModelTiming({ retryWaits: [0, 0, 0], sleep: async () => {} });
  root = page.render();
  document.body.appendChild(root);
  return root;
}

const $ = (sel) => root.querySelector(sel);
const $$ = (sel) => [...root.querySelectorAll(sel)];
const chatRequests = () => fake.requests.filter((r) => r.path.endsWith('/chat/completions'));
const storedSessions = () => JSON.parse(localStorage.getItem(SESSIONS_KEY) ?? '[]');

async function type(text) {
  const input = $('.ast-input');
  input.value = text;
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
}

const streamOf = (...pieces) => ({ stream: pieces.map((p) => openaiDelta({ content: p })) });

describe('assistant page', () => {
  it('streams a reply in chat mode and stores it; the welcome shows the seven cards first', async () => {
    fake = await startModelFake(() => streamOf('Hel', 'lo **there**'));
    settings();
    await openPage();
    expect($$('.ast-skill-card').map((c) => c.dataset.skill)).toEqual([
      'check-config',
      'diagnose-gateway',
      'browse-dir',
      'check-env',
      'analyze-logs',
      'fix-common',
      'skills-manager',
    ]);
    await type('你好');
    await vi.waitFor(() => expect($('.ast-msg-assistant .ast-msg-bubble')?.innerHTML).toContain('<strong>there</strong>'));
    await vi.waitFor(() => expect(page._state().busy).toBe(false));
    expect($('.ast-cursor')).toBeNull();
    const [saved] = storedSessions();
    expect(saved.title).toBe('你好');
    expect(saved.messages.map((m) => [m.role, m.content])).toEqual([
      ['user', '你好'],
      ['assistant', 'Hello **there**'],
    ]);
    expect(saved.messages[1]._debug.url).toContain('/chat/completions');
    expect(backend.count('assistant_ensure_data_dir')).toBe(1);
  });

  it('retries a failed reply with the same history of role and content', async () => {
    let calls = 0;
    fake = await startModelFake(() => (++calls <= 4 ? { status: 500, body: { error: { message: 'boom' } } } : streamOf('ok')));
    settings();
    const old = [];
    for (let i = 0; i < 20; i++) old.push({ role: 'user', content: `q${i}`, ts: i }, { role: 'assistant', content: `a${i}`, ts: i, _debug: { a: 1 } });
    localStorage.setItem(SESSIONS_KEY, JSON.stringify([{ id: 'S', title: 'old', messages: old, createdAt: 1, updatedAt: 1 }]));
    await openPage();
    await type('again');
    await vi.waitFor(() => expect($('.ast-retry-bar')).not.toBeNull());
    expect($('.ast-msg-assistant:last-child .ast-msg-bubble').textContent).toBe('boom');
    expect(page._state().statuses.get('S')).toBe('error');
    const first = chatRequests()[0].body.messages;
    $('[data-action="retry"]').click();
    await vi.waitFor(() => expect(page._state().busy).toBe(false));
    await vi.waitFor(() => expect($('.ast-msg-assistant:last-child .ast-msg-bubble').textContent).toBe('ok'));
    const last = chatRequests().at(-1).body.messages;
    expect(last).toEqual(first);
    expect(last).toHaveLength(31); // the system prompt and 30 messages
    expect(last.slice(1).every((m) => Object.keys(m).join() === 'role,content')).toBe(true);
    expect($('.ast-retry-bar')).toBeNull();
    expect(storedSessions()[0].messages.filter((m) => m._canRetry)).toEqual([]);
  });

  it('queues messages typed during a reply, sends them in order, and a jump-ahead stops the reply', async () => {
    fake = await startModelFake((req) => {
      const last = req.body.messages.at(-1).content;
      return last === 'slow' ? { hang: true } : streamOf(`re:${last}`);
    });
    settings();
    await openPage();
    await type('slow');
    await vi.waitFor(() => expect(chatRequests()).toHaveLength(1));
    await type('one');
    await type('two');
    await type('three');
    await vi.waitFor(() => expect(page._state().queue).toHaveLength(3));
    expect($$('.ast-queue-text').map((el) => el.textContent)).toEqual(['one', 'two', 'three']);
    expect($('.ast-queue-title').textContent).toBe('发送队列 (3)');
    // "three" jumps ahead: the running reply stops, then "three", "one", "two" go out in order
    $$('.ast-queue-item')[2].querySelector('[data-action="queue-send"]').click();
    await vi.waitFor(() => expect(chatRequests()).toHaveLength(4));
    await vi.waitFor(() => expect(page._state().busy).toBe(false));
    expect(chatRequests().map((r) => r.body.messages.at(-1).content)).toEqual(['slow', 'three', 'one', 'two']);
    const messages = storedSessions()[0].messages;
    expect(messages[1]).toMatchObject({ role: 'assistant', content: '*[已停止]*' });
    expect($('.ast-queue').hidden).toBe(true);
  });

  it('sends an image-only message as parts without text, stores the image by dbId and titles it', async () => {
    fake = await startModelFake(() => streamOf('an image'));
    settings();
    await openPage();
    page._state().pending.push({ id: '17000000000000abcd', dataUrl: PNG, name: 'shot.png', width: 10, height: 8 });
    $('[data-action="send"]').click();
    await vi.waitFor(() => expect(storedSessions()[0]?.messages[1]?.content).toBe('an image'));
    const sent = chatRequests()[0].body.messages.at(-1);
    expect(sent).toEqual({ role: 'user', content: [{ type: 'image_url', image_url: { url: PNG, detail: 'auto' } }] });
    expect(backend.calls.find((c) => c.cmd === 'assistant_save_image').args).toEqual({ id: 'img_17000000000000abcd', data: PNG });
    const [saved] = storedSessions();
    expect(saved.title).toBe('[图片消息]');
    expect(saved.messages[0]._text).toBeUndefined();
    expect(saved.messages[0].content).toEqual([{ type: 'image_url', image_url: { url: '[image]', detail: 'auto' } }]);
  });

  it('shows a placeholder for a stored image, then the image loaded by dbId in every message', async () => {
    fake = await startModelFake(() => streamOf('x'));
    settings();
    const msg = { role: 'user', content: [{ type: 'image_url', image_url: { url: '[image]' } }], _images: [{ dbId: 'img_9', name: 'n.png' }] };
    localStorage.setItem(SESSIONS_KEY, JSON.stringify([{ id: 'S', title: 't', messages: [msg, { ...msg }], createdAt: 1, updatedAt: 1 }]));
    let release;
    const gate = new Promise((r) => (release = r));
    await openPage({ assistant_load_image: async () => (await gate, PNG) });
    expect($$('.ast-img-placeholder').map((el) => el.textContent)).toEqual(['n.png', 'n.png']);
    release();
    await vi.waitFor(() => expect($$('img.ast-msg-img').map((img) => img.getAttribute('src'))).toEqual([PNG, PNG]));
    expect(backend.count('assistant_load_image')).toBe(1);
  });

  it('switches chat to execute for a handed-over prompt and sends it', async () => {
    fake = await startModelFake(() => ({ body: { choices: [{ message: { role: 'assistant', content: 'done' } }] } }));
    settings({ mode: 'chat' });
    sessionStorage.setItem('assistant-auto-prompt', '帮我看看');
    await openPage();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBeNull();
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)).mode).toBe('execute');
    expect($('.ast-mode-btn.active').dataset.mode).toBe('execute');
    await vi.waitFor(() => expect(chatRequests()).toHaveLength(1));
    // the tool loop: tools offered, not streamed
    expect(chatRequests()[0].body.stream).toBeUndefined();
    expect(chatRequests()[0].body.tools.length).toBeGreaterThan(0);
    await vi.waitFor(() => expect(storedSessions()[0]?.messages[1]?.content).toBe('done'));
  });

  it('passes a text sent through the runtime through the outgoing-text check', async () => {
    fake = await startModelFake(() => streamOf('fine'));
    settings();
    await openPage();
    const rt = await import('../../web/shared/assistant-runtime.js');
    const { sessionId } = rt.listAssistantRuntimes().find((r) => r.surface === 'assistant-page');
    const sending = rt.sendThroughRuntime(sessionId, { text: 'key sk-abcdefghijklmnopqrstuvwxyz123456' });
    await vi.waitFor(() => expect(document.querySelector('.sensitive-overlay')).not.toBeNull());
    document.querySelector('.sensitive-overlay [data-action="cancel"]').click();
    expect(await sending).toBe(false);
    expect(chatRequests()).toEqual([]);
    expect(rt.getRuntimeSnapshot(sessionId)).toMatchObject({ title: 'Dorvik', messageCount: 0, mode: 'chat', streaming: false });
    await rt.sendThroughRuntime(sessionId, 'plain words');
    await vi.waitFor(() => expect(rt.getRuntimeSnapshot(sessionId)).toMatchObject({ title: 'plain words', messageCount: 2, streaming: false, status: 'idle' }));
  });

  it('keeps model and hand-over text as text', async () => {
    fake = await startModelFake(() => streamOf('<img src=x onerror="window.__pwn=1"><script>window.__pwn=2</script>'));
    settings();
    sessionStorage.setItem('assistant-error-context', JSON.stringify({ scene: 's', title: '<b>t</b>', hint: '<i>h</i>', error: '<img src=x onerror=alert(1)>' }));
    await openPage();
    await vi.waitFor(() => expect($('.ast-error-banner')).not.toBeNull());
    expect($('.ast-banner-title').textContent).toBe('<b>t</b>');
    expect($('.ast-error-banner img, .ast-error-banner b')).toBeNull();
    await type('hi');
    await vi.waitFor(() => expect(storedSessions()[0]?.messages[1]?.content).toContain('<script>'));
    const bubble = $('.ast-msg-assistant .ast-msg-bubble');
    expect(bubble.querySelector('img, script')).toBeNull();
    expect(bubble.textContent).toContain('<script>');
    expect(window.__pwn).toBeUndefined();
  });
});
