// Engines and the route guard. The engine manager keeps the registered engines, activates the one
// named by the panel setting `engineMode`, switches between them (clean-up of the old one, the
// whole result cache emptied, the new routes registered, the new engine booted within 10 s and
// `engineMode` saved), and tells its listeners. The shell's route guard keeps the user inside the
// active engine's routes and on the setup route while the engine is not ready.
import { api, invalidate, withTimeout } from './api.js';
import { HOME_ROUTE } from './brand.js';
import { OPEN_BEFORE_SETUP } from './engines/openclaw.js';
import { SHARED_ROUTES } from './engines/hermes.js';
import { registerRoute, setDefaultRoute } from './router.js';

export const ENGINE_IDS = Object.freeze({ OPENCLAW: 'openclaw', HERMES: 'hermes' });

export const ENGINE_BOOT_TIMEOUT_MS = 10_000;

const engines = new Map();
const listeners = new Set();
let active = null;

export function registerEngine(engine) {
  if (!engine?.id) return;
  engines.set(engine.id, engine);
}

export function listEngines() {
  return [...engines.values()].map((engine) => ({
    id: engine.id,
    name: engine.name,
    icon: engine.icon || '',
    description: engine.description || '',
  }));
}

export function getEngine(id) {
  return engines.get(id) ?? null;
}

export function getActiveEngine() {
  return active;
}

export function getActiveEngineId() {
  return active?.id ?? ENGINE_IDS.OPENCLAW;
}

export function onEngineChange(listener) {
  if (typeof listener !== 'function') return () => {};
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Activates the engine that `engineMode` names (OpenClaw when it names none or the settings cannot
// be read), without booting it.
export async function initEngineManager() {
  let id = ENGINE_IDS.OPENCLAW;
  try {
    const settings = await api.readPanelConfig();
    if (typeof settings?.engineMode === 'string' && engines.has(settings.engineMode)) id = settings.engineMode;
  } catch {
    // unreadable settings: the default engine
  }
  await activateEngine(id, false);
}

async function saveEngineMode(id) {
  try {
    const settings = await api.readPanelConfig();
    const config = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
    if (config.engineMode === id) return;
    await api.writePanelConfig({ ...config, engineMode: id });
  } catch (err) {
    console.warn('[engine-manager] 保存 engineMode 失败:', err);
  }
}

export async function activateEngine(id, boot = true) {
  const engine = engines.get(id);
  if (!engine) {
    console.error(`[engine-manager] 未知引擎: ${id}`);
    return;
  }
  if (active && active !== engine) {
    try {
      await active.cleanup?.();
    } catch {
      // the new engine starts whatever the old one left behind
    }
    invalidate();
  }
  active = engine;
  for (const route of engine.getRoutes?.() ?? []) registerRoute(route.path, route.loader);
  setDefaultRoute(engine.getDefaultRoute?.() || HOME_ROUTE);

  if (boot && typeof engine.boot === 'function') {
    try {
      await withTimeout(Promise.resolve().then(() => engine.boot()), ENGINE_BOOT_TIMEOUT_MS, 'engine boot timeout');
    } catch (err) {
      console.warn('[engine-manager] boot 失败或超时:', err);
    }
  }
  if (boot) await saveEngineMode(id);

  for (const listener of [...listeners]) {
    try {
      listener(engine);
    } catch {
      // a failing listener does not keep the others from hearing the switch
    }
  }
}

export async function switchEngine(id) {
  if (active?.id === id) return;
  await activateEngine(id, true);
}

// ---------------------------------------------------------------------------------------------
// Routes

function pathOf(target) {
  const text = String(target ?? '').replace(/^#/, '');
  return text.split('?')[0] || '/';
}

export function isRouteAllowedForEngine(engineId, target) {
  if (engineId !== ENGINE_IDS.HERMES) return true;
  const path = pathOf(target);
  return path.startsWith('/h/') || SHARED_ROUTES.includes(path);
}

// The engine that must be active before navigating to the path, or null when the given engine
// serves it.
export function engineForRoute(path, engineId = getActiveEngineId()) {
  if (engineId === ENGINE_IDS.HERMES && !isRouteAllowedForEngine(engineId, path)) return ENGINE_IDS.OPENCLAW;
  return null;
}

// Every path of every registered engine's route table.
export function panelRoutes() {
  const paths = new Set();
  for (const engine of engines.values()) for (const route of engine.getRoutes?.() ?? []) paths.add(route.path);
  return paths;
}

export function setupRouteOf(engine = active) {
  return engine?.getSetupRoute?.() || '/setup';
}

// Whether the path may be shown while the active engine is not ready.
export function isOpenBeforeSetup(path, engine = active) {
  if (engine?.id === ENGINE_IDS.HERMES) return isRouteAllowedForEngine(ENGINE_IDS.HERMES, path);
  return OPEN_BEFORE_SETUP.includes(path);
}

const redirect = (path) => ({ redirectTo: { path, query: {} } });

export function shellRouteGuard(route) {
  const engine = active;
  const path = route?.path ?? '/';
  if (engine?.id === ENGINE_IDS.HERMES) {
    if (isRouteAllowedForEngine(ENGINE_IDS.HERMES, path)) return undefined;
    return redirect(engine.getDefaultRoute?.() || '/h/dashboard');
  }
  const ready = !!engine?.isReady?.();
  if (!panelRoutes().has(path)) return redirect(ready ? HOME_ROUTE : setupRouteOf(engine));
  if (!ready && path !== setupRouteOf(engine) && !isOpenBeforeSetup(path, engine)) {
    return redirect(setupRouteOf(engine));
  }
  return undefined;
}

// For tests: no engines, no listeners.
export function resetEngineManager() {
  engines.clear();
  listeners.clear();
  active = null;
}
