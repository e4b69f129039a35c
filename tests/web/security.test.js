// @vitest-environment jsdom
// The security page: the rules for a new password and its strength, the three operations over
// the panel settings (desktop) or the web deploy's backend, and the page's blocks and forms.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, panelSettingsAnswers } from './support/fake-backend.js';

vi.setConfig({ testTimeout: 30_000 });

const FACTORY = '839407';

let page;
let pw;
let backend;
let store;

async function loadPage({ desktop = true, settings = {} } = {}) {
  vi.resetModules();
  store = structuredClone(settings);
  if (desktop) {
    backend = installFakeBackend(panelSettingsAnswers(() => store, (value) => (store = value)));
  } else {
    delete window.__TAVLIN__;
  }
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  page = await import('../../web/pages/security.js');
  pw = await import('../../web/shared/password.js');
}

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  document.body.innerHTML = '<main id="content"></main>';
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__TAVLIN__;
});

describe('rules for a new password', () => {
  beforeEach(() => loadPage());

  it.each([
    ['six lower-case letters', 'abcdef', null],
    ['64 characters', 'a'.repeat(64), null],
    ['three emoji (six UTF-16 code units)', '😀😀😀', null],
    ['full-width digits, which are not 0-9', '１２３４５６', null],
    ['nothing', '', '密码至少 6 位'],
    ['four characters', 'abcd', '密码至少 6 位'],
    ['five digits (too short wins over digits only)', '12345', '密码至少 6 位'],
    ['65 characters', 'a'.repeat(65), '密码不能超过 64 位'],
    ['65 digits (too long wins over digits only)', '1'.repeat(65), '密码不能超过 64 位'],
    ['eight digits', '12345678', '密码不能是纯数字'],
    ['a common password', 'password', '密码太常见，请换一个更安全的密码'],
    ['a common password in mixed case', 'PassWord', '密码太常见，请换一个更安全的密码'],
    ['the engine name', 'OpenClaw', '密码太常见，请换一个更安全的密码'],
    ['the older product word', 'BRISVONTA', '密码太常见，请换一个更安全的密码'],
    ['a common password with more after it', 'password1', null],
  ])('%s', (_, text, message) => {
    expect(page.validateNewPassword(text)).toBe(message);
  });

  it('keeps a common list of seven lower-case words, the weak ones six to eight characters long', () => {
    expect(pw.COMMON_PASSWORDS).toHaveLength(7);
    for (const word of pw.COMMON_PASSWORDS) {
      expect(word).toBe(word.toLowerCase());
      // Every entry must be reachable: none is refused by an earlier rule.
      expect(pw.passwordRuleKey(word)).toBe('pages.security.pw_too_common');
    }
    const weak = pw.COMMON_PASSWORDS.filter((word) => word !== 'brisvonta' && word !== 'openclaw');
    expect(weak.every((word) => word.length >= 6 && word.length <= 8)).toBe(true);
  });
});

describe('strength meter', () => {
  beforeEach(() => loadPage());

  it.each([
    ['four characters', 'abcd', 1, '太短', 'var(--error)'],
    ['eight digits', '12345678', 1, '纯数字太弱', 'var(--error)'],
    ['six lower-case letters (score 0)', 'abcdef', 2, '一般', 'var(--warning)'],
    ['eight lower-case letters (score 1)', 'abcdefgh', 2, '一般', 'var(--warning)'],
    ['eleven lower-case letters (score 1)', 'abcdefghijk', 2, '一般', 'var(--warning)'],
    ['twelve lower-case letters (score 2)', 'abcdefghijkl', 3, '良好', 'var(--primary)'],
    ['mixed case and a digit, seven long (score 2)', 'Abcdef1', 3, '良好', 'var(--primary)'],
    ['eight letters of mixed case and a digit (score 3)', 'Abcdefgh1', 3, '良好', 'var(--primary)'],
    ['mixed case, digit and symbol, ten long (score 4)', 'Abcdefg1!x', 4, '强', 'var(--success)'],
    ['twelve with both cases, a digit and a symbol (score 5)', 'Abcdefgh1!xy', 4, '强', 'var(--success)'],
    ['a non-ASCII letter counts as a symbol', 'abcdefgé', 3, '良好', 'var(--primary)'],
  ])('%s', (_, text, level, label, color) => {
    expect(page.passwordStrength(text)).toMatchObject({ level, label, color });
  });

  it('draws four bars, as many coloured as the level, and empties for an empty field', async () => {
    store = {};
    const el = page.render();
    document.getElementById('content').appendChild(el);
    const input = await vi.waitFor(() => {
      const found = el.querySelector('#sec-new-pw');
      expect(found).not.toBeNull();
      return found;
    });
    const meter = el.querySelector('#pw-strength');
    const type = (text) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
    };
    const coloured = () =>
      [...meter.querySelectorAll('.pw-strength-bar')].map((bar) => bar.style.background !== 'var(--border-primary)');

    type('abcd');
    expect(coloured()).toEqual([true, false, false, false]);
    expect(meter.querySelector('.pw-strength-label').textContent).toBe('太短');
    type('Abcdefgh1!xy');
    expect(coloured()).toEqual([true, true, true, true]);
    expect(meter.querySelector('.pw-strength-label').textContent).toBe('强');
    type('');
    expect(meter.innerHTML).toBe('');
  });
});

describe('operations in the desktop window', () => {
  it('reports the status without ever carrying the factory password', async () => {
    await loadPage();
    const cases = [
      [{}, { hasPassword: false, mustChangePassword: false, ignoreRisk: false }],
      [{ ignoreRisk: true }, { hasPassword: false, mustChangePassword: false, ignoreRisk: true }],
      [{ accessPassword: 'plain-old' }, { hasPassword: true, mustChangePassword: false, ignoreRisk: false }],
      [{ accessPassword: FACTORY }, { hasPassword: true, mustChangePassword: true, ignoreRisk: false }],
      [{ accessPassword: await pw.hashPassword(FACTORY, { iterations: 1000 }) }, { hasPassword: true, mustChangePassword: true, ignoreRisk: false }],
    ];
    for (const [settings, status] of cases) {
      store = settings;
      await expect(page.securityCommand('auth_status')).resolves.toEqual(status);
    }
  });

  it('sets a first password in the stored form, keeps every other key and needs no old password', async () => {
    await loadPage({ settings: { engineMode: 'hermes', mustChangePassword: true, ignoreRisk: true, proxy: { url: 'x' } } });
    await expect(page.securityCommand('auth_change_password', { oldPassword: '', newPassword: 'First-Secret' })).resolves.toEqual({
      success: true,
    });
    const { accessPassword, ...others } = store;
    expect(others).toEqual({ engineMode: 'hermes', proxy: { url: 'x' } });
    expect(pw.isHashedPassword(accessPassword)).toBe(true);
    expect(JSON.stringify(store)).not.toContain('First-Secret');
    await expect(pw.verifyPassword('First-Secret', accessPassword)).resolves.toBe(true);
    expect(window.sessionStorage.getItem('tavlin_zazezedez_authed')).toBe('1');
  });

  it('refuses a wrong current password, a broken rule and the same password, writing nothing', async () => {
    const stored = await pw.hashPassword('Current-1', { iterations: 1000 });
    await loadPage({ settings: { accessPassword: stored } });
    const cases = [
      [{ oldPassword: 'current-1', newPassword: 'Another-2' }, '当前密码错误'],
      [{ newPassword: 'Another-2' }, '当前密码错误'],
      [{ oldPassword: 'Current-1', newPassword: '1234567' }, '密码不能是纯数字'],
      [{ oldPassword: 'Current-1', newPassword: 'Current-1' }, '新密码不能与旧密码相同'],
    ];
    for (const [args, message] of cases) {
      await expect(page.securityCommand('auth_change_password', args)).rejects.toThrow(message);
    }
    expect(backend.count('write_panel_config')).toBe(0);
    expect(store.accessPassword).toBe(stored);

    await page.securityCommand('auth_change_password', { oldPassword: 'Current-1', newPassword: 'Another-2' });
    await expect(pw.verifyPassword('Another-2', store.accessPassword)).resolves.toBe(true);
  });

  it('replaces a plain password from an older version with the stored form on the next change', async () => {
    await loadPage({ settings: { accessPassword: 'old-plain' } });
    await page.securityCommand('auth_change_password', { oldPassword: 'old-plain', newPassword: 'new-Secret' });
    expect(pw.isHashedPassword(store.accessPassword)).toBe(true);
    expect(JSON.stringify(store)).not.toContain('old-plain');
  });

  it('switches ignore-risk mode on (dropping the password and both login keys) and off (nothing else)', async () => {
    await loadPage({ settings: { accessPassword: 'x', mustChangePassword: true, engineMode: 'openclaw' } });
    window.sessionStorage.setItem('tavlin_zazezedez_authed', '1');
    window.sessionStorage.setItem('brisvonta_authed', '1');
    window.sessionStorage.setItem('tavlin-other', 'kept');

    await expect(page.securityCommand('auth_ignore_risk', { enable: true })).resolves.toEqual({ success: true });
    expect(store).toEqual({ engineMode: 'openclaw', ignoreRisk: true });
    expect(window.sessionStorage.getItem('tavlin_zazezedez_authed')).toBeNull();
    expect(window.sessionStorage.getItem('brisvonta_authed')).toBeNull();
    expect(window.sessionStorage.getItem('tavlin-other')).toBe('kept');

    store.accessPassword = 'y';
    await page.securityCommand('auth_ignore_risk', { enable: false });
    expect(store).toEqual({ engineMode: 'openclaw', accessPassword: 'y' });
  });

  it('fails an unknown operation by name', async () => {
    await loadPage();
    await expect(page.securityCommand('auth_logout', {})).rejects.toThrow('未知命令: auth_logout');
  });
});

describe('operations in web deploy mode', () => {
  it('posts to the backend and returns its reply, failing with its error or the status', async () => {
    await loadPage({ desktop: false });
    const answers = [
      new Response(JSON.stringify({ hasPassword: true, mustChangePassword: false, ignoreRisk: false }), { status: 200 }),
      new Response(JSON.stringify({ error: '旧密码错误' }), { status: 400 }),
      new Response('<html>oops</html>', { status: 502 }),
    ];
    const fetchMock = vi.fn(async () => answers.shift());
    vi.stubGlobal('fetch', fetchMock);

    await expect(page.securityCommand('auth_status')).resolves.toMatchObject({ hasPassword: true });
    expect(fetchMock).toHaveBeenLastCalledWith('/__api/auth_status', expect.objectContaining({ method: 'POST', body: '{}' }));
    await expect(page.securityCommand('auth_change_password', { oldPassword: 'a', newPassword: 'b' })).rejects.toThrow('旧密码错误');
    expect(fetchMock.mock.calls[1][1].body).toBe('{"oldPassword":"a","newPassword":"b"}');
    await expect(page.securityCommand('auth_ignore_risk', { enable: true })).rejects.toThrow('HTTP 502');
  });
});

describe('the page', () => {
  async function open(settings) {
    await loadPage({ settings });
    const el = page.render();
    expect(el.querySelector('#security-content .loading-placeholder')).not.toBeNull();
    document.getElementById('content').appendChild(el);
    await vi.waitFor(() => expect(el.querySelector('#form-change-pw')).not.toBeNull());
    return el;
  }

  const statusText = (el) => el.querySelector('.security-status-text').textContent;

  it('without a password: only the new and confirmation fields and "设置密码"', async () => {
    const el = await open({});
    expect(el.querySelector('h1').textContent).toBe('安全设置');
    expect(statusText(el)).toBe('未设置密码');
    expect(el.querySelector('.security-status-hint').textContent).toBe('任何人打开应用即可使用');
    expect(el.querySelector('#sec-old-pw')).toBeNull();
    expect([...el.querySelectorAll('#form-change-pw input')].map((input) => [input.id, input.type])).toEqual([
      ['sec-new-pw', 'password'],
      ['sec-confirm-pw', 'password'],
    ]);
    expect(el.querySelector('#form-change-pw button').textContent).toBe('设置密码');
  });

  it('with the factory password: says it must change, and fills nothing in', async () => {
    const el = await open({ accessPassword: FACTORY, mustChangePassword: true });
    expect(statusText(el)).toBe('使用默认密码（需修改）');
    expect(el.querySelector('.config-section-title').nextElementSibling.getAttribute('style')).toContain('var(--warning)');
    expect(el.querySelector('#sec-old-pw').value).toBe('');
    expect(el.querySelector('#form-change-pw button').textContent).toBe('确认修改');
    expect(el.innerHTML).not.toContain(FACTORY);
  });

  it('changes the password: message, toast, login keys and banner gone, status reloaded', async () => {
    const el = await open({ accessPassword: 'Old-Secret1' });
    expect(statusText(el)).toBe('已设置自定义密码');
    window.sessionStorage.setItem('tavlin_zazezedez_must_change_pw', '1');
    window.sessionStorage.setItem('brisvonta_must_change_pw', '1');
    document.body.insertAdjacentHTML('beforeend', '<div id="pw-change-banner"></div>');

    const form = el.querySelector('#form-change-pw');
    const button = form.querySelector('button');
    const message = el.querySelector('#change-pw-msg');
    form.querySelector('#sec-old-pw').value = 'Old-Secret1';
    form.querySelector('#sec-new-pw').value = 'New-Secret2';
    form.querySelector('#sec-confirm-pw').value = 'New-Secret3';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(message.textContent).toBe('两次输入的密码不一致');
    expect(backend.count('write_panel_config')).toBe(0);

    form.querySelector('#sec-confirm-pw').value = 'New-Secret2';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('提交中...');
    await vi.waitFor(() => expect(message.textContent).toBe('密码修改成功'), { timeout: 10_000 }); // 600000 rounds of hashing
    expect(message.style.color).toBe('var(--success)');
    expect(document.querySelector('.toast.success .toast-message').textContent).toBe('密码修改成功');
    expect(window.sessionStorage.getItem('tavlin_zazezedez_must_change_pw')).toBeNull();
    expect(window.sessionStorage.getItem('brisvonta_must_change_pw')).toBeNull();
    expect(document.getElementById('pw-change-banner')).toBeNull();
    await expect(pw.verifyPassword('New-Secret2', store.accessPassword)).resolves.toBe(true);
    // The status is read again a second later: a fresh form.
    await vi.waitFor(() => expect(el.querySelector('#change-pw-msg').textContent).toBe(''));
  });

  it('says a first password was set, not changed', async () => {
    const el = await open({});
    expect(statusText(el)).toBe('未设置密码');
    const form = el.querySelector('#form-change-pw');
    expect(form.querySelector('#sec-old-pw')).toBeNull();
    form.querySelector('#sec-new-pw').value = 'First-Secret1';
    form.querySelector('#sec-confirm-pw').value = 'First-Secret1';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(el.querySelector('#change-pw-msg').textContent).toBe('密码设置成功'), { timeout: 10_000 });
    expect(document.querySelector('.toast.success .toast-message').textContent).toBe('密码设置成功');
    await expect(pw.verifyPassword('First-Secret1', store.accessPassword)).resolves.toBe(true);
  });

  it('keeps the form and shows the reason of a failed change', async () => {
    const el = await open({ accessPassword: 'Old-Secret1' });
    const form = el.querySelector('#form-change-pw');
    const button = form.querySelector('button');
    form.querySelector('#sec-old-pw').value = 'wrong';
    form.querySelector('#sec-new-pw').value = 'New-Secret2';
    form.querySelector('#sec-confirm-pw').value = 'New-Secret2';
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(el.querySelector('#change-pw-msg').textContent).toBe('当前密码错误'));
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('确认修改');
    expect(form.querySelector('#sec-new-pw').value).toBe('New-Secret2');
  });

  it('asks before switching protection off; confirming drops the password and the status says so', async () => {
    const el = await open({ accessPassword: 'Old-Secret1' });
    const toggle = el.querySelector('#toggle-ignore-risk');
    const panel = el.querySelector('#ignore-risk-confirm');
    expect(toggle.checked).toBe(false);
    expect(panel.hidden).toBe(true);

    toggle.checked = true;
    toggle.dispatchEvent(new Event('change'));
    expect(toggle.checked).toBe(false);
    expect(panel.hidden).toBe(false);
    el.querySelector('#btn-cancel-ignore').click();
    expect(panel.hidden).toBe(true);
    expect(backend.count('write_panel_config')).toBe(0);

    toggle.checked = true;
    toggle.dispatchEvent(new Event('change'));
    el.querySelector('#btn-confirm-ignore').click();
    await vi.waitFor(() => expect(document.querySelector('.toast.warning')).not.toBeNull());
    expect(store).toEqual({ ignoreRisk: true });
    await vi.waitFor(() => expect(statusText(el)).toBe('无视风险模式（无密码）'));
    expect(el.querySelector('#toggle-ignore-risk').checked).toBe(true);
    expect(el.querySelector('.ignore-risk-box').classList.contains('ignore-risk-on')).toBe(true);

    // Off again: at once, no question.
    const on = el.querySelector('#toggle-ignore-risk');
    on.checked = false;
    on.dispatchEvent(new Event('change'));
    await vi.waitFor(() => expect(document.querySelector('.toast.info')).not.toBeNull());
    expect(store).toEqual({});
  });

  it('shows an error toast and leaves the toggle when the switch fails', async () => {
    const el = await open({ ignoreRisk: true });
    backend.set('write_panel_config', () => Promise.reject('写入失败: Read-only file system'));
    const toggle = el.querySelector('#toggle-ignore-risk');
    toggle.checked = false;
    toggle.dispatchEvent(new Event('change'));
    await vi.waitFor(() =>
      expect(document.querySelector('.toast.error .toast-message').textContent).toBe('失败: 写入失败: Read-only file system'),
    );
    expect(toggle.checked).toBe(true);
  });

  it('replaces the content with the load failure', async () => {
    await loadPage();
    backend.set('read_panel_config', () => Promise.reject('解析失败: EOF while parsing'));
    const el = page.render();
    await vi.waitFor(() =>
      expect(el.querySelector('#security-content').textContent).toBe('加载失败: 解析失败: EOF while parsing'),
    );
    expect(el.querySelector('#form-change-pw')).toBeNull();
  });
});
