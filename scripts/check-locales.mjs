#!/usr/bin/env node
// Locale table check. Every table under web/locales/ must carry exactly the keys of zh-CN, with
// the same {placeholders} and the same inline markup tags, every literal key passed to t('…') in
// web/**/*.js must have a zh-CN text, and the page's code (web/shell, web/pages, web/shared and
// the entry page) holds no Chinese text outside the tables except the backend texts it compares
// with (BACKEND_TEXTS). Prints the problems and exits 1 when there are any. The same functions
// run in the web test suite (tests/web/locales.test.js).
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

// ---------------------------------------------------------------------------------------------
// Chinese literals in the page's code

// Where the page's code lives; everything a user sees there goes through the tables.
export const LITERAL_SCOPES = ['web/shell/', 'web/pages/', 'web/shared/', 'web/index.html'];

// Modules still being written or still to be swept into the tables: their literals are not looked
// at yet. An entry ending in "/" covers a folder. Remove each entry as its module lands.
export const LITERALS_NOT_YET_SWEPT = [];

// Files of fixed model vocabulary: option values that prompts list, that models answer with and
// that answers store, in one language whatever the locale. What users read about them comes from
// the tables.
export const MODEL_VOCABULARY = ['web/shared/agent-config-vocabulary.js', 'web/shared/assistant-prompt-text.js', 'web/shared/agent-wizard-prompts.js', 'web/shared/assistant-tool-text.js', 'web/pages/agents/template-files.js'];

// Chinese literals that stay in the code, per file: texts of the backend, the engines or the
// web-deploy server that the page compares with and never shows as they are, each with why.
export const BACKEND_TEXTS = {
  'web/pages/skills/markup.js': [
    ['Agent 自定义', 'the skills backend names its roots with this label; the page shows it in the reader\'s language'],
    ['OpenClaw 自定义', 'the skills backend names its roots with this label; the page shows it in the reader\'s language'],
    ['Claude 自定义', 'the skills backend names its roots with this label; the page shows it in the reader\'s language'],
    ['OpenClaw 内置', 'the skills backend names its roots with this label; the page shows it in the reader\'s language'],
  ],
  'web/shared/assistant-settings.js': [
    ['(?:主目录|Home)[:：][ \\t]*([^\\r\\n]*)', 'assistant_system_info may name the home directory with it; the home lookup matches it'],
    ['\\*\\*Name:\\*\\*|(?:名字|名称)[:：]', 'the name line of an agent\'s IDENTITY.md, written by its user; matched, never shown as it is'],
  ],
  'web/shell/api.js': [
    ['后端服务未运行', 'a web-deploy server reports its backend down with it; the classifier matches it'],
    ['未登录', 'a web-deploy server reports a missing login with it; the classifier matches it'],
    ['需要登录', 'a web-deploy server asks for a login with it; the classifier matches it'],
    ['不可达', 'a web-deploy server reports an unreachable instance with it; the classifier matches it'],
    ['需要web部署模式', 'a web-deploy server refuses desktop-only calls with it; matched lower-cased'],
    ['未实现的命令[:：]', 'the backend answers a command it does not have with "未实现的命令: <name>"'],
  ],
  'web/shell/app-state.js': [
    ['本机', 'the local instance record as the web-deploy server lists it; shown as sidebar.instance_local'],
    ['设备已配对', 'auto_pair_device answers it when the device was paired before; nothing to reload then'],
  ],
  'web/shell/channel-plugins.js': [
    ['飞书', 'a plugin name in the console lines of the reinstall after an upgrade; never on screen'],
    ['钉钉', 'a plugin name in the console lines of the reinstall after an upgrade; never on screen'],
  ],
  'web/shell/i18n.js': [
    ['简体中文', 'a language chooser names each language in its own script, marked with its lang'],
    ['繁體中文', 'a language chooser names each language in its own script, marked with its lang'],
    ['日本語', 'a language chooser names each language in its own script, marked with its lang'],
  ],
  'web/pages/chat/low-latency.js': [
    ['fast|快速模式|低延迟|low latency', 'finds talk of fast mode in the history, which users write in Chinese or English whatever the locale'],
  ],
  'web/pages/dreaming.js': [
    ['不支持', 'a gateway reports a method or feature it lacks with it; the page matches it to show pages.dreaming.rpcUnsupported'],
  ],
  'web/pages/setup.js': [
    ['OpenClaw 3.24 要求 Node.js ≥ 22.14，请升级', 'check_node advises with it; shown as pages.setup.node_upgrade_too_old'],
    ['推荐升级到 Node 24 以获得最佳兼容性', 'check_node advises with it; shown as pages.setup.node_upgrade_recommend_24'],
    ['^当前 Node (.+) 低于最低要求 22\\.14，请升级$', 'check_node advises with it; shown as pages.setup.node_upgrade_below_minimum'],
  ],
  'web/shared/error-diagnosis.js': [
    ['standalone 清单获取失败', 'the install job fails with it when the archive manifest cannot be fetched'],
    ['standalone 清单不可用', 'the install job fails with it when the archive manifest is unusable'],
    ['standalone 下载失败', 'the install job fails with it when the archive download fails'],
  ],
};

const HAN = /\p{Script=Han}/u;
const LOG_CALL = /^console\.(?:log|info|warn|error|debug|trace)$/;
const REGEX_AFTER_WORD = new Set([
  'return', 'typeof', 'case', 'do', 'else', 'in', 'of', 'new', 'delete', 'void', 'throw', 'instanceof', 'yield', 'await',
]);

// The Chinese literals of a piece of JavaScript: strings, template literals (their fixed parts)
// and regular expressions that hold a Han character, with their line. Comments are skipped, and
// so are literals inside a console call: console lines are for developers, not users.
export function findChineseLiterals(source) {
  const found = [];
  const calls = []; // one entry per open "(": whether it is a console call's
  const braces = []; // one entry per open "{": true where it opened a template's ${…}
  let i = 0;
  let line = 1;
  let last = ''; // the last significant token: a punctuator character or a word
  const inLog = () => calls.includes(true);
  const report = (text, at) => {
    if (HAN.test(text) && !inLog()) found.push({ line: at, text });
  };
  const calleeBefore = (end) => {
    const m = /([\w$]+(?:\s*\.\s*[\w$]+)*)\s*$/.exec(source.slice(Math.max(0, end - 80), end));
    return m ? m[1].replace(/\s+/g, '') : '';
  };

  // Reads a template literal from just after its opening backtick up to its end or to a "${",
  // collecting its fixed text; returns true when it stopped at "${".
  const readTemplate = (parts) => {
    let text = '';
    while (i < source.length) {
      const c = source[i];
      if (c === '\\') {
        text += source.slice(i, i + 2);
        i += 2;
        continue;
      }
      if (c === '`') {
        i += 1;
        parts.push(text);
        return false;
      }
      if (c === '$' && source[i + 1] === '{') {
        i += 2;
        parts.push(text);
        return true;
      }
      if (c === '\n') line += 1;
      text += c;
      i += 1;
    }
    parts.push(text);
    return false;
  };
  const templates = []; // open templates: {parts, line}
  const finishTemplate = (tpl) => report(tpl.parts.join('${…}'), tpl.line);

  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === '\n') {
      line += 1;
      i += 1;
      continue;
    }
    if (/\s/.test(c)) {
      i += 1;
      continue;
    }
    if (c === '/' && next === '/') {
      while (i < source.length && source[i] !== '\n') i += 1;
      continue;
    }
    if (c === '/' && next === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      line += (source.slice(i, stop).match(/\n/g) ?? []).length;
      i = stop;
      continue;
    }
    if (c === "'" || c === '"') {
      const at = line;
      let j = i + 1;
      let text = '';
      while (j < source.length && source[j] !== c && source[j] !== '\n') {
        if (source[j] === '\\') {
          text += source.slice(j, j + 2);
          j += 2;
        } else text += source[j++];
      }
      i = j + 1;
      report(text, at);
      last = 'literal';
      continue;
    }
    if (c === '`') {
      const tpl = { parts: [], line };
      i += 1;
      if (readTemplate(tpl.parts)) {
        templates.push(tpl);
        braces.push(true);
        last = '{';
      } else {
        finishTemplate(tpl);
        last = 'literal';
      }
      continue;
    }
    if (c === '/') {
      const word = /^[\w$]+$/.test(last);
      const regex = last === '' || (word ? REGEX_AFTER_WORD.has(last) : !/^[)\]]$/.test(last) && last !== 'literal');
      if (regex) {
        const at = line;
        let j = i + 1;
        let inClass = false;
        while (j < source.length && source[j] !== '\n') {
          const r = source[j];
          if (r === '\\') j += 2;
          else {
            if (r === '[') inClass = true;
            else if (r === ']') inClass = false;
            else if (r === '/' && !inClass) break;
            j += 1;
          }
        }
        report(source.slice(i + 1, j), at);
        i = j + 1;
        while (i < source.length && /[a-z]/i.test(source[i])) i += 1;
        last = 'literal';
        continue;
      }
    }
    if (/[\w$]/.test(c)) {
      let j = i;
      while (j < source.length && /[\w$]/.test(source[j])) j += 1;
      last = source.slice(i, j);
      i = j;
      continue;
    }
    if (c === '(') calls.push(LOG_CALL.test(calleeBefore(i)));
    else if (c === ')') calls.pop();
    else if (c === '{') braces.push(false);
    else if (c === '}') {
      if (braces.pop() === true) {
        const tpl = templates[templates.length - 1];
        i += 1;
        if (readTemplate(tpl.parts)) {
          braces.push(true);
          last = '{';
        } else {
          templates.pop();
          finishTemplate(tpl);
          last = 'literal';
        }
        continue;
      }
    }
    last = c;
    i += 1;
  }
  return found;
}

// The lines of an HTML file that hold Chinese text outside its comments.
export function findChineseInMarkup(source) {
  const found = [];
  const bare = source.replace(/<!--[\s\S]*?-->/g, (comment) => comment.replace(/[^\n]/g, ' '));
  bare.split('\n').forEach((text, index) => {
    if (HAN.test(text)) found.push({ line: index + 1, text: text.trim() });
  });
  return found;
}

const inScope = (path) => LITERAL_SCOPES.some((scope) => path === scope || (scope.endsWith('/') && path.startsWith(scope)));
const notYetSwept = (path, pending) => pending.some((entry) => path === entry || (entry.endsWith('/') && path.startsWith(entry)));

// Problems of the Chinese literals in the given files ([{path, source}]): one problem per file
// that holds literals outside the tables, naming each with its line, and one per allowed backend
// text that its file no longer holds (so the list stays true).
export function checkChineseLiterals(files, { allowed = BACKEND_TEXTS, pending = LITERALS_NOT_YET_SWEPT } = {}) {
  const problems = [];
  for (const { path, source } of files) {
    if (!inScope(path) || notYetSwept(path, pending) || MODEL_VOCABULARY.includes(path)) continue;
    const literals = path.endsWith('.html') ? findChineseInMarkup(source) : findChineseLiterals(source);
    const allowedTexts = new Map((allowed[path] ?? []).map(([text]) => [text, false]));
    const stray = [];
    for (const { line, text } of literals) {
      if (allowedTexts.has(text)) allowedTexts.set(text, true);
      else stray.push(`${line}: ${JSON.stringify(text)}`);
    }
    if (stray.length) {
      problems.push(`${path}: ${stray.length} Chinese literal(s) outside the locale tables — ${stray.join('; ')}`);
    }
    for (const [text, seen] of allowedTexts) {
      if (!seen) problems.push(`${path}: allowed backend text ${JSON.stringify(text)} is no longer in the file`);
    }
  }
  return problems;
}

// Every problem of the project's tables, of the keys its pages use and of the Chinese left in the
// page's code.
export async function checkLocales(root = ROOT) {
  const { tables, problems } = await loadTables(root);
  problems.push(...compareTables(tables));
  const sources = loadSources(root);
  if (tables[REFERENCE_LOCALE]) problems.push(...checkUsedKeys(sources, tables[REFERENCE_LOCALE]));
  const entry = join(root, 'web/index.html');
  problems.push(...checkChineseLiterals([...sources, { path: 'web/index.html', source: readFileSync(entry, 'utf8') }]));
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
