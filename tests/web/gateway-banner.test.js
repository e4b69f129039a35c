// @vitest-environment jsdom
// The gateway banner: the not-running and foreign states with their start and claim, the start's
// failure and timeout states, closing it for the session, the recovery banner with its repair
// dialog and retry, and the guardian events the shell turns into the recovery banner.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, trackLateParts, useChineseLocale } from './support/page-env.js';

const row = (extra = {}) => ({
  label: 'ai.openclaw.gateway',
  running: true,
  cli_installed: true,
  owned_by_current_instance: true,
  ...extra,
});
const RUNNING = [row()];
const STOPPED = [row({ running: false })];
const FOREIGN = [row({ owned_by_current_instance: false })];
const fails = (text) => () => {
  throw text;
};

let backend;
let appState;
let api;
let banner;

async function load(answers) {
  useChineseLocale();
  backend = installFakeBackend(answers);
  await freshI18n();
  delete window.__brisvontaWsClient;
  appState = await import('../../web/shell/app-state.js');
  api = await import('../../web/shell/api.js');
  banner = await import('../../web/shell/gateway-banner.js');
}

// The banner set up over a page whose gateway has the given listing.
async function bannerFor(listing, answers = {}) {
  await load({ check_installation: { installed: true }, get_services_status: listing, ...answers });
  await appState.detectOpenclawStatus();
  banner.initGatewayBanner();
}

async function gatewayBecomes(listing) {
  backend.set('get_services_status', listing);
  api.invalidate();
  await appState.refreshGatewayStatus();
}

const el = () => document.getElementById('gw-banner');
const shown = () => !el().classList.contains('gw-banner-hidden');
const bannerText = () => el().querySelector('.gw-banner-text').textContent;
const buttons = () => [...el().querySelectorAll('.gw-banner-actions button')].map((b) => [b.id, b.textContent]);
const links = () => [...el().querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent]);
const detail = () => el().querySelector('.gw-banner-detail')?.textContent ?? null;
const press = (id) => document.getElementById(id).click();

beforeEach(() => {
  document.body.innerHTML = '<div id="gw-banner" class="gw-banner gw-banner-hidden"></div>';
  window.sessionStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  appState?.resetAppState();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
});

describe('banner for the gateway state', () => {
  it('offers to start a stopped gateway and hides for the session once closed', async () => {
    await bannerFor(STOPPED);

    expect(shown()).toBe(true);
    expect(bannerText()).toBe('Gateway 未运行');
    expect(buttons()).toEqual([['btn-gw-start', '启动']]);
    expect(links()).toEqual([['#/services', '服务管理']]);
    const close = el().querySelector('#btn-gw-dismiss');
    expect([close.title, close.textContent]).toEqual(['关闭提示', '×']);

    close.click();
    expect(shown()).toBe(false);
    expect(window.sessionStorage.getItem('gw-banner-dismissed')).toBe('1');

    // Later changes of the gateway state leave it closed; the recovery banner still shows.
    await gatewayBecomes(FOREIGN);
    expect(shown()).toBe(false);
    banner.showGuardianBanner();
    expect(shown()).toBe(true);
    expect(bannerText()).toBe('Gateway 反复启动失败，可能配置有误');
  });

  it('offers no start without OpenClaw installed, only the way to the setup', async () => {
    const cases = [
      ['OpenClaw not installed', { installed: false }, STOPPED],
      ['its program missing', { installed: true }, [row({ running: false, cli_installed: false })]],
    ];
    for (const [name, installation, listing] of cases) {
      await load({ check_installation: installation, get_services_status: listing });
      await appState.detectOpenclawStatus();
      banner.initGatewayBanner();
      expect(shown(), name).toBe(true);
      expect(bannerText(), name).toBe('Gateway 未运行');
      expect(buttons(), name).toEqual([]);
      expect(links(), name).toEqual([['#/setup', '初始设置']]);
      appState.resetAppState();
    }
    expect(backend.count('start_service')).toBe(0);
  });

  it('speaks the language in force and follows a switch while it shows', async () => {
    await bannerFor(STOPPED);
    const i18n = await import('../../web/shell/i18n.js');
    await i18n.setLocale('en');
    expect(bannerText()).toBe('Gateway is not running');
    expect(buttons()).toEqual([['btn-gw-start', 'Start']]);
    expect(links()).toEqual([['#/services', 'Service Management']]);
    expect(el().querySelector('#btn-gw-dismiss').getAttribute('aria-label')).toBe('Dismiss');

    banner.showGuardianBanner('broken <config>');
    await i18n.setLocale('ar');
    expect(bannerText()).toBe('يفشل تشغيل الـ Gateway مرارًا؛ قد تكون الإعدادات خاطئة');
    expect(detail()).toBe('broken <config>');
  });

  it('stays hidden on a new page of a session in which it was closed', async () => {
    window.sessionStorage.setItem('gw-banner-dismissed', '1');
    await bannerFor(STOPPED);
    expect(shown()).toBe(false);
  });

  it('offers the claim for a foreign gateway and disappears once the claim makes the gateway ours', async () => {
    let release;
    await bannerFor(FOREIGN, {
      claim_gateway: () =>
        new Promise((resolve) => {
          release = resolve;
        }),
    });
    expect(bannerText()).toBe('检测到外部 Gateway 正在运行，当前面板无法管理');
    expect(buttons()).toEqual([['btn-gw-claim', '认领 Gateway']]);
    expect(links()).toEqual([['#/services', '服务管理']]);

    press('btn-gw-claim');
    const claim = el().querySelector('#btn-gw-claim');
    expect([claim.disabled, claim.textContent]).toEqual([true, '处理中...']);

    backend.set('get_services_status', RUNNING);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release({ claimed: true });
    await vi.waitFor(() => expect(shown()).toBe(false));
    expect(appState.isGatewayRunning()).toBe(true);
  });

  it('gives the claim button back when the claim fails', async () => {
    await bannerFor(FOREIGN, { claim_gateway: fails('认领失败: 端口上没有 Gateway') });
    press('btn-gw-claim');
    const claim = el().querySelector('#btn-gw-claim');
    await vi.waitFor(() => expect(claim.disabled).toBe(false));
    expect(claim.textContent).toBe('认领 Gateway');
    expect(console.warn).toHaveBeenCalledWith('[banner] claim failed:', '认领失败: 端口上没有 Gateway');
    expect(shown()).toBe(true);
  });
});

describe('banner and the active engine', () => {
  it('hides while Hermes is the active engine and comes back with OpenClaw', async () => {
    await bannerFor(STOPPED);
    expect(shown()).toBe(true);
    const engines = await import('../../web/shell/engine-manager.js');
    for (const id of ['openclaw', 'hermes']) engines.registerEngine({ id, getDefaultRoute: () => '/', getSetupRoute: () => '/' });
    await engines.activateEngine('hermes', false);
    expect(shown()).toBe(false);
    await gatewayBecomes(STOPPED);
    expect(shown()).toBe(false);
    await engines.activateEngine('openclaw', false);
    expect(shown()).toBe(true);
    expect(bannerText()).toBe('Gateway 未运行');
    engines.resetEngineManager();
  });
});

describe('starting from the banner', () => {
  it('shows a failed start with its error cut to 120 characters, and starts again from there', async () => {
    const error = `启动 Gateway 失败: ${'端口被占用 '.repeat(40)}`;
    await bannerFor(STOPPED, { start_service: fails(error) });
    press('btn-gw-start');

    await vi.waitFor(() => expect(el().querySelector('#btn-gw-retry')).not.toBeNull());
    expect(bannerText()).toBe('启动失败');
    expect(buttons()).toEqual([['btn-gw-retry', '重试']]);
    expect(links()).toEqual([
      ['#/services', '服务管理'],
      ['#/logs', '查看日志'],
    ]);
    expect(detail()).toBe(`${Array.from(error).slice(0, 120).join('')}…`);

    press('btn-gw-retry');
    await vi.waitFor(() => expect(backend.count('start_service')).toBe(2));
  });

  it('hides the banner as soon as the started gateway runs', async () => {
    vi.useFakeTimers();
    await bannerFor(STOPPED, { start_service: () => backend.set('get_services_status', RUNNING) });
    press('btn-gw-start');
    await vi.advanceTimersByTimeAsync(1_499);
    expect(shown()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.count('get_services_status')).toBe(2); // detection, then the one look
  });

  it.each([
    ['the last 3 of 5 log lines', 'line 1\nline 2\nline 3 <b>\nline 4\nline 5\n', 'line 3 <b>\nline 4\nline 5'],
    ['no block for a blank log', ' \n\n', null],
    ['no block when the log cannot be read', fails('读取日志失败: Permission denied'), null],
  ])('waits 30 s for the gateway, then shows the timeout state with %s', async (_, log, lines) => {
    vi.useFakeTimers();
    await bannerFor(STOPPED, { start_service: null, read_log_tail: log });
    press('btn-gw-start');
    const start = el().querySelector('#btn-gw-start');
    expect([start.disabled, start.classList.contains('btn-loading'), start.textContent]).toEqual([true, true, '启动中...']);

    await vi.advanceTimersByTimeAsync(3_000);
    expect(start.textContent).toBe('启动中... 3s');
    await vi.advanceTimersByTimeAsync(26_999);
    expect(el().querySelector('#btn-gw-retry')).toBeNull();

    await vi.advanceTimersByTimeAsync(1);
    expect(backend.calls.filter((c) => c.cmd === 'read_log_tail').map((c) => c.args)).toEqual([{ logName: 'gateway', lines: 5 }]);
    expect(bannerText()).toBe('启动超时，Gateway 可能仍在启动中');
    expect(buttons()).toEqual([['btn-gw-retry', '重试']]);
    expect(links()).toEqual([['#/logs', '查看日志']]);
    expect(detail()).toBe(lines);
    expect(el().querySelector('b')).toBeNull();

    press('btn-gw-retry');
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.count('start_service')).toBe(2);
  });

  it('stays closed when closed during the wait, until the gateway state changes', async () => {
    vi.useFakeTimers();
    await bannerFor(STOPPED, { start_service: null, read_log_tail: 'a\nb\n' });
    press('btn-gw-start');
    press('btn-gw-dismiss');
    await vi.advanceTimersByTimeAsync(31_000);
    expect(shown()).toBe(false);
  });
});

describe('recovery banner', () => {
  it('shows the recovery banner with the message escaped in its own block', async () => {
    await load({});
    banner.showGuardianBanner('<b>bad</b> config');
    expect(shown()).toBe(true);
    expect(bannerText()).toBe('Gateway 反复启动失败，可能配置有误');
    expect(buttons()).toEqual([
      ['btn-gw-recover-fix', '一键修复'],
      ['btn-gw-recover-restart', '重试启动'],
    ]);
    expect(links()).toEqual([['#/logs', '查看日志']]);
    expect(detail()).toBe('<b>bad</b> config');
    expect(el().querySelector('b')).toBeNull();

    banner.showGuardianBanner();
    expect(detail()).toBeNull();
  });

  const dialog = () => document.querySelector('.gw-fix-overlay');
  const fixLog = () => document.getElementById('fix-log').textContent;
  const fixStatus = () => document.getElementById('fix-status');

  it('opens the repair dialog while the repair runs', async () => {
    let release;
    await load({ doctor_fix: () => new Promise((resolve) => (release = resolve)), start_service: null });
    banner.showGuardianBanner('Gateway 因配置错误退出: SyntaxError');
    press('btn-gw-recover-fix');

    const fix = el().querySelector('#btn-gw-recover-fix');
    expect([fix.disabled, fix.textContent]).toEqual([true, '修复中...']);
    expect(dialog().querySelector('.modal-title').textContent).toBe('自动修复');
    expect(dialog().querySelector('.gw-fix-desc').innerHTML).toBe(
      '正在执行 <code>openclaw doctor --fix</code>，自动检测并修复常见配置问题...',
    );
    expect(fixLog()).toBe('执行中...');
    expect(document.getElementById('fix-close').hidden).toBe(true);

    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release({ success: true, output: 'Doctor complete.', errors: '', exitCode: 0 });
    await vi.waitFor(() => expect(document.getElementById('fix-close').hidden).toBe(false));
    expect([fix.disabled, fix.textContent]).toEqual([false, '一键修复']);
    press('fix-close');
    expect(dialog()).toBeNull();
  });

  const WARNINGS = `Config warnings: ${'unknown key agents.defaults.foo; '.repeat(10)}`;
  const FAILURE = `执行 doctor 失败: ${'x'.repeat(300)}`;

  it.each([
    [
      'warnings: no restart',
      { doctor_fix: { success: true, output: 'Doctor complete.', errors: WARNINGS, exitCode: 0 } },
      { log: 'Doctor complete.', status: `修复完成，但有警告：${WARNINGS.slice(0, 200)}…`, colour: 'warning', starts: 0 },
    ],
    [
      'a clean repair and the gateway restarted',
      { doctor_fix: { success: true, output: 'Doctor complete.', errors: '', exitCode: 0 }, start_service: null },
      { log: 'Doctor complete.', status: '修复完成，Gateway 已重启', colour: 'success', starts: 1 },
    ],
    [
      'a clean repair and a failed start',
      { doctor_fix: { output: 'ok' }, start_service: fails('启动超时') },
      { log: 'ok', status: '修复完成，但 Gateway 启动失败，请手动检查', colour: 'warning', starts: 1 },
    ],
    [
      'standard output before output',
      { doctor_fix: { stdout: 'from stdout', output: 'from output' }, start_service: null },
      { log: 'from stdout', status: '修复完成，Gateway 已重启', colour: 'success', starts: 1 },
    ],
    [
      'an answer without output shown as JSON',
      { doctor_fix: { fixed: 2 }, start_service: null },
      { log: '{\n  "fixed": 2\n}', status: '修复完成，Gateway 已重启', colour: 'success', starts: 1 },
    ],
    [
      'an empty answer',
      { doctor_fix: null, start_service: null },
      { log: '修复完成（无输出）', status: '修复完成，Gateway 已重启', colour: 'success', starts: 1 },
    ],
    [
      'a failing repair',
      { doctor_fix: fails(FAILURE), start_service: null },
      { log: `执行中...\n${FAILURE}`, status: `修复失败：${FAILURE.slice(0, 200)}…`, colour: 'error', starts: 0 },
    ],
    [
      'a repair command that is not there',
      { start_service: null },
      { log: '执行中...\n未实现的命令: doctor_fix', status: '修复失败：未实现的命令: doctor_fix', colour: 'error', starts: 0 },
    ],
  ])('repair with %s', async (_, answers, expected) => {
    await load(answers);
    appState.setUserStopped(true);
    banner.showGuardianBanner();
    press('btn-gw-recover-fix');
    await vi.waitFor(() => expect(document.getElementById('fix-close').hidden).toBe(false));

    expect(fixLog()).toBe(expected.log);
    expect(fixStatus().textContent).toBe(expected.status);
    expect(fixStatus().style.color).toBe(`var(--${expected.colour})`);
    expect(backend.calls.filter((c) => c.cmd === 'start_service').map((c) => c.args)).toEqual(
      Array(expected.starts).fill({ label: 'ai.openclaw.gateway' }),
    );
    // The start after a clean repair is a fresh start: the user's stop is forgotten.
    expect(appState.isUserStopped()).toBe(expected.starts === 0);
    expect(buttons()[0]).toEqual(['btn-gw-recover-fix', '一键修复']);
  });

  it.each([
    ['the start is sent', { reset_guardian: null, start_service: null }, '已发送启动命令', true],
    ['the guardian reset fails', { start_service: null }, '已发送启动命令', true],
    ['the start fails', { reset_guardian: null, start_service: fails('启动超时') }, '启动失败', false],
  ])('"重试启动" when %s', async (_, answers, label, stillDisabled) => {
    await load(answers);
    appState.setUserStopped(true);
    banner.showGuardianBanner();
    press('btn-gw-recover-restart');
    const retry = el().querySelector('#btn-gw-recover-restart');
    expect([retry.disabled, retry.textContent]).toEqual([true, '启动中...']);
    expect(appState.isUserStopped()).toBe(false);

    await vi.waitFor(() => expect(retry.textContent).toBe(label));
    expect(retry.disabled).toBe(stillDisabled);
    expect(backend.calls.map((c) => c.cmd)).toEqual(['reset_guardian', 'start_service']);
    expect(backend.calls[1].args).toEqual({ label: 'ai.openclaw.gateway' });
  });
});

// ---------------------------------------------------------------------------------------------
// The shell's wiring of the guardian (desktop window)

describe('guardian events in the desktop window', () => {
  const SKELETON =
    '<div id="splash"></div><div id="app"><aside id="sidebar"></aside><div id="main-col">' +
    '<div id="gw-banner" class="gw-banner gw-banner-hidden"></div><header id="top-header"></header>' +
    '<main id="content"></main></div></div>';
  let windowListeners;

  // Boots the shell on the overview with OpenClaw installed and the gateway stopped.
  let lateParts = async () => {};
  afterAll(() => lateParts(), 15_000);

  async function boot(guardianStatus) {
    document.body.innerHTML = SKELETON;
    window.location.hash = '#/overview';
    window.localStorage.clear();
    window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
    backend = installFakeBackend({
      read_panel_config: {},
      read_user_css: '',
      check_installation: { installed: true },
      get_services_status: STOPPED,
      guardian_status: guardianStatus,
    });
    windowListeners = [];
    const add = window.addEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation((type, fn, opts) => {
      windowListeners.push([type, fn]);
      add(type, fn, opts);
    });
    vi.resetModules();
    lateParts = trackLateParts();
    await import('../../web/shell/main.js');
    appState = await import('../../web/shell/app-state.js');
    await vi.waitFor(() => expect(window.__TAVLIN__.listen).toHaveBeenCalledWith('guardian-event', expect.any(Function)), {
      timeout: 10_000,
    });
  }

  afterEach(() => {
    for (const [type, fn] of windowListeners ?? []) window.removeEventListener(type, fn);
  });

  const status = (giveUp) => ({
    backendManaged: true,
    paused: false,
    manualHold: false,
    giveUp,
    autoRestartCount: giveUp ? 3 : 0,
  });

  it.each([
    ['config_error', 'Gateway 因配置错误退出: Error: listen EADDRINUSE: address already in use 127.0.0.1:18789'],
    ['give_up', 'Gateway 连续自动重启 3 次后仍异常，后端守护已停止自动拉起'],
  ])('shows the recovery banner with the message of a %s event', async (kind, message) => {
    await boot(status(false));
    await vi.waitFor(() => expect(bannerText()).toBe('Gateway 未运行'));

    backend.emit('guardian-event', { kind, autoRestartCount: 1, message });
    expect(bannerText()).toBe('Gateway 反复启动失败，可能配置有误');
    expect(detail()).toBe(message);
  });

  it('shows the recovery banner without a message when the guardian had already given up', async () => {
    await boot(status(true));
    await vi.waitFor(() => expect(bannerText()).toBe('Gateway 反复启动失败，可能配置有误'));
    expect(detail()).toBeNull();
  });
});
