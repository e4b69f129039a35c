// @vitest-environment jsdom
// The channels page over a fake backend: the load and its failures, the configured cards, the
// platform dialog's verification boxes and save flow (plugin install with live lines, account
// rules, binding replacement), the pairing panel, the version gate of the Discord toggle, the
// binding dialog, the QQ diagnosis with its repair and the WeChat dialog's log.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, trackSubscriptions, useChineseLocale } from './support/page-env.js';
import { versionInfo } from './support/version-info.js';

let channels;
let backend;
let subscribed;

const AGENTS = [
  { id: 'main', identityName: '' },
  { id: 'x', identityName: '小 X, helper' },
  { id: 'y', identityName: 'y' },
];

function answers(over = {}) {
  return {
    list_configured_platforms: [],
    list_all_bindings: { bindings: [] },
    list_agents: AGENTS,
    read_platform_config: { values: {}, exists: false },
    get_version_info: versionInfo({ current: '2026.4.12' }),
    get_channel_plugin_status: { installed: true, builtin: false },
    check_plugin_version_status: { installed: false, latestVersion: null },
    save_messaging_platform: null,
    save_agent_binding: { ok: true, warnings: [] },
    delete_agent_binding: { ok: true },
    install_channel_plugin: '已安装',
    install_qqbot_plugin: '已安装',
    'plugin:opener|open_url': null,
    ...over,
  };
}

async function boot(over = {}) {
  backend = installFakeBackend(answers(over));
  subscribed = trackSubscriptions();
  await freshI18n();
  channels = await import('../../web/pages/channels.js');
  const page = channels.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.dataset.loaded).toBe('true'));
  return page;
}

beforeEach(() => {
  useChineseLocale();
  reduceMotion();
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const callsOf = (cmd) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const cmds = () => backend.calls.map((c) => c.cmd);
const dialog = () => document.querySelector('.modal-overlay.ch-dialog:last-of-type');
const $ = (sel) => dialog().querySelector(sel);

async function waitDialog(id) {
  await vi.waitFor(() => expect(document.querySelector(`.modal-overlay[data-platform="${id}"]`)).not.toBeNull());
  return document.querySelector(`.modal-overlay[data-platform="${id}"]`);
}

async function openDialog(id, account) {
  channels.openPlatformDialog(id, account);
  return waitDialog(id);
}

function fill(overlay, values) {
  for (const [key, value] of Object.entries(values)) {
    const el = overlay.querySelector(`[data-field="${key}"], [name="${key}"]`);
    if (el.type === 'checkbox') el.checked = value;
    else el.value = value;
  }
}

const after = (cmd) => cmds().slice(cmds().indexOf(cmd));

describe('load and lists', () => {
  it('draws an unknown section by its id with the radio icon, and its edit says unknown platform', async () => {
    const page = await boot({
      list_configured_platforms: [{ id: '<img src=x onerror=1>', enabled: true, accounts: [] }],
    });
    const card = page.querySelector('.ch-configured-card');
    expect(card.querySelector('.ch-configured-name').textContent).toBe('<img src=x onerror=1>');
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('[data-action="account"]')).toBeNull();
    card.querySelector('[data-action="edit"]').click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['未知平台']));
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });

  it('a failing platform list toasts and leaves the bindings drawn; a failing binding list is silent', async () => {
    let page = await boot({
      list_configured_platforms: () => {
        throw 'boom';
      },
      list_all_bindings: { bindings: [{ agentId: 'x', match: { channel: 'telegram' } }] },
    });
    expect(toasts('error')).toEqual(['加载平台列表失败: boom']);
    expect(page.querySelectorAll('.ch-binding-card')).toHaveLength(1);
    document.body.innerHTML = '';
    page = await boot({
      list_all_bindings: () => {
        throw 'nope';
      },
    });
    expect(toasts('error')).toEqual([]);
    expect(page.querySelector('.ch-empty').textContent).toContain('暂未配置单独的 Agent 路由');
  });

  it('edit opens the only account, warns with two, and each account button opens its own dialog', async () => {
    const page = await boot({
      list_configured_platforms: [
        { id: 'qqbot', enabled: true, accounts: [{ accountId: 'one' }, { accountId: 'two' }] },
        { id: 'feishu', enabled: false, accounts: [{ accountId: 'solo' }] },
      ],
      list_all_bindings: { bindings: [{ agentId: 'x', match: { channel: 'qqbot', accountId: 'two' } }] },
    });
    const qq = page.querySelector('[data-platform="qqbot"].ch-configured-card');
    expect([...qq.querySelectorAll('.ch-account-btn')].map((b) => b.textContent)).toEqual(['账号 one', '账号 two → x']);
    qq.querySelector('[data-action="edit"]').click();
    expect(toasts('warning')).toEqual(['请点击上方具体账号进行编辑，避免覆盖其他账号配置']);
    expect(callsOf('read_platform_config')).toEqual([]);
    qq.querySelector('[data-account="two"]').click();
    await waitDialog('qqbot');
    expect(callsOf('read_platform_config')).toEqual([{ platform: 'qqbot', accountId: 'two' }]);
    expect($('[name="__agentBinding"]').value).toBe('x');
    document.querySelector('.modal-overlay').remove();
    page.querySelector('[data-platform="feishu"].ch-configured-card [data-action="edit"]').click();
    await waitDialog('feishu');
    expect(callsOf('read_platform_config')[1]).toEqual({ platform: 'feishu', accountId: 'solo' });
    expect(page.querySelector('[data-platform="feishu"].ch-configured-card').classList.contains('inactive')).toBe(true);
  });

  it('toggles and removes through the backend and reloads', async () => {
    const page = await boot({
      list_configured_platforms: [{ id: 'telegram', enabled: true, accounts: [] }],
      toggle_messaging_platform: null,
      remove_messaging_platform: null,
    });
    page.querySelector('[data-action="toggle"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['Telegram 已禁用']));
    expect(callsOf('toggle_messaging_platform')).toEqual([{ platform: 'telegram', enabled: false }]);
    page.querySelector('[data-action="remove"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
    expect(document.querySelector('.modal-message').textContent).toBe('确定移除 Telegram？配置将被删除。');
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('info')).toEqual(['已移除']));
    expect(callsOf('remove_messaging_platform')).toEqual([{ platform: 'telegram', accountId: null }]);
    expect(backend.count('list_configured_platforms')).toBe(3);
  });
});

describe('verification', () => {
  it.each([
    [{ valid: true, details: ['Bot: @a', 'id 1'] }, 'ch-box-ok', '凭证有效 — Bot: @a · id 1'],
    [{ valid: true, details: [] }, 'ch-box-ok', '凭证有效'],
    [{ valid: false, errors: ['<b>bad</b> token', 'second'] }, 'ch-box-err', '<b>bad</b> tokensecond'],
    [{ valid: false }, 'ch-box-err', '校验失败'],
    [{ valid: false, errors: [] }, 'ch-box-err', ''],
  ])('%j → %s "%s"', async (reply, cls, text) => {
    await boot({ verify_bot_token: reply });
    const overlay = await openDialog('telegram');
    fill(overlay, { botToken: ' 123:abc ', allowedUsers: '1, 2' });
    overlay.querySelector('[id="ch-btn-verify"]').click();
    await vi.waitFor(() => expect(overlay.querySelector(`.ch-verify-result .${cls}`)).not.toBeNull());
    expect(overlay.querySelector('.ch-verify-result').textContent).toBe(text);
    expect(overlay.querySelector('.ch-verify-result b')).toBeNull();
    expect(callsOf('verify_bot_token')).toEqual([
      { platform: 'telegram', form: { botToken: '123:abc', allowedUsers: '1, 2', apiEndpoint: '' } },
    ]);
    expect(overlay.querySelector('[id="ch-btn-verify"]').textContent).toBe('校验凭证');
    expect(overlay.querySelector('[id="ch-btn-verify"]').disabled).toBe(false);
  });

  it('a required field left empty warns and sends nothing; a failed call shows in red; QQ adds its hint', async () => {
    await boot({ verify_bot_token: () => Promise.reject('timeout') });
    let overlay = await openDialog('telegram');
    fill(overlay, { botToken: 'abc' });
    overlay.querySelector('[id="ch-btn-verify"]').click();
    expect(toasts('warning')).toEqual(['请填写「允许的用户 ID」']);
    fill(overlay, { allowedUsers: '1' });
    overlay.querySelector('[id="ch-btn-verify"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-verify-result').textContent).toBe('校验请求失败: timeout'));
    backend.set('verify_bot_token', { valid: true });
    overlay.close();
    overlay = await openDialog('qqbot');
    fill(overlay, { appId: '1', clientSecret: 's' });
    overlay.querySelector('[id="ch-btn-verify"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-verify-hint')).not.toBeNull());
    expect(overlay.querySelector('.ch-verify-hint').textContent).toContain('灵魂不在线');
  });
});

// A command answer that waits until the test lets it go.
function held(value) {
  let release;
  const gate = new Promise((resolve) => {
    release = () => resolve(structuredClone(value));
  });
  return { answer: () => gate, release };
}

describe('opening a dialog after slow commands', () => {
  it('the card is busy at once, a second click adds no dialog, and the agents arrive in the open dialog', async () => {
    const config = held({ values: { botToken: 't' }, exists: true });
    const agents = held(AGENTS);
    const page = await boot({ read_platform_config: config.answer, list_agents: agents.answer });
    const card = page.querySelector('.ch-platform-card[data-platform="telegram"]');
    card.click();
    expect(card.classList.contains('is-opening')).toBe(true);
    expect(card.getAttribute('aria-busy')).toBe('true');
    card.click();
    config.release();
    const overlay = await waitDialog('telegram');
    expect(card.classList.contains('is-opening')).toBe(false);
    // The agent list is still on its way: only the default choice, marked busy.
    const select = overlay.querySelector('[name="__agentBinding"]');
    expect([...select.options].map((o) => o.value)).toEqual(['']);
    expect(select.getAttribute('aria-busy')).toBe('true');
    card.click();
    agents.release();
    await vi.waitFor(() => expect([...select.options].map((o) => o.value)).toEqual(['', 'main', 'x', 'y']));
    expect(select.hasAttribute('aria-busy')).toBe(false);
    expect(document.querySelectorAll('.modal-overlay')).toHaveLength(1);
    expect(document.querySelectorAll('[id="ch-btn-verify"]')).toHaveLength(1);
    expect(backend.count('read_platform_config')).toBe(1);
    // Closed, the card opens its dialog again.
    overlay.close();
    card.click();
    await vi.waitFor(() => expect(document.querySelectorAll('.modal-overlay')).toHaveLength(1));
    expect(backend.count('read_platform_config')).toBe(2);
  });

  it('the earlier agent stays chosen while the list loads and after it arrives', async () => {
    const agents = held(AGENTS);
    await boot({
      list_agents: agents.answer,
      list_all_bindings: { bindings: [{ agentId: 'x', match: { channel: 'telegram' } }] },
    });
    const overlay = await openDialog('telegram');
    const select = overlay.querySelector('[name="__agentBinding"]');
    expect(select.value).toBe('x');
    agents.release();
    await vi.waitFor(() => expect(select.options).toHaveLength(4));
    expect(select.value).toBe('x');
  });
});

describe('save flow', () => {
  it('first DingTalk save installs the plugin with live lines, then writes the section and the binding', async () => {
    let emitDuringInstall;
    await boot({
      get_channel_plugin_status: { installed: false, builtin: false },
      install_channel_plugin: async () => {
        expect(subscribed.has('plugin-log')).toBe(true);
        backend.emit('plugin-log', 'npm install <dingtalk>');
        backend.emit('plugin-log', 'done');
        emitDuringInstall = document.querySelector('.ch-log').textContent;
        return '已安装';
      },
    });
    const overlay = await openDialog('dingtalk');
    fill(overlay, { clientId: 'ding1', clientSecret: 'sec', __agentBinding: 'x' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['钉钉 配置已保存，Gateway 正在重载']));
    expect(emitDuringInstall).toBe('npm install <dingtalk>\ndone\n');
    expect(subscribed.has('plugin-log')).toBe(false);
    expect(after('get_channel_plugin_status').filter((c) => !c.startsWith('list_'))).toEqual([
      'get_channel_plugin_status',
      'install_channel_plugin',
      'save_messaging_platform',
      'save_agent_binding',
    ]);
    expect(callsOf('get_channel_plugin_status')).toEqual([{ pluginId: 'dingtalk-connector' }]);
    expect(callsOf('install_channel_plugin')).toEqual([
      { packageName: '@dingtalk-real-ai/dingtalk-connector', pluginId: 'dingtalk-connector' },
    ]);
    expect(callsOf('save_messaging_platform')).toEqual([
      {
        platform: 'dingtalk',
        form: { clientId: 'ding1', clientSecret: 'sec', gatewayToken: '', gatewayPassword: '' },
        accountId: null,
        agentId: null,
        originalAccountId: null,
      },
    ]);
    expect(callsOf('save_agent_binding')).toEqual([
      { agentId: 'x', channel: 'dingtalk-connector', accountId: null, bindingConfig: {} },
    ]);
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay')).toBeNull());
  });

  it('an installed or built-in plugin is not installed again; the QQ bot uses its own installer', async () => {
    await boot({ get_channel_plugin_status: { installed: false, builtin: true } });
    let overlay = await openDialog('dingtalk');
    fill(overlay, { clientId: 'a', clientSecret: 'b' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('save_messaging_platform')).toHaveLength(1));
    expect(backend.count('install_channel_plugin')).toBe(0);
    backend.set('get_channel_plugin_status', { installed: false });
    overlay = await openDialog('qqbot');
    fill(overlay, { appId: '1', clientSecret: 's' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('save_messaging_platform')).toHaveLength(2));
    expect(callsOf('get_channel_plugin_status').at(-1)).toEqual({ pluginId: 'qqbot' });
    expect(callsOf('install_qqbot_plugin')).toEqual([{}]);
    expect(backend.count('install_channel_plugin')).toBe(0);
  });

  it('a failing step keeps the dialog open and restores its buttons', async () => {
    await boot({
      save_messaging_platform: () => {
        throw '写入失败: disk full';
      },
    });
    const overlay = await openDialog('discord');
    fill(overlay, { token: 't' });
    const button = overlay.querySelector('[id="ch-btn-save"]');
    expect(button.textContent).toBe('接入并保存');
    button.click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['保存失败: 写入失败: disk full']));
    expect(document.body.contains(overlay)).toBe(true);
    expect(button.textContent).toBe('接入并保存');
    expect(button.disabled).toBe(false);
    expect(overlay.querySelector('[id="ch-btn-verify"]').disabled).toBe(false);
  });

  it('Feishu refuses a blank account when accounts exist or the dialog has one; the QQ bot does not', async () => {
    await boot({ list_configured_platforms: [{ id: 'feishu', enabled: true, accounts: [{ accountId: 'a' }] }, { id: 'qqbot', enabled: true, accounts: [{ accountId: 'a' }] }] });
    let overlay = await openDialog('feishu');
    fill(overlay, { appId: 'cli', appSecret: 's' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    expect(toasts('warning')).toEqual(['已有多账号配置时，请填写账号标识，避免覆盖渠道根配置']);
    expect(backend.count('get_channel_plugin_status')).toBe(0);
    overlay.close();
    overlay = await openDialog('qqbot');
    fill(overlay, { appId: '1', clientSecret: 's' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('save_messaging_platform')).toHaveLength(1));
    expect(callsOf('save_messaging_platform')[0].accountId).toBeNull();
  });

  it('renaming account a to b sends both and moves the binding', async () => {
    await boot({
      list_configured_platforms: [{ id: 'feishu', enabled: true, accounts: [{ accountId: 'a' }] }],
      list_all_bindings: { bindings: [{ agentId: 'x', match: { channel: 'feishu', accountId: 'a' } }] },
      read_platform_config: { values: { appId: 'cli_1', appSecret: 's' }, exists: true },
    });
    const overlay = await openDialog('feishu', 'a');
    expect(overlay.querySelector('.ch-banner-info')).not.toBeNull();
    expect(overlay.querySelector('[id="ch-btn-save"]').textContent).toBe('保存');
    expect(overlay.querySelector('[data-field="appId"]').value).toBe('cli_1');
    fill(overlay, { __accountId: ' b ' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('delete_agent_binding')).toHaveLength(1));
    const saved = callsOf('save_messaging_platform')[0];
    expect([saved.accountId, saved.originalAccountId]).toEqual(['b', 'a']);
    expect(callsOf('save_agent_binding')).toEqual([{ agentId: 'x', channel: 'feishu', accountId: 'b', bindingConfig: {} }]);
    expect(callsOf('delete_agent_binding')).toEqual([{ agentId: 'x', channel: 'feishu', accountId: 'a' }]);
  });

  it('choosing the default option removes the earlier binding and saves none; keeping it deletes nothing', async () => {
    await boot({ list_all_bindings: { bindings: [{ agentId: 'x', match: { channel: 'telegram' } }] } });
    let overlay = await openDialog('telegram');
    expect(overlay.querySelector('[name="__agentBinding"]').value).toBe('x');
    expect([...overlay.querySelectorAll('[name="__agentBinding"] option')].map((o) => o.textContent)).toEqual([
      '默认（不额外写入绑定）',
      'main',
      'x — 小 X',
      'y',
    ]);
    fill(overlay, { botToken: 't', allowedUsers: '1' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('save_agent_binding')).toHaveLength(1));
    expect(backend.count('delete_agent_binding')).toBe(0);
    overlay = await openDialog('telegram');
    fill(overlay, { botToken: 't', allowedUsers: '1', __agentBinding: '' });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('delete_agent_binding')).toEqual([{ agentId: 'x', channel: 'telegram', accountId: null }]));
    expect(backend.count('save_agent_binding')).toBe(1);
  });
});

describe('the Discord toggle and its version gate', () => {
  it.each([
    ['2026.3.23', false],
    [null, false],
    ['2026.3.24-zh.1', true],
  ])('OpenClaw %s: autoThread shown %s and sent accordingly', async (current, shown) => {
    await boot({ get_version_info: versionInfo({ current }) });
    const overlay = await openDialog('discord');
    expect(!!overlay.querySelector('[data-field="autoThread"]')).toBe(shown);
    fill(overlay, { token: 't', ...(shown ? { autoThread: true } : {}) });
    overlay.querySelector('[id="ch-btn-save"]').click();
    await vi.waitFor(() => expect(callsOf('save_messaging_platform')).toHaveLength(1));
    const { form } = callsOf('save_messaging_platform')[0];
    expect(Object.hasOwn(form, 'autoThread')).toBe(shown);
    if (shown) expect(form.autoThread).toBe(true);
  });
});

describe('pairing panel', () => {
  it.each([
    ['feishu', 'feishu', true],
    ['dingtalk', 'dingtalk-connector', false],
  ])('%s approves the code trimmed and upper-cased on %s, notify %s', async (id, channel, notify) => {
    await boot({ pairing_approve_channel: 'Approved <ok>', pairing_list_channel: '' });
    const overlay = await openDialog(id);
    overlay.querySelector('[data-pairing="approve"]').click();
    expect(toasts('warning')).toEqual(['请输入配对码']);
    fill(overlay, { pairingCode: '  k7qm hdtx ' });
    overlay.querySelector('[data-pairing="approve"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['配对已批准']));
    expect(callsOf('pairing_approve_channel')).toEqual([{ channel, code: 'K7QM HDTX', notify }]);
    expect(overlay.querySelector('.ch-pairing-result pre').textContent).toBe('Approved <ok>');
    expect(overlay.querySelector('[name="pairingCode"]').value).toBe('');
    overlay.querySelector('[data-pairing="list"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-pairing-result').textContent).toBe('暂无待审批请求'));
  });

  it('shows the pending table preformatted and failures in the area', async () => {
    await boot({ pairing_list_channel: 'Code      Sender\nK7QMHDTX  ou_1' });
    const overlay = await openDialog('feishu');
    overlay.querySelector('[data-pairing="list"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-pairing-result pre')).not.toBeNull());
    expect(overlay.querySelector('.ch-pairing-result pre').textContent).toBe('Code      Sender\nK7QMHDTX  ou_1');
    backend.set('pairing_approve_channel', () => Promise.reject('no request'));
    fill(overlay, { pairingCode: 'abc' });
    overlay.querySelector('[data-pairing="approve"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-pairing-result').textContent).toBe('批准失败: no request'));
    expect(overlay.querySelector('[data-pairing="approve"]').textContent).toBe('批准配对码');
  });
});

describe('plugin version panel', () => {
  it('asks with the npm name, offers the upgrade and runs it without live lines', async () => {
    await boot({
      check_plugin_version_status: { installed: true, installedVersion: '1.0.0', latestVersion: '1.2.0', updateAvailable: true },
    });
    const overlay = await openDialog('feishu');
    await vi.waitFor(() => expect(overlay.querySelector('.ch-plugin-upgrade').hidden).toBe(false));
    expect(callsOf('check_plugin_version_status')).toEqual([{ pluginId: 'openclaw-lark', npmPackage: '@larksuite/openclaw-lark' }]);
    expect(overlay.querySelector('.ch-plugin-status').textContent).toBe('● 已安装 版本 1.0.0 → 新版 1.2.0 可用');
    overlay.querySelector('.ch-plugin-upgrade').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['飞书 插件升级完成']));
    expect(callsOf('install_channel_plugin')).toEqual([{ packageName: '@larksuite/openclaw-lark@latest', pluginId: 'openclaw-lark' }]);
    expect(window.__TAVLIN__.listen).not.toHaveBeenCalledWith('plugin-log', expect.anything());
    expect(overlay.querySelector('.ch-plugin-status').textContent).toBe('● 已升级到最新版');
    expect(overlay.querySelector('.ch-plugin-upgrade').hidden).toBe(true);
  });

  it.each([
    [{ installed: false, latestVersion: '2.0.0' }, '○ 未安装 最新版 2.0.0'],
    [{ installed: true, installedVersion: null, updateAvailable: true, latestVersion: null }, '● 已安装 版本 未知'],
    [null, '插件状态检测失败'],
  ])('%j → "%s"', async (reply, text) => {
    await boot({ check_plugin_version_status: reply });
    const overlay = await openDialog('dingtalk');
    await vi.waitFor(() => expect(overlay.querySelector('.ch-plugin-status').textContent).toBe(text));
    expect(overlay.querySelector('.ch-plugin-upgrade').hidden).toBe(true);
  });
});

describe('bindings', () => {
  const BINDINGS = [
    { agentId: '', match: { channel: 'dingtalk-connector' } },
    { agentId: 'x', match: { channel: 'feishu', accountId: 'acc<1>', peer: { kind: 'group', id: 'oc_9' } } },
    { agentId: 'y', match: { channel: 'custom' } },
    { agentId: 'y', match: {} },
  ];

  it('draws each card and deletes a binding with no agent by the empty id', async () => {
    const page = await boot({ list_configured_platforms: [{ id: 'feishu', enabled: true, accounts: [] }], list_all_bindings: { bindings: BINDINGS } });
    const cards = [...page.querySelectorAll('.ch-binding-card')];
    expect(cards.map((c) => c.querySelector('.ch-binding-name').textContent)).toEqual(['钉钉', '飞书', 'custom', '未知渠道']);
    expect(cards[0].querySelector('.ch-binding-agent').textContent).toBe('Agent: main');
    expect(cards[1].querySelector('.ch-chip').textContent).toBe('账号 acc<1>');
    expect(cards[1].querySelector('.ch-binding-peer').textContent).toBe('peer oc_9');
    cards[0].querySelector('[data-action="delete"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-message')).not.toBeNull());
    expect(document.querySelector('.modal-message').textContent).toBe('确定删除 dingtalk-connector →  的绑定吗？');
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['绑定已删除']));
    expect(callsOf('delete_agent_binding')).toEqual([{ agentId: '', channel: 'dingtalk-connector', accountId: null }]);
  });

  it('an edit that changes nothing deletes nothing; changing the account deletes the old binding', async () => {
    const page = await boot({
      list_configured_platforms: [{ id: 'feishu', enabled: true, accounts: [] }, { id: 'dingtalk', enabled: true, accounts: [] }],
      list_all_bindings: { bindings: [BINDINGS[1]] },
    });
    page.querySelector('.ch-binding-card [data-action="edit"]').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-binding-dialog')).not.toBeNull());
    let overlay = document.querySelector('.ch-binding-dialog');
    expect(overlay.querySelector('.modal-title, h3, .modal-header')?.textContent ?? '').toContain('编辑 Agent 绑定');
    expect(overlay.querySelector('[name="bindingChannel"]').value).toBe('feishu');
    expect([...overlay.querySelectorAll('[name="bindingChannel"] option')].map((o) => o.value)).toEqual(['feishu', 'dingtalk-connector']);
    overlay.querySelector('[id="ch-btn-binding-save"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['绑定已保存']));
    expect(callsOf('save_agent_binding')).toEqual([{ agentId: 'x', channel: 'feishu', accountId: 'acc<1>', bindingConfig: {} }]);
    expect(backend.count('delete_agent_binding')).toBe(0);
    await vi.waitFor(() => expect(document.querySelector('.ch-binding-dialog')).toBeNull());
    page.querySelector('.ch-binding-card [data-action="edit"]').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-binding-dialog')).not.toBeNull());
    overlay = document.querySelector('.ch-binding-dialog');
    fill(overlay, { bindingAccountId: 'acc2' });
    overlay.querySelector('[id="ch-btn-binding-save"]').click();
    await vi.waitFor(() => expect(callsOf('delete_agent_binding')).toEqual([{ agentId: 'x', channel: 'feishu', accountId: 'acc<1>' }]));
  });

  it('a new binding with a blank account is saved without one; warnings keep the dialog open', async () => {
    const page = await boot({
      list_configured_platforms: [{ id: 'telegram', enabled: true, accounts: [] }],
      save_agent_binding: { ok: true, warnings: ['渠道 <telegram> 账号 x 未配置'] },
    });
    page.querySelector('.ch-btn-add-binding').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-binding-dialog')).not.toBeNull());
    const overlay = document.querySelector('.ch-binding-dialog');
    fill(overlay, { bindingAccountId: '   ', bindingAgentId: 'y' });
    overlay.querySelector('[id="ch-btn-binding-save"]').click();
    await vi.waitFor(() => expect(overlay.querySelector('.ch-box-warn')).not.toBeNull());
    expect(callsOf('save_agent_binding')).toEqual([{ agentId: 'y', channel: 'telegram', accountId: null, bindingConfig: {} }]);
    expect(overlay.querySelector('.ch-box-warn').textContent).toBe('渠道 <telegram> 账号 x 未配置');
    expect(document.body.contains(overlay)).toBe(true);
  });

  it('without a configured channel the dialog warns; without agents the save warns', async () => {
    const page = await boot({ list_agents: () => Promise.reject('x') });
    page.querySelector('.ch-btn-add-binding').click();
    await vi.waitFor(() => expect(toasts('warning')).toEqual(['请先接入至少一个消息渠道']));
    backend.set('list_configured_platforms', [{ id: 'telegram', enabled: true, accounts: [] }]);
    (await import('../../web/shell/api.js')).invalidate();
    await channels.load();
    page.querySelector('.ch-btn-add-binding').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-binding-dialog')).not.toBeNull());
    document.querySelector('[id="ch-btn-binding-save"]').click();
    expect(toasts('warning')).toContain('请完整选择渠道和 Agent');
    expect(backend.count('save_agent_binding')).toBe(0);
  });
});

describe('QQ diagnosis', () => {
  const result = (pluginOk, over = {}) => ({
    platform: 'qqbot',
    overallReady: pluginOk,
    checks: [
      { id: 'credentials', ok: true, title: '凭证', detail: 'AppID 1' },
      { id: 'qq_plugin', ok: pluginOk, title: '', detail: '<missing>' },
    ],
    userHints: ['hint <1>'],
    ...over,
  });

  async function diagnose(answer) {
    await boot({ diagnose_channel: answer, repair_qqbot_channel_setup: {} });
    const overlay = await openDialog('qqbot', 'bot1');
    overlay.querySelector('.ch-btn-diagnose').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-diagnosis-dialog')).not.toBeNull());
    return document.querySelector('.ch-diagnosis-dialog');
  }

  it('a passing plugin check shows only the FAQ button, as the primary one', async () => {
    const overlay = await diagnose(result(true, { faqUrl: 'https://faq.example/qq' }));
    expect(overlay.querySelector('[id="ch-btn-repair"]')).toBeNull();
    expect(overlay.querySelector('[id="ch-btn-faq"]').className).toContain('btn-primary');
    expect(overlay.querySelector('.ch-banner-ok')).not.toBeNull();
    overlay.querySelector('[id="ch-btn-faq"]').click();
    await vi.waitFor(() =>
      expect(backend.calls.some((c) => c.cmd === 'plugin:opener|open_url' && c.args.url === 'https://faq.example/qq')).toBe(true),
    );
    expect(callsOf('diagnose_channel')).toEqual([{ platform: 'qqbot', accountId: 'bot1' }]);
  });

  it('a failed plugin check offers the repair: repair, load, new diagnosis, "修复完成"', async () => {
    let round = 0;
    const overlay = await diagnose(() => (round++ === 0 ? result(false) : result(true)));
    expect(overlay.querySelector('.ch-banner-warn')).not.toBeNull();
    expect(overlay.querySelector('.ch-repair-hint')).not.toBeNull();
    expect(overlay.querySelector('[id="ch-btn-faq"]').className).toContain('btn-secondary');
    const plugin = overlay.querySelector('[data-check="qq_plugin"]');
    expect(plugin.querySelector('.ch-check-title').textContent).toBe('未命名检查项');
    expect(plugin.querySelector('.ch-check-detail').textContent).toBe('<missing>');
    expect(overlay.querySelector('.ch-hints li').textContent).toBe('hint <1>');
    const loadsBefore = backend.count('list_configured_platforms');
    overlay.querySelector('[id="ch-btn-repair"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['修复完成']));
    const tail = after('repair_qqbot_channel_setup');
    expect(tail.indexOf('list_configured_platforms')).toBeLessThan(tail.lastIndexOf('diagnose_channel'));
    expect(backend.count('list_configured_platforms')).toBe(loadsBefore + 1);
    expect(callsOf('diagnose_channel').at(-1)).toEqual({ platform: 'qqbot', accountId: 'bot1' });
    await vi.waitFor(() => expect(document.querySelectorAll('.ch-diagnosis-dialog')).toHaveLength(1));
    expect(document.querySelector('.ch-diagnosis-dialog [id="ch-btn-repair"]')).toBeNull();
  });

  it('a failing repair keeps the dialog; a failing diagnosis toasts', async () => {
    const overlay = await diagnose(result(false, { checks: [] , userHints: [] }));
    expect(overlay.querySelector('.ch-checks').textContent).toBe('暂无可展示的检查结果');
    document.body.innerHTML = '';
    const again = await diagnose(result(false));
    backend.set('repair_qqbot_channel_setup', () => Promise.reject('npm 失败'));
    again.querySelector('[id="ch-btn-repair"]').click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['一键修复失败: npm 失败']));
    expect(document.body.contains(again)).toBe(true);
    expect(again.querySelector('[id="ch-btn-repair"]').disabled).toBe(false);
    backend.set('diagnose_channel', () => Promise.reject('no config'));
    const platform = document.querySelector('[data-platform="qqbot"].modal-overlay');
    platform.querySelector('.ch-btn-diagnose').click();
    await vi.waitFor(() => expect(toasts('error')).toContain('诊断失败: no config'));
  });
});

describe('WeChat dialog', () => {
  it('keeps only this action’s lines, appends the returned text, then reloads', async () => {
    const page = await boot({
      check_weixin_plugin_status: { installed: true, installedVersion: '1.0.2', latestVersion: '1.1.0', updateAvailable: true },
      run_channel_action: async ({ action }) => {
        expect(subscribed.has('channel-action-log')).toBe(true);
        backend.emit('channel-action-log', { platform: 'weixin', action, kind: 'stdout', message: 'QR <here>' });
        backend.emit('channel-action-log', { platform: 'weixin', action: 'install', kind: 'stdout', message: 'other action' });
        backend.emit('channel-action-log', { platform: 'qqbot', action, kind: 'stdout', message: 'other platform' });
        return '登录成功';
      },
    });
    page.querySelector('.ch-platform-card[data-platform="weixin"]').click();
    await vi.waitFor(() => expect(document.querySelector('.ch-weixin-dialog')).not.toBeNull());
    const overlay = document.querySelector('.ch-weixin-dialog');
    expect(overlay.querySelector('details.ch-guide').open).toBe(true);
    await vi.waitFor(() => expect(overlay.querySelector('.ch-weixin-status').textContent).toBe('● 已安装 版本 1.0.2 → 新版 1.1.0 可用'));
    const loads = backend.count('list_configured_platforms');
    overlay.querySelector('[data-weixin-action="login"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['执行完成']));
    expect(overlay.querySelector('.channel-action-log').textContent).toBe('QR <here>\n登录成功');
    expect(subscribed.has('channel-action-log')).toBe(false);
    expect(callsOf('run_channel_action')).toEqual([{ platform: 'weixin', action: 'login' }]);
    await vi.waitFor(() => expect(backend.count('list_configured_platforms')).toBe(loads + 1));
  });

  it('without the desktop bridge’s events the action runs and a failure shows in the log and a toast', async () => {
    await boot({ check_weixin_plugin_status: () => Promise.reject('x'), run_channel_action: () => Promise.reject('npx 不存在') });
    delete window.__TAVLIN__.listen;
    channels.openPlatformDialog('weixin');
    const overlay = document.querySelector('.ch-weixin-dialog');
    await vi.waitFor(() => expect(overlay.querySelector('.ch-weixin-status').textContent).toBe('插件状态检测失败'));
    overlay.querySelector('[data-weixin-action="install"]').click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['执行失败: npx 不存在']));
    expect(overlay.querySelector('.channel-action-log').textContent).toBe('执行失败: npx 不存在');
    expect(overlay.querySelector('[data-weixin-action="install"]').disabled).toBe(false);
  });
});
