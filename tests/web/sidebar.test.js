// @vitest-environment jsdom
// Sidebar and header: the navigation per engine and readiness, pillar collapse, engine-switch
// marks and clicks, and the header's breadcrumb.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

// Every test loads the shell afresh, translations included; a busy machine needs more than 5 s.
vi.setConfig({ testTimeout: 20_000 });

const GATEWAY = [{ label: 'ai.openclaw.gateway', running: true, cli_installed: true, owned_by_current_instance: true }];

let backend;
let sidebar;
let header;
let em;
let hermes;
let appState;
let features;
let toastCalls;
let el;

async function goTo(hash) {
  if (window.location.hash === hash || (hash === '' && window.location.hash === '')) return;
  const changed = new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
  window.location.hash = hash;
  await changed;
}

async function load({ engineMode = 'openclaw', openclawInstalled = false, hermesReady = false, version } = {}) {
  backend = installFakeBackend({
    read_panel_config: { engineMode },
    write_panel_config: null,
    check_installation: { installed: openclawInstalled },
    get_services_status: GATEWAY,
    check_hermes: { installed: hermesReady, configExists: hermesReady },
    ...(version ? { get_version_info: { current: version } } : {}),
  });
  vi.resetModules();
  toastCalls = [];
  vi.doMock('../../web/shell/toast.js', () => ({ toast: (...args) => toastCalls.push(args) }));
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  appState = await import('../../web/shell/app-state.js');
  features = await import('../../web/shell/features.js');
  hermes = await import('../../web/shell/engines/hermes.js');
  const { openclawEngine } = await import('../../web/shell/engines/openclaw.js');
  em = await import('../../web/shell/engine-manager.js');
  sidebar = await import('../../web/shell/sidebar.js');
  header = await import('../../web/shell/header.js');
  em.registerEngine(openclawEngine);
  em.registerEngine(hermes.hermesEngine);
  await em.initEngineManager();
  await appState.detectOpenclawStatus();
  if (hermesReady) await hermes.detectHermesStatus();
  if (version) await features.refreshOpenclawVersion();
  document.body.innerHTML = '<div id="app"><aside id="sidebar"></aside><header id="top-header"></header></div>';
  el = document.getElementById('sidebar');
}

const navItems = () => [...el.querySelectorAll('.sidebar-nav .nav-item')];
const routesOf = (root) => [...root.querySelectorAll('.nav-item')].map((item) => item.dataset.route);
const labelsOf = (root) => [...root.querySelectorAll('.nav-item-label')].map((label) => label.textContent);

beforeEach(async () => {
  await goTo('');
  window.localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  hermes?.resetHermesState();
  appState?.resetAppState();
  vi.doUnmock('../../web/shell/toast.js');
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
});

describe('setup navigation', () => {
  it('with OpenClaw not ready lists exactly the setup entries in two groups, between brand, switchers and theme footer', async () => {
    await load();
    sidebar.renderSidebar(el);

    const sections = [...el.querySelectorAll('.sidebar-nav > .nav-section')];
    expect(sections.map(labelsOf)).toEqual([
      ['初始设置', 'Dorvik'],
      ['面板设置', '系统诊断', '关于'],
    ]);
    expect(sections.map(routesOf)).toEqual([
      ['/setup', '/assistant'],
      ['/settings', '/chat-debug', '/about'],
    ]);
    expect(el.querySelector('.nav-overview-item')).toBeNull();
    expect(el.querySelector('.sidebar-title').textContent).toBe('Tavlin Zazezedez');
    expect(el.querySelector('#workspace-switcher')).not.toBeNull();
    expect([...el.querySelectorAll('.engine-seg')].map((seg) => seg.textContent)).toEqual(['OpenClaw', 'Hermes Agent']);
    expect(el.querySelector('#instance-switcher')).toBeNull();
    expect(el.querySelector('.sidebar-footer #btn-theme-menu')).not.toBeNull();
    expect(el.querySelectorAll('.sidebar-theme-option')).toHaveLength(2);
  });

  it('with Hermes active and not ready starts with /h/setup and has no /chat-debug', async () => {
    await load({ engineMode: 'hermes', openclawInstalled: true });
    sidebar.renderSidebar(el);
    expect(routesOf(el.querySelector('.sidebar-nav'))).toEqual(['/h/setup', '/assistant', '/settings', '/about']);
  });
});

describe('normal navigation', () => {
  it('shows the overview, then the five pillars; /chat-debug is never inside the system pillar', async () => {
    await load({ openclawInstalled: true });
    sidebar.renderSidebar(el);

    expect(routesOf(el.querySelector('.nav-overview-item'))).toEqual(['/overview']);
    const pillars = [...el.querySelectorAll('.sidebar-nav > [class*="nav-pillar-"]')].map((p) =>
      [...p.classList].find((c) => c.startsWith('nav-pillar-')),
    );
    expect(pillars).toEqual([
      'nav-pillar-openclaw',
      'nav-pillar-claw-assistant',
      'nav-pillar-research',
      'nav-pillar-quick-setup',
      'nav-pillar-system',
    ]);
    expect(routesOf(el.querySelector('.nav-pillar-openclaw'))).toEqual([
      '/dashboard', '/chat', '/models', '/agents', '/memory', '/mcp', '/channels',
    ]);
    const system = routesOf(el.querySelector('.nav-pillar-system'));
    expect(system).toHaveLength(14);
    expect(system).not.toContain('/chat-debug');
    expect(el.querySelector('.nav-pillar-system .zone-toggle-count').textContent).toBe('14');
  });

  it('leaves /dreaming out while the gate refuses it', async () => {
    await load({ openclawInstalled: true, version: '0.10.5' });
    sidebar.renderSidebar(el);
    expect(routesOf(el.querySelector('.nav-pillar-system'))).not.toContain('/dreaming');
    expect(el.querySelector('.nav-pillar-system .zone-toggle-count').textContent).toBe('13');
  });

  it('draws a fresh profile with every pillar collapsed except the one holding the current page', async () => {
    await load({ openclawInstalled: true });
    await goTo('#/usage');
    sidebar.renderSidebar(el);
    expect(el.querySelector('.nav-pillar-openclaw').classList.contains('collapsed')).toBe(true);
    expect(el.querySelector('.nav-pillar-system').classList.contains('collapsed')).toBe(false);
    expect(el.querySelector('.nav-item[data-route="/usage"]').classList.contains('active')).toBe(true);
    expect(window.localStorage.getItem('tavlin-community-pillar-system-collapsed')).toBeNull();
  });

  it('stores a pillar toggle and draws it from storage next time', async () => {
    await load({ openclawInstalled: true });
    sidebar.renderSidebar(el);
    el.querySelector('.pillar-toggle-btn[data-pillar="openclaw"]').click();
    expect(window.localStorage.getItem('tavlin-community-pillar-openclaw-collapsed')).toBe('0');
    sidebar.renderSidebar(el);
    expect(el.querySelector('.nav-pillar-openclaw').classList.contains('collapsed')).toBe(false);
    el.querySelector('.pillar-toggle-btn[data-pillar="openclaw"]').click();
    expect(window.localStorage.getItem('tavlin-community-pillar-openclaw-collapsed')).toBe('1');
  });

  it('under a ready Hermes marks the items that need OpenClaw, and only those', async () => {
    await load({ engineMode: 'hermes', hermesReady: true });
    sidebar.renderSidebar(el);
    expect(routesOf(el.querySelector('.nav-pillar-hermes'))).toEqual([
      '/h/dashboard', '/h/chat', '/h/logs', '/h/skills', '/h/memory', '/h/cron', '/assistant', '/settings', '/about',
    ]);
    expect(el.querySelector('.nav-overview-item')).toBeNull();
    const marked = navItems()
      .filter((item) => item.dataset.requiresEngineSwitch === 'openclaw')
      .map((item) => item.dataset.route);
    expect(marked).toContain('/services');
    expect(marked).toContain('/research');
    for (const route of ['/logs', '/settings', '/diagnose', '/about', '/quick-setup', '/h/chat']) expect(marked).not.toContain(route);
  });
});

describe('Hermes readiness and repeated entries', () => {
  it('an entry with the same label and target appears once; same label, other target stays', async () => {
    await load({ engineMode: 'hermes', hermesReady: true });
    sidebar.renderSidebar(el);
    const entries = navItems().map((item) => `${item.textContent}|${item.dataset.route}`);
    expect(entries.filter((entry, i) => entries.indexOf(entry) !== i)).toEqual([]);
    const routes = routesOf(el.querySelector('.sidebar-nav'));
    for (const route of ['/assistant', '/settings', '/about']) expect(routes.filter((r) => r === route)).toHaveLength(1);
    expect(routes).toEqual(expect.arrayContaining(['/h/logs', '/logs', '/h/skills', '/skills', '/h/cron', '/cron']));
  });

  it('shows the full list as soon as a page finds Hermes ready, without waiting for the poll', async () => {
    await load({ engineMode: 'hermes' });
    sidebar.renderSidebar(el);
    expect(routesOf(el.querySelector('.sidebar-nav'))).toEqual(['/h/setup', '/assistant', '/settings', '/about']);
    hermes.noteHermesStatus({ installed: true, configExists: true, gatewayRunning: true });
    expect(routesOf(el.querySelector('.nav-pillar-hermes'))).toEqual([
      '/h/dashboard', '/h/chat', '/h/logs', '/h/skills', '/h/memory', '/h/cron', '/assistant', '/settings', '/about',
    ]);
    const before = backend.calls.length;
    hermes.noteHermesStatus({ installed: true, configExists: true, gatewayRunning: true });
    expect(backend.calls.length).toBe(before);
  });
});

describe('clicks', () => {
  it('switches to OpenClaw for an item that needs it, saying so, and lands on the item', async () => {
    await load({ engineMode: 'hermes', hermesReady: true, openclawInstalled: true });
    sidebar.renderSidebar(el);
    el.querySelector('.nav-pillar-system').classList.remove('collapsed');

    el.querySelector('.nav-item[data-route="/services"]').click();

    expect(toastCalls[0]).toEqual(['切换到 OpenClaw 引擎中...', 'info']);
    await vi.waitFor(() => expect(window.location.hash).toBe('#/services'));
    expect(em.getActiveEngineId()).toBe('openclaw');
    expect(backend.calls.find((call) => call.cmd === 'write_panel_config').args.config.engineMode).toBe('openclaw');
  });

  it('navigates without a switch for a shared route', async () => {
    await load({ engineMode: 'hermes', hermesReady: true });
    sidebar.renderSidebar(el);
    el.querySelector('.nav-item[data-route="/about"]').click();
    await vi.waitFor(() => expect(window.location.hash).toBe('#/about'));
    expect(em.getActiveEngineId()).toBe('hermes');
    expect(toastCalls).toEqual([]);
  });

  it('an engine segment switches engines and lands on the setup route of a Hermes that is not ready', async () => {
    await load();
    sidebar.renderSidebar(el);
    el.querySelector('.engine-seg[data-engine-id="hermes"]').click();
    expect(el.querySelector('#engine-switcher').dataset.engineActive).toBe('hermes');
    expect(el.querySelector('.sidebar-switching-placeholder').textContent).toBe('切换引擎中...');
    await vi.waitFor(() => expect(window.location.hash).toBe('#/h/setup'));
    expect(el.querySelector('.engine-seg-active').dataset.engineId).toBe('hermes');
    expect(routesOf(el.querySelector('.sidebar-nav'))[0]).toBe('/h/setup');
  });
});

describe('header', () => {
  it.each([
    ['/plugin-hub', '系统设置', '插件市场', 'Tavlin Zazezedez · 系统设置'],
    ['/route-map', '系统设置', '路由地图', 'Tavlin Zazezedez · 系统设置'],
    ['/diagnose', '系统设置', '连接诊断', 'Tavlin Zazezedez · 系统设置'],
    ['/no-such-page', 'Tavlin Zazezedez', 'no-such-page', 'Open-source AI Agent Workbench'],
    ['/h/config', 'Hermes', '模型配置', 'Tavlin Zazezedez · Hermes'],
    ['/models', 'Claw概览', '模型配置', 'Tavlin Zazezedez · Claw概览'],
    ['/setup', 'Tavlin Zazezedez', '初始设置', 'Open-source AI Agent Workbench'],
  ])('%s shows chip %s, page %s, context %s', async (path, chip, page, context) => {
    await load();
    await goTo(`#${path}`);
    const bar = document.getElementById('top-header');
    header.renderHeader(bar);
    expect(bar.querySelector('.breadcrumb-chip').textContent).toBe(chip);
    expect(bar.querySelector('.breadcrumb-current').textContent).toBe(page);
    expect(bar.querySelector('.breadcrumb-context').textContent).toBe(context);
    expect(bar.querySelector('.header-status-pill').textContent).toBe('控制台已就绪');
  });

  // The routes that had no title of their own, in both languages of the Parts' tables.
  it.each([
    ['/overview', '全局概览', 'Global Overview'],
    ['/quick-setup', '一键配置', 'Quick Setup'],
    ['/research', 'CorvennaResearch', 'CorvennaResearch'],
    ['/route-map', '路由地图', 'Route Map'],
    ['/plugin-hub', '插件市场', 'Plugin Hub'],
    ['/dreaming', 'Dreaming', 'Dreaming'],
    ['/diagnose', '连接诊断', 'Diagnostics'],
  ])('%s is titled %s, in English %s', async (path, zh, en) => {
    await load();
    const i18n = await import('../../web/shell/i18n.js');
    expect(header.headerTexts(path).page).toBe(zh);
    await i18n.setLocale('en');
    expect(header.headerTexts(path).page).toBe(en);
  });

  it('has a translated title for every route of both engines', async () => {
    await load();
    const { OPENCLAW_ROUTES } = await import('../../web/shell/engines/openclaw.js');
    const paths = [...new Set([...OPENCLAW_ROUTES, ...hermes.HERMES_ROUTES].map((r) => r.path))];
    expect(paths.filter((p) => !header.HEADER_ROUTES.includes(p))).toEqual([]);
    const i18n = await import('../../web/shell/i18n.js');
    for (const code of ['zh-CN', 'en', 'ar']) {
      await i18n.setLocale(code);
      for (const path of paths) {
        const title = header.headerTexts(path).page;
        expect(title, `${code} ${path}`).not.toBe(path.slice(1));
        expect(title, `${code} ${path}`).not.toMatch(/^comp\.header\./);
      }
    }
  });
});
