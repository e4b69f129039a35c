// The Hermes Agent engine: the `/h/` route table plus the routes both engines share, its own
// readiness (installed and configured) from `check_hermes`, and a 15 s status poll that runs from
// its boot to its clean-up.
import { api, invalidate } from '../api.js';
import { t } from '../i18n.js';

// A lightning bolt.
const ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M13 2 3 14h9l-1 8 10-12h-9l1-8z"/></svg>';

export const HERMES_POLL_MS = 15_000;

// Routes of the OpenClaw table that stay reachable under Hermes, with the same pages.
export const SHARED_ROUTES = Object.freeze(['/assistant', '/settings', '/about', '/logs', '/diagnose', '/quick-setup']);

export const HERMES_ROUTES = Object.freeze([
  { path: '/h/setup', loader: () => import('../../pages/hermes/setup.js') },
  { path: '/h/dashboard', loader: () => import('../../pages/hermes/dashboard.js') },
  { path: '/h/chat', loader: () => import('../../pages/hermes/chat.js') },
  { path: '/h/logs', loader: () => import('../../pages/hermes/logs.js') },
  { path: '/h/memory', loader: () => import('../../pages/hermes/memory.js') },
  { path: '/h/services', loader: () => import('../../pages/hermes/services.js') },
  { path: '/h/config', loader: () => import('../../pages/hermes/config.js') },
  { path: '/h/channels', loader: () => import('../../pages/hermes/channels.js') },
  { path: '/h/cron', loader: () => import('../../pages/hermes/cron.js') },
  { path: '/h/skills', loader: () => import('../../pages/hermes/skills.js') },
  { path: '/assistant', loader: () => import('../../pages/assistant.js') },
  { path: '/settings', loader: () => import('../../pages/settings.js') },
  { path: '/about', loader: () => import('../../pages/about.js') },
  { path: '/logs', loader: () => import('../../pages/logs.js') },
  { path: '/diagnose', loader: () => import('../../pages/diagnose.js') },
  { path: '/quick-setup', loader: () => import('../../pages/quick-setup.js') },
]);

let ready = false;
let running = false;
let pollTimer = null;
const statusListeners = new Set();

function addStatusListener(listener) {
  if (typeof listener !== 'function') return () => {};
  statusListeners.add(listener);
  return () => {
    statusListeners.delete(listener);
  };
}

// Asks `check_hermes` afresh. A failed call (or a backend without the command) reads as not
// installed and not running.
export async function detectHermesStatus() {
  invalidate('check_hermes');
  try {
    const status = await api.checkHermes();
    ready = status?.installed === true && status?.configExists === true;
    running = status?.gatewayRunning === true;
  } catch {
    ready = false;
    running = false;
  }
  notifyStatus();
  return ready;
}

// A `check_hermes` answer that a page read itself (the setup or the dashboard page) becomes the
// engine's state at once, so the sidebar and the route guard need not wait for the next poll;
// the listeners hear of it when something changed.
export function noteHermesStatus(status) {
  if (!status || typeof status !== 'object') return;
  const nextReady = status.installed === true && status.configExists === true;
  const nextRunning = status.gatewayRunning === true;
  if (nextReady === ready && nextRunning === running) return;
  ready = nextReady;
  running = nextRunning;
  notifyStatus();
}

function notifyStatus() {
  for (const listener of [...statusListeners]) {
    try {
      listener({ ready, running });
    } catch {
      // one listener's failure does not stop the others
    }
  }
}

export function isHermesPollRunning() {
  return pollTimer !== null;
}

const item = (route, key, icon) => ({ route, label: t(key), icon });

function navItems() {
  if (ready) {
    return [
      {
        section: t('sidebar.sectionMonitor'),
        items: [
          item('/h/dashboard', 'sidebar.dashboard', 'dashboard'),
          item('/h/chat', 'sidebar.chat', 'chat'),
          item('/h/logs', 'sidebar.logs', 'logs'),
        ],
      },
      {
        section: t('sidebar.sectionManage'),
        items: [
          item('/h/skills', 'sidebar.skills', 'skills'),
          item('/h/memory', 'sidebar.memory', 'memory'),
          item('/h/cron', 'sidebar.cron', 'clock'),
        ],
      },
      {
        section: '',
        items: [
          item('/assistant', 'sidebar.assistant', 'assistant'),
          item('/settings', 'sidebar.settings', 'settings'),
          item('/about', 'sidebar.about', 'about'),
        ],
      },
    ];
  }
  return [
    { section: '', items: [item('/h/setup', 'sidebar.setup', 'setup'), item('/assistant', 'sidebar.assistant', 'assistant')] },
    { section: '', items: [item('/settings', 'sidebar.settings', 'settings'), item('/about', 'sidebar.about', 'about')] },
  ];
}

export const hermesEngine = Object.freeze({
  id: 'hermes',
  name: 'Hermes Agent',
  description: 'Hermes AI Agent with tool-calling capabilities',
  icon: ICON,
  async detect() {
    const isReady = await detectHermesStatus();
    return { installed: isReady, ready: isReady };
  },
  async boot() {
    await detectHermesStatus();
    if (pollTimer === null) pollTimer = setInterval(() => detectHermesStatus().catch(() => {}), HERMES_POLL_MS);
  },
  cleanup() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  },
  getRoutes: () => HERMES_ROUTES,
  getSetupRoute: () => '/h/setup',
  getDefaultRoute: () => '/h/dashboard',
  isReady: () => ready,
  isGatewayRunning: () => running,
  isGatewayForeign: () => false,
  onStateChange: addStatusListener,
  onReadyChange: addStatusListener,
  isFeatureAvailable: () => true,
  getNavItems: navItems,
});

// For tests: a fresh engine state.
export function resetHermesState() {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  ready = false;
  running = false;
  statusListeners.clear();
}
