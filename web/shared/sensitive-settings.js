// Settings of the sensitive-data check that runs on outgoing chat texts: whether it is on and which
// kinds it looks for. Kept in local storage; a value that cannot be read counts as the default
// (on, every kind).

export const SENSITIVE_SETTINGS_KEY = 'tavlin-community-sensitive-detect';

export const SENSITIVE_TYPES = Object.freeze([
  'api_key_anthropic',
  'api_key_openai',
  'api_key_google',
  'jwt',
  'pem_private',
  'cn_id_card',
  'cn_mobile',
  'credit_card',
]);

export function listSensitiveTypes() {
  return [...SENSITIVE_TYPES];
}

const KNOWN = new Set(SENSITIVE_TYPES);

// Known kinds only, in the order given; anything but a list means every kind.
function typesOf(value) {
  if (!Array.isArray(value)) return listSensitiveTypes();
  return value.filter((id) => typeof id === 'string' && KNOWN.has(id));
}

export function loadSensitiveSettings() {
  let stored;
  try {
    const text = globalThis.localStorage?.getItem(SENSITIVE_SETTINGS_KEY) ?? null;
    stored = text === null ? null : JSON.parse(text);
  } catch {
    stored = null;
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) {
    return { enabled: true, types: listSensitiveTypes() };
  }
  return { enabled: stored.enabled !== false, types: typesOf(stored.types) };
}

export function saveSensitiveSettings({ enabled, types } = {}) {
  const value = { enabled: enabled !== false, types: typesOf(types) };
  try {
    globalThis.localStorage?.setItem(SENSITIVE_SETTINGS_KEY, JSON.stringify(value));
  } catch {
    // storage switched off: the choice lasts for this page only
  }
  return value;
}
