// @vitest-environment jsdom
// The setup page: what a detection pass shows, the install choices and what an install sends,
// the dialog through the job's events (post-install step, diagnosis, a refused start), the
// assistant hand-over, and the web-deploy mode (no bridge).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { reduceMotion, trackSubscriptions, useChineseLocale } from './support/page-env.js';

const MIRROR = 'https://registry.npmmirror.com';
const PUBLIC = 'https://registry.npmjs.org';
const CLOUD = 'https://repo.huaweicloud.com/repository/npm/';
const BUSY = '已有安装/卸载任务正在进行';

const NODE_OK = { installed: true, version: 'v22.14.0', meets_minimum: true, recommended_upgrade: '推荐升级到 Node 24 以获得最佳兼容性' };
const GIT_OK = { installed: true, version: 'git version 2.39.5', gitPath: '/usr/bin/git', isCustom: false };
const listing = (cli) => [
  { label: 'ai.openclaw.gateway', pid: null, running: false, description: 'OpenClaw Gateway', cli_installed: cli, ownership: 'stopped', owned_by_current_instance: false },
];

// A machine with Node.js and Git but no OpenClaw, and an openclaw.json left from before.
const FRESH = {
  check_node: NODE_OK,
  check_git: GIT_OK,
  get_services_status: listing(false),
  check_installation: { installed: true, path: '/home/u/.openclaw' },
  get_version_info: { current: null, recommended: '2026.4.12-zh.1', ahead_of_recommended: false },
  configure_git_https: '已配置 Git 使用 HTTPS（6/6 条规则）',
  get_openclaw_dir: { path: '/home/u/.openclaw', isCustom: false, custom: null },
  set_npm_registry: null,
  upgrade_openclaw: '任务已启动',
  install_gateway: 'Gateway 服务已安装',
  read_openclaw_config: { tools: { profile: 'coding', allow: ['read'] } },
  write_openclaw_config: null,
};

let backend;
let setup;
let appState;
let zh;
let reloads;

async function loadPage({ bridge = true, answers = {} } = {}) {
  vi.resetModules();
  if (bridge) backend = installFakeBackend({ ...FRESH, ...answers });
  else delete window.__TAVLIN__;
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  zh = (await import('../../web/locales/zh-CN.js')).default;
  appState = await import('../../web/shell/app-state.js');
  setup = await import('../../web/pages/setup.js');
}

const flush = async (times = 8) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent.trim() ?? null;
const logLines = () => [...document.querySelectorAll('.upgrade-log-line')].map((l) => l.textContent);
const progressText = () => text('.upgrade-progress-text');
const toasts = () => [...document.querySelectorAll('.toast-message')].map((el) => el.textContent);
const phase = (n) => $(`.setup-phase[data-phase="${n}"]`);
const passed = (n) => phase(n).classList.contains('phase-passed');
const disabled = (n) => phase(n).classList.contains('phase-disabled');
const sent = (cmd) => backend.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const order = () => backend.calls.map((call) => call.cmd);

async function showPage() {
  const page = setup.render();
  document.body.appendChild(page);
  await flush();
  return page;
}

function choose(source, method) {
  const radio = $(`input[name="install-source"][value="${source}"]`);
  radio.checked = true;
  radio.dispatchEvent(new Event('change'));
  if (method) {
    $('#install-method').value = method;
    $('#install-method').dispatchEvent(new Event('change'));
  }
}

beforeEach(() => {
  useChineseLocale();
  sessionStorage.clear();
  reduceMotion();
  // The window reload after an install is recorded instead of run.
  reloads = [];
  const realSetTimeout = globalThis.setTimeout;
  vi.spyOn(globalThis, 'setTimeout').mockImplementation((fn, ms, ...rest) => {
    if (ms === 1500) {
      reloads.push(fn);
      return 0;
    }
    return realSetTimeout(fn, ms, ...rest);
  });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  delete window.__openAIDrawerWithError;
  delete globalThis.fetch;
  delete window.matchMedia;
  window.location.hash = '';
});

// ---------------------------------------------------------------------------------------------

describe('detection', () => {
  it('on a machine without OpenClaw shows the install block, Chinese edition and automatic method first', async () => {
    await loadPage();
    await showPage();
    expect([1, 2, 3, 4].map(passed)).toEqual([true, true, false, true]);
    expect([1, 2, 3, 4].map(disabled)).toEqual([false, false, false, true]);
    expect($('input[name="install-source"]:checked').value).toBe('chinese');
    expect([...$('#install-method').options].map((o) => o.value)).toEqual(['auto', 'standalone-r2', 'standalone-github', 'npm']);
    expect([...$('#registry-select').options].map((o) => o.value)).toEqual([MIRROR, PUBLIC, CLOUD]);
    expect($('#install-method-section').hidden).toBe(false);
    expect($('#registry-section').hidden).toBe(true);
    expect(text('#method-hint')).toBe(zh.pages.setup.method_hint_auto);
    expect($('#btn-ask-ai-help')).not.toBeNull();
    expect($('#btn-enter')).toBeNull();
    expect(sent('configure_git_https')).toHaveLength(1);
  });

  it('creates a missing openclaw.json once when the program is there, and shows the phase passed', async () => {
    let created = false;
    await loadPage({
      answers: {
        get_services_status: listing(true),
        check_installation: () => ({ installed: created, path: '/home/u/.openclaw' }),
        init_openclaw_config: () => {
          created = true;
          return { created: true };
        },
      },
    });
    await showPage();
    expect(sent('init_openclaw_config')).toHaveLength(1);
    expect(passed(4)).toBe(true);
    expect(text('.setup-phase[data-phase="4"] .setup-status-line')).toBe('配置目录：/home/u/.openclaw');
    expect($('#btn-enter')).not.toBeNull();
    expect($('#btn-ask-ai-help')).toBeNull();
  });

  it('in the desktop window without Node.js offers only the standalone install and disables Git', async () => {
    await loadPage({ answers: { check_node: { installed: false, version: null, meets_minimum: false } } });
    await showPage();
    expect([disabled(2), disabled(3)]).toEqual([true, false]);
    expect($('#btn-install')).toBeNull();
    $('#btn-install-standalone').click();
    await flush();
    expect(sent('upgrade_openclaw')).toEqual([{ source: 'chinese', version: null, method: 'auto' }]);
    expect(sent('set_npm_registry')).toEqual([]);
  });

  it('warns about a local OpenClaw ahead of the recommended version', async () => {
    await loadPage({
      answers: {
        get_services_status: listing(true),
        get_version_info: { current: '2026.4.14', recommended: '2026.4.12', ahead_of_recommended: true },
      },
    });
    await showPage();
    expect(text('.setup-phase[data-phase="3"] .setup-note-warning')).toContain('OpenClaw 2026.4.14 高于当前面板推荐稳定版 2026.4.12');
  });

  it('counts failing checks as missing and still renders every phase', async () => {
    await loadPage({ answers: { check_node: () => Promise.reject('boom'), check_git: () => Promise.reject('boom'), get_services_status: () => Promise.reject('x') } });
    await showPage();
    expect([1, 2, 3, 4].map(passed)).toEqual([false, false, false, true]);
    expect($('#btn-scan-node')).not.toBeNull();
  });
});

describe('install choices', () => {
  it.each([
    ['chinese', 'auto', false, true],
    ['chinese', 'standalone-r2', false, true],
    ['chinese', 'standalone-github', false, true],
    ['chinese', 'npm', false, false],
    ['official', 'standalone-r2', true, false],
  ])('%s with %s: method hidden %s, registry hidden %s', async (source, method, methodHidden, registryHidden) => {
    await loadPage();
    await showPage();
    choose(source, method);
    expect($('#install-method-section').hidden).toBe(methodHidden);
    expect($('#registry-section').hidden).toBe(registryHidden);
    expect(text('#method-hint')).toBe(zh.pages.setup[`method_hint_${method.replace('-', '_')}`]);
  });

  it.each([
    ['official (method ignored)', 'official', 'standalone-r2', 1, { source: 'official', version: null, method: 'npm' }, PUBLIC],
    ['chinese, standalone-r2 with the registry section hidden', 'chinese', 'standalone-r2', 0, { source: 'chinese', version: null, method: 'standalone-r2' }, MIRROR],
  ])('%s: the registry is stored before the job starts', async (_, source, method, registryIndex, upgradeArgs, registry) => {
    await loadPage();
    await showPage();
    choose(source, method);
    $('#registry-select').selectedIndex = registryIndex;
    $('#btn-install').click();
    await flush();
    expect(sent('set_npm_registry')).toEqual([{ registry }]);
    expect(sent('upgrade_openclaw')).toEqual([upgradeArgs]);
    expect(order().indexOf('set_npm_registry')).toBeLessThan(order().indexOf('upgrade_openclaw'));
    expect(logLines()).toEqual([`设置 npm 镜像源: ${registry}`, '后台安装任务已启动，请等待完成...']);
    expect(appState.isUpgrading()).toBe(true);
  });
});

describe('an install in the desktop window', () => {
  async function startInstall(answers = {}) {
    await loadPage({ answers });
    const active = trackSubscriptions();
    await showPage();
    $('#btn-install').click();
    await flush();
    return active;
  }

  it('streams the job, ends done, runs the post-install step and reloads', async () => {
    const active = await startInstall();
    expect([...active].sort()).toEqual(['upgrade-done', 'upgrade-error', 'upgrade-log', 'upgrade-progress']);
    backend.emit('upgrade-log', '$ npm install -g @ostrevane/marbrelin@2026.4.12-zh.1 --force');
    backend.emit('upgrade-progress', 45);
    expect($('.upgrade-progress-fill').style.width).toBe('45%');
    backend.emit('upgrade-done', '✅ 安装完成，当前版本: 2026.4.12-zh.1');
    await flush();

    expect(progressText()).toBe('✅ 安装完成，当前版本: 2026.4.12-zh.1');
    expect(logLines().slice(-3)).toEqual([
      '$ npm install -g @ostrevane/marbrelin@2026.4.12-zh.1 --force',
      '正在安装 Gateway 服务...',
      ' Gateway 服务已安装',
    ]);
    expect(sent('write_openclaw_config')).toEqual([
      { config: { tools: { profile: 'full', sessions: { visibility: 'all' }, allow: ['read'] }, gateway: { mode: 'local' } } },
    ]);
    expect(toasts()).toContain('OpenClaw 安装成功');
    expect(reloads).toHaveLength(1);
    expect(active.size).toBe(0);
    expect(appState.isUpgrading()).toBe(false);
  });

  it('keeps going when the gateway service cannot be installed, with the reason escaped', async () => {
    await startInstall({ install_gateway: () => Promise.reject('安装失败: <systemctl> missing') });
    backend.emit('upgrade-done', null);
    await flush();
    expect(progressText()).toBe('安装完成');
    const warning = [...document.querySelectorAll('.upgrade-log-line')].at(-1);
    expect(warning.textContent).toBe(' Gateway 安装失败: 安装失败: <systemctl> missing');
    expect(warning.querySelector('systemctl')).toBeNull();
    expect(reloads).toHaveLength(1);
  });

  it.each([
    ['an empty error', '', '未知错误', '安装失败', null],
    [
      'a permission failure',
      '升级失败，exit code: 243\nnpm error code EACCES\nnpm error Error: EACCES: permission denied',
      '升级失败，exit code: 243\nnpm error code EACCES\nnpm error Error: EACCES: permission denied',
      '安装失败 — 权限不足',
      'sudo npm install -g @ostrevane/marbrelin --registry https://registry.npmmirror.com',
    ],
  ])('shows the diagnosis of %s', async (_, payload, shownLine, title, command) => {
    const drawer = vi.fn();
    window.__openAIDrawerWithError = drawer;
    const active = await startInstall();
    backend.emit('upgrade-error', payload);
    await flush();
    expect(progressText()).toBe(title);
    const lines = logLines();
    expect(lines).toContain(shownLine);
    expect(lines).toContain('');
    if (command) expect(lines.at(-1).trim()).toBe(command);
    expect(drawer).toHaveBeenCalledWith(expect.objectContaining({ title, scene: '初始安装 OpenClaw' }));
    expect(drawer.mock.calls[0][0].error).toContain(shownLine);
    expect($('[data-action="ask-ai"]')).not.toBeNull();
    expect(active.size).toBe(0);
    expect(appState.isUpgrading()).toBe(false);
  });

  it('a start refused because a job already runs ends the dialog with the reason', async () => {
    const active = await startInstall({ upgrade_openclaw: () => Promise.reject(BUSY) });
    expect(logLines().at(-1)).toBe(BUSY);
    expect(progressText()).toBe('安装失败');
    expect($('.upgrade-progress-fill').classList.contains('error')).toBe(true);
    expect(active.size).toBe(0);
    expect(appState.isUpgrading()).toBe(false);
    // A final event of the other job no longer reaches this dialog.
    backend.emit('upgrade-done', 'other job done');
    await flush();
    expect(progressText()).toBe('安装失败');
    expect(sent('install_gateway')).toEqual([]);
  });
});

describe('actions of the phases', () => {
  const NO_NODE = { check_node: { installed: false, version: null, meets_minimum: false } };

  it('folds an enabled phase from its header, never a disabled one', async () => {
    await loadPage({ answers: NO_NODE });
    await showPage();
    phase(1).querySelector('.setup-phase-header').click();
    expect(phase(1).classList.contains('phase-collapsed')).toBe(true);
    expect(phase(1).querySelector('.setup-phase-body').hidden).toBe(true);
    phase(2).querySelector('.setup-phase-header').click();
    expect(phase(2).classList.contains('phase-collapsed')).toBe(false);
  });

  it('lists the scanned Node.js installations and saves the one chosen, then checks again', async () => {
    await loadPage({
      answers: { ...NO_NODE, scan_node_paths: [{ path: '/home/u/.volta/bin', version: 'v22.15.0' }], save_custom_node_path: null },
    });
    await showPage();
    $('#btn-scan-node').click();
    await flush();
    expect(text('#scan-result .setup-scan-row')).toContain('/home/u/.volta/bin');
    expect($('#btn-scan-node').disabled).toBe(false);
    const checksBefore = backend.count('check_node');
    $('#scan-result [data-use-node]').click();
    await flush();
    expect(sent('save_custom_node_path')).toEqual([{ nodeDir: '/home/u/.volta/bin' }]);
    expect(toasts()).toContain('Node.js 路径已保存');
    await vi.waitFor(() => expect(backend.count('check_node')).toBe(checksBefore + 1));
  });

  it.each([
    ['an empty field', '  ', null, null, '请输入 Node.js 所在的目录'],
    ['a directory with node', ' /opt/node/bin ', { installed: true, version: 'v24.1.0', path: '/opt/node/bin' }, '已找到 Node.js v24.1.0，路径已保存', 'Node.js 路径已保存'],
    ['a directory without node', '/tmp', { installed: false, version: null }, '该目录下未找到 node 可执行文件，请确认路径正确。', null],
    ['a failing check', '/x', () => Promise.reject('denied'), '检测失败: denied', null],
  ])('checks %s typed by the user', async (_, typed, answer, result, toastText) => {
    await loadPage({ answers: { ...NO_NODE, check_node_at_path: () => (typeof answer === 'function' ? answer() : answer), save_custom_node_path: null } });
    await showPage();
    $('#input-node-path').value = typed;
    $('#btn-check-path').click();
    await flush();
    if (result) expect(text('#scan-result')).toBe(result);
    if (toastText) expect(toasts()).toContain(toastText);
    expect(sent('save_custom_node_path')).toEqual(answer?.installed ? [{ nodeDir: '/opt/node/bin' }] : []);
  });

  it('shows the manual ways to get Git when the automatic install fails', async () => {
    await loadPage({ answers: { check_git: { installed: false }, auto_install_git: () => Promise.reject('xcode-select 不可用: No such file or directory') } });
    await showPage();
    $('#btn-auto-install-git').click();
    await flush();
    expect(text('#git-install-result .setup-error')).toBe('自动安装失败: xcode-select 不可用: No such file or directory');
    expect(text('#git-install-result')).toContain('sudo apt install git');
    expect(toasts()).toContain('Git 自动安装失败，请手动安装');
    expect($('#btn-auto-install-git').disabled).toBe(false);
  });

  it('stores a custom OpenClaw directory beside the other settings, and removes it again', async () => {
    let settings = { theme: 'dark' };
    await loadPage({
      answers: {
        read_panel_config: () => structuredClone(settings),
        write_panel_config: ({ config }) => {
          settings = config;
          return null;
        },
      },
    });
    await showPage();
    $('#input-openclaw-dir').value = ' /data/openclaw ';
    $('#btn-save-openclaw-dir').click();
    await flush();
    expect(settings).toEqual({ theme: 'dark', openclawDir: '/data/openclaw' });
    expect(text('#openclaw-dir-result')).toBe('路径已保存，正在重新检测...');
    await vi.waitFor(() => expect(backend.count('check_installation')).toBe(2));
    await flush();
    $('#btn-reset-openclaw-dir').click();
    await flush();
    expect(settings).toEqual({ theme: 'dark' });
    expect(toasts()).toContain('已恢复默认目录');
  });
});

describe('assistant hand-over', () => {
  it('hands the detection state to the assistant', async () => {
    await loadPage({ answers: { check_node: { installed: false }, check_git: { installed: true, version: '' } } });
    await showPage();
    $('#btn-ask-ai-help').click();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBe(
      [
        '我在安装 OpenClaw 时遇到问题，以下是当前检测状态：',
        '',
        '- Node.js 未安装或未检测到',
        '- Git 已安装: 版本未知',
        '- OpenClaw CLI 未安装',
        '- 配置文件正常: /home/u/.openclaw',
        '',
        '请帮我分析问题并给出解决步骤。如果需要，请使用工具帮我检查系统环境。',
      ].join('\n'),
    );
    expect(window.location.hash).toBe('#/assistant');
  });
});

describe('web-deploy mode (no bridge)', () => {
  function serve(answers) {
    globalThis.fetch = vi.fn(async (url) => {
      const cmd = String(url).replace('/__api/', '');
      const answer = answers[cmd];
      if (answer instanceof Error) {
        return new Response(JSON.stringify({ error: answer.message }), { status: 500, headers: { 'Content-Type': 'application/json' } });
      }
      return new Response(JSON.stringify(answer ?? null), { status: 200, headers: { 'Content-Type': 'application/json' } });
    });
  }
  const fetched = (cmd) =>
    globalThis.fetch.mock.calls.filter(([url]) => url === `/__api/${cmd}`).map(([, init]) => JSON.parse(init.body));

  it('without Node.js disables the program phase and shows no desktop-only blocks', async () => {
    serve({ ...FRESH, check_node: { installed: false } });
    await loadPage({ bridge: false });
    await showPage();
    expect([disabled(2), disabled(3)]).toEqual([true, true]);
    expect($('#btn-install').disabled).toBe(true);
    expect($('#custom-dir-details')).toBeNull();
    expect($('.setup-env-hint')).toBeNull();
  });

  it('waits for the install call, shows its result, runs no post-install step and reloads', async () => {
    serve({ ...FRESH, upgrade_openclaw: '✅ 安装完成，当前版本: 2026.4.12-zh.1' });
    await loadPage({ bridge: false });
    await showPage();
    $('#btn-install').click();
    await flush(12);
    expect(logLines()).toEqual(['Web 模式：安装日志不可用，请等待完成...', `设置 npm 镜像源: ${MIRROR}`]);
    expect(fetched('set_npm_registry')).toEqual([{ registry: MIRROR }]);
    expect(fetched('upgrade_openclaw')).toEqual([{ source: 'chinese', version: null, method: 'auto' }]);
    expect(progressText()).toBe('✅ 安装完成，当前版本: 2026.4.12-zh.1');
    expect(fetched('install_gateway')).toEqual([]);
    expect(toasts()).toContain('OpenClaw 安装成功');
    expect(reloads).toHaveLength(1);
    expect(appState.isUpgrading()).toBe(false);
  });

  it('shows a refused install with its diagnosis', async () => {
    serve({ ...FRESH, upgrade_openclaw: new Error(BUSY) });
    await loadPage({ bridge: false });
    await showPage();
    $('#btn-install').click();
    await flush(12);
    expect(logLines().at(-1)).toBe(BUSY);
    expect(progressText()).toBe('安装失败');
    expect(reloads).toHaveLength(0);
  });
});
