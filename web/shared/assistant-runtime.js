// The assistant's storage-key names (with their move from the older key spellings) and the
// in-memory registry through which an assistant surface (the assistant page, the agents page's
// configuration chat, the research page) publishes its state and takes send/abort requests.
import { BRAND_ID } from '../shell/brand.js';
import { t } from '../shell/i18n.js';

const LEGACY_PREFIX = 'brisvonta';
const BASE_NAMES = Object.freeze({
  settings: 'tavlin-community-assistant',
  sessions: 'tavlin-community-assistant-sessions',
  guideDismissed: 'tavlin-community-guide-assistant-dismissed',
});
const LEGACY_NAMES = Object.freeze({
  settings: `${LEGACY_PREFIX}-assistant`,
  sessions: `${LEGACY_PREFIX}-assistant-sessions`,
  guideDismissed: `${LEGACY_PREFIX}-guide-assistant-dismissed`,
});

// The three full keys: base name, a colon and the front-end profile id.
export function getAssistantStorageKeys() {
  return {
    settings: `${BASE_NAMES.settings}:${BRAND_ID}`,
    sessions: `${BASE_NAMES.sessions}:${BRAND_ID}`,
    guideDismissed: `${BASE_NAMES.guideDismissed}:${BRAND_ID}`,
  };
}

function defaultStorage() {
  try {
    return globalThis.window?.localStorage ?? globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// For each full key the storage lacks, copy the first value found under the un-suffixed base
// name or the earlier product's key. Storage errors are swallowed: the keys are returned anyway.
export function migrateAssistantStorageKeys(storage = defaultStorage()) {
  const keys = getAssistantStorageKeys();
  if (!storage || typeof storage.getItem !== 'function' || typeof storage.setItem !== 'function') return keys;
  for (const role of Object.keys(keys)) {
    try {
      if (storage.getItem(keys[role]) !== null) continue;
      for (const older of [BASE_NAMES[role], LEGACY_NAMES[role]]) {
        const value = storage.getItem(older);
        if (value !== null && value !== undefined) {
          storage.setItem(keys[role], value);
          break;
        }
      }
    } catch {
      // a storage that refuses is left as it is
    }
  }
  return keys;
}

// The stored settings record as an object, or null when absent or unreadable. The full record
// with its defaults is loadAssistantSettings of the settings module.
export function readAssistantSettingsRecord(storage = defaultStorage()) {
  try {
    const raw = storage?.getItem?.(getAssistantStorageKeys().settings);
    if (!raw) return null;
    const value = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Runtime registry

const registry = new Map();

function randomBase36(count) {
  let out = '';
  while (out.length < count) out += Math.random().toString(36).slice(2);
  return out.slice(0, count);
}

function randomId() {
  try {
    const uuid = globalThis.crypto?.randomUUID?.();
    if (uuid) return uuid;
  } catch {
    // fall through to the time-based form
  }
  return null;
}

function ensureRuntime(id, surface = 'assistant') {
  let runtime = registry.get(id);
  if (!runtime) {
    runtime = {
      id,
      surface,
      snapshot: { sessionId: id, surface, streaming: false, status: 'idle', updatedAt: Date.now() },
      views: new Map(),
      handlers: {},
    };
    registry.set(id, runtime);
  }
  return runtime;
}

function notifyViews(runtime) {
  const payload = { ...runtime.snapshot, attachedViews: runtime.views.size };
  for (const callback of [...runtime.views.values()]) {
    try {
      callback?.({ ...payload });
    } catch {
      // a failing view does not stop the others
    }
  }
}

export function createAssistantRuntime(surface = 'assistant') {
  const name = String(surface || 'assistant');
  const uuid = randomId();
  const id = uuid ? `${name}-${uuid}` : `${name}-${Date.now().toString(36)}-${randomBase36(8)}`;
  ensureRuntime(id, name);
  return id;
}

export function getRuntimeSnapshot(id) {
  return { ...ensureRuntime(id).snapshot };
}

export function setRuntimeHandlers(id, handlers = {}) {
  const runtime = ensureRuntime(id);
  runtime.handlers = { ...runtime.handlers, ...(handlers ?? {}) };
  return { ...runtime.snapshot };
}

export function updateRuntimeSnapshot(id, patch = {}) {
  const runtime = ensureRuntime(id);
  runtime.snapshot = { ...runtime.snapshot, ...(patch ?? {}), sessionId: id, updatedAt: Date.now() };
  notifyViews(runtime);
  return { ...runtime.snapshot };
}

export function attachRuntimeView(id, viewId, callback) {
  if (typeof viewId === 'function' && callback === undefined) {
    callback = viewId;
    viewId = undefined;
  }
  const runtime = ensureRuntime(id);
  const key = viewId ? String(viewId) : `assistant-view-${randomBase36(10)}`;
  runtime.views.set(key, typeof callback === 'function' ? callback : () => {});
  notifyViews(runtime);
  return key;
}

export function detachRuntimeView(id, viewId) {
  const runtime = ensureRuntime(id);
  runtime.views.delete(String(viewId));
  return { ...runtime.snapshot };
}

export async function sendThroughRuntime(id, payload) {
  const runtime = ensureRuntime(id);
  if (typeof runtime.handlers.send !== 'function') throw new Error(t('comp_ai_drawer.runtime_no_send'));
  return runtime.handlers.send(payload);
}

export async function abortThroughRuntime(id, payload) {
  const runtime = ensureRuntime(id);
  if (typeof runtime.handlers.abort !== 'function') return undefined;
  return runtime.handlers.abort(payload);
}

export function listAssistantRuntimes() {
  return [...registry.values()].map((runtime) => ({ ...runtime.snapshot, attachedViews: runtime.views.size }));
}
