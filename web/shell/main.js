// Shell module: the page's entry point. When evaluated it scopes browser storage to the active
// workspace, applies theme, scale and user style sheet and marks the application pending; the
// entry sequence then loads the translations, checks backend and login gate, and starts the shell
// boot: engines, sidebar, header, route guard, first route, gateway wiring and the reveal of the
// application behind the splash.
import { escapeMarkup } from '../shared/escape.js';
import { api, checkBackendHealth, invalidate, isDesktop } from './api.js';
import {
  detectOpenclawStatus,
  isGatewayRunning,
  isOpenclawReady,
  isUpgrading,
  loadActiveInstance,
  onGatewayChange,
  onGuardianGiveUp,
  onInstanceChange,
  startGatewayPoll,
  autoConnectGateway,
} from './app-state.js';
import { BRAND_LOGO_SRC, HOME_ROUTE, PANEL_VERSION, PRODUCT_NAME } from './brand.js';
import {
  getActiveEngine,
  initEngineManager,
  isOpenBeforeSetup,
  registerEngine,
  setupRouteOf,
  shellRouteGuard,
} from './engine-manager.js';
import { hermesEngine } from './engines/hermes.js';
import { openclawEngine } from './engines/openclaw.js';
import { refreshOpenclawVersion } from './features.js';
import { reinstallChannelPlugins } from './channel-plugins.js';
import { initGatewayBanner, showGuardianBanner } from './gateway-banner.js';
import { initHelpButton, maybeShowWelcome } from './guide.js';
import { renderHeader } from './header.js';
import { initI18n, onLocaleChange, t } from './i18n.js';
import {
  checkAccessGate,
  installLoginHooks,
  showAuthConfigError,
  showLoginScreen,
  showPasswordChangeBanner,
} from './login-gate.js';
import { showConfirm, showModal } from './modal.js';
import {
  initRouter,
  navigate,
  pageLoaderMarkup,
  registerRoute,
  renderCurrentRoute,
  routePathOf,
  setDefaultRoute,
  setRouteGuard,
} from './router.js';
import { openMobileSidebar, renderSidebar } from './sidebar.js';
import { localizeSplash, markModuleStart, scheduleSplashExit } from './splash.js';
import { installWorkspaceStorage } from './storage.js';
import { applyUiScale, initTheme, isUserCssEnabled, loadUserCss } from './theme.js';
import { toast } from './toast.js';
import { setWorkspaceDialogs } from './workspaces.js';
import { wsClient } from './ws-client.js';

export { scheduleSplashExit };

export { PANEL_VERSION };
const REVEAL_FALLBACK_MS = 2200;
const LATE_START_MS = 500;
const BACKEND_RECHECK_MS = 5000;
const BACKEND_RELOAD_MS = 600;

// `document.body.dataset.roundtrip` records the outcome of the page's first backend command ("ok"
// or "error: <text>"), for the window smoke test and the browser tests.
function noteRoundTrip(outcome) {
  if (!document.body.dataset.roundtrip) document.body.dataset.roundtrip = outcome;
}

const failureText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

function noted(promise) {
  return promise.then(
    (value) => {
      noteRoundTrip('ok');
      return value;
    },
    (err) => {
      noteRoundTrip(`error: ${failureText(err)}`);
      throw err;
    },
  );
}

// ---------------------------------------------------------------------------------------------
// A. Module evaluation

installWorkspaceStorage();
initTheme();
applyUiScale();
if (isUserCssEnabled()) loadUserCss(() => noted(api.readUserCss()));
else noted(api.getUserCssPath()).catch(() => {});
document.body.classList.add('app-shell-pending');
markModuleStart();
installLoginHooks();
setWorkspaceDialogs({ toast, showConfirm, showModal });

// ---------------------------------------------------------------------------------------------
// Backend events (desktop window)

async function listenBackend(event, handler) {
  const bridge = window.__TAVLIN__;
  if (typeof bridge?.listen !== 'function') throw new Error('no event channel');
  return bridge.listen(event, (message) => handler(message?.payload));
}

// ---------------------------------------------------------------------------------------------
// Backend-down overlay (web deploy mode)

let backendTimer = null;

export function showBackendDown() {
  if (document.getElementById('backend-down-overlay')) return;
  scheduleSplashExit({ immediate: true });
  const overlay = document.createElement('div');
  overlay.id = 'backend-down-overlay';
  overlay.innerHTML =
    '<div class="login-card">' +
    `<img src="${escapeMarkup(BRAND_LOGO_SRC)}" alt="" style="width:64px;height:64px;border-radius:14px;object-fit:contain;margin-bottom:16px">` +
    `<div class="login-title" style="color:var(--error)">${escapeMarkup(t('main.backend_down_title'))}</div>` +
    `<div class="login-desc">${escapeMarkup(t('main.backend_down_desc', { brand: PRODUCT_NAME }))}<br>` +
    `${escapeMarkup(t('main.backend_down_hint'))}</div>` +
    '<div style="user-select:all;font-family:var(--font-mono);font-size:12px;text-align:left;background:var(--bg-tertiary);' +
    'border-radius:var(--radius-md);padding:10px 14px;margin-bottom:16px;line-height:1.7">' +
    `${escapeMarkup(t('main.backend_dev_mode'))}<br>npm run dev<br>` +
    `${escapeMarkup(t('main.backend_prod_mode'))}<br>npm run preview</div>` +
    '<button type="button" id="btn-backend-retry" class="login-btn">' +
    `<span id="backend-retry-text">${escapeMarkup(t('main.backend_retry'))}</span></button>` +
    '<div id="backend-retry-status" class="login-error"></div>' +
    `<div style="margin-top:12px;font-size:12px;color:var(--text-tertiary)">${escapeMarkup(PRODUCT_NAME)} · v${PANEL_VERSION}</div>` +
    '</div>';
  document.body.appendChild(overlay);

  const button = overlay.querySelector('#btn-backend-retry');
  const label = overlay.querySelector('#backend-retry-text');
  const status = overlay.querySelector('#backend-retry-status');
  let checking = false;
  const connected = () => {
    clearInterval(backendTimer);
    status.textContent = t('main.backend_connected');
    status.style.color = 'var(--success)';
    overlay.classList.add('hide');
    setTimeout(() => window.location.reload(), BACKEND_RELOAD_MS);
  };
  button.addEventListener('click', async () => {
    if (checking) return;
    checking = true;
    button.disabled = true;
    label.textContent = t('main.backend_checking');
    status.textContent = '';
    const online = await checkBackendHealth();
    checking = false;
    if (online) {
      connected();
      return;
    }
    status.textContent = t('main.backend_still_down');
    status.style.color = 'var(--error)';
    label.textContent = t('main.backend_retry');
    button.disabled = false;
  });
  backendTimer = setInterval(async () => {
    if (await checkBackendHealth()) connected();
  }, BACKEND_RECHECK_MS);
}

// ---------------------------------------------------------------------------------------------
// C. The shell

const MENU_ICON =
  '<svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" aria-hidden="true"><path d="M4 6h16"/><path d="M4 12h16"/><path d="M4 18h16"/></svg>';

function createMobileTopbar() {
  const column = document.getElementById('main-col');
  if (!column || document.getElementById('mobile-topbar')) return;
  const bar = document.createElement('div');
  bar.id = 'mobile-topbar';
  bar.className = 'mobile-topbar';
  bar.innerHTML =
    `<button type="button" id="btn-mobile-menu" class="mobile-hamburger" aria-label="${escapeMarkup(t('main.open_menu'))}">${MENU_ICON}</button>` +
    `<span class="mobile-topbar-title">${escapeMarkup(PRODUCT_NAME)}</span>`;
  bar.querySelector('#btn-mobile-menu').addEventListener('click', openMobileSidebar);
  column.insertBefore(bar, column.firstChild);
}

const currentPath = () => routePathOf(window.location.hash, '');

// The gateway wiring of a page life that goes on to the main interface.
function wireGateway() {
  initGatewayBanner();
  startGatewayPoll();
  if (isGatewayRunning()) autoConnectGateway();
  onGatewayChange((running) => {
    if (running) autoConnectGateway();
    else wsClient.disconnect();
  });

  if (isDesktop()) {
    listenBackend('guardian-event', (payload) => {
      if (payload?.kind === 'give_up' || payload?.kind === 'config_error') showGuardianBanner(payload.message);
    }).catch(() => {});
    api
      .guardianStatus()
      .then((status) => {
        if (status?.giveUp === true) showGuardianBanner();
      })
      .catch(() => {});
  } else {
    onGuardianGiveUp(() => showGuardianBanner());
  }

  onInstanceChange(async () => {
    wsClient.disconnect();
    await detectOpenclawStatus();
    if (isGatewayRunning()) autoConnectGateway();
  });
}

// After an OpenClaw install, upgrade or uninstall job.
async function refreshAfterUpgrade(sidebar) {
  invalidate('check_installation', 'get_services_status', 'get_version_info');
  await detectOpenclawStatus();
  renderSidebar(sidebar);
  const ready = isOpenclawReady();
  if (ready && window.location.hash === '#/setup') navigate(HOME_ROUTE);
  if (!ready && !isUpgrading() && !isOpenBeforeSetup(currentPath(), openclawEngine)) {
    setDefaultRoute('/setup');
    navigate('/setup');
  }
}

export async function bootShell() {
  const sidebar = document.getElementById('sidebar');
  const header = document.getElementById('top-header');
  const content = document.getElementById('content');

  // 1–2. Engines, and the overview route whatever the engine.
  registerEngine(openclawEngine);
  registerEngine(hermesEngine);
  await initEngineManager();
  registerRoute(HOME_ROUTE, () => import('../pages/overview.js'));

  // 3. Sidebar and header.
  renderSidebar(sidebar);
  renderHeader(header);
  window.addEventListener('hashchange', () => renderHeader(header));
  onLocaleChange(() => {
    renderSidebar(sidebar);
    renderHeader(header);
    renderCurrentRoute();
  });

  // 4–5. Page loader and mobile top bar.
  if (content) content.innerHTML = pageLoaderMarkup();
  createMobileTopbar();

  // 6–8. Instance and OpenClaw state, version, route guard.
  await Promise.all([loadActiveInstance(), detectOpenclawStatus()]);
  refreshOpenclawVersion().catch(() => {});
  setRouteGuard(shellRouteGuard);
  renderSidebar(sidebar);

  // 9. First route.
  const engine = getActiveEngine();
  const hashPath = routePathOf(window.location.hash, '');
  const firstPath = hashPath || HOME_ROUTE;
  const setupRoute = setupRouteOf(engine);
  const ready = !!engine?.isReady?.();
  const open = firstPath === setupRoute || isOpenBeforeSetup(firstPath, engine);
  if (!ready && !open) {
    setDefaultRoute(setupRoute);
    navigate(setupRoute);
  } else {
    // 10. Gateway wiring.
    setDefaultRoute(HOME_ROUTE);
    if (window.location.hash === '#/setup') navigate(HOME_ROUTE);
    wireGateway();
  }

  // 11. Reveal on the first route, or after the fallback.
  let revealed = false;
  let fallback = null;
  const reveal = () => {
    if (revealed) return;
    revealed = true;
    clearTimeout(fallback);
    requestAnimationFrame(() => {
      scheduleSplashExit({ revealApp: true });
      showPasswordChangeBanner();
    });
  };
  window.addEventListener('app:first-route-ready', reveal, { once: true });
  fallback = setTimeout(reveal, REVEAL_FALLBACK_MS);

  // 12–13. Router, help button and welcome card.
  initRouter(content);
  window.__brisvonta_router = { navigate };
  initHelpButton();
  maybeShowWelcome({ brandName: PRODUCT_NAME, brandLogoSrc: BRAND_LOGO_SRC });

  // 14. Install and upgrade jobs that end while the page is open.
  if (isDesktop()) {
    listenBackend('upgrade-done', async () => {
      await refreshAfterUpgrade(sidebar);
      await reinstallChannelPlugins(api);
    }).catch(() => {});
    listenBackend('upgrade-error', () => refreshAfterUpgrade(sidebar)).catch(() => {});
  }
}

// ---------------------------------------------------------------------------------------------
// B5. What starts half a second after the shell, once the revealed application is on screen:
// assistant drawer, preview panel, page contexts

// Runs `task` once the application has been revealed and that frame painted (the second
// animation frame after the reveal starts only when the first is on screen). The late parts load
// modules and style sheets; started during the reveal, they would hold up its first frames.
function afterRevealPainted(task) {
  const revealed = () => document.body.classList.contains('app-shell-ready');
  const run = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(task, 0)));
  if (revealed()) {
    run();
    return;
  }
  const observer = new MutationObserver(() => {
    if (!revealed()) return;
    observer.disconnect();
    run();
  });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
}

// The sources the page contexts of the assistant button read.
function contextSources() {
  return {
    api,
    isOpenclawReady,
    isGatewayRunning,
    isWsConnected: () => wsClient.connected === true,
  };
}

async function startLateParts() {
  let drawer = null;
  try {
    drawer = await import('../shared/ai-drawer.js');
    drawer.initAIFab();
  } catch (err) {
    console.warn('[main] 助手初始化失败:', err);
  }
  try {
    const preview = await import('../shared/preview-panel.js');
    preview.installPreviewPanel();
  } catch (err) {
    console.warn('[preview-panel] 初始化失败:', err);
  }
  if (!drawer) return;
  try {
    const contexts = await import('../shared/ai-page-contexts.js');
    drawer.registerPageContext('/chat-debug', () => contexts.chatDebugContext(contextSources()));
    drawer.registerPageContext('/services', () => contexts.servicesContext(contextSources()));
    drawer.registerPageContext('/gateway', () => contexts.gatewayConfigContext(contextSources()));
    drawer.registerPageContext('/setup', () => contexts.setupContext());
  } catch (err) {
    console.warn('[main] 页面上下文注册失败:', err);
  }
  window.__openAIDrawerWithError = drawer.openAIDrawerWithError;
}

// ---------------------------------------------------------------------------------------------
// B. Entry sequence

async function start() {
  await initI18n();
  localizeSplash();
  if (!isDesktop() && !(await checkBackendHealth())) {
    showBackendDown();
    return;
  }
  const gate = await checkAccessGate();
  if (gate?.configError) {
    showAuthConfigError(gate.configError);
    return;
  }
  if (!gate?.ok) await showLoginScreen(gate?.defaultPw ?? null);

  bootShell().catch((err) => console.error('[main] 启动失败:', err));
  setTimeout(() => afterRevealPainted(startLateParts), LATE_START_MS);
}

start();
