// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let backend;
let overview;
let appState;
let api;
let engines;
let hermes;

const GATEWAY_ROW = { label: 'ai.openclaw.gateway', running: false, cli_installed: true };

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  window.location.hash = '';
  backend = installFakeBackend({
    check_installation: { installed: true, path: '/home/u/.openclaw' },
    get_services_status: [GATEWAY_ROW],
    read_panel_config: {},
    write_panel_config: null,
  });
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  api = await import('../../web/shell/api.js');
  appState = await import('../../web/shell/app-state.js');
  engines = await import('../../web/shell/engine-manager.js');
  hermes = await import('../../web/shell/engines/hermes.js');
  const { openclawEngine } = await import('../../web/shell/engines/openclaw.js');
  engines.registerEngine(openclawEngine);
  engines.registerEngine(hermes.hermesEngine);
  await engines.initEngineManager();
  overview = await import('../../web/pages/overview.js');
});

afterEach(() => {
  overview?.cleanup();
  hermes?.resetHermesState();
  appState?.resetAppState();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  window.location.hash = '';
  delete window.__TAVLIN__;
});

// OpenClaw ready, the cache emptied, and only the answers of the case in place.
async function openclawReady() {
  await appState.detectOpenclawStatus();
  expect(appState.isOpenclawReady()).toBe(true);
  api.invalidate();
  backend.calls.length = 0;
}

function show() {
  const page = overview.render();
  document.body.appendChild(page);
  return page;
}

const stat = (page, key) => page.querySelector(`[data-stat-key="${key}"]`).textContent;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const countCalls = () => backend.calls.filter((c) => c.cmd === 'get_services_status' || c.cmd === 'list_agents').length;

describe('the cards', () => {
  it('five cards in order, with their actions, counts and the dark variant on 2 and 4', () => {
    const page = show();
    const cards = [...page.querySelectorAll('.overview-v2-grid > button.overview-v2-card')].map((card) => ({
      title: card.querySelector('.overview-v2-card-title').textContent,
      engine: card.dataset.engineSwitch ?? null,
      nav: card.dataset.nav ?? null,
      stat: card.querySelector('.overview-v2-card-stat')?.dataset.statKey ?? null,
      dark: card.dataset.variant === 'dark',
      cta: card.querySelector('.overview-v2-card-cta .apple-link').textContent,
    }));
    expect(cards).toEqual([
      { title: 'Hermes', engine: 'hermes', nav: null, stat: null, dark: false, cta: '进入' },
      { title: 'OpenClaw', engine: null, nav: '/dashboard', stat: 'openclaw', dark: true, cta: '进入' },
      { title: '智能运维', engine: null, nav: '/assistant', stat: null, dark: false, cta: '进入' },
      { title: '一键配置', engine: null, nav: '/quick-setup', stat: null, dark: true, cta: '进入' },
      { title: '系统设置', engine: null, nav: '/services', stat: 'system', dark: false, cta: '进入' },
    ]);
    expect(page.querySelector('.overview-v2-hero-title').textContent).toBe('AI Agent 工作台');
    expect(page.querySelector('.overview-v2-hero-meta').textContent).toBe('Tavlin Zazezedez');
  });

  it('the quick-setup card leads to /setup when /quick-setup is not a panel route', () => {
    const byKey = (routes) => overview.buildCards(routes).find((card) => card.key === 'quick-setup').route;
    expect(byKey(new Set(['/setup', '/quick-setup']))).toBe('/quick-setup');
    expect(byKey(new Set(['/setup']))).toBe('/setup');
  });
});

describe('live counts', () => {
  it('with OpenClaw not ready sends nothing and leaves both counts empty', async () => {
    const page = show();
    await flush();
    await flush();
    expect(countCalls()).toBe(0);
    expect(stat(page, 'system')).toBe('');
    expect(stat(page, 'openclaw')).toBe('');
  });

  it.each([
    [
      'one of two services runs, no agents',
      { get_services_status: [{ running: true }, { running: false }], list_agents: [] },
      { system: '1/2 服务运行中', openclaw: '0 个 Agent' },
    ],
    [
      'the services request fails',
      { get_services_status: () => Promise.reject('launchctl failed'), list_agents: [{ id: 'main' }, { id: 'b' }] },
      { system: '', openclaw: '2 个 Agent' },
    ],
    [
      'the agent command is not built',
      { get_services_status: [{ running: true }], list_agents: undefined },
      { system: '1/1 服务运行中', openclaw: '' },
    ],
    ['absent answers count as empty lists', { get_services_status: null, list_agents: null }, { system: '0/0 服务运行中', openclaw: '0 个 Agent' }],
  ])('%s', async (_, answers, expected) => {
    await openclawReady();
    for (const [cmd, answer] of Object.entries(answers)) {
      if (answer === undefined) backend.remove(cmd);
      else backend.set(cmd, answer);
    }
    const page = show();
    await vi.waitFor(() => expect(countCalls()).toBe(2));
    await flush();
    expect({ system: stat(page, 'system'), openclaw: stat(page, 'openclaw') }).toEqual(expected);
  });

  it('counts that arrive after the page was left are not written', async () => {
    await openclawReady();
    let release;
    backend.set('list_agents', () => new Promise((resolve) => (release = resolve)));
    backend.set('get_services_status', [{ running: true }]);
    const page = show();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    overview.cleanup();
    page.remove();
    release([{ id: 'main' }]);
    await flush();
    await flush();
    expect(stat(page, 'system')).toBe('');
    expect(stat(page, 'openclaw')).toBe('');
  });
});

describe('counts that follow the gateway', () => {
  const run = (running) => backend.set('get_services_status', [{ ...GATEWAY_ROW, running }, { running: false }]);
  // The app state's poll: the cache emptied, the listing read again.
  const poll = async () => {
    api.invalidate('get_services_status');
    await appState.refreshGatewayStatus();
  };

  it('takes the running count again when the gateway starts and stops while the page is open', async () => {
    await openclawReady();
    run(false);
    backend.set('list_agents', [{ id: 'main' }]);
    const page = show();
    await vi.waitFor(() => expect(stat(page, 'system')).toBe('0/2 服务运行中'));

    run(true);
    await poll();
    expect(appState.isGatewayRunning()).toBe(true);
    await vi.waitFor(() => expect(stat(page, 'system')).toBe('1/2 服务运行中'));
    expect(stat(page, 'openclaw')).toBe('1 个 Agent');

    run(false);
    for (let i = 0; i < 3 && appState.isGatewayRunning(); i += 1) await poll();
    expect(appState.isGatewayRunning()).toBe(false);
    await vi.waitFor(() => expect(stat(page, 'system')).toBe('0/2 服务运行中'));
  });

  it('stops following once the page is left', async () => {
    await openclawReady();
    run(false);
    const page = show();
    await vi.waitFor(() => expect(stat(page, 'system')).toBe('0/2 服务运行中'));
    overview.cleanup();
    backend.calls.length = 0;

    run(true);
    await poll();
    await flush();
    expect(appState.isGatewayRunning()).toBe(true);
    expect(backend.count('list_agents')).toBe(0);
    expect(stat(page, 'system')).toBe('0/2 服务运行中');
  });

  it('words the counts in the language in force', async () => {
    const i18n = await import('../../web/shell/i18n.js');
    await i18n.setLocale('en');
    await openclawReady();
    run(true);
    backend.set('list_agents', [{ id: 'a' }, { id: 'b' }]);
    const page = show();
    await vi.waitFor(() => expect(stat(page, 'openclaw')).toBe('2 Agents'));
    expect(stat(page, 'system')).toBe('1/2 services running');
  });
});

describe('clicks', () => {
  const click = (page, selector) => page.querySelector(selector).click();

  it('a route card navigates to its route; a click beside the cards does nothing', async () => {
    const page = show();
    click(page, '.overview-v2-hero-title');
    expect(window.location.hash).toBe('');
    click(page, '[data-nav="/services"] .overview-v2-card-desc');
    expect(window.location.hash).toBe('#/services');
  });

  it.each([
    ['ready', { installed: true, configExists: true }, '#/h/dashboard'],
    ['not ready', { installed: false, configExists: false }, '#/h/setup'],
  ])('the Hermes card switches to Hermes and lands on its route when it is %s', async (_, status, hash) => {
    backend.set('check_hermes', status);
    const page = show();
    click(page, '[data-engine-switch="hermes"]');
    await vi.waitFor(() => expect(window.location.hash).toBe(hash));
    expect(engines.getActiveEngineId()).toBe('hermes');
  });

  it('the Hermes card does nothing while Hermes is active', async () => {
    backend.set('check_hermes', { installed: true, configExists: true });
    await engines.switchEngine('hermes');
    window.location.hash = '#/logs';
    backend.calls.length = 0;
    const page = show();
    click(page, '[data-engine-switch="hermes"]');
    await flush();
    await flush();
    expect(window.location.hash).toBe('#/logs');
    expect(backend.calls.filter((c) => c.cmd !== 'get_services_status' && c.cmd !== 'list_agents')).toEqual([]);
  });

  it('after cleanup the page element no longer reacts to clicks', () => {
    const page = show();
    overview.cleanup();
    click(page, '[data-nav="/assistant"]');
    expect(window.location.hash).toBe('');
  });
});
