// @vitest-environment jsdom
// The assistant's storage keys with their move from the older spellings, and the registry through
// which assistant surfaces publish their state and take send requests.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let rt;

beforeEach(async () => {
  useChineseLocale();
  await freshI18n();
  rt = await import('../../web/shared/assistant-runtime.js');
});

const KEYS = {
  settings: 'tavlin-community-assistant:tavlin-community',
  sessions: 'tavlin-community-assistant-sessions:tavlin-community',
  guideDismissed: 'tavlin-community-guide-assistant-dismissed:tavlin-community',
};

function memoryStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
  };
}

describe('storage keys', () => {
  it('end in a colon and the profile id', () => {
    expect(rt.getAssistantStorageKeys()).toEqual(KEYS);
  });

  it.each([
    ['the earlier product keys only', { 'brisvonta-assistant': 'A', 'brisvonta-assistant-sessions': 'S', 'brisvonta-guide-assistant-dismissed': '1' }, { settings: 'A', sessions: 'S', guideDismissed: '1' }],
    ['the un-suffixed base names only', { 'tavlin-community-assistant': 'B', 'tavlin-community-assistant-sessions': 'T' }, { settings: 'B', sessions: 'T', guideDismissed: null }],
    ['both older forms: the base name wins', { 'tavlin-community-assistant': 'base', 'brisvonta-assistant': 'old' }, { settings: 'base', sessions: null, guideDismissed: null }],
    ['a new key present is left alone', { [KEYS.settings]: 'new', 'brisvonta-assistant': 'old' }, { settings: 'new', sessions: null, guideDismissed: null }],
    ['an empty older value is still copied', { 'brisvonta-assistant-sessions': '' }, { settings: null, sessions: '', guideDismissed: null }],
  ])('migration with %s', (_name, items, want) => {
    const storage = memoryStorage(items);
    expect(rt.migrateAssistantStorageKeys(storage)).toEqual(KEYS);
    for (const [role, value] of Object.entries(want)) expect(storage.getItem(KEYS[role])).toBe(value);
  });

  it('migration ignores a storage without get/set and one that throws, and still returns the keys', () => {
    expect(rt.migrateAssistantStorageKeys({})).toEqual(KEYS);
    expect(rt.migrateAssistantStorageKeys(null)).toEqual(KEYS);
    const throwing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(rt.migrateAssistantStorageKeys(throwing)).toEqual(KEYS);
  });

  it('migrates the window local storage by default', () => {
    localStorage.setItem('brisvonta-assistant', '{"model":"m"}');
    rt.migrateAssistantStorageKeys();
    expect(localStorage.getItem(KEYS.settings)).toBe('{"model":"m"}');
    expect(rt.readAssistantSettingsRecord()).toEqual({ model: 'm' });
  });

  it.each([['not json', '{oops'], ['an array', '[1]'], ['a number', '3']])('an unreadable record (%s) reads as null', (_n, raw) => {
    localStorage.setItem(KEYS.settings, raw);
    expect(rt.readAssistantSettingsRecord()).toBeNull();
  });
});

describe('runtime registry', () => {
  it('makes ids from the surface and a UUID, or from the time and eight base-36 characters', () => {
    expect(rt.createAssistantRuntime('assistant-page')).toMatch(/^assistant-page-[0-9a-f-]{36}$/);
    expect(rt.createAssistantRuntime()).toMatch(/^assistant-[0-9a-f-]{36}$/);
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => {
      throw new Error('no uuid');
    });
    expect(rt.createAssistantRuntime('kelvoran')).toMatch(/^kelvoran-[0-9a-z]+-[0-9a-z]{8}$/);
    vi.restoreAllMocks();
  });

  it('starts idle and keeps sessionId at the runtime id whatever the patch says', () => {
    const id = rt.createAssistantRuntime('assistant-page');
    expect(rt.getRuntimeSnapshot(id)).toMatchObject({ sessionId: id, surface: 'assistant-page', streaming: false, status: 'idle' });
    const before = Date.now();
    const snap = rt.updateRuntimeSnapshot(id, { streaming: true, title: 'T', sessionId: 'other' });
    expect(snap).toMatchObject({ sessionId: id, surface: 'assistant-page', streaming: true, status: 'idle', title: 'T' });
    expect(snap.updatedAt).toBeGreaterThanOrEqual(before);
    expect(rt.updateRuntimeSnapshot(id, { status: 'busy' })).toMatchObject({ title: 'T', status: 'busy' });
  });

  it('tells every view with the view count, going on past a failing callback', () => {
    const id = rt.createAssistantRuntime('agent-config-conversation');
    const seen = [];
    rt.attachRuntimeView(id, 'bad', () => {
      throw new Error('view broke');
    });
    const generated = rt.attachRuntimeView(id, undefined, (s) => seen.push(s));
    expect(generated).toMatch(/^assistant-view-/);
    expect(seen.at(-1).attachedViews).toBe(2);
    rt.updateRuntimeSnapshot(id, { messageCount: 3 });
    expect(seen.at(-1)).toMatchObject({ messageCount: 3, attachedViews: 2 });
    rt.detachRuntimeView(id, 'bad');
    rt.updateRuntimeSnapshot(id, { messageCount: 4 });
    expect(seen.at(-1)).toMatchObject({ messageCount: 4, attachedViews: 1 });
    rt.detachRuntimeView(id, generated);
    const count = seen.length;
    rt.updateRuntimeSnapshot(id, { messageCount: 5 });
    expect(seen.length).toBe(count);
  });

  it('sends through the send handler, and fails without one', async () => {
    const id = rt.createAssistantRuntime('assistant-page');
    await expect(rt.sendThroughRuntime(id, { text: 'hi' })).rejects.toThrow('assistant runtime 未绑定 send 处理器');
    const send = vi.fn(async (payload) => `got ${payload.text}`);
    rt.setRuntimeHandlers(id, { send });
    rt.setRuntimeHandlers(id, { abort: vi.fn() });
    await expect(rt.sendThroughRuntime(id, { text: 'hi' })).resolves.toBe('got hi');
    expect(send).toHaveBeenCalledWith({ text: 'hi' });
  });

  it('registers an unknown id under the surface "assistant" on first use', () => {
    expect(rt.updateRuntimeSnapshot('stray-id', { status: 'x' })).toMatchObject({ sessionId: 'stray-id', surface: 'assistant', status: 'x' });
    expect(rt.listAssistantRuntimes().some((r) => r.sessionId === 'stray-id')).toBe(true);
  });
});
