// @vitest-environment jsdom
// The login gate: the stored form of the access password and its matching, the gate check over
// the panel settings and over a web deploy's backend, the login screen with its failure counter
// and captcha, the configuration-error screen, the default-password banner and the show-login hook.
import { pbkdf2Sync } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, panelSettingsAnswers } from './support/fake-backend.js';

vi.setConfig({ testTimeout: 30_000 });

const FACTORY = '839407';
const REAL_FILE = '~/.openclaw/tavlin-zazezedez/tavlin-zazezedez/brisvonta.json';

let gate;
let pw;
let backend;
let store; // the panel settings as the fake backend holds them

// A fresh page load: new modules (so a new failure counter), the desktop bridge or none, and the
// zh-CN texts.
async function loadPage({ desktop = true, settings = {} } = {}) {
  vi.resetModules();
  store = settings;
  if (desktop) {
    backend = installFakeBackend(panelSettingsAnswers(() => store, (value) => (store = value)));
  } else {
    delete window.__TAVLIN__;
  }
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  gate = await import('../../web/shell/login-gate.js');
  pw = await import('../../web/shared/password.js');
}

// A stored value made with few rounds, to keep the many logins of these tests quick.
const quickHash = (text) => pw.hashPassword(text, { iterations: 1000 });

const overlay = () => document.getElementById('login-overlay');
const errorLine = () => overlay().querySelector('#login-error').textContent;
const captchaShown = () => !overlay().querySelector('#login-captcha').hidden;
const question = () => overlay().querySelector('#captcha-q').textContent;

// Types the password (and a captcha answer), submits, and waits until the attempt is over.
async function attempt(password, captchaAnswer) {
  const screen = overlay();
  screen.querySelector('#login-pw').value = password;
  if (captchaAnswer !== undefined) screen.querySelector('#login-captcha-input').value = String(captchaAnswer);
  const button = screen.querySelector('.login-btn');
  screen.querySelector('#login-form').dispatchEvent(new Event('submit', { cancelable: true }));
  await vi.waitFor(() => expect(button.disabled && !screen.classList.contains('hide')).toBe(false), { timeout: 10_000 });
}

function answerOf(text) {
  const [, a, b] = /^(\d+) \+ (\d+) = \?$/.exec(text);
  return Number(a) + Number(b);
}

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  document.body.innerHTML = '<div id="splash"></div>';
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
  delete window.__tavlin_zazezedez_show_login;
  delete window.__brisvonta_show_login;
});

describe('stored form of the access password', () => {
  beforeEach(() => loadPage());

  it('is PBKDF2-HMAC-SHA-256 with 600000 rounds and a 16-byte salt, as an independent implementation computes it', async () => {
    const stored = await pw.hashPassword('Tr0ub4dor&3');
    const match = /^pbkdf2-sha256\$(\d+)\$([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+)$/.exec(stored);
    expect(match).not.toBeNull();
    const [, rounds, salt, digest] = match;
    expect(Number(rounds)).toBeGreaterThanOrEqual(600_000);
    expect(Buffer.from(salt, 'base64')).toHaveLength(16);
    const expected = pbkdf2Sync('Tr0ub4dor&3', Buffer.from(salt, 'base64'), Number(rounds), 32, 'sha256');
    expect(digest).toBe(expected.toString('base64'));
  });

  it('gives a new value for the same password each time, and both match', async () => {
    const first = await pw.hashPassword('same-secret');
    const second = await pw.hashPassword('same-secret');
    expect(first).not.toBe(second);
    await expect(pw.verifyPassword('same-secret', first)).resolves.toBe(true);
    await expect(pw.verifyPassword('same-secret', second)).resolves.toBe(true);
  });

  it('matches a value made elsewhere with other rounds, and only the exact password', async () => {
    const salt = Buffer.from('00112233445566778899aabbccddeeff', 'hex');
    const digest = pbkdf2Sync('pässwörd', salt, 1234, 32, 'sha256');
    const stored = `pbkdf2-sha256$1234$${salt.toString('base64')}$${digest.toString('base64')}`;
    for (const [typed, matches] of [
      ['pässwörd', true],
      ['Pässwörd', false],
      ['pässwörd ', false],
      ['passwort', false],
      ['', false],
    ]) {
      await expect(pw.verifyPassword(typed, stored), typed).resolves.toBe(matches);
    }
  });

  it('accepts an older plain value only when the texts are equal exactly', async () => {
    const cases = [
      ['hunter22', 'hunter22', true],
      ['hunter22', 'Hunter22', false],
      ['hunter22', ' hunter22', false],
      ['hunter22', 'hunter2', false],
      ['', '', false], // no stored password matches nothing
      [null, 'null', false],
      // Looks like the stored form but is not one: compared as plain text.
      ['pbkdf2-sha256$abc$AAAA$AAAA', 'pbkdf2-sha256$abc$AAAA$AAAA', true],
      ['pbkdf2-sha256$99999999999$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=', 'x', false],
    ];
    for (const [stored, typed, matches] of cases) {
      await expect(pw.verifyPassword(typed, stored), `${stored} / ${typed}`).resolves.toBe(matches);
    }
  });

  it('asks for a rewrite of plain values and of hashes weaker than new ones', async () => {
    expect(pw.needsRehash('plain-text')).toBe(true);
    expect(pw.needsRehash(await quickHash('abcdef'))).toBe(true);
    expect(pw.needsRehash(await pw.hashPassword('abcdef'))).toBe(false);
  });
});

describe('gate check in the desktop window', () => {
  it.each([
    ['no settings key', {}],
    ['an empty password', { accessPassword: '' }],
    ['a null password', { accessPassword: null }],
  ])('opens straight into the workbench with %s and writes no login key', async (_, settings) => {
    await loadPage({ settings });
    await expect(gate.checkAccessGate()).resolves.toMatchObject({ ok: true });
    expect(window.sessionStorage.length).toBe(0);
  });

  it('asks for the password, unless this window has logged in already (new or older key)', async () => {
    await loadPage({ settings: { accessPassword: 'plain-pw' } });
    await expect(gate.checkAccessGate()).resolves.toEqual({ ok: false, defaultPw: null, firstUse: false });
    for (const key of ['tavlin_zazezedez_authed', 'brisvonta_authed']) {
      window.sessionStorage.clear();
      window.sessionStorage.setItem(key, '1');
      await expect(gate.checkAccessGate()).resolves.toMatchObject({ ok: true });
    }
  });

  it('keeps the workbench shut when the settings cannot be read or are not settings', async () => {
    const cases = [
      [() => Promise.reject('解析失败: expected value at line 1 column 1'), '解析失败: expected value at line 1 column 1'],
      [() => Promise.reject(new Error('读取失败: Permission denied')), '读取失败: Permission denied'],
      [() => ['accessPassword'], '配置文件的内容不是 JSON 对象'],
      [() => null, '配置文件的内容不是 JSON 对象'],
      [() => ({ accessPassword: { hash: 'x' } }), '配置项 accessPassword 的值格式无效'],
      [() => ({ accessPassword: true }), '配置项 accessPassword 的值格式无效'],
    ];
    for (const [answer, cause] of cases) {
      await loadPage();
      backend.set('read_panel_config', answer);
      window.sessionStorage.setItem('tavlin_zazezedez_authed', '1'); // even a logged-in window
      const result = await gate.checkAccessGate();
      expect(result.ok).toBe(false);
      expect(result.configError).toBe(`读取面板配置失败，已阻止跳过密码校验。请检查配置文件是否损坏：${cause}`);
    }
  });

  it('recognises a factory password that must be changed without handing it out', async () => {
    await loadPage();
    const cases = [
      [{ accessPassword: await quickHash(FACTORY), mustChangePassword: true }, true],
      [{ accessPassword: FACTORY, mustChangePassword: true }, true],
      [{ accessPassword: await quickHash(FACTORY) }, false], // the flag is what asks for first use
      [{ accessPassword: await quickHash('someone-else'), mustChangePassword: true }, false],
    ];
    for (const [settings, firstUse] of cases) {
      store = settings;
      const result = await gate.checkAccessGate();
      expect(result).toMatchObject({ ok: false, defaultPw: null, firstUse });
      expect(JSON.stringify(result)).not.toContain(FACTORY);
    }
  });
});

describe('login screen in the desktop window', () => {
  it('counts wrong passwords, then asks a captcha before any further comparison', async () => {
    await loadPage();
    store = { accessPassword: await quickHash('right-one'), engineMode: 'openclaw' };
    const random = vi.spyOn(Math, 'random');
    const loggedIn = gate.showLoginScreen(null);
    expect(overlay()).not.toBeNull();
    expect(captchaShown()).toBe(false);
    // The login screen leaves the splash at once, without revealing the application.
    await vi.waitFor(() => expect(document.getElementById('splash').classList.contains('hide')).toBe(true));
    expect(document.body.classList.contains('app-shell-ready')).toBe(false);

    await attempt('wrong-1');
    expect(errorLine()).toBe('密码错误 (1/3)');
    await attempt('wrong-2');
    expect(errorLine()).toBe('密码错误 (2/3)');
    expect(captchaShown()).toBe(false);

    random.mockReturnValueOnce(0).mockReturnValueOnce(0.99999);
    await attempt('wrong-3');
    expect(errorLine()).toBe('密码错误');
    expect(captchaShown()).toBe(true);
    expect(question()).toBe('1 + 20 = ?');

    // A wrong answer: new question, field emptied, the password not even read.
    const reads = backend.count('read_panel_config');
    random.mockReturnValueOnce(0.5).mockReturnValueOnce(0.25);
    await attempt('right-one', 20);
    expect(errorLine()).toBe('验证码错误');
    expect(question()).toBe('11 + 6 = ?');
    expect(overlay().querySelector('#login-captcha-input').value).toBe('');
    expect(backend.count('read_panel_config')).toBe(reads);

    // A solved captcha stays for a later wrong password, and so does the typed answer.
    await attempt('wrong-4', 17);
    expect(errorLine()).toBe('密码错误');
    expect(question()).toBe('11 + 6 = ?');
    expect(overlay().querySelector('#login-captcha-input').value).toBe('17');

    await attempt('right-one', 17);
    await loggedIn;
    expect(overlay().classList.contains('hide')).toBe(true);
    await vi.waitFor(() => expect(overlay()).toBeNull());
    expect(window.sessionStorage.getItem('tavlin_zazezedez_authed')).toBe('1');
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBeNull();
  });

  it.each([
    ['empty', ''],
    ['not a number', 'abc'],
  ])('never takes an %s captcha field as the answer', async (_, typed) => {
    await loadPage({ settings: { accessPassword: 'right-one' } });
    gate.showLoginScreen(null);
    for (let i = 0; i < 3; i += 1) await attempt('nope');
    await attempt('right-one', typed);
    expect(errorLine()).toBe('验证码错误');
    expect(overlay().classList.contains('hide')).toBe(false);
  });

  it('shows the captcha at once on a screen reopened after three failures in the same page load', async () => {
    await loadPage({ settings: { accessPassword: 'right-one' } });
    gate.installLoginHooks();
    const first = gate.showLoginScreen(null);
    for (let i = 0; i < 3; i += 1) await attempt('nope');
    const answer = answerOf(question());
    await attempt('right-one', answer);
    await first;
    await vi.waitFor(() => expect(overlay()).toBeNull());

    window.__tavlin_zazezedez_show_login();
    expect(captchaShown()).toBe(true);
    expect(question()).toMatch(/^\d+ \+ \d+ = \?$/);
    // The hook does nothing while a login screen is open.
    window.__brisvonta_show_login();
    expect(document.querySelectorAll('#login-overlay')).toHaveLength(1);
  });

  it('stores an older plain password again in hashed form right after the login, keeping the other keys', async () => {
    const settings = { accessPassword: 'legacy-Pass1', engineMode: 'hermes', nodePath: '/opt/node/bin', mustChangePassword: false };
    await loadPage({ settings });
    const loggedIn = gate.showLoginScreen(null);
    await attempt('legacy-Pass1');
    await loggedIn;

    const { accessPassword, ...others } = store;
    expect(others).toEqual({ engineMode: 'hermes', nodePath: '/opt/node/bin', mustChangePassword: false });
    expect(accessPassword).toMatch(/^pbkdf2-sha256\$600000\$/);
    expect(accessPassword).not.toContain('legacy-Pass1');
    await expect(pw.verifyPassword('legacy-Pass1', accessPassword)).resolves.toBe(true);
    expect(backend.count('write_panel_config')).toBe(1);
  });

  it('lets the user in even when the rewrite to the hashed form fails', async () => {
    await loadPage({ settings: { accessPassword: 'legacy-Pass1' } });
    backend.set('write_panel_config', () => Promise.reject('写入失败: Read-only file system'));
    const loggedIn = gate.showLoginScreen(null);
    await attempt('legacy-Pass1');
    await loggedIn;
    expect(store.accessPassword).toBe('legacy-Pass1');
  });

  it('marks a login with the factory password as one that must change it', async () => {
    await loadPage({ settings: { accessPassword: FACTORY, mustChangePassword: true } });
    const result = await gate.checkAccessGate();
    const loggedIn = gate.showLoginScreen(result.defaultPw);
    // First use: the hint to change it, no reset hint, and the field left empty.
    expect(overlay().querySelector('.login-desc').textContent).toContain('登录后请前往「安全设置」修改密码');
    expect(overlay().querySelector('.login-forgot')).toBeNull();
    expect(overlay().querySelector('#login-pw').value).toBe('');
    expect(overlay().innerHTML).not.toContain(FACTORY);

    await attempt(FACTORY);
    await loggedIn;
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBe('1');
  });

  it('shows the reset hint naming the settings file the backend reports, home as "~"', async () => {
    await loadPage({ settings: { accessPassword: 'x-secret' } });
    backend.set('get_openclaw_dir', { path: '/home/u/.openclaw', panelConfigDisplay: REAL_FILE });
    gate.showLoginScreen(null);
    expect(overlay().querySelector('.login-desc').textContent).toBe('应用已锁定，请输入密码');
    const forgot = overlay().querySelector('details.login-forgot');
    expect(forgot.open).toBe(false);
    expect(forgot.querySelector('summary').textContent).toBe('忘记密码？');
    expect(forgot.querySelector('code').textContent).toBe('accessPassword');
    await vi.waitFor(() => expect(forgot.querySelector('.login-config-path').textContent).toBe(REAL_FILE));
    expect(overlay().querySelector('#login-pw').type).toBe('password');
  });

  it.each([
    ['fails', () => Promise.reject('未实现的命令: get_openclaw_dir')],
    ['does not say', () => ({ path: '/home/u/.openclaw' })],
  ])('names the display path of the brand when the backend %s', async (_, answer) => {
    await loadPage({ settings: { accessPassword: 'x-secret' } });
    backend.set('get_openclaw_dir', answer);
    gate.showLoginScreen(null);
    const path = overlay().querySelector('.login-config-path');
    await vi.waitFor(() => expect(path.textContent).toBe('~/.openclaw/tavlin-community/brisvonta.json'));
  });

  it('offers the languages and follows a switch at once, keeping what was typed', async () => {
    await loadPage({ settings: { accessPassword: 'x-secret' } });
    gate.showLoginScreen(null);
    const select = overlay().querySelector('.language-chooser-select');
    expect([...select.options].map((o) => [o.value, o.lang])).toContainEqual(['ar', 'ar']);
    expect(select.value).toBe('zh-CN');
    overlay().querySelector('#login-pw').value = 'typed';

    select.value = 'en';
    select.dispatchEvent(new Event('change'));
    // The English table is loaded on demand: allow for a busy machine.
    await vi.waitFor(() => expect(overlay().querySelector('.login-desc').textContent).toBe('App is locked. Please enter your password.'), {
      timeout: 10_000,
    });
    expect(overlay().querySelector('.login-btn').textContent).toBe('Log In');
    expect(overlay().querySelector('details.login-forgot summary').textContent).toBe('Forgot password?');
    expect(overlay().querySelector('#login-pw').value).toBe('typed');
    expect(select.getAttribute('aria-label')).toBe('Language');
    // Stored where the settings page reads the language.
    expect(window.localStorage.getItem('tavlin-community-locale')).toBe('en');
    expect(document.documentElement.getAttribute('lang')).toBe('en');
  });

  it('reports settings that cannot be read during a login as a network error and keeps the screen', async () => {
    await loadPage({ settings: { accessPassword: 'x-secret' } });
    gate.showLoginScreen(null);
    backend.set('read_panel_config', () => Promise.reject('读取失败: Is a directory (os error 21)'));
    await attempt('x-secret');
    expect(errorLine()).toBe('网络错误: 读取失败: Is a directory (os error 21)');
    expect(overlay().classList.contains('hide')).toBe(false);
    expect(window.sessionStorage.getItem('tavlin_zazezedez_authed')).toBeNull();
  });
});

describe('web deploy mode', () => {
  function replies(table) {
    const fetchMock = vi.fn(async (url, init) => {
      const answer = table[url];
      if (answer instanceof Error) throw answer;
      const { status = 200, body } = typeof answer === 'function' ? answer(JSON.parse(init.body)) : answer;
      return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
    });
    vi.stubGlobal('fetch', fetchMock);
    return fetchMock;
  }

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['no login required', { body: { required: false } }, { ok: true }],
    ['already logged in', { body: { required: true, authenticated: true } }, { ok: true }],
    ['a login', { body: { required: true, authenticated: false } }, { ok: false, defaultPw: null, firstUse: false }],
    ['a first login', { body: { required: true, authenticated: false, defaultPassword: FACTORY } }, { ok: false, defaultPw: null, firstUse: true }],
    ['no answer', new TypeError('Failed to fetch'), { ok: true }],
    ['an unreadable answer', { body: '<html>' }, { ok: true }],
  ])('gate check with %s', async (_, answer, expected) => {
    await loadPage({ desktop: false });
    const fetchMock = replies({ '/__api/auth_check': answer });
    await expect(gate.checkAccessGate()).resolves.toMatchObject(expected);
    expect(fetchMock.mock.calls[0][1]).toMatchObject({ method: 'POST', body: '{}' });
  });

  it('counts refused logins with the backend text and lets the backend keep the login', async () => {
    await loadPage({ desktop: false });
    const fetchMock = replies({
      '/__api/auth_login': ({ password }) =>
        password === 'good-one' ? { body: { ok: true, mustChangePassword: true } } : password === 'x' ? { status: 401, body: { error: '密码错误' } } : { status: 500, body: 'oops' },
    });
    const loggedIn = gate.showLoginScreen(null);
    expect(overlay().querySelector('.login-desc').textContent).toBe('请输入访问密码');
    expect(overlay().querySelector('.login-forgot').textContent).toContain('编辑服务器上的配置文件');

    await attempt('x');
    expect(errorLine()).toBe('密码错误 (1/3)');
    await attempt('y');
    expect(errorLine()).toBe('登录失败 (2/3)');
    await attempt('good-one');
    await loggedIn;
    expect(fetchMock).toHaveBeenLastCalledWith('/__api/auth_login', expect.objectContaining({ body: '{"password":"good-one"}' }));
    expect(window.sessionStorage.getItem('tavlin_zazezedez_authed')).toBeNull();
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBe('1');
  });

  it('shows a network failure of the login request', async () => {
    await loadPage({ desktop: false });
    replies({ '/__api/auth_login': new TypeError('Failed to fetch') });
    gate.showLoginScreen(null);
    await attempt('whatever');
    expect(errorLine()).toBe('网络错误: Failed to fetch');
  });
});

describe('configuration-error screen', () => {
  it('shows the settings path and the escaped cause, hides the splash and offers a reload', async () => {
    await loadPage();
    backend.set('get_openclaw_dir', { panelConfigDisplay: REAL_FILE });
    gate.showAuthConfigError('解析失败: <b>bad</b> & worse');
    const screen = document.getElementById('auth-config-error-overlay');
    expect(screen.querySelector('.login-title').textContent).toBe('无法校验访问密码');
    expect(screen.querySelector('.auth-config-message').textContent).toBe('解析失败: <b>bad</b> & worse');
    expect(screen.querySelector('.auth-config-message b')).toBeNull();
    await vi.waitFor(() => expect(screen.querySelector('code').textContent).toBe(REAL_FILE));
    expect(screen.querySelector('#btn-auth-config-retry').textContent).toBe('重新检测');
    expect(screen.textContent).toContain('Tavlin Zazezedez · v2.1.0-ce.1');
    await vi.waitFor(() => expect(document.getElementById('splash').classList.contains('hide')).toBe(true));
  });
});

describe('default-password banner', () => {
  const banner = () => document.getElementById('pw-change-banner');

  it.each([
    ['no flag', null, false],
    ['the flag', 'tavlin_zazezedez_must_change_pw', true],
    ['the older flag', 'brisvonta_must_change_pw', true],
  ])('with %s (%s): shown %s', async (_, key, shown) => {
    await loadPage();
    if (key) window.sessionStorage.setItem(key, '1');
    gate.showPasswordChangeBanner();
    gate.showPasswordChangeBanner();
    expect(document.querySelectorAll('#pw-change-banner')).toHaveLength(shown ? 1 : 0);
  });

  it('leaves after 5 s unless the pointer rests on it, and 1.8 s after the pointer leaves', async () => {
    await loadPage();
    window.sessionStorage.setItem('tavlin_zazezedez_must_change_pw', '1');
    vi.useFakeTimers();
    gate.showPasswordChangeBanner();
    vi.advanceTimersToNextFrame();
    expect(banner().classList.contains('pw-change-banner-visible')).toBe(true);
    expect(banner().querySelector('.pw-change-banner-text').textContent).toBe('当前使用的是系统生成的默认密码，为了安全请尽快修改');

    vi.advanceTimersByTime(4000);
    banner().dispatchEvent(new Event('mouseenter'));
    vi.advanceTimersByTime(10_000);
    expect(banner().classList.contains('pw-change-banner-visible')).toBe(true);

    banner().dispatchEvent(new Event('mouseleave'));
    vi.advanceTimersByTime(1700);
    expect(banner().classList.contains('pw-change-banner-hidden')).toBe(false);
    vi.advanceTimersByTime(200);
    expect(banner().classList.contains('pw-change-banner-hidden')).toBe(true);
    vi.advanceTimersByTime(240);
    expect(banner()).toBeNull();
    // Closing it by time keeps the flag: it comes back on the next load.
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBe('1');
  });

  it('forgets the flags when its link is followed, not when it is closed', async () => {
    await loadPage();
    window.sessionStorage.setItem('tavlin_zazezedez_must_change_pw', '1');
    window.sessionStorage.setItem('brisvonta_must_change_pw', '1');
    gate.showPasswordChangeBanner();
    banner().querySelector('.pw-change-banner-close').click();
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBe('1');
    await vi.waitFor(() => expect(banner()).toBeNull());

    gate.showPasswordChangeBanner();
    const link = banner().querySelector('.pw-change-banner-link');
    expect(link.getAttribute('href')).toBe('#/security');
    link.click();
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBeNull();
    expect(window.sessionStorage.getItem('brisvonta_must_change_pw')).toBeNull();
  });
});
