// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../web/shell/api.js', () => ({ api: { readUserCss: vi.fn() } }));

import { api } from '../../web/shell/api.js';
import { initI18n, setLocale } from '../../web/shell/i18n.js';
import {
  THEME_CHANGE_EVENT,
  applyUiScale,
  getCurrentThemePreset,
  getThemePreset,
  getThemePresetId,
  initTheme,
  isUserCssEnabled,
  listThemePresets,
  loadUserCss,
  onThemeChange,
  setThemePreset,
  setUserCssEnabled,
} from '../../web/shell/theme.js';

const root = document.documentElement;
const userCss = () => document.getElementById('tavlin-user-css');
const stored = () => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));

const LIGHT = {
  id: 'light',
  label: '浅色模式',
  description: '明亮、干净的浅色界面，适合日间使用。',
  tone: 'light',
  swatches: ['#f5f5f7', '#5A72EE', '#1d1d1f'],
};
const DARK = {
  id: 'dark',
  label: '深色模式',
  description: '沉浸式深色界面，适合夜间与高专注场景。',
  tone: 'dark',
  swatches: ['#000000', '#5A72EE', '#C7D9FF'],
};

beforeAll(async () => {
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await initI18n();
});

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.style.removeProperty('--ui-scale');
  userCss()?.remove();
  api.readUserCss.mockReset();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('presets', () => {
  it('lists light then dark, as copies', () => {
    const presets = listThemePresets();
    expect(presets).toEqual([LIGHT, DARK]);

    presets[0].swatches.push('#fff');
    presets[1].label = 'changed';
    expect(listThemePresets()).toEqual([LIGHT, DARK]);
    expect(getThemePreset('dark')).toEqual(DARK);
  });

  it('names the presets in the current language', async () => {
    await setLocale('en');
    try {
      expect(listThemePresets().map((p) => [p.label, p.description])).toEqual([
        ['Light', 'A bright, clean light interface for daytime use.'],
        ['Dark', 'An immersive dark interface for night-time and focused work.'],
      ]);
    } finally {
      await setLocale('zh-CN');
    }
    expect(getThemePreset('dark')).toEqual(DARK);
  });

  it.each([
    [undefined, LIGHT],
    ['dark', DARK],
    ['midnight', LIGHT],
    ['', LIGHT],
  ])('getThemePreset(%j) gives the %s record', (id, expected) => {
    expect(getThemePreset(id)).toEqual(expected);
  });
});

describe('initTheme', () => {
  it.each([
    ['nothing stored', {}, 'light', { 'tavlin-community-theme-preset': 'light' }],
    ['a preset id', { 'tavlin-community-theme-preset': 'dark' }, 'dark', { 'tavlin-community-theme-preset': 'dark' }],
    [
      'an older name under the preset key',
      { 'tavlin-community-theme-preset': 'midnight' },
      'dark',
      { 'tavlin-community-theme-preset': 'dark' },
    ],
    [
      'an older key, migrated',
      { 'tavlin-community-theme': '  Classic ', 'brisvonta-theme': 'dark' },
      'light',
      { 'tavlin-community-theme-preset': 'light' },
    ],
    [
      'the oldest key, migrated',
      { 'tavlin-community-theme-preset': 'sepia', 'brisvonta-theme': 'MIDNIGHT' },
      'dark',
      { 'tavlin-community-theme-preset': 'dark' },
    ],
    [
      'an older key holding an unknown name',
      { 'tavlin-community-theme': 'neon', 'brisvonta-theme': 'paper' },
      'light',
      { 'tavlin-community-theme-preset': 'light' },
    ],
  ])('%s', (_, before, applied, after) => {
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);
    const listener = vi.fn();
    window.addEventListener(THEME_CHANGE_EVENT, listener);

    const preset = initTheme();

    window.removeEventListener(THEME_CHANGE_EVENT, listener);
    expect(preset.id).toBe(applied);
    expect(root.getAttribute('data-theme')).toBe(applied);
    expect(stored()).toEqual(after);
    expect(listener).not.toHaveBeenCalled();
  });

  it('applies light and stores nothing when storage is unavailable', () => {
    localStorage.setItem('tavlin-community-theme-preset', 'dark');
    const spy = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('storage is off', 'SecurityError');
    });

    expect(initTheme().id).toBe('light');
    expect(root.getAttribute('data-theme')).toBe('light');

    spy.mockRestore();
    expect(stored()).toEqual({ 'tavlin-community-theme-preset': 'dark' });
  });
});

describe('setThemePreset and onThemeChange', () => {
  it('applies, stores and announces the chosen preset', () => {
    localStorage.setItem('tavlin-community-theme', 'dark');
    const seen = vi.fn();
    const unsubscribe = onThemeChange(seen);

    expect(setThemePreset('dark')).toEqual(DARK);

    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(stored()).toEqual({ 'tavlin-community-theme-preset': 'dark' });
    expect(seen).toHaveBeenCalledExactlyOnceWith(DARK);

    unsubscribe();
    setThemePreset('light');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('falls back to light for an id that names no preset', () => {
    root.setAttribute('data-theme', 'dark');
    const seen = vi.fn();
    const unsubscribe = onThemeChange(seen);

    expect(setThemePreset('solarized')).toEqual(LIGHT);

    unsubscribe();
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('tavlin-community-theme-preset')).toBe('light');
    expect(seen).toHaveBeenCalledExactlyOnceWith(LIGHT);
  });

  it('gives each listener its own copy of the record', () => {
    const details = [];
    const offA = onThemeChange((p) => details.push(p));
    const offB = onThemeChange((p) => details.push(p));

    setThemePreset('dark');
    details[0].swatches.length = 0;

    offA();
    offB();
    expect(getThemePreset('dark').swatches).toHaveLength(3);
  });

  it('passes the current record when an event carries no detail', () => {
    root.setAttribute('data-theme', 'dark');
    const seen = vi.fn();
    const unsubscribe = onThemeChange(seen);

    window.dispatchEvent(new Event(THEME_CHANGE_EVENT));

    unsubscribe();
    expect(seen).toHaveBeenCalledExactlyOnceWith(DARK);
  });
});

describe('getThemePresetId', () => {
  it.each([
    ['the root attribute first', 'dark', { 'tavlin-community-theme-preset': 'light' }, 'dark', null],
    ['the stored preset when the attribute names none', 'sepia', { 'tavlin-community-theme-preset': 'dark' }, 'dark', null],
    [
      'an older name under the preset key, left as it is',
      null,
      { 'tavlin-community-theme-preset': 'Midnight' },
      'dark',
      { 'tavlin-community-theme-preset': 'Midnight' },
    ],
    ['a migrated older key', null, { 'brisvonta-theme': 'midnight' }, 'dark', { 'tavlin-community-theme-preset': 'dark' }],
    ['light when nothing is known', null, {}, 'light', {}],
  ])('%s', (_, attr, before, expected, after) => {
    if (attr) root.setAttribute('data-theme', attr);
    for (const [k, v] of Object.entries(before)) localStorage.setItem(k, v);

    expect(getThemePresetId()).toBe(expected);
    expect(getCurrentThemePreset().id).toBe(expected);
    if (after) expect(stored()).toEqual(after);
  });
});

describe('applyUiScale', () => {
  it.each([
    [null, '1'],
    ['abc', '1'],
    ['0', '1'],
    ['', '1'],
    ['1.25', '1.25'],
    [' 0.9 ', '0.9'],
  ])('stored %j gives --ui-scale %s', (value, expected) => {
    if (value !== null) localStorage.setItem('tavlin-community-ui-scale', value);

    applyUiScale();

    expect(root.style.getPropertyValue('--ui-scale')).toBe(expected);
  });
});

describe('user style sheet', () => {
  it.each([
    [null, true],
    ['1', true],
    ['true', true],
    ['0', false],
    ['false', false],
    ['yes', false],
  ])('switch stored as %j is on: %s', (value, expected) => {
    if (value !== null) localStorage.setItem('tavlin-community-user-css-enabled', value);
    expect(isUserCssEnabled()).toBe(expected);
  });

  it('puts the sheet into one style element in the head and updates it on reload', async () => {
    api.readUserCss.mockResolvedValueOnce('body { color: red; }').mockResolvedValueOnce(':root { --x: 1; }');

    await expect(loadUserCss()).resolves.toBe('body { color: red; }');
    await expect(loadUserCss()).resolves.toBe(':root { --x: 1; }');

    const elements = document.querySelectorAll('#tavlin-user-css');
    expect(elements).toHaveLength(1);
    expect(elements[0].parentElement).toBe(document.head);
    expect(elements[0].tagName).toBe('STYLE');
    expect(elements[0].getAttribute('data-source')).toBe('tavlin-user-css');
    expect(elements[0].textContent).toBe(':root { --x: 1; }');
  });

  it('applies an empty sheet when the backend has none', async () => {
    api.readUserCss.mockResolvedValue(null);

    await expect(loadUserCss()).resolves.toBe('');
    expect(userCss().textContent).toBe('');
  });

  it('keeps the applied sheet when a read fails', async () => {
    api.readUserCss.mockResolvedValueOnce('a { }').mockRejectedValueOnce('读取 user.css 失败: Is a directory');

    await loadUserCss();
    await expect(loadUserCss()).resolves.toBe('');

    expect(userCss().textContent).toBe('a { }');
  });

  it('removes the sheet and reads nothing while switched off', async () => {
    api.readUserCss.mockResolvedValue('a { }');
    await loadUserCss();
    localStorage.setItem('tavlin-community-user-css-enabled', '0');
    api.readUserCss.mockClear();

    await expect(loadUserCss()).resolves.toBe('');

    expect(userCss()).toBeNull();
    expect(api.readUserCss).not.toHaveBeenCalled();
  });

  it('stores the switch, removing the sheet when off and loading it when on', async () => {
    api.readUserCss.mockResolvedValue('p { }');
    await loadUserCss();

    await expect(setUserCssEnabled(false)).resolves.toBe('');
    expect(localStorage.getItem('tavlin-community-user-css-enabled')).toBe('0');
    expect(userCss()).toBeNull();

    await expect(setUserCssEnabled(true)).resolves.toBe('p { }');
    expect(localStorage.getItem('tavlin-community-user-css-enabled')).toBe('1');
    expect(userCss().textContent).toBe('p { }');
  });
});
