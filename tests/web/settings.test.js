// @vitest-environment jsdom
// The panel settings page: the proxy address rule, the registry choice, the Git status line and the
// proxy test line; over a fake backend the Git section's errors stay text, the panel settings are
// written back whole, a refused registry is an error toast, the desktop-only parts are absent or
// disabled outside the window, and coming back to the page leaves one
// theme subscription. The detector's stored settings are checked as well.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, panelSettingsAnswers } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let settingsPage;
let store;
let backend;

async function loadModules() {
  await freshI18n();
  settingsPage = await import('../../web/pages/settings.js');
}

beforeEach(async () => {
  useChineseLocale();
  document.body.innerHTML = '<main id="content"></main>';
  await loadModules();
});

afterEach(() => {
  settingsPage?.cleanup();
  delete window.__TAVLIN__;
  document.body.innerHTML = '';
});

describe('pure parts', () => {
  it.each([
    ['', '请输入代理地址，或点击"关闭代理"'],
    ['   ', '请输入代理地址，或点击"关闭代理"'],
    ['127.0.0.1:7897', '代理地址必须以 http:// 或 https:// 开头'],
    ['socks5://127.0.0.1:1080', '代理地址必须以 http:// 或 https:// 开头'],
    ['http:/127.0.0.1', '代理地址必须以 http:// 或 https:// 开头'],
    [' http://127.0.0.1:7897 ', null],
    ['HTTPS://proxy.example', null],
  ])('proxy address %j', (value, problem) => {
    expect(settingsPage.proxyUrlProblem(value)).toBe(problem);
  });

  it.each([
    [{ networkProxy: { url: ' http://p:1 ' } }, 'http://p:1'],
    [{ networkProxy: 'http://p:2' }, 'http://p:2'],
    [{ networkProxy: '   ' }, ''],
    [{ networkProxy: { proxyModelRequests: true } }, ''],
    [{}, ''],
    [null, ''],
  ])('saved proxy of %j is %j', (settings, url) => {
    expect(settingsPage.proxyUrlOf(settings)).toBe(url);
  });

  it.each([
    ['https://registry.npmmirror.com', 'https://registry.npmmirror.com'],
    ['https://repo.huaweicloud.com/repository/npm/', 'https://repo.huaweicloud.com/repository/npm/'],
    ['https://registry.npmjs.org/', 'custom'],
    ['http://npm.internal.example:4873', 'custom'],
  ])('registry %s selects %s', (registry, choice) => {
    expect(settingsPage.registryChoice(registry)).toBe(choice);
  });

  it.each([
    [{ installed: true, version: 'git version 2.39.5', isCustom: false }, { ok: true, text: '✓ git version 2.39.5', custom: false }],
    [{ installed: true, version: '', isCustom: true }, { ok: true, text: '✓ Git', custom: true }],
    [{ installed: false, version: null, isCustom: true }, { ok: false, text: '✗ 指定的 Git 路径不存在', custom: true }],
    [{ installed: false, version: null, isCustom: false }, { ok: false, text: '✗ Git 未安装', custom: false }],
  ])('Git status of %j', (check, status) => {
    expect(settingsPage.gitStatusOf(check)).toEqual(status);
  });

  it.each([
    [{ ok: true, status: 200, elapsed_ms: 12, target: 'http://t/-/ping' }, undefined, 'success', '✓ 代理连通（HTTP 200，耗时 12ms）→ http://t/-/ping'],
    [{ ok: false, status: 503, elapsed_ms: 40, target: 'http://t' }, undefined, 'warning', '⚠ 代理可达但返回异常（HTTP 503，40ms）'],
    [null, '代理连接失败 (3ms): Couldn\'t connect to server', 'error', '✗ 代理连接失败 (3ms): Couldn\'t connect to server'],
  ])('proxy test line', (result, error, kind, text) => {
    expect(settingsPage.proxyTestLine(result, error)).toEqual({ kind, text });
  });

  it('writes the user.css example with its comments in the current language', async () => {
    expect(settingsPage.userCssTemplate()).toBe(
      '/* 在此写入自定义 CSS,会覆盖 Apple Design token */\n/* 示例:覆盖主色 */\n/* :root { --accent-blue: #ff3b30; } */\n',
    );
    await (await import('../../web/shell/i18n.js')).setLocale('en');
    expect(settingsPage.userCssTemplate()).toMatch(/^\/\* Write your own CSS here[^\n]* \*\/\n\/\* Example: [^\n]* \*\/\n/);
  });
});

describe('the page over a fake backend', () => {
  async function showPage(answers = {}, settings = {}) {
    store = structuredClone(settings);
    backend = installFakeBackend({
      ...panelSettingsAnswers(() => store, (value) => (store = value)),
      get_user_css_path: '/home/u/.tavlin/user.css',
      read_user_css: '',
      get_npm_registry: 'https://registry.npmmirror.com',
      set_npm_registry: null,
      check_git: { installed: true, version: 'git version 2.39.5', gitPath: '/usr/bin/git', isCustom: false },
      scan_git_paths: [],
      ...answers,
    });
    await loadModules();
    const page = settingsPage.render();
    document.getElementById('content').appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('#registry-section select, #registry-section .settings-error')).not.toBeNull());
    return page;
  }

  const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));

  it('shows a failing Git load and scan as text, not markup', async () => {
    const evil = '读取失败: <img src=x onerror="window.__hit=1"> & more';
    const page = await showPage({ read_panel_config: () => { throw evil; } });
    await vi.waitFor(() => expect(page.querySelector('#git-path-section .settings-error')).not.toBeNull());
    const card = page.querySelector('#git-path-section .settings-error');
    expect(card.querySelector('img')).toBeNull();
    expect(card.textContent).toBe(evil);

    backend.set('read_panel_config', {});
    backend.set('scan_git_paths', () => {
      throw '<b>scan</b> failed';
    });
    settingsPage.cleanup();
    const again = settingsPage.render();
    document.getElementById('content').replaceChildren(again);
    await vi.waitFor(() => expect(again.querySelector('[data-action="scan-git-paths"]')).not.toBeNull());
    click(again.querySelector('[data-action="scan-git-paths"]'));
    await vi.waitFor(() => expect(again.querySelector('#git-scan-results .settings-error')).not.toBeNull());
    expect(again.querySelector('#git-scan-results b')).toBeNull();
    expect(again.querySelector('#git-scan-results').textContent).toBe('<b>scan</b> failed');
  });

  it('shows the backend refusing a registry as an error toast', async () => {
    const refusal = 'npm 源地址无效: ftp://mirror.example';
    const page = await showPage({ set_npm_registry: () => { throw refusal; } });
    const select = page.querySelector('[data-name="registry"]');
    select.value = 'custom';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    const input = page.querySelector('[data-name="custom-registry"]');
    expect(input.hidden).toBe(false);
    input.value = ' ftp://mirror.example ';
    click(page.querySelector('[data-action="save-registry"]'));
    await vi.waitFor(() => expect(document.querySelector('.toast.error')).not.toBeNull());
    expect(document.querySelector('.toast.error .toast-message').textContent).toBe(refusal);
    expect(backend.calls.find((c) => c.cmd === 'set_npm_registry').args).toEqual({ registry: 'ftp://mirror.example' });
  });

  it('writes the panel settings back whole; a proxy kept as plain text survives the model switch', async () => {
    const page = await showPage({}, { networkProxy: 'http://127.0.0.1:7897', gitPath: '/opt/git', other: { a: 1 } });
    await vi.waitFor(() => expect(page.querySelector('[data-name="model-proxy-toggle"]')).not.toBeNull());
    const box = page.querySelector('[data-name="model-proxy-toggle"]');
    expect(box.disabled).toBe(false);
    box.checked = true;
    click(page.querySelector('[data-action="save-model-proxy"]'));
    await vi.waitFor(() => expect(backend.count('write_panel_config')).toBe(1));
    expect(store).toEqual({
      networkProxy: { url: 'http://127.0.0.1:7897', proxyModelRequests: true },
      gitPath: '/opt/git',
      other: { a: 1 },
    });
  });

  it('outside the desktop window: no launch-at-login section, and the style sheet cannot be opened', async () => {
    const answers = { get_user_css_path: '/srv/.tavlin/user.css', read_user_css: 'body{}', read_panel_config: {} };
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url) => {
        const name = String(url).replace('/__api/', '');
        if (!Object.hasOwn(answers, name)) return new Response('"not here"', { status: 500, headers: { 'Content-Type': 'application/json' } });
        return new Response(JSON.stringify(answers[name]), { status: 200, headers: { 'Content-Type': 'application/json' } });
      }),
    );
    await loadModules();
    const page = settingsPage.render();
    document.getElementById('content').appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('#btn-user-css-open')).not.toBeNull());
    expect(page.querySelector('#btn-user-css-open').disabled).toBe(true);
    expect(page.querySelector('#btn-user-css-reload').disabled).toBe(false);
    expect(page.querySelector('#user-css-section').textContent).toContain('user.css 已有自定义内容');
    expect(page.querySelector('#autostart-section')).toBeNull();
    vi.unstubAllGlobals();
  });

  it('coming back to the page leaves exactly one theme subscription', async () => {
    const theme = await import('../../web/shell/theme.js');
    const added = vi.spyOn(window, 'addEventListener');
    const removed = vi.spyOn(window, 'removeEventListener');
    await showPage();
    settingsPage.cleanup(); // leaving
    settingsPage.render(); // coming back
    settingsPage.render(); // rendered again without leaving
    const count = (spy) => spy.mock.calls.filter(([name]) => name === theme.THEME_CHANGE_EVENT).length;
    expect(count(added) - count(removed)).toBe(1);
  });
});

describe('detector settings in local storage', () => {
  let sensitive;
  beforeEach(async () => {
    sensitive = await import('../../web/shared/sensitive-settings.js');
  });

  const all = [
    'api_key_anthropic',
    'api_key_openai',
    'api_key_google',
    'jwt',
    'pem_private',
    'cn_id_card',
    'cn_mobile',
    'credit_card',
  ];

  it.each([
    ['nothing stored', null, { enabled: true, types: all }],
    ['unreadable text', '{not json', { enabled: true, types: all }],
    ['a list', '[]', { enabled: true, types: all }],
    ['enabled absent', '{"types":["jwt"]}', { enabled: true, types: ['jwt'] }],
    ['switched off', '{"enabled":false,"types":["jwt"]}', { enabled: false, types: ['jwt'] }],
    ['unknown kinds dropped', '{"enabled":true,"types":["jwt","ssn",3,"cn_mobile"]}', { enabled: true, types: ['jwt', 'cn_mobile'] }],
    ['types not a list', '{"enabled":true,"types":"jwt"}', { enabled: true, types: all }],
    ['no kinds', '{"enabled":true,"types":[]}', { enabled: true, types: [] }],
  ])('load: %s', (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(sensitive.SENSITIVE_SETTINGS_KEY, stored);
    expect(sensitive.loadSensitiveSettings()).toEqual(expected);
  });

  it('save stores what load gives back, and ignores a storage failure', () => {
    sensitive.saveSensitiveSettings({ enabled: false, types: ['cn_mobile', 'bogus'] });
    expect(JSON.parse(window.localStorage.getItem(sensitive.SENSITIVE_SETTINGS_KEY))).toEqual({ enabled: false, types: ['cn_mobile'] });
    expect(sensitive.loadSensitiveSettings()).toEqual({ enabled: false, types: ['cn_mobile'] });

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => sensitive.saveSensitiveSettings({ enabled: true, types: [] })).not.toThrow();
    vi.restoreAllMocks();
  });
});
