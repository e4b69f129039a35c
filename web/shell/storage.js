// Workspace scoping of the page's local storage. Outside the workspace "default" every local key
// except the global ones is stored as `tcws.<workspace id>.<key>`; pages keep using plain key
// names. Session storage is never scoped.

export const ACTIVE_WORKSPACE_KEY = 'tavlin-community-active-workspace';
export const WORKSPACES_KEY = 'tavlin-community-workspaces';
export const DEFAULT_WORKSPACE_ID = 'default';

export const GLOBAL_KEYS = Object.freeze([
  ACTIVE_WORKSPACE_KEY,
  WORKSPACES_KEY,
  'tavlin-community-locale',
  'tavlin-community-theme-preset',
  'tavlin-community-user-css-enabled',
]);
const GLOBAL_KEY_SET = new Set(GLOBAL_KEYS);

export const WORKSPACE_PREFIX = 'tcws.';

// The storage object's own get/set/remove, kept once per window. The mapped versions live on the
// storage prototype (a Storage object turns property assignments into stored items, so the
// operations cannot be shadowed on the object itself) and map keys only for local storage.
const RAW_OPS = Symbol.for('tavlin.storage.rawOps');

let installed = false;
let activeId = DEFAULT_WORKSPACE_ID;

function localStore() {
  try {
    return globalThis.window?.localStorage ?? null;
  } catch {
    return null; // storage switched off for this page
  }
}

function rawOps(store) {
  const proto = Object.getPrototypeOf(store);
  const ops = proto[RAW_OPS] ?? { getItem: proto.getItem, setItem: proto.setItem, removeItem: proto.removeItem };
  return {
    get: (key) => ops.getItem.call(store, key),
    set: (key, value) => ops.setItem.call(store, key, value),
    remove: (key) => ops.removeItem.call(store, key),
  };
}

export function scopedKey(key) {
  const name = String(key);
  if (activeId === DEFAULT_WORKSPACE_ID || GLOBAL_KEY_SET.has(name)) return name;
  return `${WORKSPACE_PREFIX}${activeId}.${name}`;
}

export function installWorkspaceStorage() {
  if (installed) return;
  const store = localStore();
  if (!store) return;
  installed = true;

  const proto = Object.getPrototypeOf(store);
  if (!Object.hasOwn(proto, RAW_OPS)) {
    Object.defineProperty(proto, RAW_OPS, {
      value: { getItem: proto.getItem, setItem: proto.setItem, removeItem: proto.removeItem },
    });
  }
  const ops = proto[RAW_OPS];
  const mapped = (self, key) => (self === store ? scopedKey(key) : key);
  proto.getItem = function getItem(key) {
    return ops.getItem.call(this, mapped(this, key));
  };
  proto.setItem = function setItem(key, value) {
    return ops.setItem.call(this, mapped(this, key), value);
  };
  proto.removeItem = function removeItem(key) {
    return ops.removeItem.call(this, mapped(this, key));
  };

  activeId = rawOps(store).get(ACTIVE_WORKSPACE_KEY) || DEFAULT_WORKSPACE_ID;
}

export function getActiveWorkspaceId() {
  return activeId;
}

export function setActiveWorkspaceId(id) {
  const store = localStore();
  if (!store) return;
  activeId = id || DEFAULT_WORKSPACE_ID;
  rawOps(store).set(ACTIVE_WORKSPACE_KEY, activeId);
}

// Removes every stored key of the workspace; returns how many there were.
export function clearWorkspaceStorage(id) {
  const store = localStore();
  if (!id || id === DEFAULT_WORKSPACE_ID || !store) return 0;
  const prefix = `${WORKSPACE_PREFIX}${id}.`;
  const doomed = [];
  for (let i = 0; i < store.length; i += 1) {
    const key = store.key(i);
    if (key !== null && key.startsWith(prefix)) doomed.push(key);
  }
  const ops = rawOps(store);
  for (const key of doomed) ops.remove(key);
  return doomed.length;
}

// Older sidebar settings, handled once per page load in the active workspace: the navigation
// mode is gone, and the system zone's collapsed state moved to its zone key.
let legacySidebarKeysHandled = false;

export function migrateLegacySidebarKeys() {
  if (legacySidebarKeysHandled) return;
  legacySidebarKeysHandled = true;
  const store = localStore();
  if (!store) return;
  store.removeItem('tavlin-community-nav-mode');
  const collapsed = store.getItem('tavlin-community-sys-collapsed');
  if (collapsed !== null) {
    store.setItem('tavlin-community-zone-system-collapsed', collapsed);
    store.removeItem('tavlin-community-sys-collapsed');
  }
}
