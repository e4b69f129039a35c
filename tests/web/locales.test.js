// @vitest-environment node
// The locale tables of web/locales/ checked against zh-CN, the keys the pages use and the Chinese
// left in the page's code. The same check runs as `node scripts/check-locales.mjs`.
import { describe, expect, it } from 'vitest';
import {
  BACKEND_TEXTS,
  LITERALS_NOT_YET_SWEPT,
  checkChineseLiterals,
  checkLocales,
  checkUsedKeys,
  compareTables,
  findChineseInMarkup,
  findChineseLiterals,
  flattenTable,
  findUsedKeys,
  loadSources,
  loadTables,
} from '../../scripts/check-locales.mjs';

describe('the project tables', () => {
  it('carry every zh-CN key with the same placeholders and markup, every used key exists, and no Chinese is left in the code', async () => {
    expect(await checkLocales()).toEqual([]);
  }, 90_000); // reads every table and every page source: seconds here, 30 s on a loaded machine

  // Texts that stay the same as the English one: names, and words that read the same in the
  // language itself.
  const SAME_AS_ENGLISH = {
    '*': ['OpenClaw', 'Gateway', 'Dorvik', 'CorvennaResearch', 'Hermes', 'memo.md', 'Feishu', 'DingTalk', 'WeChat'],
    'zh-TW': ['Skills', 'Dreaming'],
    ja: ['OK'],
    fr: ['OK'],
    de: ['OK', 'Optional', 'System', 'Name', 'Name:', 'Agent:', 'Emoji'],
    'pt-BR': ['OK', 'Emoji'],
    es: ['Error'],
  };

  // Texts the memory page shows as given in every language.
  const KEPT_AS_GIVEN = new Set(['pages.memory.new_file_hint', 'pages.memory.created', 'pages.memory.downloaded']);

  it('are translations: no table copies a Chinese text of zh-CN or an English text of en', async () => {
    const { tables } = await loadTables();
    const zh = flattenTable(tables['zh-CN']);
    const en = flattenTable(tables.en);
    const han = /\p{Script=Han}/u;
    const copies = [];
    for (const [code, table] of Object.entries(tables)) {
      if (code === 'zh-CN' || code === 'en') continue;
      const allowed = new Set([...SAME_AS_ENGLISH['*'], ...(SAME_AS_ENGLISH[code] ?? [])]);
      for (const [key, text] of flattenTable(table)) {
        if (KEPT_AS_GIVEN.has(key)) continue;
        // Japanese and Traditional Chinese share many words with Simplified Chinese.
        const chinese = code !== 'zh-TW' && code !== 'ja' && han.test(text) && text === zh.get(key);
        const english = text === en.get(key) && !allowed.has(text);
        if (chinese || english) copies.push(`${code}: ${key} = ${text}`);
      }
    }
    expect(copies).toEqual([]);
  });
});

describe('compareTables', () => {
  const zh = {
    common: { save: '保存', items_other: '{count} 个项目' },
    main: { login_reset_web: '删除 <code>accessPassword</code> 字段', update_to_ver: '更新到 v{ver}' },
  };
  const en = {
    common: { save: 'Save', items_other: '{count} items' },
    main: { login_reset_web: 'Delete the <code>accessPassword</code> field', update_to_ver: 'Update to v{ver}' },
  };

  it('accepts matching tables', () => {
    expect(compareTables({ 'zh-CN': zh, en })).toEqual([]);
  });

  it.each([
    ['a removed key', (t) => delete t.common.save, 'en: missing key common.save'],
    ['a removed group', (t) => delete t.main, 'en: missing key main.login_reset_web'],
    ['an extra key', (t) => (t.common.stray = 'x'), 'en: extra key common.stray (not in zh-CN)'],
    [
      'a renamed placeholder',
      (t) => (t.main.update_to_ver = 'Update to v{version}'),
      'en: main.update_to_ver has placeholders {version}, zh-CN has {ver}',
    ],
    [
      'a dropped placeholder',
      (t) => (t.common.items_other = 'items'),
      'en: common.items_other has placeholders none, zh-CN has {count}',
    ],
    [
      'dropped markup',
      (t) => (t.main.login_reset_web = 'Delete the accessPassword field'),
      'en: main.login_reset_web has markup none, zh-CN has </code><code>',
    ],
    ['a text replaced by a group', (t) => (t.common.save = { text: 'Save' }), 'en: missing key common.save'],
    ['a number instead of a text', (t) => (t.common.save = 1), 'en: common.save is not a text'],
  ])('reports %s', (_, damage, problem) => {
    const broken = structuredClone(en);
    damage(broken);
    expect(compareTables({ 'zh-CN': zh, en: broken })).toContain(problem);
  });

  it('fails for a project table with one key removed', async () => {
    const { tables } = await loadTables();
    const fr = structuredClone(tables.fr);
    delete fr.sidebar.toast_switching_engine;

    expect(compareTables({ ...tables, fr })).toEqual(['fr: missing key sidebar.toast_switching_engine']);
  });
});

describe('used keys', () => {
  it.each([
    ["t('common.save')", ['common.save']],
    ['t("main.page_loading", { brand })', ['main.page_loading']],
    ['t(`comp.help.title`)', ['comp.help.title']],
    ['x = t( \'a.b\' ) + t("c.d")', ['a.b', 'c.d']],
    ['t(`pages.${name}.title`)', []],
    ["t('pages.' + name)", []],
    ['t(key)', []],
    ["format('a.b'); split('.'); cat('x.y')", []],
    ["i18n.t('common.copy')", ['common.copy']],
  ])('%s → %j', (source, keys) => {
    expect(findUsedKeys(source).map((k) => k.key)).toEqual(keys);
  });

  it('reports a literal key that zh-CN lacks, with file and line', () => {
    const files = [{ path: 'web/pages/demo.js', source: "const a = t('common.save');\nconst b = t('common.nope');\n" }];
    expect(checkUsedKeys(files, { common: { save: '保存' } })).toEqual([
      "web/pages/demo.js:2: t('common.nope') has no zh-CN text",
    ]);
  });

  it('reports a key that names a group rather than a text', () => {
    const files = [{ path: 'web/x.js', source: "t('common')" }];
    expect(checkUsedKeys(files, { common: { save: '保存' } })).toEqual(["web/x.js:1: t('common') has no zh-CN text"]);
  });
});

describe('Chinese literals in the page code', () => {
  const literals = (source) => findChineseLiterals(source).map(({ line, text }) => [line, text]);

  it.each([
    ['a string', "const a = '保存';", [[1, '保存']]],
    ['a double-quoted string with an escape', 'el.title = "关闭\\"提示\\"";', [[1, '关闭\\"提示\\"']]],
    ['the fixed parts of a template', 'x = `启动中... ${n}s`;', [[1, '启动中... ${…}s']]],
    ['a string inside a template expression', 'x = `<b>${ok ? \'是\' : "no"}</b>`;', [[1, '是']]],
    ['a regular expression', 'if (/未实现的命令[:：]/.test(text)) f();', [[1, '未实现的命令[:：]']]],
    ['a later line', "a();\n\nb('第三行');", [[3, '第三行']]],
    ['nothing in comments', "// 注释\n/* 说明\n 中文 */ f('ok');", []],
    ['nothing in console lines', "console.warn('[x] 失败:', err);\nconsole.log(`[y] ${a} 成功`, g('也跳过'));", []],
    ['a literal after a console line', "console.error('出错');\ntoast('已保存');", [[2, '已保存']]],
    ['no Latin text', "t('common.save'); const s = 'Save';", []],
    ['a division is not a regular expression', "const r = a / 2; const s = '中';", [[1, '中']]],
  ])('finds %s', (_, source, expected) => {
    expect(literals(source)).toEqual(expected);
  });

  it('finds the Chinese lines of an entry page, outside its comments', () => {
    expect(findChineseInMarkup('<div>Tavlin</div>\n<!-- 注释 -->\n<div data-i18n="x">载入中</div>')).toEqual([
      { line: 3, text: '<div data-i18n="x">载入中</div>' },
    ]);
  });

  // A small tree of page code: one file clean, one with texts left, one with an allowed backend
  // text, one still waiting for its sweep, one outside the checked folders.
  const FILES = [
    { path: 'web/shell/clean.js', source: "toast(t('common.saved'));\nconsole.warn('[x] 失败');" },
    { path: 'web/shell/banner.js', source: "show('Gateway 未运行');\nbutton('启动');" },
    { path: 'web/shell/state.js', source: "if (answer !== '设备已配对') reload();\nlabel('本机');" },
    { path: 'web/pages/draft.js', source: "render('草稿页');" },
    { path: 'web/locales/zh-CN.js', source: "export default { save: '保存' };" },
    { path: 'web/index.html', source: '<div class="sp-status">正在准备</div>' },
  ];
  const ALLOWED = { 'web/shell/state.js': [['设备已配对', 'the pairing command answers it']] };

  it('reports per file every literal left, and passes allowed backend texts and unswept files', () => {
    expect(checkChineseLiterals(FILES, { allowed: ALLOWED, pending: ['web/pages/draft.js'] })).toEqual([
      'web/shell/banner.js: 2 Chinese literal(s) outside the locale tables — 1: "Gateway 未运行"; 2: "启动"',
      'web/shell/state.js: 1 Chinese literal(s) outside the locale tables — 2: "本机"',
      'web/index.html: 1 Chinese literal(s) outside the locale tables — 1: "<div class=\\"sp-status\\">正在准备</div>"',
    ]);
  });

  it('checks a file once it leaves the list of files still to be swept', () => {
    expect(checkChineseLiterals(FILES.slice(3, 4), { allowed: {}, pending: [] })).toEqual([
      'web/pages/draft.js: 1 Chinese literal(s) outside the locale tables — 1: "草稿页"',
    ]);
    expect(checkChineseLiterals(FILES.slice(3, 4), { allowed: {}, pending: ['web/pages/'] })).toEqual([]);
  });

  it('reports an allowed backend text that its file no longer holds', () => {
    const files = [{ path: 'web/shell/state.js', source: "label(t('sidebar.instance_local'));" }];
    expect(checkChineseLiterals(files, { allowed: ALLOWED, pending: [] })).toEqual([
      'web/shell/state.js: allowed backend text "设备已配对" is no longer in the file',
    ]);
  });

  it('gives a reason for every allowed backend text, and lists only files that exist', async () => {
    const sources = new Set(loadSources().map((f) => f.path));
    for (const [path, entries] of Object.entries(BACKEND_TEXTS)) {
      expect(sources.has(path), path).toBe(true);
      for (const [text, reason] of entries) expect(reason.length, text).toBeGreaterThan(10);
    }
    for (const entry of LITERALS_NOT_YET_SWEPT) {
      expect([...sources].some((p) => p === entry || (entry.endsWith('/') && p.startsWith(entry))), entry).toBe(true);
    }
  });
});
