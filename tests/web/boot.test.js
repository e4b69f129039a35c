// @vitest-environment jsdom
// The page boot: which first route a page life takes, and whether it wires the gateway banner and
// poll, for each engine and installation state.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { trackLateParts } from './support/page-env.js';

vi.setConfig({ testTimeout: 20_000 });

const STOPPED_GATEWAY = [{ label: 'ai.openclaw.gateway', running: false, cli_installed: true, owned_by_current_instance: true }];

const SKELETON =
  '<div id="splash"></div><div id="app"><aside id="sidebar"></aside><div id="main-col">' +
  '<div id="gw-banner" class="gw-banner gw-banner-hidden"></div><header id="top-header"></header>' +
  '<main id="content"></main></div></div>';

let windowListeners;
let backend;
let appState;

async function goTo(hash) {
  if (window.location.hash === hash || (hash === '' && window.location.hash === '')) return;
  const changed = new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
  window.location.hash = hash;
  await changed;
}

let lateParts = async () => {};
afterAll(() => lateParts(), 15_000);

async function boot({ hash = '', engineMode, installed, answers = {} }) {
  await goTo(hash);
  backend = installFakeBackend({
    read_panel_config: engineMode ? { engineMode } : {},
    write_panel_config: null,
    read_user_css: '',
    ...(installed === undefined ? {} : { check_installation: { installed }, get_services_status: STOPPED_GATEWAY }),
    ...answers,
  });
  // Each boot installs its own window listeners; they are taken away after the test.
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type, fn, opts) => {
    windowListeners.push([type, fn]);
    add(type, fn, opts);
  });
  vi.resetModules();
  lateParts = trackLateParts();
  await import('../../web/shell/main.js');
  appState = await import('../../web/shell/app-state.js');
}

const bannerShown = () => !document.getElementById('gw-banner').classList.contains('gw-banner-hidden');

// A boot is a fresh module graph of the whole shell: on a loaded machine the first one of the
// file took 21 s (others about 9 s) before its page was in place.
const BOOT_MS = 45_000;

async function firstPage(hash) {
  await vi.waitFor(
    () => {
      expect(window.location.hash).toBe(hash);
      expect(document.querySelector('#content > .page')).not.toBeNull(); // the route's page, built or not
    },
    { timeout: BOOT_MS },
  );
}

beforeEach(() => {
  windowListeners = [];
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  document.body.className = '';
  delete document.body.dataset.roundtrip;
  document.body.innerHTML = SKELETON;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  // A boot hides "the" splash by id when its exit timer fires, whichever element holds the id by
  // then: let this boot's splash leave before the next test puts a new one in its place.
  await vi.waitFor(() => expect(document.getElementById('splash')).toBeNull(), { timeout: 20_000 });
  appState?.stopGatewayPoll();
  vi.restoreAllMocks();
  for (const [type, fn] of windowListeners) window.removeEventListener(type, fn);
  delete window.__TAVLIN__;
});

describe('first route', { timeout: BOOT_MS + 20_000 }, () => {
  it('goes to /setup without OpenClaw and wires nothing of the gateway', async () => {
    await boot({ installed: false });
    await firstPage('#/setup');
    expect(appState.isGatewayPollRunning()).toBe(false);
    expect(bannerShown()).toBe(false);
    expect(document.body.dataset.roundtrip).toBe('ok');
    expect(typeof window.__brisvonta_router.navigate).toBe('function');
    // Revealed by the boot once the first page is there; the splash goes 500 ms later.
    await vi.waitFor(() => expect(document.body.className).toBe('app-shell-ready'));
    await vi.waitFor(() => expect(document.getElementById('splash')).toBeNull());
  });

  it('reads a backend without the installation commands as not installed', async () => {
    await boot({});
    await firstPage('#/setup');
    expect(document.querySelector('.sidebar-nav .nav-item').dataset.route).toBe('/setup');
  });

  it('leaves #/setup for the overview when OpenClaw is ready, and wires the gateway', async () => {
    await boot({ hash: '#/setup', installed: true });
    await firstPage('#/overview');
    expect(appState.isGatewayPollRunning()).toBe(true);
    expect(bannerShown()).toBe(true);
  });

  it('stays on /about without OpenClaw and still wires the gateway', async () => {
    await boot({ hash: '#/about', installed: false });
    await firstPage('#/about');
    expect(appState.isGatewayPollRunning()).toBe(true);
  });

  it('goes to /h/setup with Hermes and an empty hash, without waiting for check_hermes', async () => {
    // The setup page asks for it once it is there; the choice of the first route never does.
    await boot({ engineMode: 'hermes', installed: true, answers: { check_hermes: () => new Promise(() => {}) } });
    await firstPage('#/h/setup');
    expect(appState.isGatewayPollRunning()).toBe(false);
  });

  it('opens /h/chat with Hermes and wires the gateway', async () => {
    await boot({ hash: '#/h/chat', engineMode: 'hermes', installed: false });
    await firstPage('#/h/chat');
    expect(appState.isGatewayPollRunning()).toBe(true);
  });
});

describe('splash', () => {
  it.each([
    ['zh-CN', '正在准备工作台'],
    ['en', 'Preparing the workbench'],
    ['ar', 'جارٍ تجهيز منصة العمل'],
  ])('shows its texts in %s once the translations are loaded', async (code, status) => {
    window.localStorage.setItem('tavlin-community-locale', code);
    document.getElementById('splash').innerHTML =
      '<div class="sp-status" data-i18n="main.splash_status">&nbsp;</div><div class="sp-name">Tavlin Zazezedez</div>';
    // What the splash shows once it is marked localized (the element keeps it after it leaves
    // the page). A busy machine can take many seconds to load a table.
    const splash = document.getElementById('splash');
    // Translations that arrive late, as on a busy machine, after an earlier boot's splash exit
    // would have fired.
    vi.doMock(`../../web/locales/${code}.js`, async (original) => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return original();
    });
    await boot({ installed: false });
    await vi.waitFor(
      () => {
        expect(splash.classList.contains('sp-localized')).toBe(true);
        expect(splash.querySelector('.sp-status').textContent).toBe(status);
      },
      { timeout: 20_000 },
    );
    expect(splash.querySelector('.sp-name').textContent).toBe('Tavlin Zazezedez');
    vi.doUnmock(`../../web/locales/${code}.js`);
  }, 40_000);
});
