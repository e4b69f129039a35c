// @vitest-environment jsdom
// The quick setup page: the readiness states of step 1, the way to step 2 and back, the hand-over
// to /setup and the workbench, and detections that fail or answer late. Readiness comes from the
// app state, which the tests play through a stand-in except where its own rule is the point.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let page;
let quickSetup;

// The app state's two operations the page uses: `ready` is what isOpenclawReady answers; each
// detection waits until the test settles it with `finish(ready)` or `fail()`.
const appState = {
  ready: false,
  pending: [],
  detectOpenclawStatus: vi.fn(
    () =>
      new Promise((resolve, reject) => {
        appState.pending.push({
          finish: (ready) => {
            appState.ready = ready;
            resolve(ready);
          },
          fail: () => reject(new Error('detection failed')),
        });
      }),
  ),
  isOpenclawReady: () => appState.ready,
  // Settles the oldest detection still waiting.
  async settle(how, ready) {
    const next = appState.pending.shift();
    if (how === 'fail') next.fail();
    else next.finish(ready);
    await flush();
  },
};

async function load({ ready = false, standIn = true } = {}) {
  vi.resetModules();
  if (standIn) {
    appState.ready = ready;
    appState.pending = [];
    appState.detectOpenclawStatus.mockClear();
    vi.doMock('../../web/shell/app-state.js', () => ({
      detectOpenclawStatus: appState.detectOpenclawStatus,
      isOpenclawReady: appState.isOpenclawReady,
    }));
  } else {
    vi.doUnmock('../../web/shell/app-state.js');
  }
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  quickSetup = await import('../../web/pages/quick-setup.js');
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  window.location.hash = '';
});

afterEach(() => {
  quickSetup?.cleanup();
  vi.doUnmock('../../web/shell/app-state.js');
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  window.location.hash = '';
  delete window.__TAVLIN__;
});

const flush = async (times = 3) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

function show() {
  page = quickSetup.render();
  document.body.appendChild(page);
  return page;
}

function view() {
  const status = page.querySelector('.qs-status');
  const check = page.querySelector('.qs-check');
  return {
    dots: [...page.querySelectorAll('.quick-setup-progress > span')].map((el) => el.className),
    label: page.querySelector('.quick-setup-progress').getAttribute('aria-label'),
    title: page.querySelector('.qs-title')?.textContent,
    status: status ? [status.className, status.textContent] : null,
    actions: [...page.querySelectorAll('.qs-actions > *')].map((el) => el.dataset.qsAction ?? el.getAttribute('href')),
    check: check ? [check.className, check.textContent] : null,
  };
}

const act = (action) => page.querySelector(`[data-qs-action="${action}"]`).click();

describe('step 1', () => {
  it.each([
    [true, ['qs-status qs-status-ok', '✓ OpenClaw 已就绪'], ['recheck', 'next']],
    [false, ['qs-status qs-status-warn', '⚠ 尚未检测到 OpenClaw'], ['recheck', '#/setup']],
  ])('after a detection that finds ready = %s', async (ready, status, actions) => {
    await load();
    show();
    expect(appState.detectOpenclawStatus).toHaveBeenCalledOnce();
    expect(view().status).toEqual(['qs-status qs-status-checking', '检测中...']);
    await appState.settle('finish', ready);
    expect(view()).toEqual({
      dots: ['qs-dot qs-dot-active', 'qs-dot-line', 'qs-dot'],
      label: 'step 1 of 2',
      title: 'OpenClaw 状态',
      status,
      actions,
      check: null,
    });
  });

  it('with OpenClaw missing offers only the re-check and the way to /setup; step 2 stays out of reach', async () => {
    await load();
    show();
    await appState.settle('finish', false);
    expect(page.querySelector('[data-qs-action="next"]')).toBeNull();
    expect(page.querySelector('a[href="#/setup"]').textContent).toBe('前往安装向导');
  });

  it('a failed detection leaves the previous readiness shown', async () => {
    await load();
    show();
    await appState.settle('finish', true);
    act('recheck');
    expect(view().status[0]).toBe('qs-status qs-status-checking');
    await appState.settle('fail');
    expect(view().status).toEqual(['qs-status qs-status-ok', '✓ OpenClaw 已就绪']);
    expect(view().actions).toEqual(['recheck', 'next']);
  });

  it('the readiness known at render shows until the first detection answers', async () => {
    await load({ ready: true });
    show();
    // While detecting, the way forward already follows the known readiness.
    expect(view().actions).toEqual(['recheck', 'next']);
  });
});

describe('step 2', () => {
  it('is reached with continue, goes back, and finishing goes to the home route', async () => {
    await load();
    show();
    await appState.settle('finish', true);
    act('next');
    expect(view()).toEqual({
      dots: ['qs-dot qs-dot-done', 'qs-dot-line', 'qs-dot qs-dot-active'],
      label: 'step 2 of 2',
      title: '配置完成',
      status: null,
      actions: ['prev', 'finish'],
      check: ['qs-check qs-check-ok', '✓'],
    });
    expect(page.querySelector('.qs-done-icon').textContent).toBe('✓');
    act('prev');
    expect(view().title).toBe('OpenClaw 状态');
    act('next');
    act('finish');
    expect(window.location.hash).toBe('#/overview');
  });

  it('shows ○ when readiness was lost after step 1, and finishing still goes home', async () => {
    await load();
    show();
    await appState.settle('finish', true);
    act('recheck');
    act('next');
    await appState.settle('finish', false);
    expect(view().title).toBe('配置完成');
    expect(view().check).toEqual(['qs-check qs-check-warn', '○']);
    act('finish');
    expect(window.location.hash).toBe('#/overview');
  });

  it('a detection that answers after the page was left changes nothing', async () => {
    await load();
    const first = show();
    quickSetup.cleanup();
    show();
    await appState.settle('finish', true); // the first page's detection
    expect(first.innerHTML).toContain('检测中...');
    expect(view().status[0]).toBe('qs-status qs-status-checking');
    await appState.settle('finish', false);
    expect(view().status[0]).toBe('qs-status qs-status-warn');
  });
});

describe('with the shell\'s own app state', () => {
  it('counts OpenClaw as ready while an upgrade runs, though nothing is installed', async () => {
    installFakeBackend({
      check_installation: { installed: false, path: '' },
      get_services_status: [{ label: 'ai.openclaw.gateway', running: false, cli_installed: false }],
    });
    await load({ standIn: false });
    const realState = await import('../../web/shell/app-state.js');
    realState.setUpgrading(true);
    show();
    await flush(10);
    expect(view().status).toEqual(['qs-status qs-status-ok', '✓ OpenClaw 已就绪']);
    realState.setUpgrading(false);
    act('recheck');
    await flush(10);
    expect(view().status[0]).toBe('qs-status qs-status-warn');
    realState.resetAppState();
  });
});
