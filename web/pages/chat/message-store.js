// The live chat's local copy of recent messages, kept in the page's IndexedDB so that a session
// shows its last messages before the gateway answers. Database `brisvonta-messages`, version 2:
//
//   messages  key `id`;          indexes sessionKey, timestamp, sessionKey_timestamp [sessionKey, timestamp]
//             records {id, sessionKey, role, content, timestamp, sync: true}
//   sessions  key `sessionKey`;  index lastMessageAt
//             records {sessionKey, displayName, lastMessageAt, messageCount}
//
// Bounds: at most 500 records per session (cut when a gateway sync finds messages) and 30 days
// (purged at most once an hour). Without IndexedDB every operation quietly does nothing and
// answers empty; errors are logged and swallowed, so the chat never fails because of its cache.
import { uuid, wsClient } from '../../shell/ws-client.js';
import { historyEntryId } from './message-model.js';

export const DB_NAME = 'brisvonta-messages';
export const DB_VERSION = 2;
export const MESSAGES_STORE = 'messages';
export const SESSIONS_STORE = 'sessions';

export const LOAD_LIMIT = 200;
export const KEEP_PER_SESSION = 500;
export const PURGE_DAYS = 30;
export const PURGE_INTERVAL_MS = 3_600_000;
export const META_DELAY_MS = 500;
export const SYNC_SPACING_MS = 5_000;
const DAY_MS = 86_400_000;

const LOG = '[chat-store]';

function idb() {
  try {
    const factory = globalThis.indexedDB;
    return factory && typeof factory.open === 'function' ? factory : null;
  } catch {
    return null; // storage switched off for this page
  }
}

export function isLocalStoreAvailable() {
  return idb() !== null;
}

// ---------------------------------------------------------------------------------------------
// Connection

let dbPromise = null;

function ensureIndex(store, name, keyPath) {
  if (!store.indexNames.contains(name)) store.createIndex(name, keyPath, { unique: false });
}

function upgrade(db, tx) {
  const messages = db.objectStoreNames.contains(MESSAGES_STORE)
    ? tx.objectStore(MESSAGES_STORE)
    : db.createObjectStore(MESSAGES_STORE, { keyPath: 'id' });
  ensureIndex(messages, 'sessionKey', 'sessionKey');
  ensureIndex(messages, 'timestamp', 'timestamp');
  ensureIndex(messages, 'sessionKey_timestamp', ['sessionKey', 'timestamp']);
  const sessions = db.objectStoreNames.contains(SESSIONS_STORE)
    ? tx.objectStore(SESSIONS_STORE)
    : db.createObjectStore(SESSIONS_STORE, { keyPath: 'sessionKey' });
  ensureIndex(sessions, 'lastMessageAt', 'lastMessageAt');
}

// The one connection, opened on first use. A failed open is forgotten so that the next call
// tries again; a newer version opened elsewhere closes this one instead of being blocked by it.
function openDb() {
  const factory = idb();
  if (!factory) return Promise.resolve(null);
  if (!dbPromise) {
    dbPromise = new Promise((resolve, reject) => {
      const request = factory.open(DB_NAME, DB_VERSION);
      request.onupgradeneeded = () => upgrade(request.result, request.transaction);
      request.onsuccess = () => {
        const db = request.result;
        db.onversionchange = () => {
          db.close();
          dbPromise = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error);
      request.onblocked = () => console.warn(LOG, '数据库升级被其他页面阻塞');
    }).catch((err) => {
      dbPromise = null;
      throw err;
    });
  }
  return dbPromise;
}

// Closes and forgets the connection (tests, and pages that want a fresh start).
export async function closeLocalStore() {
  const pending = dbPromise;
  dbPromise = null;
  try {
    (await pending)?.close();
  } catch {
    // never opened
  }
}

const requestResult = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

// What each storage operation logs when it fails (a developer's console line).
const WARN_FAILED = {
  saveMessages: (err) => console.warn(LOG, '保存消息失败:', err),
  readMessages: (err) => console.warn(LOG, '读取本地消息失败:', err),
  countMessages: (err) => console.warn(LOG, '统计本地消息失败:', err),
  pruneMessages: (err) => console.warn(LOG, '清理本地消息失败:', err),
  purgeMessages: (err) => console.warn(LOG, '清理过期消息失败:', err),
  saveSession: (err) => console.warn(LOG, '保存会话信息失败:', err),
};

// Runs `work(tx)` in one transaction over `stores` and resolves with its result once the
// transaction has completed. Without IndexedDB it resolves with `fallback`; a failure is logged
// with `warnFailed` and also gives `fallback`.
async function inTransaction(stores, mode, fallback, warnFailed, work) {
  try {
    const db = await openDb();
    if (!db) return fallback;
    return await new Promise((resolve, reject) => {
      const tx = db.transaction(stores, mode);
      let result = fallback;
      tx.oncomplete = () => resolve(result);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
      Promise.resolve(work(tx)).then(
        (value) => {
          result = value;
        },
        (err) => {
          try {
            tx.abort();
          } catch {
            // already finished
          }
          reject(err);
        },
      );
    });
  } catch (err) {
    warnFailed(err);
    return fallback;
  }
}

const sessionRange = (sessionKey) => IDBKeyRange.bound([sessionKey], [sessionKey, []]);

// ---------------------------------------------------------------------------------------------
// Messages

// Stores every item that has an id (others are skipped).
export function saveMessages(list) {
  const items = (Array.isArray(list) ? list : []).filter((item) => item && item.id);
  if (items.length === 0 || !idb()) return Promise.resolve();
  const now = Date.now();
  return inTransaction(MESSAGES_STORE, 'readwrite', undefined, WARN_FAILED.saveMessages, (tx) => {
    const store = tx.objectStore(MESSAGES_STORE);
    for (const item of items) {
      store.put({
        id: item.id,
        sessionKey: item.sessionKey || '',
        role: item.role || 'assistant',
        content: item.content || item.text || '',
        timestamp: item.timestamp || now,
        sync: true,
      });
    }
  });
}

// The newest `limit` records of a session, oldest first.
export function getLocalMessages(sessionKey, limit = LOAD_LIMIT) {
  if (!sessionKey || !idb()) return Promise.resolve([]);
  return inTransaction(MESSAGES_STORE, 'readonly', [], WARN_FAILED.readMessages, (tx) => {
    const index = tx.objectStore(MESSAGES_STORE).index('sessionKey_timestamp');
    const range = IDBKeyRange.bound([sessionKey, 0], [sessionKey, Date.now() + 1]);
    const found = [];
    return new Promise((resolve, reject) => {
      const request = index.openCursor(range, 'prev');
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor || found.length >= limit) {
          resolve(found.reverse());
          return;
        }
        found.push(cursor.value);
        cursor.continue();
      };
    });
  });
}

export function countSessionMessages(sessionKey) {
  if (!sessionKey || !idb()) return Promise.resolve(0);
  return inTransaction(MESSAGES_STORE, 'readonly', 0, WARN_FAILED.countMessages, (tx) =>
    requestResult(tx.objectStore(MESSAGES_STORE).index('sessionKey').count(sessionKey)),
  );
}

// Deletes the oldest records of a session beyond `keep`; resolves with the number deleted.
export function pruneSessionMessages(sessionKey, keep = KEEP_PER_SESSION) {
  if (!sessionKey || !idb()) return Promise.resolve(0);
  return inTransaction(MESSAGES_STORE, 'readwrite', 0, WARN_FAILED.pruneMessages, (tx) => {
    const store = tx.objectStore(MESSAGES_STORE);
    // Deletes are issued from the success handler itself, while the transaction is still active.
    return new Promise((resolve, reject) => {
      const request = store.index('sessionKey_timestamp').getAllKeys(sessionRange(sessionKey));
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const keys = request.result;
        const surplus = Math.max(0, keys.length - Math.max(0, keep));
        for (const key of keys.slice(0, surplus)) store.delete(key);
        resolve(surplus);
      };
    });
  });
}

// Deletes every record at least `days` old; resolves with the number deleted.
export function purgeOldMessages(days = PURGE_DAYS) {
  if (!idb()) return Promise.resolve(0);
  const cutoff = Date.now() - days * DAY_MS;
  return inTransaction(MESSAGES_STORE, 'readwrite', 0, WARN_FAILED.purgeMessages, (tx) => {
    const index = tx.objectStore(MESSAGES_STORE).index('timestamp');
    let deleted = 0;
    return new Promise((resolve, reject) => {
      const request = index.openCursor(IDBKeyRange.upperBound(cutoff));
      request.onerror = () => reject(request.error);
      request.onsuccess = () => {
        const cursor = request.result;
        if (!cursor) {
          if (deleted !== 0) console.info(LOG, `已清理 ${deleted} 条过期消息`);
          resolve(deleted);
          return;
        }
        cursor.delete();
        deleted += 1;
        cursor.continue();
      };
    });
  });
}

let lastPurgeAt = null;

// The purge, at most once an hour per page; resolves with the number deleted (0 when skipped).
export function maybePurge() {
  const now = Date.now();
  if (lastPurgeAt !== null && now - lastPurgeAt < PURGE_INTERVAL_MS) return Promise.resolve(0);
  lastPurgeAt = now;
  return purgeOldMessages(PURGE_DAYS);
}

// ---------------------------------------------------------------------------------------------
// Sessions

export function saveSessionMeta(sessionKey, meta = {}) {
  if (!sessionKey || !idb()) return Promise.resolve();
  const m = meta ?? {};
  return inTransaction(SESSIONS_STORE, 'readwrite', undefined, WARN_FAILED.saveSession, (tx) => {
    tx.objectStore(SESSIONS_STORE).put({
      sessionKey,
      displayName: m.displayName || '',
      lastMessageAt: m.lastMessageAt || Date.now(),
      messageCount: m.messageCount || 0,
    });
  });
}

const metaPending = new Set();
let metaTimer = null;

// Session metadata is written 500 ms after the last request, once per session.
function scheduleMetaUpdate(sessionKey) {
  if (!sessionKey || !idb()) return;
  metaPending.add(sessionKey);
  clearTimeout(metaTimer);
  metaTimer = setTimeout(flushMetaUpdates, META_DELAY_MS);
}

async function flushMetaUpdates() {
  metaTimer = null;
  const keys = [...metaPending];
  metaPending.clear();
  for (const key of keys) {
    const messageCount = await countSessionMessages(key);
    await saveSessionMeta(key, { lastMessageAt: Date.now(), messageCount });
  }
}

function saveOne(sessionKey, message, defaultRole) {
  const m = message ?? {};
  const record = {
    id: m.id || uuid(),
    sessionKey,
    role: m.role || defaultRole,
    content: m.content || m.text || '',
    timestamp: m.timestamp || Date.now(),
  };
  const done = saveMessages([record]);
  scheduleMetaUpdate(sessionKey);
  return done;
}

export function saveUserMessage(sessionKey, message) {
  if (!sessionKey || !idb()) return Promise.resolve();
  return saveOne(sessionKey, message, 'user');
}

export function saveAssistantMessage(sessionKey, message) {
  if (!sessionKey || !idb()) return Promise.resolve();
  return saveOne(sessionKey, message, 'assistant');
}

// ---------------------------------------------------------------------------------------------
// Gateway sync

let gatewaySyncAllowed = false;
const lastSyncAt = new Map();

// The page turns this on while the gateway client is connected.
export function setGatewaySyncAllowed(allowed) {
  gatewaySyncAllowed = !!allowed;
}

// Copies the gateway's history of a session into the local store. Resolves with
// {messages (the gateway's entries), isUpdate: true}, or null when it did not run, found nothing
// or failed. Runs at most once per 5 s per session, counted from the last sync that found messages.
export async function syncWithGateway(sessionKey) {
  if (!sessionKey || !gatewaySyncAllowed || !wsClient.gatewayReady || !idb()) return null;
  const last = lastSyncAt.get(sessionKey);
  if (last !== undefined && Date.now() - last < SYNC_SPACING_MS) return null;
  try {
    const reply = await wsClient.chatHistory(sessionKey, LOAD_LIMIT);
    const messages = Array.isArray(reply?.messages) ? reply.messages : [];
    if (messages.length === 0) return null;

    const known = new Set((await getLocalMessages(sessionKey, LOAD_LIMIT)).map((record) => record.id));
    const fresh = [];
    messages.forEach((entry, i) => {
      const id = historyEntryId(entry, i);
      if (!id || known.has(id)) return;
      fresh.push({
        id,
        sessionKey,
        role: entry?.role || entry?.message?.role || 'assistant',
        content: entry?.text || entry?.content || entry?.message?.content || '',
        timestamp: entry?.timestamp,
      });
    });
    await saveMessages(fresh);
    scheduleMetaUpdate(sessionKey);
    lastSyncAt.set(sessionKey, Date.now());
    if ((await countSessionMessages(sessionKey)) > KEEP_PER_SESSION) {
      await pruneSessionMessages(sessionKey, KEEP_PER_SESSION);
    }
    return { messages, isUpdate: true };
  } catch (err) {
    console.warn(LOG, '同步 Gateway 历史失败:', err);
    return null;
  }
}
