// Theme of the page shell: the light and dark presets (the root element's `data-theme` selects the
// style sheet's token values), the interface scale factor and the user's own style sheet.
import { api } from './api.js';
import { t } from './i18n.js';

export const THEME_PRESET_KEY = 'tavlin-community-theme-preset';
export const LEGACY_THEME_KEYS = Object.freeze(['tavlin-community-theme', 'brisvonta-theme']);
export const USER_CSS_ENABLED_KEY = 'tavlin-community-user-css-enabled';
export const UI_SCALE_KEY = 'tavlin-community-ui-scale';
export const THEME_CHANGE_EVENT = 'tavlin-community:themechange';
export const USER_CSS_ELEMENT_ID = 'tavlin-user-css';
export const DEFAULT_THEME_PRESET = 'light';

// Label and description are locale keys, looked up whenever a record is handed out.
const PRESETS = [
  {
    id: 'light',
    labelKey: 'comp.theme.light_label',
    descriptionKey: 'comp.theme.light_desc',
    tone: 'light',
    swatches: ['#f5f5f7', '#5A72EE', '#1d1d1f'],
  },
  {
    id: 'dark',
    labelKey: 'comp.theme.dark_label',
    descriptionKey: 'comp.theme.dark_desc',
    tone: 'dark',
    swatches: ['#000000', '#5A72EE', '#C7D9FF'],
  },
];

// Names written by older versions, matched after trimming and lower-casing.
const OLDER_NAMES = { light: 'light', dark: 'dark', classic: 'light', midnight: 'dark', paper: 'light' };

const copyOf = ({ labelKey, descriptionKey, ...preset }) => ({
  ...preset,
  label: t(labelKey),
  description: t(descriptionKey),
  swatches: [...preset.swatches],
});
const presetById = (id) => PRESETS.find((p) => p.id === id);

// ---------------------------------------------------------------------------------------------
// Storage. Every access may throw (storage switched off); a failing read counts as no value and
// a failing write is dropped.

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function readKey(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeKey(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // not stored
  }
}

function removeKey(key) {
  try {
    storage()?.removeItem(key);
  } catch {
    // nothing to remove
  }
}

function storageUsable() {
  try {
    const store = globalThis.localStorage;
    return !!store;
  } catch {
    return false;
  }
}

function mapOlderName(value) {
  if (typeof value !== 'string') return null;
  return OLDER_NAMES[value.trim().toLowerCase()] ?? null;
}

// The stored preset id, or null. A value under one of the older keys is moved to the preset key.
function storedPresetId() {
  if (!storageUsable()) return null;
  const current = readKey(THEME_PRESET_KEY);
  if (presetById(current)) return current;
  const mapped = mapOlderName(current);
  if (mapped) return mapped;

  for (const key of LEGACY_THEME_KEYS) {
    const id = mapOlderName(readKey(key));
    if (id) {
      writeKey(THEME_PRESET_KEY, id);
      for (const older of LEGACY_THEME_KEYS) removeKey(older);
      return id;
    }
  }
  return null;
}

// ---------------------------------------------------------------------------------------------
// Presets

export function listThemePresets() {
  return PRESETS.map(copyOf);
}

export function getThemePreset(id = DEFAULT_THEME_PRESET) {
  return copyOf(presetById(id) ?? presetById(DEFAULT_THEME_PRESET));
}

export function getThemePresetId() {
  const attr = globalThis.document?.documentElement?.getAttribute('data-theme');
  if (presetById(attr)) return attr;
  return storedPresetId() ?? DEFAULT_THEME_PRESET;
}

export function getCurrentThemePreset() {
  return getThemePreset(getThemePresetId());
}

export function applyThemePreset(id, { store = true, notify = true } = {}) {
  const preset = presetById(id) ?? presetById(DEFAULT_THEME_PRESET);
  const root = globalThis.document?.documentElement;
  if (!root) return copyOf(preset);

  root.setAttribute('data-theme', preset.id);
  if (store) {
    writeKey(THEME_PRESET_KEY, preset.id);
    for (const older of LEGACY_THEME_KEYS) removeKey(older);
  }
  if (notify && typeof globalThis.window?.dispatchEvent === 'function') {
    window.dispatchEvent(new CustomEvent(THEME_CHANGE_EVENT, { detail: copyOf(preset) }));
  }
  return copyOf(preset);
}

export function setThemePreset(id) {
  return applyThemePreset(id, { store: true, notify: true });
}

// Calls `callback` with the applied preset after every change; returns the unsubscribe function.
export function onThemeChange(callback) {
  const win = globalThis.window;
  if (!win || typeof win.addEventListener !== 'function') return () => {};
  const handler = (event) => callback(event?.detail ?? getCurrentThemePreset());
  win.addEventListener(THEME_CHANGE_EVENT, handler);
  return () => win.removeEventListener(THEME_CHANGE_EVENT, handler);
}

// Applies the stored preset (light when none) at start, without announcing a change. Without
// usable storage the light preset is applied and nothing is stored.
export function initTheme() {
  if (!storageUsable()) return applyThemePreset(DEFAULT_THEME_PRESET, { store: false, notify: false });
  return applyThemePreset(storedPresetId() ?? DEFAULT_THEME_PRESET, { store: true, notify: false });
}

// ---------------------------------------------------------------------------------------------
// Interface scale

export function applyUiScale() {
  const text = readKey(UI_SCALE_KEY);
  const value = text === null ? NaN : Number(String(text).trim());
  const scale = Number.isFinite(value) && value > 0 ? value : 1;
  globalThis.document?.documentElement?.style.setProperty('--ui-scale', String(scale));
  return scale;
}

// ---------------------------------------------------------------------------------------------
// User style sheet

export function isUserCssEnabled() {
  const value = readKey(USER_CSS_ENABLED_KEY);
  return value === null || value === '1' || value === 'true';
}

function userCssElement() {
  return globalThis.document?.getElementById(USER_CSS_ELEMENT_ID) ?? null;
}

function removeUserCss() {
  userCssElement()?.remove();
}

// Reads the user style sheet through the backend and puts it into the page; returns the applied
// text. Switched off: removes the sheet and returns "". A failed read returns "" and leaves the
// page as it was.
export async function loadUserCss(readUserCss = () => api.readUserCss()) {
  if (!isUserCssEnabled()) {
    removeUserCss();
    return '';
  }
  try {
    const content = await readUserCss();
    const text = typeof content === 'string' ? content : content == null ? '' : String(content);
    const doc = globalThis.document;
    if (!doc) return text;
    let style = userCssElement();
    if (!style) {
      style = doc.createElement('style');
      style.id = USER_CSS_ELEMENT_ID;
      style.setAttribute('data-source', USER_CSS_ELEMENT_ID);
      doc.head.appendChild(style);
    }
    style.textContent = text;
    return text;
  } catch {
    return '';
  }
}

// Stores the switch; switching on loads the sheet, switching off removes it. Resolves with the
// applied text ("" when off).
export async function setUserCssEnabled(enabled) {
  writeKey(USER_CSS_ENABLED_KEY, enabled ? '1' : '0');
  if (enabled) return loadUserCss();
  removeUserCss();
  return '';
}
