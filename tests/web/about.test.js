// @vitest-environment jsdom
// The about page: its version comparisons, the cards and their policy notes, the version picker
// with its preview filter and action hint, and the install and uninstall runs in the desktop
// window and in web-deploy mode (no bridge).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { reduceMotion, trackSubscriptions, useChineseLocale } from './support/page-env.js';
import { versionInfo } from './support/version-info.js';

vi.mock('../../web/shared/post-install.js', () => ({
  runPostInstall: vi.fn(async () => {}),
  navigateToAIAssistant: vi.fn(),
}));
vi.mock('../../web/shared/error-diagnosis.js', () => ({
  diagnoseInstallError: vi.fn(() => ({
    title: '诊断标题',
    hint: '提示 <b>',
    command: 'npm config set cafile <ca.pem>',
    helpContext: 'network',
  })),
}));

const BUSY = '已有安装/卸载任务正在进行';

const OFFICIAL_RECOMMENDED = versionInfo();

let backend;
let about;
let appState;
let postInstall;
let diagnosis;

async function loadPage({ bridge = true, answers = {} } = {}) {
  vi.resetModules();
  if (bridge) {
    backend = installFakeBackend({
      get_version_info: OFFICIAL_RECOMMENDED,
      check_installation: { installed: true, path: '/home/u/.openclaw' },
      list_openclaw_versions: ['2026.4.12', '2026.4.14', '2026.4.13-beta.1', '2026.4.9'],
      upgrade_openclaw: '任务已启动',
      uninstall_openclaw: '任务已启动',
      ...answers,
    });
  } else {
    delete window.__TAVLIN__;
    backend = null;
  }
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  appState = await import('../../web/shell/app-state.js');
  postInstall = await import('../../web/shared/post-install.js');
  diagnosis = await import('../../web/shared/error-diagnosis.js');
  postInstall.runPostInstall.mockClear();
  diagnosis.diagnoseInstallError.mockClear();
  about = await import('../../web/pages/about.js');
}

beforeEach(() => {
  useChineseLocale();
  reduceMotion();
});

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  delete window.__openAIDrawerWithError;
  delete globalThis.fetch;
  delete window.matchMedia;
});

const flush = async (times = 5) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const text = (el) => el?.textContent.trim() ?? null;
const progressText = () => text(document.querySelector('.upgrade-progress-text'));
const logLines = () => [...document.querySelectorAll('.upgrade-log-line')].map((l) => l.textContent);

async function showPage() {
  const page = about.render();
  document.body.appendChild(page);
  await flush();
  return page;
}

// ---------------------------------------------------------------------------------------------

describe('comparisons', () => {
  it.each([
    ['2026.4.13', '2026.4.12', true],
    ['2026.4.14', '2026.4.12', true],
    ['2026.4.15', '2026.4.12', false],
    ['2026.5.1', '2026.4.12', false],
    ['2027.4.12', '2026.4.12', false],
    ['v2026.4.13-zh.1', '2026.4.12-zh.1', true],
    ['2026.4', '2026.4.1', true],
  ])('%s against %s is close ahead: %s', async (current, recommended, close) => {
    await loadPage();
    expect(about.isCloseAhead(current, recommended)).toBe(close);
  });

  it.each([
    ['2026.4.12.0', '2026.4.12', 0],
    ['2026.4.12', '2026.4.12.0', 0],
    ['2026.4.14', '2026.4.12', 1],
    ['2026.4.9', '2026.4.12', -1],
    ['2026.4.12-zh.2', '2026.4.12-zh.1', 1],
    ['v2026.4.12', '2026.4.12', 0],
  ])('the digits of %s against %s compare as %i', async (a, b, order) => {
    await loadPage();
    expect(about.compareVersionNumbers(a, b)).toBe(order);
  });

  it.each([
    ['2026.4.12-beta.1', true],
    ['2026.4.12-nightly.20260401', true],
    ['2026.4.12-rc.1', true],
    ['1.0.0-next.3', true],
    ['2026.4.12-RC.1', false],
    ['2026.4.12-zh.1', false],
  ])('%s is a preview: %s', async (version, preview) => {
    await loadPage();
    expect(about.isPreviewVersion(version)).toBe(preview);
  });

  it.each([
    ['stable and previews, switch off', ['2026.4.12', '2026.4.14', '2026.4.13-beta.1'], false, ['2026.4.12', '2026.4.14'], 1],
    ['stable and previews, switch on', ['2026.4.12', '2026.4.14', '2026.4.13-beta.1'], true, ['2026.4.12', '2026.4.14', '2026.4.13-beta.1'], 1],
    ['only previews', ['2026.5.0-beta.2', '2026.5.0-beta.1'], false, ['2026.5.0-beta.2', '2026.5.0-beta.1'], 2],
    ['nothing', [], false, [], 0],
  ])('%s', async (_name, versions, showPreview, shown, previewCount) => {
    await loadPage();
    expect(about.visibleVersions(versions, showPreview)).toEqual({ shown, previewCount });
  });

  const installedOfficial = { installed: true, current: '2026.4.12', source: 'official' };
  it.each([
    ['nothing selected', { ...installedOfficial, edition: 'official', version: '' }, 'none', null],
    ['not installed', { installed: false, current: '', source: 'unknown', edition: 'chinese', version: '2026.4.12-zh.1' }, 'install', '安装'],
    ['other edition', { ...installedOfficial, edition: 'chinese', version: '2026.4.12-zh.1' }, 'switch', '切换'],
    ['same version with a trailing .0', { ...installedOfficial, edition: 'official', version: '2026.4.12.0' }, 'reinstall', '重新安装'],
    ['newer', { ...installedOfficial, edition: 'official', version: '2026.4.14' }, 'upgrade', '升级'],
    ['older', { ...installedOfficial, edition: 'official', version: '2026.4.9' }, 'downgrade', '降级'],
  ])('the action for %s', async (_name, input, kind, label) => {
    await loadPage();
    const plan = about.planAction(input);
    expect(plan.kind).toBe(kind);
    expect(plan.confirmKey ? (await import('../../web/shell/i18n.js')).t(plan.confirmKey) : null).toBe(label);
  });

  it('the official edition installs with npm, any other lets the backend choose', async () => {
    await loadPage();
    expect(['official', 'chinese', 'unknown'].map(about.installMethodFor)).toEqual(['npm', 'auto', 'auto']);
  });
});

// ---------------------------------------------------------------------------------------------

describe('the cards', () => {
  const card = (page) => page.querySelectorAll('#version-cards .stat-card')[1];

  it.each([
    [
      'recommended version installed',
      {},
      { label: 'OpenClaw · 官方版', value: '2026.4.12', line: '已是推荐稳定版', apply: null, mgmt: '切换版本', uninstall: true, note: 'policy_default' },
    ],
    [
      'slightly ahead',
      { current: '2026.4.13', is_recommended: false, ahead_of_recommended: true },
      { line: '当前版本高于推荐稳定版: 2026.4.12', apply: '回退到推荐版', note: 'policy_minor_ahead' },
    ],
    [
      'far ahead',
      { current: '2026.5.1', is_recommended: false, ahead_of_recommended: true },
      { line: '当前版本高于推荐稳定版: 2026.4.12', apply: '回退到推荐版', note: 'policy_major_ahead' },
    ],
    [
      'behind the recommendation',
      { current: '2026.4.9', is_recommended: false, update_available: true },
      { line: '推荐稳定版: 2026.4.12', apply: '切换到推荐版', note: 'policy_default' },
    ],
    [
      'installed from an unknown source',
      { source: 'unknown', recommended: null, latest: null },
      { label: 'OpenClaw · 未知来源', line: null, apply: null, note: 'policy_default' },
    ],
    [
      'nothing installed',
      { current: null, is_recommended: false, update_available: true },
      { value: '未安装', line: null, apply: null, mgmt: '安装 OpenClaw', uninstall: false, note: 'policy_default' },
    ],
  ])('%s', async (_name, change, expected) => {
    await loadPage({ answers: { get_version_info: { ...OFFICIAL_RECOMMENDED, ...change } } });
    const { t } = await import('../../web/shell/i18n.js');
    const el = card(await showPage());
    const seen = {
      label: text(el.querySelector('.stat-card-label')),
      value: text(el.querySelector('.stat-card-value')),
      line: text(el.querySelector('.about-meta-row > span')),
      apply: text(el.querySelector('#btn-apply-recommended')),
      mgmt: text(el.querySelector('#btn-version-mgmt')),
      uninstall: !!el.querySelector('#btn-uninstall'),
      note: text(el.querySelector('.about-policy-note')),
    };
    const info = { ...OFFICIAL_RECOMMENDED, ...change };
    const want = { ...expected, note: t(`pages.about.${expected.note}`, { current: info.current, recommended: info.recommended }) };
    for (const [key, value] of Object.entries(want)) expect(seen[key], key).toBe(value);
  });

  it('shows the latest upstream version when it is newer', async () => {
    await loadPage({
      answers: { get_version_info: { ...OFFICIAL_RECOMMENDED, latest: '2026.4.20', latest_update_available: true } },
    });
    expect(text(card(await showPage()))).toContain('最新上游: 2026.4.20');
  });

  it('panel version, path and configuration state; the panel version falls back when the window gives none', async () => {
    await loadPage({ answers: { check_installation: { installed: false, path: '/home/<u>/.openclaw' } } });
    let cards = [...(await showPage()).querySelectorAll('#version-cards .stat-card')];
    expect(cards.map((c) => text(c.querySelector('.stat-card-value')))).toEqual([
      '2.1.0-ce.1',
      '2026.4.12',
      '/home/<u>/.openclaw',
    ]);
    expect(text(cards[2].querySelector('.stat-card-meta'))).toBe('未找到配置文件');

    backend.set('plugin:app|version', '2.2.0');
    document.body.innerHTML = '';
    cards = [...(await showPage()).querySelectorAll('#version-cards .stat-card')];
    expect(text(cards[0].querySelector('.stat-card-value'))).toBe('2.2.0');
  });

  it('collapses to one card when a command fails', async () => {
    await loadPage();
    backend.remove('check_installation');
    const cards = (await showPage()).querySelectorAll('#version-cards .stat-card');
    expect([...cards].map(text)).toEqual(['加载失败']);
  });

  it('the apply button installs the recommended version of the installed edition', async () => {
    await loadPage({
      answers: {
        get_version_info: { ...OFFICIAL_RECOMMENDED, current: '2026.5.1', source: 'chinese', recommended: '2026.4.12-zh.1', is_recommended: false, ahead_of_recommended: true },
      },
    });
    (await showPage()).querySelector('#btn-apply-recommended').click();
    await flush();
    expect(text(document.querySelector('.upgrade-modal .modal-title'))).toBe('回退到推荐稳定版');
    expect(backend.calls.find((c) => c.cmd === 'upgrade_openclaw').args).toEqual({
      source: 'chinese',
      version: '2026.4.12-zh.1',
      method: 'auto',
    });
  });
});

// ---------------------------------------------------------------------------------------------

describe('the version picker', () => {
  const select = () => document.querySelector('#oc-version-select');
  const options = () => [...select().options].map((o) => o.textContent);
  const hint = () => document.querySelector('#oc-action-hint');
  const confirm = () => document.querySelector('#oc-confirm-btn');
  const toggle = () => document.querySelector('#btn-toggle-nightly');

  async function openPicker(info = OFFICIAL_RECOMMENDED) {
    about.openVersionPicker(info);
    await flush();
  }

  function choose(edition) {
    const radio = document.querySelector(`input[name="oc-source"][value="${edition}"]`);
    radio.checked = true;
    radio.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function pick(version) {
    select().value = version;
    select().dispatchEvent(new Event('change'));
  }

  it('lists the recommended version first, hides previews behind the switch and marks the current one', async () => {
    await loadPage();
    await openPicker();
    expect(text(document.querySelector('.modal-title'))).toBe('切换版本');
    expect(document.querySelector('#lbl-official').classList.contains('selected')).toBe(true);
    expect(options()).toEqual(['2026.4.12（推荐）（当前）', '2026.4.14', '2026.4.9']);
    expect(text(toggle())).toBe('显示预览版（1）');
    expect(text(hint())).toBe('当前已是 2026.4.12（推荐稳定版）');
    expect(text(confirm())).toBe('重新安装');

    toggle().click();
    expect(options()).toEqual(['2026.4.12（推荐）（当前）', '2026.4.14', '2026.4.13-beta.1', '2026.4.9']);
    expect(text(toggle())).toBe('隐藏预览版（1）');
    // The list came once; the switch reads it from the dialog's cache.
    expect(backend.count('list_openclaw_versions')).toBe(1);
  });

  it.each([
    ['2026.4.14', '升级', '2026.4.12 → 2026.4.14（需自测兼容性）', 'var(--accent)'],
    ['2026.4.9', '降级', '2026.4.12 → 2026.4.9（需自测兼容性）', 'var(--warning)'],
  ])('picking %s offers %s', async (version, label, line, colour) => {
    await loadPage();
    await openPicker();
    pick(version);
    expect(text(confirm())).toBe(label);
    expect(text(hint())).toBe(line);
    expect(hint().querySelector('span').style.color).toBe(colour);
  });

  it('picking the official edition while the Chinese one is installed shows the switch and installs with npm', async () => {
    const info = { ...OFFICIAL_RECOMMENDED, current: '2026.4.12-zh.1', recommended: '2026.4.12-zh.1', source: 'chinese' };
    await loadPage();
    await openPicker(info);
    expect(document.querySelector('input[name="oc-source"]:checked').value).toBe('chinese');
    choose('official');
    await flush();
    expect(document.querySelector('#lbl-official').classList.contains('selected')).toBe(true);
    expect(document.querySelector('#lbl-chinese').classList.contains('selected')).toBe(false);
    expect(text(hint())).toBe('当前：汉化优化版 2026.4.12-zh.1 → 官方原版 2026.4.12（推荐稳定版）');
    expect([...hint().querySelectorAll('strong')].map(text)).toEqual(['汉化优化版 2026.4.12-zh.1', '官方原版 2026.4.12']);
    expect(text(confirm())).toBe('切换');

    confirm().click();
    await flush();
    expect(document.querySelector('#oc-version-select')).toBeNull();
    expect(text(document.querySelector('.upgrade-modal .modal-title'))).toBe('切换 OpenClaw');
    expect(backend.calls.find((c) => c.cmd === 'upgrade_openclaw').args).toEqual({
      source: 'official',
      version: '2026.4.12',
      method: 'npm',
    });
  });

  it('with nothing installed it offers the install of the chosen edition', async () => {
    await loadPage();
    await openPicker({ ...OFFICIAL_RECOMMENDED, current: null, source: 'unknown' });
    expect(text(document.querySelector('.modal-title'))).toBe('安装 OpenClaw');
    expect(options()[0]).toBe('2026.4.12（推荐）');
    expect(text(hint())).toBe('将安装 官方原版 2026.4.12（推荐稳定版）');
    expect(text(confirm())).toBe('安装');
  });

  it('a list of previews only shows them all and still offers the switch', async () => {
    await loadPage({ answers: { list_openclaw_versions: ['2026.5.0-beta.2', '2026.5.0-beta.1'] } });
    await openPicker();
    expect(options()).toEqual(['2026.5.0-beta.2（推荐）', '2026.5.0-beta.1']);
    expect(text(toggle())).toBe('显示预览版（2）');
  });

  it.each([
    ['an empty list', () => [], '未找到可用版本'],
    [
      'a failed query',
      () => {
        throw '查询版本失败: connection refused';
      },
      '加载失败: 查询版本失败: connection refused',
    ],
  ])('%s leaves one entry and nothing to confirm', async (_name, answer, entry) => {
    await loadPage({ answers: { list_openclaw_versions: answer } });
    await openPicker();
    expect(options()).toEqual([entry]);
    expect(confirm().disabled).toBe(true);
    expect(text(hint())).toBe('');
    expect(document.querySelector('#nightly-toggle').hidden).toBe(true);
  });

  it('a list that arrives after the edition changed does not replace the newer one', async () => {
    let releaseOfficial;
    await loadPage({
      answers: {
        list_openclaw_versions: ({ source }) =>
          source === 'official'
            ? new Promise((resolve) => (releaseOfficial = () => resolve(['2026.4.12'])))
            : ['2026.4.12-zh.1'],
      },
    });
    about.openVersionPicker(OFFICIAL_RECOMMENDED);
    await flush();
    choose('chinese');
    await flush();
    releaseOfficial();
    await flush();
    expect(options()).toEqual(['2026.4.12-zh.1（推荐）']);
  });

  it('closes on Escape without starting anything', async () => {
    await loadPage();
    await openPicker();
    document.querySelector('.modal').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await flush();
    expect(select()).toBeNull();
    expect(backend.count('upgrade_openclaw')).toBe(0);
  });
});

// ---------------------------------------------------------------------------------------------

describe('an install run in the desktop window', () => {
  const start = (extra = {}) =>
    about.startInstallRun({ edition: 'official', version: '2026.4.12', title: '升级 <OpenClaw>', ...extra });

  it('streams the job into the dialog, ends done and runs the post-install step', async () => {
    await loadPage();
    const subscribed = trackSubscriptions();
    const onClosed = vi.fn();
    await start({ onClosed });
    expect(appState.isUpgrading()).toBe(true);
    expect([...subscribed].sort()).toEqual(['upgrade-done', 'upgrade-error', 'upgrade-log', 'upgrade-progress']);
    expect(text(document.querySelector('.modal-title'))).toBe('升级 <OpenClaw>');
    backend.emit('upgrade-log', '$ npm install -g openclaw@2026.4.12 --force');
    backend.emit('upgrade-progress', 40);
    expect(progressText()).toBe('正在下载依赖...');
    await backend.emit('upgrade-done', '✅ 安装完成，当前版本: 2026.4.12');
    expect(progressText()).toBe('✅ 安装完成，当前版本: 2026.4.12');
    expect(appState.isUpgrading()).toBe(false);
    expect(logLines()).toEqual(['后台任务已启动，请等待完成...', '$ npm install -g openclaw@2026.4.12 --force']);
    const [modal, texts] = postInstall.runPostInstall.mock.calls[0];
    expect(typeof modal.appendHtmlLog).toBe('function');
    expect(texts.gatewayMsg).toBe('正在确认 Gateway 服务...');
    expect(texts.gatewayOk).toMatch(/<svg[^]*<\/svg> Gateway 服务已就绪$/);
    expect(texts.gatewayFail).toMatch(/<svg[^]*<\/svg> Gateway 安装跳过：\{error\}$/);

    // Events of a later job no longer reach this dialog.
    expect(subscribed.size).toBe(0);
    backend.emit('upgrade-log', 'another job');
    expect(logLines()).not.toContain('another job');
    document.querySelector('[data-action="close"]').click();
    expect(onClosed).toHaveBeenCalledOnce();
  });

  it('a done event without a text shows the page\'s own', async () => {
    await loadPage();
    await start();
    await backend.emit('upgrade-done', null);
    expect(progressText()).toBe('操作完成');
  });

  it('an error event shows the diagnosis with its hint and command and hands it to the assistant drawer', async () => {
    await loadPage();
    window.__openAIDrawerWithError = vi.fn();
    await start();
    backend.emit('upgrade-log', 'npm ERR! code ECONNRESET');
    backend.emit('upgrade-error', '');
    expect(progressText()).toBe('诊断标题');
    expect(appState.isUpgrading()).toBe(false);
    const full = '后台任务已启动，请等待完成...\nnpm ERR! code ECONNRESET\n未知错误\n未知错误';
    expect(diagnosis.diagnoseInstallError).toHaveBeenCalledWith(full);
    expect(logLines().slice(-4)).toEqual(['未知错误', '', ' 提示 <b>', ' npm config set cafile <ca.pem>']);
    expect(document.querySelector('.upgrade-log-box code').textContent).toBe('npm config set cafile <ca.pem>');
    expect(document.querySelector('[data-action="ask-ai"]')).not.toBeNull();
    expect(window.__openAIDrawerWithError).toHaveBeenCalledWith({
      title: '诊断标题',
      error: full,
      scene: '升级 <OpenClaw>',
      hint: '提示 <b>',
    });
  });

  it('an event channel that cannot be opened fails the run before anything starts, undoing what it opened', async () => {
    await loadPage();
    const subscribed = trackSubscriptions();
    const listen = window.__TAVLIN__.listen;
    window.__TAVLIN__.listen = vi.fn((event, handler) =>
      event === 'upgrade-done' ? Promise.reject('event stream closed') : listen(event, handler),
    );
    await start();
    expect(progressText()).toBe('诊断标题');
    expect(logLines()).toEqual(['event stream closed']);
    expect(subscribed.size).toBe(0);
    expect(backend.count('upgrade_openclaw')).toBe(0);
    expect(appState.isUpgrading()).toBe(false);
  });

  it('a start refused because a job runs shows the refusal in the dialog and lets go of everything', async () => {
    await loadPage({
      answers: {
        upgrade_openclaw: () => {
          throw BUSY;
        },
      },
    });
    const subscribed = trackSubscriptions();
    await start();
    expect(progressText()).toBe('诊断标题');
    expect(subscribed.size).toBe(0);
    expect(logLines()).toEqual([BUSY]);
    expect(diagnosis.diagnoseInstallError).toHaveBeenCalledWith(`${BUSY}\n${BUSY}`);
    expect(appState.isUpgrading()).toBe(false);
    // The other job's events do not land in this dialog.
    backend.emit('upgrade-done', '✅ 安装完成');
    expect(progressText()).toBe('诊断标题');
    // A finished dialog closes for good; nothing is left waiting.
    document.querySelector('[data-action="close"]').click();
    expect(document.querySelector('.upgrade-modal')).toBeNull();
    expect(document.querySelector('.upgrade-task-bar')).toBeNull();
  });
});

// ---------------------------------------------------------------------------------------------

describe('the uninstall', () => {
  async function confirmUninstall(accept = true) {
    const running = about.startUninstallRun();
    await flush();
    expect(document.querySelector('.modal-message').textContent).toBe(
      '确定要卸载 OpenClaw 吗？\n\n这将停止 Gateway 服务并卸载 npm 全局包。\n配置文件（~/.openclaw/）默认保留，可稍后手动删除。',
    );
    document.querySelector(`[data-action="${accept ? 'confirm' : 'cancel'}"]`).click();
    await running;
    await flush();
  }

  it('runs with its own stage texts, keeps the configuration and ends done', async () => {
    await loadPage();
    await confirmUninstall();
    expect(backend.calls.find((c) => c.cmd === 'uninstall_openclaw').args).toEqual({ cleanConfig: false });
    expect(text(document.querySelector('.modal-title'))).toBe('卸载 OpenClaw');
    expect(progressText()).toBe('正在停止 Gateway...');
    const stages = [];
    for (const pct of [20, 60, 80, 100]) {
      backend.emit('upgrade-progress', pct);
      stages.push(progressText());
    }
    expect(stages).toEqual(['正在停止 Gateway...', '正在卸载程序...', '正在清理残留...', '卸载完成']);
    backend.emit('upgrade-done', '✅ OpenClaw 已卸载（配置文件保留在 ~/.openclaw/）');
    expect(progressText()).toBe('✅ OpenClaw 已卸载（配置文件保留在 ~/.openclaw/）');
    expect(logLines()).toEqual(['开始卸载 OpenClaw...', '后台卸载任务已启动，请等待完成...']);
    expect(appState.isUpgrading()).toBe(false);
  });

  it.each([
    ['an error event with a text', (b) => b.emit('upgrade-error', '卸载失败，exit code: 1'), '卸载失败: 卸载失败，exit code: 1'],
    ['an empty error event', (b) => b.emit('upgrade-error', ''), '卸载失败: 未知错误'],
  ])('%s', async (_name, act, shown) => {
    await loadPage();
    await confirmUninstall();
    act(backend);
    expect(progressText()).toBe(shown);
  });

  it('a start refused because a job runs shows the refusal', async () => {
    await loadPage({
      answers: {
        uninstall_openclaw: () => {
          throw BUSY;
        },
      },
    });
    const subscribed = trackSubscriptions();
    await confirmUninstall();
    expect(progressText()).toBe(`卸载失败: ${BUSY}`);
    expect(subscribed.size).toBe(0);
    backend.emit('upgrade-done', 'x');
    expect(progressText()).toBe(`卸载失败: ${BUSY}`);
  });

  it('does nothing when the question is declined', async () => {
    await loadPage();
    await confirmUninstall(false);
    expect(backend.count('uninstall_openclaw')).toBe(0);
    expect(document.querySelector('.upgrade-modal')).toBeNull();
  });
});

// ---------------------------------------------------------------------------------------------

describe('web-deploy mode (no bridge)', () => {
  function serve(answers) {
    globalThis.fetch = vi.fn(async (url, init) => {
      const cmd = String(url).replace('/__api/', '');
      const answer = answers[cmd];
      if (answer instanceof Error) {
        return new Response(JSON.stringify({ error: answer.message }), {
          status: 500,
          headers: { 'Content-Type': 'application/json' },
        });
      }
      return new Response(JSON.stringify(answer ?? null), { status: 200, headers: { 'Content-Type': 'application/json' } });
    });
  }

  const sentArgs = (cmd) =>
    globalThis.fetch.mock.calls.filter(([url]) => url === `/__api/${cmd}`).map(([, init]) => JSON.parse(init.body));

  it.each([
    ['a text result', '任务已启动', '任务已启动'],
    ['a result with a message', { message: '已安装 2026.4.12' }, '已安装 2026.4.12'],
    ['a result without either', {}, '操作完成'],
  ])('an install waits for the call and shows %s', async (_name, result, shown) => {
    serve({ upgrade_openclaw: result });
    await loadPage({ bridge: false });
    await about.startInstallRun({ edition: 'chinese', version: '2026.4.12-zh.1', title: '安装 OpenClaw' });
    expect(logLines()).toEqual(['Web 模式：安装过程日志不可用，请等待完成...']);
    expect(progressText()).toBe(shown);
    expect(sentArgs('upgrade_openclaw')).toEqual([{ source: 'chinese', version: '2026.4.12-zh.1', method: 'auto' }]);
    expect(appState.isUpgrading()).toBe(false);
    expect(postInstall.runPostInstall).not.toHaveBeenCalled();
  });

  it('an install refused by the server shows the diagnosis', async () => {
    serve({ upgrade_openclaw: new Error(BUSY) });
    await loadPage({ bridge: false });
    await about.startInstallRun({ edition: 'official', version: '2026.4.12', title: '安装 OpenClaw' });
    expect(progressText()).toBe('诊断标题');
    expect(logLines()).toEqual(['Web 模式：安装过程日志不可用，请等待完成...', BUSY]);
  });

  it.each([
    ['a text result', '✅ OpenClaw 已卸载', '✅ OpenClaw 已卸载'],
    ['another result', { ok: true }, 'OpenClaw 已卸载'],
    ['a failure', new Error(BUSY), `卸载失败: ${BUSY}`],
  ])('an uninstall shows %s', async (_name, result, shown) => {
    serve({ uninstall_openclaw: result });
    await loadPage({ bridge: false });
    const running = about.startUninstallRun();
    await flush();
    document.querySelector('[data-action="confirm"]').click();
    await running;
    expect(progressText()).toBe(shown);
    expect(sentArgs('uninstall_openclaw')).toEqual([{ cleanConfig: false }]);
  });

  it('the panel version falls back to the built-in one', async () => {
    serve({
      get_version_info: OFFICIAL_RECOMMENDED,
      check_installation: { installed: true, path: '/root/.openclaw' },
    });
    await loadPage({ bridge: false });
    const first = (await showPage()).querySelector('#version-cards .stat-card .stat-card-value');
    expect(text(first)).toBe('2.1.0-ce.1');
  });
});
