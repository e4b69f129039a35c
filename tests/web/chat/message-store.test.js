// The live chat's local message copy in IndexedDB (fake-indexeddb): the schema and its upgrade,
// loading through the composite index, the per-session bound, the 30-day purge, the metadata
// update, the gateway sync with its spacing, and quiet behaviour without IndexedDB.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const gateway = vi.hoisted(() => {
  let n = 0;
  return {
    client: { gatewayReady: true, chatHistory: null },
    uuid: () => `uuid-${++n}`,
  };
});
vi.mock('../../../web/shell/ws-client.js', () => ({ wsClient: gateway.client, uuid: gateway.uuid }));

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 3, 1, 12, 0, 0);
let store;

async function loadStore() {
  vi.resetModules();
  store = await import('../../../web/pages/chat/message-store.js');
  return store;
}

const done = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

// Every record of a store, read over a connection of the test's own.
async function allRecords(storeName = 'messages') {
  const db = await done(indexedDB.open('brisvonta-messages'));
  try {
    return await done(db.transaction(storeName).objectStore(storeName).getAll());
  } finally {
    db.close();
  }
}

const record = (sessionKey, i, timestamp) => ({ id: `${sessionKey}#${i}`, sessionKey, role: 'user', content: `m${i}`, timestamp });
const series = (sessionKey, count, start = NOW - count * 1000) =>
  Array.from({ length: count }, (_, i) => record(sessionKey, i, start + i * 1000));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(NOW);
  globalThis.indexedDB = new IDBFactory();
  globalThis.IDBKeyRange = IDBKeyRange;
  gateway.client.gatewayReady = true;
  gateway.client.chatHistory = vi.fn(async () => ({ messages: [] }));
  await loadStore();
});

afterEach(async () => {
  await store.closeLocalStore();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('schema', () => {
  it('creates version 2 with both stores and their indexes on first use', async () => {
    await store.countSessionMessages('s');
    const db = await done(indexedDB.open('brisvonta-messages'));
    const tx = db.transaction(['messages', 'sessions']);
    expect(db.version).toBe(2);
    expect([...tx.objectStore('messages').indexNames].sort()).toEqual(['sessionKey', 'sessionKey_timestamp', 'timestamp']);
    expect(tx.objectStore('messages').index('sessionKey_timestamp').keyPath).toEqual(['sessionKey', 'timestamp']);
    expect([...tx.objectStore('sessions').indexNames]).toEqual(['lastMessageAt']);
    db.close();
  });

  it('upgrades a version-1 database: the sessions index is added and the records stay', async () => {
    const open = indexedDB.open('brisvonta-messages', 1);
    open.onupgradeneeded = () => {
      const db = open.result;
      const messages = db.createObjectStore('messages', { keyPath: 'id' });
      messages.createIndex('sessionKey', 'sessionKey');
      messages.createIndex('timestamp', 'timestamp');
      messages.createIndex('sessionKey_timestamp', ['sessionKey', 'timestamp']);
      db.createObjectStore('sessions', { keyPath: 'sessionKey' });
      messages.put(record('old', 1, NOW - 1000));
    };
    (await done(open)).close();

    expect(await store.getLocalMessages('old')).toMatchObject([{ id: 'old#1', content: 'm1' }]);
    const db = await done(indexedDB.open('brisvonta-messages'));
    expect([...db.transaction('sessions').objectStore('sessions').indexNames]).toEqual(['lastMessageAt']);
    db.close();
  });
});

describe('saving and loading', () => {
  it('loads the newest records of one session through the composite index, oldest first', async () => {
    await store.saveMessages([
      record('a', 3, NOW - 1000),
      record('a', 1, NOW - 3000),
      record('b', 9, NOW - 500),
      record('a', 2, NOW - 2000),
      record('a', 4, NOW + 60_000), // ahead of the clock: outside the range
    ]);
    expect((await store.getLocalMessages('a')).map((r) => r.id)).toEqual(['a#1', 'a#2', 'a#3']);
    expect((await store.getLocalMessages('a', 2)).map((r) => r.id)).toEqual(['a#2', 'a#3']);
    expect(await store.getLocalMessages('nobody')).toEqual([]);
    expect(await store.getLocalMessages('')).toEqual([]);
  });

  it('stores only items with an id, with the defaults filled in', async () => {
    await store.saveMessages([{ text: 'no id' }, { id: 'x', text: 'from text' }, { id: 'y', sessionKey: 's', role: 'user', content: 'c', timestamp: 5 }]);
    expect(await allRecords()).toEqual([
      { id: 'x', sessionKey: '', role: 'assistant', content: 'from text', timestamp: NOW, sync: true },
      { id: 'y', sessionKey: 's', role: 'user', content: 'c', timestamp: 5, sync: true },
    ]);
  });

  it('saves sent and received messages and writes the session metadata 500 ms after the last one', async () => {
    await store.saveUserMessage('s', { text: 'question' });
    vi.setSystemTime(NOW + 1);
    await store.saveAssistantMessage('s', { id: 'run-1', content: 'answer' });
    expect((await store.getLocalMessages('s')).map((r) => [r.id, r.role, r.content])).toEqual([
      ['uuid-1', 'user', 'question'],
      ['run-1', 'assistant', 'answer'],
    ]);
    expect(await allRecords('sessions')).toEqual([]);

    await vi.advanceTimersByTimeAsync(499);
    expect(await allRecords('sessions')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    let sessions = [];
    for (let i = 0; i < 20 && sessions.length === 0; i += 1) sessions = await allRecords('sessions');
    expect(sessions).toEqual([{ sessionKey: 's', displayName: '', lastMessageAt: NOW + 501, messageCount: 2 }]);
  });
});

describe('bounds', () => {
  it('prunes a session to its newest records and leaves other sessions alone', async () => {
    await store.saveMessages([...series('big', 600), ...series('small', 3)]);
    expect(await store.pruneSessionMessages('big', 500)).toBe(100);
    const kept = await store.getLocalMessages('big', 1000);
    expect(kept).toHaveLength(500);
    expect(kept[0].id).toBe('big#100');
    expect(await store.countSessionMessages('small')).toBe(3);
    expect(await store.pruneSessionMessages('small', 500)).toBe(0);
  });

  it('purges records 30 days old or older, at most once an hour through maybePurge', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    await store.saveMessages([
      record('s', 1, NOW - 31 * DAY),
      record('s', 2, NOW - 30 * DAY),
      record('s', 3, NOW - 29 * DAY),
    ]);
    expect(await store.maybePurge()).toBe(2);
    expect(info).toHaveBeenCalledTimes(1);
    expect((await store.getLocalMessages('s')).map((r) => r.id)).toEqual(['s#3']);

    await store.saveMessages([record('s', 4, NOW - 40 * DAY)]);
    vi.setSystemTime(NOW + 3_599_999);
    expect(await store.maybePurge()).toBe(0);
    expect(await store.countSessionMessages('s')).toBe(2);
    vi.setSystemTime(NOW + 3_600_000);
    expect(await store.maybePurge()).toBe(1);
    expect(await store.purgeOldMessages(30)).toBe(0);
    expect(info).toHaveBeenCalledTimes(2);
  });
});

describe('syncWithGateway', () => {
  // chat.history of the real gateway: entries without an id of their own.
  const entry = (id, text, timestamp) => ({ role: 'assistant', content: [{ type: 'text', text }], timestamp, __openclaw: { id, seq: 1 } });

  it('does not run without the switch, a ready client or a session', async () => {
    expect(await store.syncWithGateway('s')).toBeNull();
    store.setGatewaySyncAllowed(true);
    gateway.client.gatewayReady = false;
    expect(await store.syncWithGateway('s')).toBeNull();
    gateway.client.gatewayReady = true;
    expect(await store.syncWithGateway('')).toBeNull();
    expect(gateway.client.chatHistory).not.toHaveBeenCalled();
  });

  it('stores the messages it does not have yet and reports an update', async () => {
    store.setGatewaySyncAllowed(true);
    await store.saveMessages([{ id: 'known', sessionKey: 's', role: 'assistant', content: 'old copy', timestamp: NOW - 5000 }]);
    const messages = [
      entry('known', 'already here', NOW - 5000),
      entry('new-1', 'fresh', NOW - 4000),
      { role: 'user', content: 'typed', timestamp: NOW - 3000 },
    ];
    gateway.client.chatHistory.mockResolvedValue({ sessionKey: 's', messages });

    expect(await store.syncWithGateway('s')).toEqual({ messages, isUpdate: true });
    expect(gateway.client.chatHistory).toHaveBeenCalledWith('s', 200);
    expect((await store.getLocalMessages('s')).map((r) => [r.id, r.role, r.content])).toEqual([
      ['known', 'assistant', 'old copy'],
      ['new-1', 'assistant', [{ type: 'text', text: 'fresh' }]],
      [`user-${NOW - 3000}-2`, 'user', 'typed'],
    ]);
  });

  it('runs at most once per 5 s per session, counted from the last sync that found messages', async () => {
    store.setGatewaySyncAllowed(true);
    expect(await store.syncWithGateway('s')).toBeNull(); // nothing found: no spacing
    gateway.client.chatHistory.mockResolvedValue({ messages: [entry('m1', 'x', NOW)] });
    expect(await store.syncWithGateway('s')).not.toBeNull();
    vi.setSystemTime(NOW + 4_999);
    expect(await store.syncWithGateway('s')).toBeNull();
    expect(await store.syncWithGateway('other')).not.toBeNull();
    vi.setSystemTime(NOW + 5_000);
    expect(await store.syncWithGateway('s')).not.toBeNull();
    expect(gateway.client.chatHistory).toHaveBeenCalledTimes(4);
  });

  it('cuts a session of 600 records to its newest 500 when it finds messages', async () => {
    store.setGatewaySyncAllowed(true);
    await store.saveMessages(series('s', 600));
    gateway.client.chatHistory.mockResolvedValue({ messages: [entry('s#599', 'known', NOW)] });
    await store.syncWithGateway('s');
    expect(await store.countSessionMessages('s')).toBe(500);
    expect((await store.getLocalMessages('s', 1))[0].id).toBe('s#599');
  });

  it('logs a failed request and answers null', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    store.setGatewaySyncAllowed(true);
    gateway.client.chatHistory.mockRejectedValue(new Error('请求超时'));
    expect(await store.syncWithGateway('s')).toBeNull();
    expect(warn).toHaveBeenCalled();
  });
});

describe('without IndexedDB', () => {
  it('every operation is quiet and answers empty', async () => {
    delete globalThis.indexedDB;
    await loadStore();
    const warn = vi.spyOn(console, 'warn');
    const error = vi.spyOn(console, 'error');
    store.setGatewaySyncAllowed(true);

    expect(store.isLocalStoreAvailable()).toBe(false);
    await expect(store.saveMessages([record('s', 1, NOW)])).resolves.toBeUndefined();
    await expect(store.saveUserMessage('s', { text: 'x' })).resolves.toBeUndefined();
    await expect(store.saveAssistantMessage('s', { text: 'y' })).resolves.toBeUndefined();
    await expect(store.saveSessionMeta('s', {})).resolves.toBeUndefined();
    expect(await store.getLocalMessages('s')).toEqual([]);
    expect(await store.countSessionMessages('s')).toBe(0);
    expect(await store.pruneSessionMessages('s')).toBe(0);
    expect(await store.purgeOldMessages()).toBe(0);
    expect(await store.maybePurge()).toBe(0);
    expect(await store.syncWithGateway('s')).toBeNull();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(gateway.client.chatHistory).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('a database that cannot be opened answers empty, and the next call tries again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const working = globalThis.indexedDB;
    globalThis.indexedDB = {
      open() {
        const request = {};
        queueMicrotask(() => {
          request.error = new Error('denied');
          request.onerror?.();
        });
        return request;
      },
    };
    expect(await store.getLocalMessages('s')).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);

    globalThis.indexedDB = working;
    await store.saveMessages([record('s', 1, NOW - 1)]);
    expect(await store.getLocalMessages('s')).toHaveLength(1);
  });
});
