// The live chat's session sidebar: labels and ages, the list, and switching, creating, deleting,
// resetting and renaming sessions against a stand-in gateway client. Texts are checked by key.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../support/fake-backend.js';
import { reduceMotion } from '../support/page-env.js';

const fx = vi.hoisted(() => ({ client: {}, toasts: [], navigations: [] }));
vi.mock('../../../web/shell/ws-client.js', () => ({ wsClient: fx.client, uuid: () => 'uuid' }));
vi.mock('../../../web/shell/i18n.js', () => ({
  t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
}));
vi.mock('../../../web/shell/toast.js', () => ({ toast: (message, kind) => fx.toasts.push([kind, message]) }));
vi.mock('../../../web/shell/router.js', () => ({ navigate: (...args) => fx.navigations.push(args) }));

const NOW = new Date(2026, 3, 20, 12, 0, 0).getTime();
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
let sessions;
let backend;

beforeEach(async () => {
  localStorage.clear();
  document.body.innerHTML = '';
  reduceMotion();
  fx.toasts.length = 0;
  fx.navigations.length = 0;
  Object.assign(fx.client, {
    gatewayReady: true,
    snapshot: { sessionDefaults: { mainSessionKey: 'agent:main:main', defaultAgentId: 'main' } },
    sessionsList: vi.fn(async () => ({ sessions: [] })),
    sessionsDelete: vi.fn(async () => ({ ok: true })),
    sessionsReset: vi.fn(async () => ({ ok: true })),
  });
  backend = installFakeBackend({ list_agents: [] });
  vi.resetModules();
  sessions = await import('../../../web/pages/chat/sessions.js');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('labels', () => {
  it.each([
    ['agent:main:main', 'pages.chat.main_session'],
    ['agent:coder:review', 'coder / review'],
    ['agent:main:work', 'work'],
    ['agent::notes', 'notes'],
    ['agent:main:a:b', 'a:b'],
    ['agent:coder:main', 'coder / main'],
    ['agent:x', 'agent:x'],
    ['plain', 'plain'],
    ['', 'common.unknown'],
  ])('%j → %s', (key, label) => {
    expect(sessions.sessionKeyLabel(key)).toBe(label);
    expect(sessions.sessionLabel(key)).toBe(label);
  });

  it('a stored name replaces the label; an unreadable store counts as empty', () => {
    sessions.setSessionName('agent:coder:review', 'Code review');
    expect(sessions.sessionLabel('agent:coder:review')).toBe('Code review');
    localStorage.setItem('tavlin-community-chat-session-names', '{not json');
    expect(sessions.sessionLabel('agent:coder:review')).toBe('coder / review');
    localStorage.setItem('tavlin-community-chat-session-names', '["a"]');
    expect(sessions.readSessionNames()).toEqual({});
  });

  it.each([
    [{ sessionDefaults: { mainSessionKey: 'agent:ops:main' } }, 'agent:ops:main'],
    [{ mainSessionKey: 'agent:top:main' }, 'agent:top:main'],
    [null, 'agent:main:main'],
  ])('main session key of %j', (snapshot, key) => {
    expect(sessions.mainSessionKey(snapshot)).toBe(key);
  });
});

describe('ages', () => {
  it.each([
    ['30 s', NOW - 30_000, 'pages.chat.time_just_now'],
    ['in the future', NOW + 5 * MIN, 'pages.chat.time_just_now'],
    ['1 min', NOW - MIN, 'pages.chat.time_minutes_ago {"count":1}'],
    ['59 min', NOW - 59 * MIN - 59_000, 'pages.chat.time_minutes_ago {"count":59}'],
    ['1 h', NOW - HOUR, 'pages.chat.time_hours_ago {"count":1}'],
    ['23 h', NOW - 23 * HOUR - 59 * MIN, 'pages.chat.time_hours_ago {"count":23}'],
    ['6 d', NOW - 6 * DAY - 23 * HOUR, 'pages.chat.time_days_ago {"count":6}'],
    ['8 d', NOW - 8 * DAY, '04-12'],
    ['none', undefined, ''],
    ['zero', 0, ''],
  ])('%s', (name, value, text) => {
    expect(sessions.sessionAgeText(value, NOW)).toBe(text);
  });

  it('a time in seconds gives the same age as the same time in milliseconds', () => {
    for (const ago of [10_000, 5 * MIN, 3 * HOUR, 2 * DAY, 30 * DAY]) {
      const ms = NOW - ago;
      expect(sessions.sessionAgeText(Math.floor(ms / 1000), NOW)).toBe(sessions.sessionAgeText(ms, NOW));
    }
  });
});

describe('the list', () => {
  const cards = (container) => [...container.querySelectorAll('.chat-session-card')];

  it('shows the sessions newest first with their label, meta line and the current one marked', () => {
    const container = document.createElement('div');
    sessions.setSessionName('agent:main:work', 'Work');
    sessions.renderSessionList(
      container,
      [
        { key: 'agent:main:main', updatedAt: NOW - 2 * HOUR },
        { sessionKey: 'agent:coder:review', updatedAt: Math.floor((NOW - 5 * MIN) / 1000), messageCount: 4 },
        { key: 'agent:main:work', lastActivity: NOW - 30_000, messages: 2 },
        { key: 'agent:main:old', createdAt: NOW - 10 * DAY, messageCount: 0 },
      ],
      { currentKey: 'agent:coder:review', now: NOW },
    );
    expect(
      cards(container).map((card) => [
        card.dataset.key,
        card.classList.contains('active'),
        card.querySelector('.chat-session-label').textContent,
        card.querySelector('.chat-session-meta').textContent,
      ]),
    ).toEqual([
      ['agent:main:work', false, 'Work', 'pages.chat.msg_count {"count":2} · pages.chat.time_just_now'],
      ['agent:coder:review', true, 'coder / review', 'coder · pages.chat.msg_count {"count":4} · pages.chat.time_minutes_ago {"count":5}'],
      ['agent:main:main', false, 'pages.chat.main_session', 'pages.chat.time_hours_ago {"count":2}'],
      ['agent:main:old', false, 'old', '04-10'],
    ]);
    expect(container.querySelector('.chat-session-label').title).toBe('pages.chat.dblclick_rename');
    expect(container.querySelector('.chat-session-delete').title).toBe('common.delete');
  });

  it('puts gateway texts in as text', () => {
    const container = document.createElement('div');
    const key = 'agent:<img src=x onerror=alert(1)>:<b>x</b>';
    sessions.renderSessionList(container, [{ key, updatedAt: NOW }], { now: NOW });
    expect(container.querySelector('img, b')).toBeNull();
    expect(container.querySelector('.chat-session-label').textContent).toBe('<img src=x onerror=alert(1)> / <b>x</b>');
  });

  it('says when there are no sessions', () => {
    const container = document.createElement('div');
    container.innerHTML = '<p>old</p>';
    sessions.renderSessionList(container, []);
    expect(container.textContent).toBe('pages.chat.no_sessions');
  });

  it('drawn again, keeps the card of each session still listed and updates it in place', () => {
    const container = document.createElement('div');
    const onSelect = vi.fn();
    const onRename = vi.fn();
    sessions.renderSessionList(container, [{ key: 'agent:main:a', updatedAt: NOW - MIN }, { key: 'agent:main:b', updatedAt: NOW - 2 * MIN }, { key: 'agent:main:gone', updatedAt: NOW - HOUR }], { currentKey: 'agent:main:a', now: NOW, onSelect: vi.fn() });
    const [a, b] = cards(container);
    const label = b.querySelector('.chat-session-label');

    sessions.setSessionName('agent:main:b', 'Bee');
    sessions.renderSessionList(
      container,
      [{ key: 'agent:main:a', updatedAt: NOW - MIN }, { key: 'agent:main:b', updatedAt: NOW, messageCount: 2 }, { key: 'agent:main:new', updatedAt: NOW - 30 * MIN }],
      { currentKey: 'agent:main:b', now: NOW, onSelect, onRename },
    );
    expect(cards(container).map((card) => card.dataset.key)).toEqual(['agent:main:b', 'agent:main:a', 'agent:main:new']);
    expect(cards(container)[0]).toBe(b);
    expect(cards(container)[1]).toBe(a);
    expect([b.classList.contains('active'), a.classList.contains('active')]).toEqual([true, false]);
    expect(b.querySelector('.chat-session-label')).toBe(label);
    expect(label.textContent).toBe('Bee');
    expect(b.querySelector('.chat-session-meta').textContent).toBe('pages.chat.msg_count {"count":2} · pages.chat.time_just_now');
    // The kept card answers with the handlers of the latest drawing.
    a.click();
    label.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(onSelect.mock.calls).toEqual([['agent:main:a']]);
    expect(onRename.mock.calls).toEqual([[label, 'agent:main:b']]);
  });

  it('a click selects, the × deletes without selecting, a double click on the label renames', () => {
    const container = document.createElement('div');
    const onSelect = vi.fn();
    const onDelete = vi.fn();
    const onRename = vi.fn();
    sessions.renderSessionList(container, [{ key: 'agent:main:a' }], { onSelect, onDelete, onRename });
    const card = container.querySelector('.chat-session-card');
    card.click();
    card.querySelector('.chat-session-delete').click();
    card.querySelector('.chat-session-label').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(onSelect.mock.calls).toEqual([['agent:main:a']]);
    expect(onDelete.mock.calls).toEqual([['agent:main:a']]);
    expect(onRename.mock.calls[0][1]).toBe('agent:main:a');
  });
});

// The chat page as these functions see it.
function makePage(sessionKey = 'agent:main:main') {
  const calls = [];
  const hook = (name) => (...args) => calls.push(args.length ? [name, ...args] : name);
  const sessionList = document.createElement('div');
  const title = document.createElement('h2');
  document.body.append(sessionList, title);
  const page = {
    state: { sessionKey },
    els: { sessionList, title },
    calls,
    loadHistory: hook('loadHistory'),
    finishStreaming: hook('finishStreaming'),
    clearMessages: hook('clearMessages'),
    clearSignature: hook('clearSignature'),
    followBottom: hook('followBottom'),
    addSystemLine: hook('addSystemLine'),
    updateFastButton: hook('updateFastButton'),
  };
  page.manager = sessions.createSessionManager(page);
  return page;
}

async function answerDialog(action) {
  let button;
  await vi.waitFor(() => {
    button = document.querySelector(`.modal-overlay [data-action="${action}"]`);
    expect(button).not.toBeNull();
  });
  const message = document.querySelector('.modal-overlay .modal-message')?.textContent;
  button.click();
  return message;
}

describe('the session operations', () => {
  it('refreshes the list only when the client is ready, and keeps it when the request fails', async () => {
    const page = makePage();
    fx.client.gatewayReady = false;
    await page.manager.refreshSessionList();
    expect(fx.client.sessionsList).not.toHaveBeenCalled();

    fx.client.gatewayReady = true;
    fx.client.sessionsList.mockResolvedValueOnce([{ key: 'agent:main:a' }]);
    await page.manager.refreshSessionList();
    expect(fx.client.sessionsList).toHaveBeenCalledWith(50);
    expect(page.els.sessionList.querySelectorAll('.chat-session-card')).toHaveLength(1);

    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fx.client.sessionsList.mockRejectedValueOnce(new Error('请求超时'));
    await page.manager.refreshSessionList();
    expect(page.els.sessionList.querySelectorAll('.chat-session-card')).toHaveLength(1);
  });

  it('asks for the list again after a run of a session it does not hold (case aside)', async () => {
    const page = makePage();
    fx.client.sessionsList.mockResolvedValueOnce({ sessions: [{ key: 'agent:main:main' }] });
    await page.manager.refreshSessionList();
    await page.manager.noteSessionMessage('Agent:Main:Main');
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(1);
    fx.client.sessionsList.mockResolvedValueOnce({ sessions: [{ key: 'agent:main:new' }, { key: 'agent:main:main' }] });
    await page.manager.noteSessionMessage('agent:main:new');
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(2);
    expect([...page.els.sessionList.querySelectorAll('.chat-session-card')].map((card) => card.dataset.key)).toEqual(['agent:main:new', 'agent:main:main']);
    await page.manager.noteSessionMessage('');
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(2);
  });

  it('switching makes the session current, stores it and reloads the view', async () => {
    const page = makePage();
    fx.client.sessionsList.mockResolvedValue({ sessions: [{ key: 'agent:coder:review' }, { key: 'agent:main:main' }] });
    await page.manager.switchSession('agent:coder:review');
    expect(page.state.sessionKey).toBe('agent:coder:review');
    expect(localStorage.getItem('tavlin-community-last-session')).toBe('agent:coder:review');
    expect(page.calls).toEqual([
      'clearSignature',
      'followBottom',
      'finishStreaming',
      'updateFastButton',
      'clearMessages',
      'loadHistory',
    ]);
    expect(page.els.title.textContent).toBe('coder / review');
    expect(page.els.sessionList.querySelector('.active').dataset.key).toBe('agent:coder:review');
  });

  it('refuses to delete the main session', async () => {
    const page = makePage();
    expect(await page.manager.deleteSession('agent:main:main')).toBe(false);
    fx.client.snapshot = null;
    expect(await page.manager.deleteSession('agent:main:main')).toBe(false);
    expect(fx.toasts).toEqual([
      ['warning', 'pages.chat.toast_cannot_delete_main'],
      ['warning', 'pages.chat.toast_cannot_delete_main'],
    ]);
    expect(document.querySelector('.modal-overlay')).toBeNull();
    expect(fx.client.sessionsDelete).not.toHaveBeenCalled();
  });

  it('deleting the current session switches to the main one; another one only refreshes the list', async () => {
    const page = makePage('agent:coder:review');
    const deleting = page.manager.deleteSession('agent:coder:review');
    expect(await answerDialog('confirm')).toBe('pages.chat.confirm_delete_session {"name":"coder / review"}');
    expect(await deleting).toBe(true);
    expect(fx.client.sessionsDelete).toHaveBeenCalledWith('agent:coder:review');
    expect(page.state.sessionKey).toBe('agent:main:main');
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_session_deleted']]);

    page.calls.length = 0;
    const other = page.manager.deleteSession('agent:main:scratch');
    await answerDialog('confirm');
    await other;
    expect(page.state.sessionKey).toBe('agent:main:main');
    expect(page.calls).toEqual([]);
    expect(fx.client.sessionsList).toHaveBeenCalledTimes(2);
  });

  it('a cancelled or failed delete changes nothing', async () => {
    const page = makePage('agent:main:a');
    const cancelled = page.manager.deleteSession('agent:main:a');
    await answerDialog('cancel');
    expect(await cancelled).toBe(false);
    expect(fx.client.sessionsDelete).not.toHaveBeenCalled();

    fx.client.sessionsDelete.mockRejectedValueOnce(new Error('session not found'));
    const failed = page.manager.deleteSession('agent:main:a');
    await answerDialog('confirm');
    expect(await failed).toBe(false);
    expect(page.state.sessionKey).toBe('agent:main:a');
    expect(fx.toasts).toEqual([['error', 'pages.chat.toast_delete_failed {"error":"session not found"}']]);
  });

  it('resetting clears the view and says so; a failure only tells', async () => {
    const page = makePage('agent:main:a');
    const reset = page.manager.resetSession();
    expect(await answerDialog('confirm')).toBe('pages.chat.confirm_reset_session {"name":"a"}');
    expect(await reset).toBe(true);
    expect(fx.client.sessionsReset).toHaveBeenCalledWith('agent:main:a');
    expect(page.calls).toEqual(['clearMessages', 'clearSignature', ['addSystemLine', 'pages.chat.session_reset']]);
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_session_reset']]);

    page.calls.length = 0;
    fx.client.sessionsReset.mockRejectedValueOnce('连接已断开');
    const failed = page.manager.resetSession();
    await answerDialog('confirm');
    expect(await failed).toBe(false);
    expect(page.calls).toEqual([]);
    expect(fx.toasts.at(-1)).toEqual(['error', 'pages.chat.toast_reset_failed {"error":"连接已断开"}']);
  });
});

describe('renaming', () => {
  async function rename(page, key, typed, finish = 'Enter') {
    fx.client.sessionsList.mockResolvedValue({ sessions: [{ key }] });
    await page.manager.refreshSessionList();
    const label = page.els.sessionList.querySelector('.chat-session-label');
    label.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const input = label.querySelector('input');
    const shown = input.value;
    input.value = typed;
    if (finish === 'blur') input.blur();
    else input.dispatchEvent(new KeyboardEvent('keydown', { key: finish, bubbles: true }));
    if (finish === 'Enter') input.blur();
    return { label, shown };
  }

  it('stores the new name, shows it in the list and the title', async () => {
    const page = makePage('agent:coder:review');
    const { label, shown } = await rename(page, 'agent:coder:review', '  Review work  ');
    expect(shown).toBe('coder / review');
    expect(sessions.readSessionNames()).toEqual({ 'agent:coder:review': 'Review work' });
    expect(label.textContent).toBe('Review work');
    expect(page.els.title.textContent).toBe('Review work');
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_session_renamed']]);
  });

  it.each([
    ['the key label', 'coder / review'],
    ['an empty text', '   '],
  ])('renaming to %s removes the stored name', async (name, typed) => {
    sessions.setSessionName('agent:coder:review', 'Old name');
    const page = makePage('agent:main:main');
    const { label, shown } = await rename(page, 'agent:coder:review', typed, 'blur');
    expect(shown).toBe('Old name');
    expect(sessions.readSessionNames()).toEqual({});
    expect(label.textContent).toBe('coder / review');
    expect(fx.toasts).toEqual([]);
  });

  it('a double click on another session keeps its name field through the refresh its first click started', async () => {
    const page = makePage('agent:main:main');
    fx.client.sessionsList.mockResolvedValue({ sessions: [{ key: 'agent:main:main' }, { key: 'agent:main:a' }] });
    await page.manager.refreshSessionList();
    const card = page.els.sessionList.querySelector('[data-key="agent:main:a"]');
    const label = card.querySelector('.chat-session-label');
    label.click();
    label.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await vi.waitFor(() => expect(fx.client.sessionsList).toHaveBeenCalledTimes(2));
    await Promise.resolve();
    const input = label.querySelector('input');
    expect(input?.isConnected).toBe(true);
    input.value = 'Renamed';
    input.blur();
    expect(page.els.sessionList.querySelector('[data-key="agent:main:a"] .chat-session-label').textContent).toBe('Renamed');
    expect(page.els.sessionList.querySelector('.chat-session-card.active').dataset.key).toBe('agent:main:a');
  });

  it('Escape leaves the name as it was', async () => {
    sessions.setSessionName('agent:main:a', 'Kept');
    const page = makePage('agent:main:a');
    const { label } = await rename(page, 'agent:main:a', 'Changed', 'Escape');
    expect(sessions.readSessionNames()).toEqual({ 'agent:main:a': 'Kept' });
    expect(label.textContent).toBe('Kept');
  });
});

describe('a new session', () => {
  const field = (name) => document.querySelector(`.modal-overlay [name="${name}"]`);

  async function openDialog(page) {
    await page.manager.newSession();
    return field('agent');
  }

  it('offers the configured agents and switches to the new key', async () => {
    backend.set('list_agents', [
      { id: 'main', isDefault: true, identityName: 'Molty, the helper' },
      { id: 'coder', identityName: '' },
      { id: '' },
    ]);
    const page = makePage();
    const select = await openDialog(page);
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ['main', 'pages.chat.agent_default {"name":"main"} — Molty'],
      ['coder', 'coder'],
      ['__new__', 'pages.chat.new_agent'],
    ]);
    expect(select.value).toBe('main');
    field('name').value = ' review ';
    select.value = 'coder';
    await answerDialog('confirm');
    await vi.waitFor(() => expect(page.state.sessionKey).toBe('agent:coder:review'));
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_session_created']]);
  });

  it('makes the key lower case, as the gateway keeps it, and keeps the name as typed', async () => {
    backend.set('list_agents', [{ id: 'main', isDefault: true }]);
    const page = makePage();
    await openDialog(page);
    field('name').value = 'My Notes';
    await answerDialog('confirm');
    await vi.waitFor(() => expect(page.state.sessionKey).toBe('agent:main:my notes'));
    expect(sessions.readSessionNames()).toEqual({ 'agent:main:my notes': 'My Notes' });
    expect(sessions.sessionLabel('agent:main:my notes')).toBe('My Notes');
  });

  it('keeps the preset offer when the agents cannot be listed, preset to the default agent', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    backend.remove('list_agents');
    fx.client.snapshot = { sessionDefaults: { defaultAgentId: 'ops' } };
    const select = await openDialog(makePage());
    expect([...select.options].map((o) => o.value)).toEqual(['ops', 'main', '__new__']);
    expect(select.value).toBe('ops');
  });

  it('asks for a name, and sends the user to the agents page for a new agent', async () => {
    const page = makePage();
    await openDialog(page);
    field('name').value = '  ';
    await answerDialog('confirm');
    expect(fx.toasts).toEqual([['warning', 'pages.chat.toast_enter_name']]);

    const select = await openDialog(page);
    field('name').value = 'x';
    select.value = '__new__';
    await answerDialog('confirm');
    expect(fx.navigations).toEqual([['/agents']]);
    expect(fx.toasts.at(-1)).toEqual(['info', 'pages.chat.toast_create_agent_hint']);
    expect(page.state.sessionKey).toBe('agent:main:main');
  });
});
