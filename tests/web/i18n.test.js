// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const STORAGE_KEY = 'tavlin-community-locale';

// The runtime keeps page-wide state, so every test takes a fresh copy of the module.
async function freshI18n() {
  vi.resetModules();
  return import('../../web/shell/i18n.js');
}

function preferLanguages(languages, language = languages[0]) {
  Object.defineProperty(navigator, 'languages', { value: languages, configurable: true });
  Object.defineProperty(navigator, 'language', { value: language, configurable: true });
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('dir');
  document.documentElement.removeAttribute('lang');
  preferLanguages(['zh-CN']);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  delete navigator.languages;
  delete navigator.language;
  vi.doUnmock('../../web/locales/fr.js');
  vi.doUnmock('../../web/locales/ja.js');
  vi.doUnmock('../../web/locales/zh-CN.js');
  vi.restoreAllMocks();
});

describe('detectLocale', () => {
  let detectLocale;
  beforeAll(async () => {
    ({ detectLocale } = await import('../../web/shell/i18n.js'));
  });

  it.each([
    [['de-DE', 'en-US'], 'de'],
    [['en-US'], 'en'],
    [['fr-CA'], 'fr'],
    [['zh-HK'], 'zh-CN'],
    [['zh-Hant-TW'], 'zh-TW'],
    [['zh-TW'], 'zh-TW'],
    [['zh'], 'zh-CN'],
    [['pt-PT'], 'pt-BR'],
    [['it-IT'], 'zh-CN'],
    [['it-IT', 'ko-KR'], 'ko'],
    [['  ja  '], 'ja'],
    [['EN-us'], 'zh-CN'],
    [[''], 'zh-CN'],
    [[], 'zh-CN'],
  ])('%j → %s', (languages, expected) => {
    expect(detectLocale(languages)).toBe(expected);
  });
});

describe('initI18n', () => {
  it('comes up in the first preferred language that fits and stores it', async () => {
    preferLanguages(['de-DE', 'en-US']);
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('de');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('de');
    expect(i18n.t('common.save')).toBe('Speichern');
    expect(document.documentElement.getAttribute('lang')).toBe('de');
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
  });

  it('takes the stored language over the browser language', async () => {
    localStorage.setItem(STORAGE_KEY, 'ja');
    preferLanguages(['en-US']);
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('ja');
  });

  it('replaces a stored code that is not a language by the detected one', async () => {
    localStorage.setItem(STORAGE_KEY, 'EN');
    preferLanguages(['fr-FR']);
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('fr');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('fr');
  });

  it('uses the single browser language when there is no list', async () => {
    preferLanguages([], 'ru-RU');
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('ru');
  });

  it('does not notify listeners', async () => {
    const i18n = await freshI18n();
    const listener = vi.fn();
    i18n.onLocaleChange(listener);

    await i18n.initI18n();

    expect(listener).not.toHaveBeenCalled();
  });

  it('still starts, showing keys, when the zh-CN table cannot be loaded', async () => {
    vi.doMock('../../web/locales/zh-CN.js', () => {
      throw new Error('chunk missing');
    });
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('zh-CN');
    expect(i18n.t('common.save')).toBe('common.save');
  });
});

describe('t', () => {
  it('returns keys before the tables are loaded', async () => {
    const { t } = await freshI18n();
    expect(t('common.save')).toBe('common.save');
  });

  it.each([
    ['sidebar.toast_switching_engine', { engine: 'Hermes Agent' }, '切换到 Hermes Agent 引擎中...'],
    ['sidebar.toast_switching_engine', {}, '切换到 {engine} 引擎中...'],
    ['sidebar.toast_switching_engine', { engine: null }, '切换到 {engine} 引擎中...'],
    ['sidebar.toast_switching_engine', undefined, '切换到 {engine} 引擎中...'],
    ['common.items_other', { count: 0 }, '0 个项目'],
    ['main.update_available', { ver: '2.1.0' }, 'Tavlin v2.1.0 可用'],
    ['comp.help.title', undefined, '需要帮助？'],
    ['comp.help', undefined, 'comp.help'],
    ['common.save.extra', undefined, 'common.save.extra'],
    ['no.such.key', { x: 1 }, 'no.such.key'],
    ['', undefined, ''],
  ])('t(%s, %j) → %s', async (key, params, expected) => {
    const i18n = await freshI18n();
    await i18n.initI18n();
    expect(i18n.t(key, params)).toBe(expected);
  });

  it('falls back to zh-CN for a key the current table lacks, and keeps empty texts', async () => {
    vi.doMock('../../web/locales/fr.js', () => ({
      default: { common: { save: 'Enregistrer', cancel: '' } },
    }));
    localStorage.setItem(STORAGE_KEY, 'fr');
    const i18n = await freshI18n();

    await i18n.initI18n();

    expect(i18n.getLocale()).toBe('fr');
    expect(i18n.t('common.save')).toBe('Enregistrer');
    expect(i18n.t('common.delete')).toBe('删除');
    expect(i18n.t('common.cancel')).toBe('');
  });
});

describe('setLocale', () => {
  it('switches to right to left for ar and back to left to right', async () => {
    const i18n = await freshI18n();
    await i18n.initI18n();
    const root = document.documentElement;

    await i18n.setLocale('ar');
    expect(root.getAttribute('dir')).toBe('rtl');
    expect(root.getAttribute('lang')).toBe('ar');
    expect(i18n.t('common.save')).toBe('حفظ');

    await i18n.setLocale('en');
    expect(root.getAttribute('dir')).toBe('ltr');
    expect(root.getAttribute('lang')).toBe('en');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('en');
    expect(i18n.t('common.save')).toBe('Save');
  });

  it('tells every listener in order, even when one throws, and stops after removal', async () => {
    const i18n = await freshI18n();
    await i18n.initI18n();
    const calls = [];
    i18n.onLocaleChange((code) => calls.push(`a:${code}`));
    i18n.onLocaleChange(() => {
      throw new Error('listener failed');
    });
    const removeC = i18n.onLocaleChange((code) => calls.push(`c:${code}`));

    await i18n.setLocale('ko');
    removeC();
    await i18n.setLocale('es');

    expect(calls).toEqual(['a:ko', 'c:ko', 'a:es']);
    expect(i18n.getLocale()).toBe('es');
  });

  it('ignores a code that is not in the list', async () => {
    const i18n = await freshI18n();
    await i18n.initI18n();
    const listener = vi.fn();
    i18n.onLocaleChange(listener);

    await i18n.setLocale('it');

    expect(i18n.getLocale()).toBe('zh-CN');
    expect(listener).not.toHaveBeenCalled();
  });

  it('stays in zh-CN and stores it when the table cannot be loaded', async () => {
    vi.doMock('../../web/locales/ja.js', () => {
      throw new Error('chunk missing');
    });
    localStorage.setItem(STORAGE_KEY, 'en');
    const i18n = await freshI18n();
    await i18n.initI18n();
    const listener = vi.fn();
    i18n.onLocaleChange(listener);

    await i18n.setLocale('ja');

    expect(i18n.getLocale()).toBe('zh-CN');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('zh-CN');
    expect(i18n.t('common.save')).toBe('保存');
    expect(listener).toHaveBeenCalledWith('zh-CN');
  });

  it('lets the later of two quick switches win when the earlier table loads slowly', async () => {
    vi.doMock('../../web/locales/ja.js', async () => {
      await new Promise((resolve) => setTimeout(resolve, 30));
      return { default: { common: { save: '保存 (ja)' } } };
    });
    const i18n = await freshI18n();
    await i18n.initI18n();

    const slow = i18n.setLocale('ja');
    await i18n.setLocale('en');
    await slow;

    expect(i18n.getLocale()).toBe('en');
    expect(i18n.t('common.save')).toBe('Save');
    expect(localStorage.getItem(STORAGE_KEY)).toBe('en');
  });
});

describe('LOCALES', () => {
  it('lists the eleven languages in order, zh-CN first, with their own names', async () => {
    const { LOCALES, DEFAULT_LOCALE } = await freshI18n();
    expect(LOCALES.map((l) => l.code)).toEqual([
      'zh-CN', 'en', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt-BR', 'ar', 'ru',
    ]);
    expect(DEFAULT_LOCALE).toBe('zh-CN');
    expect(LOCALES.find((l) => l.code === 'pt-BR')).toEqual({
      code: 'pt-BR', label: 'Português (Brasil)', nativeLabel: 'Português (Brasil)',
    });
  });
});
