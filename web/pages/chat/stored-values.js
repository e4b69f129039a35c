// The live chat's values in local storage (scoped to the active workspace by the shell). Reading
// never fails: storage that is switched off or a value that does not parse counts as absent.

export const LAST_SESSION_KEY = 'tavlin-community-last-session';
export const SELECTED_MODEL_KEY = 'tavlin-community-chat-selected-model';
export const SESSION_NAMES_KEY = 'tavlin-community-chat-session-names';
export const FAST_SESSIONS_KEY = 'tavlin-community-chat-fast-sessions';

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Stores the text, or removes the key when the text is empty or absent.
export function writeText(key, value) {
  try {
    const store = storage();
    if (!store) return;
    if (value === undefined || value === null || value === '') store.removeItem(key);
    else store.setItem(key, String(value));
  } catch {
    // full or switched off: the value simply is not kept
  }
}

// A stored JSON object; anything else (missing, unreadable, not an object) gives {}.
export function readJsonObject(key) {
  const raw = readText(key);
  if (!raw) return {};
  try {
    const value = JSON.parse(raw);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function writeJsonObject(key, value) {
  writeText(key, JSON.stringify(value ?? {}));
}
