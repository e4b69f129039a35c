#!/usr/bin/env node
// Locale table check. Every table under web/locales/ must carry exactly the keys of zh-CN, with
// the same {placeholders} and the same inline markup tags, and every literal key passed to
// t('…') in web/**/*.js must have a zh-CN text. Prints the problems and exits 1 when there are
// any. The same functions run in the web test suite (tests/web/locales.test.js).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const REFERENCE_LOCALE = 'zh-CN';

const ROOT = fileURLToPath(new URL('..', import.meta.url));

// Leaves of a table by dotted key. A leaf is anything that is not a plain object.
export function flattenTable(table, prefix = '', out = new Map()) {
  for (const [name, value] of Object.entries(table ?? {})) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) flattenTable(value, key, out);
    else out.set(key, value);
  }
  return out;
}

const sorted = (items) => [...new Set(items)].sort();

export function placeholdersOf(text) {
  return sorted([...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]));
}

// Inline markup tags as written (`<code>`, `</code>`), in sorted order.
export function markupTagsOf(text) {
  return [...String(text).matchAll(/<\/?[a-zA-Z][^<>]*>/g)].map((m) => m[0]).sort();
}

const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const braces = (names) => (names.length ? names.map((n) => `{${n}}`).join(' ') : 'none');

// Problems of the tables ({code: table}) measured against the reference table.
export function compareTables(tables, reference = REFERENCE_LOCALE) {
  const problems = [];
  const ref = tables[reference];
  if (!ref) return [`${reference}: table missing`];
  const refLeaves = flattenTable(ref);
  for (const [key, value] of refLeaves) {
    if (typeof value !== 'string') problems.push(`${reference}: ${key} is not a text`);
  }

  for (const [code, table] of Object.entries(tables)) {
    if (code === reference) continue;
    const leaves = flattenTable(table);
    for (const [key, refText] of refLeaves) {
      if (!leaves.has(key)) {
        problems.push(`${code}: missing key ${key}`);
        continue;
      }
      const text = leaves.get(key);
      if (typeof text !== 'string') {
        problems.push(`${code}: ${key} is not a text`);
        continue;
      }
      if (typeof refText !== 'string') continue;
      const want = placeholdersOf(refText);
      const got = placeholdersOf(text);
      if (!same(want, got)) {
        problems.push(`${code}: ${key} has placeholders ${braces(got)}, ${reference} has ${braces(want)}`);
      }
      const wantTags = markupTagsOf(refText);
      const gotTags = markupTagsOf(text);
      if (!same(wantTags, gotTags)) {
        problems.push(`${code}: ${key} has markup ${gotTags.join('') || 'none'}, ${reference} has ${wantTags.join('') || 'none'}`);
      }
    }
    for (const key of leaves.keys()) {
      if (!refLeaves.has(key)) problems.push(`${code}: extra key ${key} (not in ${reference})`);
    }
  }
  return problems;
}

// Literal keys passed to `t(...)` in a piece of source: t('a.b'), t("a.b"), t(`a.b`), followed by
// "," or ")". Keys built at run time (concatenation, template literals with ${…}) are skipped.
export function findUsedKeys(source) {
  const found = [];
  const call = /(?<![\w$])t\(\s*(['"`])((?:\\.|(?!\1)[^\\\n])*)\1\s*[,)]/g;
  for (const m of source.matchAll(call)) {
    const [, quote, key] = m;
    if (!key || (quote === '`' && key.includes('${'))) continue;
    const line = source.slice(0, m.index).split('\n').length;
    found.push({ key, line });
  }
  return found;
}

// Problems of the keys used in the given files ([{path, source}]) against the reference table.
export function checkUsedKeys(files, referenceTable) {
  const leaves = flattenTable(referenceTable);
  const problems = [];
  for (const { path, source } of files) {
    for (const { key, line } of findUsedKeys(source)) {
      if (typeof leaves.get(key) !== 'string') {
        problems.push(`${path}:${line}: t('${key}') has no ${REFERENCE_LOCALE} text`);
      }
    }
  }
  return problems;
}

function jsFilesBelow(dir, skip) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return skip.has(path) ? [] : jsFilesBelow(path, skip);
    return entry.isFile() && entry.name.endsWith('.js') ? [path] : [];
  });
}

// The project's tables, keyed by code: one per entry of the runtime's language list.
export async function loadTables(root = ROOT) {
  const { LOCALES } = await import(pathToFileURL(join(root, 'web/shell/i18n.js')).href);
  const tables = {};
  const problems = [];
  for (const { code } of LOCALES) {
    try {
      const mod = await import(pathToFileURL(join(root, 'web/locales', `${code}.js`)).href);
      tables[code] = mod.default;
    } catch (err) {
      problems.push(`${code}: table cannot be loaded (${err.message})`);
    }
  }
  const listed = new Set(LOCALES.map((l) => `${l.code}.js`));
  for (const name of readdirSync(join(root, 'web/locales'))) {
    if (name.endsWith('.js') && !listed.has(name)) problems.push(`web/locales/${name}: not a language of LOCALES`);
  }
  return { tables, problems };
}

export function loadSources(root = ROOT) {
  const web = join(root, 'web');
  const skip = new Set([join(web, 'dist'), join(web, 'locales'), join(web, 'node_modules')]);
  return jsFilesBelow(web, skip).map((file) => ({
    path: relative(root, file).split(sep).join('/'),
    source: readFileSync(file, 'utf8'),
  }));
}

// Every problem of the project's tables and of the keys its pages use.
export async function checkLocales(root = ROOT) {
  const { tables, problems } = await loadTables(root);
  problems.push(...compareTables(tables));
  if (tables[REFERENCE_LOCALE]) problems.push(...checkUsedKeys(loadSources(root), tables[REFERENCE_LOCALE]));
  return problems;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const problems = await checkLocales();
  if (problems.length) {
    console.error(`Locale check failed (${problems.length}):`);
    for (const p of problems) console.error(`  ${p}`);
    process.exit(1);
  }
  console.log('Locale tables are complete.');
}
