// The OpenClaw engine: its route table, setup and home routes, readiness and gateway state come
// from the app state; booting it detects OpenClaw, reads its version and starts the gateway poll.
import {
  detectOpenclawStatus,
  isGatewayForeign,
  isGatewayRunning,
  isOpenclawReady,
  onGatewayChange,
  onReadyChange,
  startGatewayPoll,
  stopGatewayPoll,
} from '../app-state.js';
import { HOME_ROUTE } from '../brand.js';
import { openclawFeatureAvailable, refreshOpenclawVersion } from '../features.js';

// Three stacked layers.
const ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="m12 2 10 5-10 5L2 7z"/>' +
  '<path d="m2 17 10 5 10-5"/><path d="m2 12 10 5 10-5"/></svg>';

export const OPENCLAW_ROUTES = Object.freeze([
  { path: '/overview', loader: () => import('../../pages/overview.js') },
  { path: '/dashboard', loader: () => import('../../pages/dashboard.js') },
  { path: '/chat', loader: () => import('../../pages/chat.js') },
  { path: '/chat-debug', loader: () => import('../../pages/chat-debug.js') },
  { path: '/services', loader: () => import('../../pages/services.js') },
  { path: '/logs', loader: () => import('../../pages/logs.js') },
  { path: '/models', loader: () => import('../../pages/models.js') },
  { path: '/agents', loader: () => import('../../pages/agents.js') },
  { path: '/gateway', loader: () => import('../../pages/gateway.js') },
  { path: '/memory', loader: () => import('../../pages/memory.js') },
  { path: '/skills', loader: () => import('../../pages/skills.js') },
  { path: '/mcp', loader: () => import('../../pages/mcp.js') },
  { path: '/security', loader: () => import('../../pages/security.js') },
  { path: '/about', loader: () => import('../../pages/about.js') },
  { path: '/assistant', loader: () => import('../../pages/assistant.js') },
  { path: '/setup', loader: () => import('../../pages/setup.js') },
  { path: '/quick-setup', loader: () => import('../../pages/quick-setup.js') },
  { path: '/channels', loader: () => import('../../pages/channels.js') },
  { path: '/cron', loader: () => import('../../pages/cron.js') },
  { path: '/usage', loader: () => import('../../pages/usage.js') },
  { path: '/communication', loader: () => import('../../pages/communication.js') },
  { path: '/settings', loader: () => import('../../pages/settings.js') },
  { path: '/dreaming', loader: () => import('../../pages/dreaming.js') },
  { path: '/plugin-hub', loader: () => import('../../pages/plugin-hub.js') },
  { path: '/route-map', loader: () => import('../../pages/route-map.js') },
  { path: '/diagnose', loader: () => import('../../pages/diagnose.js') },
  { path: '/research', loader: () => import('../../pages/kelvoran.js') },
]);

export const OPENCLAW_SETUP_ROUTE = '/setup';

// Reachable while OpenClaw is not ready yet.
export const OPEN_BEFORE_SETUP = Object.freeze(['/setup', '/assistant', '/settings', '/about', '/chat-debug']);

export const openclawEngine = Object.freeze({
  id: 'openclaw',
  name: 'OpenClaw',
  description: 'OpenClaw AI Agent Framework',
  icon: ICON,
  async detect() {
    const ready = await detectOpenclawStatus();
    return { installed: ready, ready };
  },
  async boot() {
    await detectOpenclawStatus();
    try {
      await refreshOpenclawVersion();
    } catch {
      // the feature gates then let everything through
    }
    startGatewayPoll();
  },
  cleanup() {
    stopGatewayPoll();
  },
  getRoutes: () => OPENCLAW_ROUTES,
  getSetupRoute: () => OPENCLAW_SETUP_ROUTE,
  getDefaultRoute: () => HOME_ROUTE,
  isReady: () => isOpenclawReady(),
  isGatewayRunning: () => isGatewayRunning(),
  isGatewayForeign: () => isGatewayForeign(),
  onStateChange: (listener) => onGatewayChange(listener),
  onReadyChange: (listener) => onReadyChange(listener),
  isFeatureAvailable: (feature) => openclawFeatureAvailable(feature),
});
