// @vitest-environment node
// The locale tables of web/locales/ checked against zh-CN, and the keys the pages use. The same
// check runs as `node scripts/check-locales.mjs`.
import { describe, expect, it } from 'vitest';
import {
  checkLocales,
  checkUsedKeys,
  compareTables,
  flattenTable,
  findUsedKeys,
  loadTables,
} from '../../scripts/check-locales.mjs';

describe('the project tables', () => {
  it('carry every zh-CN key with the same placeholders and markup, and every used key exists', async () => {
    expect(await checkLocales()).toEqual([]);
  }, 30_000); // reads every table and every page source: seconds on a busy machine

  // Texts that stay the same as the English one: names, and words that read the same in the
  // language itself.
  const SAME_AS_ENGLISH = {
    '*': ['OpenClaw', 'Gateway', 'Dorvik', 'CorvennaResearch', 'Hermes'],
    'zh-TW': ['Skills', 'Dreaming'],
    ja: ['OK'],
    fr: ['OK'],
    de: ['OK', 'Optional', 'System'],
    'pt-BR': ['OK'],
    es: ['Error'],
  };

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
