// Translation runtime: the language list, the lookup `t`, language detection, run-time switching
// and change notification. Each language's table is its own module under web/locales/, loaded
// on demand; zh-CN is the default and the fallback for every key.

export const DEFAULT_LOCALE = 'zh-CN';
export const LOCALE_STORAGE_KEY = 'tavlin-community-locale';
export const RTL_LOCALES = ['ar'];

const entry = (code, nativeLabel) => Object.freeze({ code, label: nativeLabel, nativeLabel });

export const LOCALES = Object.freeze([
  entry('zh-CN', '简体中文'),
  entry('en', 'English'),
  entry('zh-TW', '繁體中文'),
  entry('ja', '日本語'),
  entry('ko', '한국어'),
  entry('es', 'Español'),
  entry('fr', 'Français'),
  entry('de', 'Deutsch'),
  entry('pt-BR', 'Português (Brasil)'),
  entry('ar', 'العربية'),
  entry('ru', 'Русский'),
]);

const CODES = LOCALES.map((l) => l.code);

// One literal import per table, so the bundler gives every language its own lazily loaded chunk.
const LOADERS = {
  'zh-CN': () => import('../locales/zh-CN.js'),
  en: () => import('../locales/en.js'),
  'zh-TW': () => import('../locales/zh-TW.js'),
  ja: () => import('../locales/ja.js'),
  ko: () => import('../locales/ko.js'),
  es: () => import('../locales/es.js'),
  fr: () => import('../locales/fr.js'),
  de: () => import('../locales/de.js'),
  'pt-BR': () => import('../locales/pt-BR.js'),
  ar: () => import('../locales/ar.js'),
  ru: () => import('../locales/ru.js'),
};

let currentCode = DEFAULT_LOCALE;
let currentTable = {};
let fallbackTable = {};
const listeners = new Set();
const tableHooks = new Set();
let tableApplied = false;
// Counts language applications, so that a slow table load cannot overwrite a later choice.
let applySeq = 0;

async function loadTable(code) {
  const mod = await LOADERS[code]();
  const table = mod?.default;
  if (!table || typeof table !== 'object') throw new Error(`locale table ${code} has no default export`);
  return table;
}

function lookup(table, key) {
  let node = table;
  for (const name of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, name)) return undefined;
    node = node[name];
  }
  return typeof node === 'string' ? node : undefined;
}

function fill(text, params) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? whole : String(value);
  });
}

// The text of `key` in the current language, else in zh-CN, else the key itself. With params,
// every {name} that has a non-null value in params is replaced by it; the result is not escaped.
export function t(key, params) {
  const k = String(key);
  let text = lookup(currentTable, k);
  if (text === undefined) text = lookup(fallbackTable, k);
  if (text === undefined) return k;
  if (params !== undefined && params !== null && typeof params === 'object') return fill(text, params);
  return text;
}

export function getLocale() {
  return currentCode;
}

// Chooses a language from the browser's preferred languages (in order); zh-CN when none fits.
export function detectLocale(languages) {
  for (const raw of languages) {
    const lang = String(raw ?? '').trim();
    if (CODES.includes(lang)) return lang;
    const primary = lang.split('-')[0];
    if (primary === 'zh') return lang.includes('TW') || lang.includes('Hant') ? 'zh-TW' : 'zh-CN';
    if (primary === 'pt') return 'pt-BR';
    const match = CODES.find((code) => code.startsWith(primary));
    if (match) return match;
  }
  return DEFAULT_LOCALE;
}

function browserLanguages() {
  const nav = globalThis.navigator;
  const list = nav?.languages ? Array.from(nav.languages) : [];
  return list.length > 0 ? list : [nav?.language ?? ''];
}

function readStoredCode() {
  try {
    return globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function storeCode(code) {
  try {
    globalThis.localStorage?.setItem(LOCALE_STORAGE_KEY, code);
  } catch {
    // Storage unavailable: the choice lasts for this page only.
  }
}

async function apply(code, notify) {
  const seq = ++applySeq;
  let table = fallbackTable;
  let chosen = code;
  if (code !== DEFAULT_LOCALE) {
    try {
      table = await loadTable(code);
    } catch (err) {
      console.warn('[i18n] 语言包加载失败:', code, err);
      table = fallbackTable;
      chosen = DEFAULT_LOCALE;
    }
  }
  if (seq !== applySeq) return; // a later switch has taken over

  currentTable = table;
  currentCode = chosen;
  storeCode(chosen);

  const root = globalThis.document?.documentElement;
  if (root) {
    root.setAttribute('dir', RTL_LOCALES.includes(chosen) ? 'rtl' : 'ltr');
    root.setAttribute('lang', chosen);
  }
  tableApplied = true;
  for (const hook of [...tableHooks]) {
    try {
      hook(chosen);
    } catch (err) {
      console.error('[i18n] 语言表钩子出错:', err);
    }
  }

  if (notify) {
    for (const listener of [...listeners]) {
      try {
        listener(chosen);
      } catch (err) {
        console.error('[i18n] 语言切换监听器出错:', err);
      }
    }
  }
}

// Loads the fallback table and the stored (or detected) language. Awaited once, first thing at
// page boot; until it ends `t` returns keys.
export async function initI18n() {
  try {
    fallbackTable = await loadTable(DEFAULT_LOCALE);
  } catch (err) {
    console.warn('[i18n] 默认语言包加载失败:', err);
    fallbackTable = {};
  }
  const stored = readStoredCode();
  const code = CODES.includes(stored) ? stored : detectLocale(browserLanguages());
  await apply(code, false);
}

// Switches the interface language and tells every listener; a code not in LOCALES is ignored.
export async function setLocale(code) {
  if (!CODES.includes(code)) return;
  await apply(code, true);
}

// Registers a hook run each time a table is put in force, the first one at start included, and at
// once when a table is in force already (the listeners of onLocaleChange hear only switches). For
// values kept in step with the language.
export function onTableApplied(hook) {
  if (typeof hook !== 'function') return () => {};
  tableHooks.add(hook);
  if (tableApplied) hook(currentCode);
  return () => {
    tableHooks.delete(hook);
  };
}

// Registers a listener that receives the new code after each switch; returns its remover.
export function onLocaleChange(listener) {
  if (typeof listener !== 'function') return () => {};
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
