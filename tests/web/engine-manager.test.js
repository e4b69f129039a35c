// @vitest-environment jsdom
// Engines and the route guard: activation from `engineMode`, switching (clean-up, cache, routes,
// boot time limit, saved setting), the Hermes status check and poll, and the guard's verdicts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

const INSTALLED = { installed: true };
const GATEWAY_ROWS = [{ label: 'ai.openclaw.gateway', running: true, cli_installed: true, owned_by_current_instance: true }];
const HERMES_READY = { installed: true, configExists: true, gatewayRunning: true };

let backend;
let em;
let router;
let hermes;
let appState;

async function load(answers) {
  backend = installFakeBackend(answers);
  vi.resetModules();
  router = await import('../../web/shell/router.js');
  appState = await import('../../web/shell/app-state.js');
  hermes = await import('../../web/shell/engines/hermes.js');
  const { openclawEngine } = await import('../../web/shell/engines/openclaw.js');
  em = await import('../../web/shell/engine-manager.js');
  em.registerEngine(openclawEngine);
  em.registerEngine(hermes.hermesEngine);
}

const registered = (path) => router.matchRoutePath(`${path}/x`) === path;
const guard = (path) => em.shellRouteGuard({ path, query: {} })?.redirectTo?.path ?? 'render';

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  hermes?.resetHermesState();
  appState?.resetAppState();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__TAVLIN__;
});

describe('initEngineManager', () => {
  it.each([
    ['engineMode "hermes"', { engineMode: 'hermes' }, 'hermes', '/h/dashboard'],
    ['no engineMode', {}, 'openclaw', '/overview'],
    ['an unknown engine', { engineMode: 'other' }, 'openclaw', '/overview'],
  ])('with %s activates %s without booting it', async (_, settings, id, defaultRoute) => {
    await load({ read_panel_config: settings });
    await em.initEngineManager();

    expect(em.getActiveEngineId()).toBe(id);
    expect(router.getDefaultRoute()).toBe(defaultRoute);
    expect(backend.count('check_hermes')).toBe(0);
    expect(backend.count('check_installation')).toBe(0);
    expect(backend.count('write_panel_config')).toBe(0);
    expect(hermes.isHermesPollRunning()).toBe(false);
  });

  it('takes OpenClaw when the settings cannot be read', async () => {
    await load({
      read_panel_config: () => {
        throw '解析失败: expected value';
      },
    });
    await em.initEngineManager();
    expect(em.getActiveEngineId()).toBe('openclaw');
    expect(registered('/models')).toBe(true);
    expect(registered('/h/chat')).toBe(false);
  });
});

describe('switchEngine', () => {
  it('cleans up, empties the cache, registers the routes, boots and saves engineMode with the other settings kept', async () => {
    await load({
      read_panel_config: { engineMode: 'openclaw', accessPassword: 'x', theme: { a: 1 } },
      write_panel_config: null,
      check_installation: INSTALLED,
      get_services_status: GATEWAY_ROWS,
      check_hermes: HERMES_READY,
    });
    await em.initEngineManager();
    const { api } = await import('../../web/shell/api.js');
    await api.checkInstallation();
    appState.startGatewayPoll();
    const heard = vi.fn();
    em.onEngineChange(heard);

    await em.switchEngine('hermes');

    expect(appState.isGatewayPollRunning()).toBe(false);
    await api.checkInstallation();
    expect(backend.count('check_installation')).toBe(2); // the cached answer was dropped
    expect(registered('/h/chat')).toBe(true);
    expect(router.getDefaultRoute()).toBe('/h/dashboard');
    expect(em.getActiveEngine().isReady()).toBe(true);
    expect(hermes.isHermesPollRunning()).toBe(true);
    const write = backend.calls.find((call) => call.cmd === 'write_panel_config');
    expect(write.args).toEqual({ config: { engineMode: 'hermes', accessPassword: 'x', theme: { a: 1 } } });
    expect(heard).toHaveBeenCalledWith(em.getEngine('hermes'));
  });

  it('does nothing when the engine is already active', async () => {
    await load({ read_panel_config: {}, write_panel_config: null });
    await em.initEngineManager();
    const heard = vi.fn();
    em.onEngineChange(heard);

    await em.switchEngine('openclaw');

    expect(heard).not.toHaveBeenCalled();
    expect(backend.count('write_panel_config')).toBe(0);
  });

  it('goes on after a boot that does not end within 10 s and still saves engineMode', async () => {
    vi.useFakeTimers();
    await load({ read_panel_config: {}, write_panel_config: null, check_hermes: () => new Promise(() => {}) });
    await em.initEngineManager();

    let done = false;
    em.switchEngine('hermes').then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(9_900);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(done).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[engine-manager] boot 失败或超时:', expect.objectContaining({ message: 'engine boot timeout' }));
    expect(em.getActiveEngineId()).toBe('hermes');
    expect(backend.count('write_panel_config')).toBe(1);
  });

  it('keeps the switch when the settings cannot be saved', async () => {
    await load({
      read_panel_config: {},
      write_panel_config: () => {
        throw '写入失败: Read-only file system';
      },
    });
    await em.initEngineManager();
    const heard = vi.fn();
    em.onEngineChange(heard);

    await em.switchEngine('hermes');

    expect(em.getActiveEngineId()).toBe('hermes');
    expect(console.warn).toHaveBeenCalledWith('[engine-manager] 保存 engineMode 失败:', '写入失败: Read-only file system');
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('logs an unknown engine and changes nothing', async () => {
    await load({ read_panel_config: {} });
    await em.initEngineManager();
    await em.activateEngine('nope');
    expect(console.error).toHaveBeenCalledWith('[engine-manager] 未知引擎: nope');
    expect(em.getActiveEngineId()).toBe('openclaw');
  });
});

describe('Hermes status', () => {
  it.each([
    [HERMES_READY, true, true],
    [{ installed: true, configExists: false, gatewayRunning: true }, false, true],
    [{ installed: false, configExists: true }, false, false],
  ])('check_hermes %j reads as ready %s, running %s', async (answer, ready, running) => {
    await load({ check_hermes: answer });
    const heard = vi.fn();
    hermes.hermesEngine.onStateChange(heard);
    await expect(hermes.detectHermesStatus()).resolves.toBe(ready);
    expect(hermes.hermesEngine.isGatewayRunning()).toBe(running);
    expect(heard).toHaveBeenCalledWith({ ready, running });
  });

  it('reads a backend without the command as not installed', async () => {
    await load({});
    await expect(hermes.detectHermesStatus()).resolves.toBe(false);
    expect(hermes.hermesEngine.isReady()).toBe(false);
  });

  it('asks afresh at every check and polls every 15 s from boot to clean-up', async () => {
    vi.useFakeTimers();
    await load({ check_hermes: { installed: false } });
    await hermes.hermesEngine.boot();
    expect(backend.count('check_hermes')).toBe(1);

    backend.set('check_hermes', HERMES_READY);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(backend.count('check_hermes')).toBe(2);
    expect(hermes.hermesEngine.isReady()).toBe(true);

    hermes.hermesEngine.cleanup();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.count('check_hermes')).toBe(2);
  });
});

describe('routes', () => {
  it.each([
    ['hermes', '/h/chat', true],
    ['hermes', '#/h/memory?x=1', true],
    ['hermes', '/logs', true],
    ['hermes', '/quick-setup', true],
    ['hermes', '/models', false],
    ['hermes', '/overview', false],
    ['hermes', '', false],
    ['openclaw', '/h/chat', true],
    ['openclaw', '/anything', true],
  ])('%s allows %s: %s', async (engine, target, allowed) => {
    await load({});
    expect(em.isRouteAllowedForEngine(engine, target)).toBe(allowed);
    expect(em.engineForRoute(target, engine)).toBe(engine === 'hermes' && !allowed ? 'openclaw' : null);
  });

  it('knows the 37 panel routes of both tables', async () => {
    await load({});
    const routes = em.panelRoutes();
    expect(routes.size).toBe(37);
    expect([...routes].filter((path) => path.startsWith('/h/'))).toHaveLength(10);
  });
});

describe('route guard', () => {
  async function activeWith({ engineMode, installed }) {
    await load({
      read_panel_config: { engineMode },
      check_installation: { installed },
      get_services_status: GATEWAY_ROWS,
    });
    await em.initEngineManager();
    await appState.detectOpenclawStatus();
  }

  it.each([
    ['/models', '/setup'],
    ['/chat-debug', 'render'],
    ['/about', 'render'],
    ['/setup', 'render'],
    ['/foo', '/setup'],
    ['/h/memory', '/setup'],
  ])('OpenClaw not ready: %s → %s', async (path, verdict) => {
    await activeWith({ engineMode: 'openclaw', installed: false });
    expect(guard(path)).toBe(verdict);
  });

  it.each([
    ['/models', 'render'],
    ['/foo', '/overview'],
    ['/h/memory', 'render'],
  ])('OpenClaw ready: %s → %s', async (path, verdict) => {
    await activeWith({ engineMode: 'openclaw', installed: true });
    expect(guard(path)).toBe(verdict);
  });

  it.each([
    ['/models', '/h/dashboard'],
    ['/overview', '/h/dashboard'],
    ['/logs', 'render'],
    ['/h/chat', 'render'],
    ['/h/setup', 'render'],
  ])('Hermes (not ready): %s → %s', async (path, verdict) => {
    await activeWith({ engineMode: 'hermes', installed: true });
    expect(em.getActiveEngine().isReady()).toBe(false);
    expect(guard(path)).toBe(verdict);
  });

  it('opens every Hermes route before setup, and only five OpenClaw routes', async () => {
    await activeWith({ engineMode: 'openclaw', installed: false });
    const open = [...em.panelRoutes()].filter((path) => em.isOpenBeforeSetup(path));
    expect(open.sort()).toEqual(['/about', '/assistant', '/chat-debug', '/settings', '/setup']);
    expect(em.isOpenBeforeSetup('/h/chat', em.getEngine('hermes'))).toBe(true);
    expect(em.isOpenBeforeSetup('/models', em.getEngine('hermes'))).toBe(false);
  });
});
