// Hash router: the route registry, hash parsing and building, navigation, guarded and
// cancellable rendering of the current route's page module, and the active navigation marker.
import { escapeMarkup } from '../shared/escape.js';
import { withTimeout } from './api.js';
import { t } from './i18n.js';

const LOAD_TIMEOUT_MS = 15_000;
const RENDER_TIMEOUT_MS = 15_000;
const LOAD_RETRIES = 3;
const LOAD_RETRY_DELAY_MS = 500;
const RETRIABLE_LOAD_FAILURE = /fetch|network|connection|ERR_/i;

const routes = new Map(); // path → loader returning a promise of a page module
const moduleCache = new Map(); // path → loaded page module
let contentEl = null;
let renderCounter = 0;
let pendingCleanup = null;
let listenersInstalled = false;
let indicatorFrame = null;
let routeGuard = null;
let firstRouteReported = false;
let defaultRoute = '/dashboard';

export function registerRoute(path, loader) {
  routes.set(path, loader);
}

export function setDefaultRoute(path) {
  defaultRoute = path;
}

export function getDefaultRoute() {
  return defaultRoute;
}

export function setRouteGuard(guard) {
  routeGuard = guard;
}

function currentHash() {
  return window.location.hash.replace(/^#/, '');
}

// The registered path itself, else the longest registered P with the pathname under P + "/" or
// P + "?", else the pathname unchanged.
export function matchRoutePath(pathname) {
  if (routes.has(pathname)) return pathname;
  let best = null;
  for (const path of routes.keys()) {
    if (pathname.startsWith(`${path}/`) || pathname.startsWith(`${path}?`)) {
      if (best === null || path.length > best.length) best = path;
    }
  }
  return best ?? pathname;
}

export function currentRoute() {
  const raw = currentHash() || defaultRoute;
  const mark = raw.indexOf('?');
  const pathname = (mark >= 0 ? raw.slice(0, mark) : raw) || defaultRoute;
  const queryText = mark >= 0 ? raw.slice(mark + 1) : '';
  const path = matchRoutePath(pathname);
  const suffix = pathname === path ? '' : pathname.slice(path.length);
  return {
    raw,
    path,
    pathname,
    suffix,
    segments: suffix.split('/').filter(Boolean),
    query: Object.fromEntries(new URLSearchParams(queryText)),
    search: queryText ? `?${queryText}` : '',
  };
}

export function buildRouteHash(target, query = {}) {
  let text = String(target ?? '').replace(/^#/, '');
  if (!text) text = defaultRoute;
  const [path, existing = ''] = text.split('?');
  const params = new URLSearchParams(existing);
  for (const [name, value] of Object.entries(query ?? {})) {
    if (value === null || value === undefined || value === '') params.delete(name);
    else params.set(name, String(value));
  }
  const queryText = params.toString();
  return queryText ? `${path}?${queryText}` : path;
}

export function routePathOf(hash = window.location.hash, fallback = defaultRoute) {
  const text = String(hash ?? '').replace(/^#/, '');
  if (!text) return fallback;
  return text.split('?')[0] || fallback;
}

export function navigate(target, query) {
  const hash =
    target && typeof target === 'object'
      ? buildRouteHash(target.path, target.query)
      : buildRouteHash(target, query);
  if (hash !== currentHash()) {
    window.location.hash = hash;
    return undefined;
  }
  return renderCurrentRoute();
}

export function initRouter(element) {
  contentEl = element;
  if (!listenersInstalled) {
    listenersInstalled = true;
    window.addEventListener('hashchange', () => {
      renderCurrentRoute();
    });
    window.addEventListener('resize', () => positionActiveIndicator());
  }
  return renderCurrentRoute();
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function failureText(err) {
  return err?.message || String(err);
}

async function loadPageModule(loader) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await withTimeout(Promise.resolve().then(loader), LOAD_TIMEOUT_MS, t('comp.router.module_timeout'));
    } catch (err) {
      if (attempt > LOAD_RETRIES || !RETRIABLE_LOAD_FAILURE.test(failureText(err))) throw err;
      console.warn(
        `[router] 模块加载失败，${LOAD_RETRY_DELAY_MS}ms 后重试 (${attempt}/${LOAD_RETRIES})...`,
      );
      await sleep(LOAD_RETRY_DELAY_MS);
    }
  }
}

function reportFirstRoute(route, status) {
  if (firstRouteReported) return;
  firstRouteReported = true;
  window.dispatchEvent(new CustomEvent('app:first-route-ready', { detail: { path: route.path, status } }));
}

// The spinner shown in the content area while a page loads.
export function pageLoaderMarkup() {
  return (
    '<div class="page-loader"><div class="page-loader-shell">' +
    '<div class="page-loader-spinner"></div>' +
    '<div class="page-loader-copy"><div class="page-loader-kicker">Tavlin</div>' +
    `<div class="page-loader-text">${escapeMarkup(t('main.page_loading'))}</div></div>` +
    '</div></div>'
  );
}

function showErrorPage(route, err) {
  contentEl.innerHTML =
    '<div class="page-loader"><div class="page-loader-shell page-error">' +
    '<svg width="48" height="48" viewBox="0 0 24 24" fill="none" stroke="var(--error, #ef4444)" ' +
    'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<circle cx="12" cy="12" r="10"/><path d="m15 9-6 6"/><path d="m9 9 6 6"/></svg>' +
    `<div class="page-error-title">${escapeMarkup(t('comp.router.load_failed'))}</div>` +
    '<div class="page-error-message" style="font-size:12px;color:var(--text-tertiary);max-width:400px">' +
    `${escapeMarkup(failureText(err))}</div>` +
    `<button type="button" class="btn btn-secondary btn-sm page-error-reload">${escapeMarkup(t('comp.router.reload'))}</button>` +
    '</div></div>';
  contentEl.querySelector('.page-error-reload')?.addEventListener('click', () => {
    window.location.hash = route.raw;
    window.location.reload();
  });
}

export async function renderCurrentRoute() {
  let route = currentRoute();

  if (routeGuard) {
    let verdict;
    try {
      verdict = await routeGuard(route);
    } catch (err) {
      console.warn('[router] 路由守卫执行失败:', err);
      verdict = undefined;
    }
    if (verdict?.redirectTo) {
      navigate(verdict.redirectTo.path, verdict.redirectTo.query);
      return;
    }
    if (verdict?.routeState) route = verdict.routeState;
  }

  const loader = routes.get(route.path);
  if (!loader || !contentEl) return;

  renderCounter += 1;
  const n = renderCounter;

  if (pendingCleanup) {
    const cleanup = pendingCleanup;
    pendingCleanup = null;
    try {
      cleanup();
    } catch {
      // the next page is shown whatever the last one left behind
    }
  }
  contentEl.innerHTML = '';

  let mod = moduleCache.get(route.path);
  if (!mod) {
    contentEl.innerHTML = pageLoaderMarkup();
    try {
      mod = await loadPageModule(loader);
    } catch (err) {
      console.error('[router] 模块加载失败:', route.raw, err);
      if (n === renderCounter) {
        showErrorPage(route, err);
        reportFirstRoute(route, 'error');
      }
      return;
    }
    moduleCache.set(route.path, mod);
  }

  if (n !== renderCounter) return;

  let result;
  try {
    const render =
      typeof mod?.render === 'function' ? mod.render : typeof mod?.default === 'function' ? mod.default : null;
    const output = render ? Promise.resolve().then(() => render.call(mod)) : mod;
    result = await withTimeout(output, RENDER_TIMEOUT_MS, t('comp.router.render_timeout'));
  } catch (err) {
    console.error('[router] 页面渲染失败:', route.raw, err);
    if (moduleCache.get(route.path) === mod) moduleCache.delete(route.path);
    if (n === renderCounter) {
      showErrorPage(route, err);
      reportFirstRoute(route, 'error');
    }
    return;
  }

  if (n !== renderCounter) return;
  contentEl.innerHTML = '';
  if (typeof result === 'string') contentEl.innerHTML = result;
  else if (result instanceof window.Element || result instanceof window.DocumentFragment) contentEl.appendChild(result);
  pendingCleanup = typeof mod?.cleanup === 'function' ? () => mod.cleanup() : null;
  reportFirstRoute(route, 'ready');
  updateNavActive(route);
}

export function updateNavActive(route = currentRoute()) {
  const target = typeof route === 'string' ? { path: route, query: {} } : route;
  const hash = buildRouteHash(target.path, target.query);
  const hasQuery = Object.keys(target.query ?? {}).length > 0;

  for (const item of document.querySelectorAll('.nav-item[data-route]')) {
    const itemHash = item.dataset.navHash || buildRouteHash(item.dataset.route);
    const active =
      itemHash === hash || (!hasQuery && item.dataset.navDefault === '1' && item.dataset.route === target.path);
    item.classList.toggle('active', active);
  }
  for (const zone of document.querySelectorAll('.flyout-zone')) {
    const active = !!zone.querySelector('.nav-item.active');
    zone.classList.toggle('zone-active', active);
    zone.querySelector('.flyout-zone-row')?.classList.toggle('active', active);
  }
  positionActiveIndicator();
}

function requestFrame(callback) {
  return typeof window.requestAnimationFrame === 'function'
    ? window.requestAnimationFrame(callback)
    : setTimeout(callback, 16);
}

function cancelFrame(handle) {
  if (typeof window.cancelAnimationFrame === 'function') window.cancelAnimationFrame(handle);
  else clearTimeout(handle);
}

// Moves the sliding marker of the primary navigation zone to the active item, at most once per
// animation frame.
function positionActiveIndicator() {
  if (indicatorFrame !== null) cancelFrame(indicatorFrame);
  indicatorFrame = requestFrame(() => {
    indicatorFrame = null;
    const indicator = document.querySelector('.nav-zone-primary .nav-active-indicator');
    if (!indicator) return;
    const item = document.querySelector('.nav-zone-primary .nav-item.active');
    if (!item) {
      indicator.style.opacity = '0';
      indicator.style.top = '';
      indicator.style.height = '';
      return;
    }
    const container = indicator.parentElement;
    const itemBox = item.getBoundingClientRect();
    const containerBox = container.getBoundingClientRect();
    indicator.style.top = `${itemBox.top - containerBox.top + container.scrollTop}px`;
    indicator.style.height = `${itemBox.height}px`;
    indicator.style.opacity = '1';
  });
}
