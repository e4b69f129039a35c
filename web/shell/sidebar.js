// The sidebar: brand block, workspace switcher, instance switcher (web deploy only), engine
// switcher, the navigation (pillars when the active engine is ready, a short setup list when it is
// not) and the theme menu; on narrow windows it opens as a drawer.
import { escapeMarkup } from '../shared/escape.js';
import { api } from './api.js';
import { getActiveInstance, isOpenclawReady, onInstanceChange, switchInstance } from './app-state.js';
import { BRAND_LOGO_ALT, BRAND_LOGO_SRC, BRAND_SUBTITLE, HOME_ROUTE, PRODUCT_NAME } from './brand.js';
import {
  ENGINE_IDS,
  engineForRoute,
  getActiveEngine,
  getActiveEngineId,
  getEngine,
  listEngines,
  onEngineChange,
  switchEngine,
} from './engine-manager.js';
import { openclawFeatureAvailable } from './features.js';
import { t } from './i18n.js';
import { navIcon, svgIcon } from './icons.js';
import { buildRouteHash, currentRoute, navigate, renderCurrentRoute, updateNavActive } from './router.js';
import { getCurrentThemePreset, listThemePresets, onThemeChange, setThemePreset } from './theme.js';
import { toast } from './toast.js';
import { bindWorkspaceSwitcher, migrateLegacySidebarKeys, renderWorkspaceSwitcher } from './workspaces.js';

const PILLAR_KEY = (id) => `tavlin-community-pillar-${id}-collapsed`;
const DEFAULT_GATEWAY_PORT = 18789;
const EXAMPLE_PANEL_ADDRESS = 'http://192.168.1.100:1420';

const item = (route, labelKey, icon, extra = {}) => ({ route, labelKey, icon, ...extra });

export const OPENCLAW_ITEMS = Object.freeze([
  item('/dashboard', 'sidebar.dashboard', 'dashboard'),
  item('/chat', 'sidebar.chat', 'chat'),
  item('/models', 'sidebar.models', 'models'),
  item('/agents', 'sidebar.agents', 'agents'),
  item('/memory', 'sidebar.memory', 'memory'),
  item('/mcp', 'sidebar.mcp', 'mcp'),
  item('/channels', 'sidebar.channels', 'channels'),
]);

export const SYSTEM_ITEMS = Object.freeze([
  item('/services', 'sidebar.services', 'services'),
  item('/route-map', 'sidebar.route_map', 'route-map'),
  item('/logs', 'sidebar.logs', 'logs'),
  item('/gateway', 'sidebar.gateway', 'gateway'),
  item('/communication', 'sidebar.communication', 'settings'),
  item('/security', 'sidebar.security', 'security'),
  item('/skills', 'sidebar.skills', 'skills'),
  item('/plugin-hub', 'sidebar.plugin_hub', 'extensions'),
  item('/dreaming', 'sidebar.dreaming', 'dreaming', { gate: 'dreaming' }),
  item('/cron', 'sidebar.cron', 'clock'),
  item('/usage', 'sidebar.usage', 'bar-chart'),
  item('/settings', 'sidebar.settings', 'settings'),
  item('/diagnose', 'sidebar.diagnose', 'diagnose'),
  item('/chat-debug', 'sidebar.chat_debug', 'debug', { hiddenInProduction: true }),
  item('/about', 'sidebar.about', 'about'),
]);

let handlersBound = false;
let lastEngineId = null;
let lastSetupMode = null;
let themeMenuOpen = false;
let multiInstance = false;
let lastInstanceId = null;
let instanceDropdownOpen = false;

// ---------------------------------------------------------------------------------------------
// Navigation model

const labelOf = (entry) => entry.label ?? t(entry.labelKey);

function setupSections(engine) {
  const openclaw = engine?.id !== ENGINE_IDS.HERMES;
  return [
    {
      section: '',
      items: [item(engine?.getSetupRoute?.() || '/setup', 'sidebar.setup', 'setup'), item('/assistant', 'sidebar.assistant', 'assistant')],
    },
    {
      section: '',
      items: [
        item('/settings', 'sidebar.settings', 'settings'),
        ...(openclaw ? [item('/chat-debug', 'sidebar.chat_debug', 'debug')] : []),
        item('/about', 'sidebar.about', 'about'),
      ],
    },
  ];
}

function pillars(engine) {
  const first =
    engine?.id === ENGINE_IDS.HERMES
      ? {
          id: 'hermes',
          label: 'Hermes',
          icon: 'hermes',
          collapsible: true,
          children: (engine.getNavItems?.() ?? []).flatMap((section) => section.items ?? []),
        }
      : { id: 'openclaw', label: t('sidebar.pillar_openclaw'), icon: 'openclaw', collapsible: true, children: OPENCLAW_ITEMS };
  return [
    first,
    { id: 'claw-assistant', label: t('sidebar.assistant'), icon: 'assistant', route: '/assistant' },
    { id: 'research', label: t('sidebar.pillar_research'), icon: 'research', route: '/research' },
    { id: 'quick-setup', label: t('sidebar.pillar_quick_setup'), icon: 'magic-wand', route: '/quick-setup' },
    { id: 'system', label: t('sidebar.pillar_system'), icon: 'settings', collapsible: true, children: SYSTEM_ITEMS },
  ];
}

const passesGate = (entry) => !entry.gate || openclawFeatureAvailable(entry.gate);

// Whether the sidebar shows the setup navigation for the active engine.
export function inSetupMode(engine = getActiveEngine()) {
  if (engine?.id === ENGINE_IDS.HERMES) return !engine.isReady?.();
  return !isOpenclawReady();
}

function isItemActive(entry, route) {
  const hash = buildRouteHash(entry.route, entry.query ?? {});
  const routeHash = buildRouteHash(route.path, route.query);
  const hasQuery = Object.keys(route.query ?? {}).length > 0;
  return hash === routeHash || (!!entry.isDefault && entry.route === route.path && !hasQuery);
}

function isLinkPillarActive(pillar, route) {
  const path = route.pathname ?? route.path;
  return path === pillar.route || path.startsWith(`${pillar.route}/`) || path.startsWith(`${pillar.route}?`);
}

function switchMark(entry) {
  if (entry.requiresEngineSwitch) return entry.requiresEngineSwitch;
  if (getActiveEngineId() !== ENGINE_IDS.HERMES) return null;
  return engineForRoute(entry.route, ENGINE_IDS.HERMES);
}

// ---------------------------------------------------------------------------------------------
// Markup

function itemMarkup(entry, route, forceActive = false) {
  const hash = buildRouteHash(entry.route, entry.query ?? {});
  const active = forceActive || isItemActive(entry, route);
  const mark = switchMark(entry);
  const label = escapeMarkup(labelOf(entry));
  return (
    `<a class="nav-item${active ? ' active' : ''}" href="#${escapeMarkup(hash)}" ` +
    `data-route="${escapeMarkup(entry.route)}" data-nav-hash="${escapeMarkup(hash)}"` +
    (entry.isDefault ? ' data-nav-default="1"' : '') +
    (mark ? ` data-requires-engine-switch="${escapeMarkup(mark)}"` : '') +
    ` title="${label}">` +
    `<span class="nav-item-icon">${navIcon(entry.icon)}</span>` +
    `<span class="nav-item-label">${label}</span></a>`
  );
}

function storedCollapsed(id) {
  try {
    return window.localStorage.getItem(PILLAR_KEY(id)) !== '0';
  } catch {
    return true;
  }
}

function pillarMarkup(pillar, route) {
  if (!pillar.collapsible) {
    const entry = { route: pillar.route, label: pillar.label, icon: pillar.icon };
    return `<div class="nav-pillar-${pillar.id}">${itemMarkup(entry, route, isLinkPillarActive(pillar, route))}</div>`;
  }
  const children = pillar.children.filter((entry) => passesGate(entry) && !entry.hiddenInProduction);
  if (children.length === 0) return '';
  const active = children.some((entry) => isItemActive(entry, route));
  const collapsed = !active && storedCollapsed(pillar.id);
  return (
    `<div class="nav-pillar nav-pillar-${pillar.id}${collapsed ? ' collapsed' : ''}${active ? ' pillar-active' : ''}">` +
    `<button type="button" class="zone-toggle-btn pillar-toggle-btn" data-pillar="${pillar.id}" ` +
    `title="${escapeMarkup(pillar.label)}" aria-expanded="${collapsed ? 'false' : 'true'}">` +
    `<span class="zone-toggle-icon">${navIcon(pillar.icon, 16)}</span>` +
    `<span class="zone-toggle-label">${escapeMarkup(pillar.label)}</span>` +
    `<span class="zone-toggle-count">${children.length}</span>` +
    `<span class="zone-toggle-chevron">${svgIcon('chevron-right', 14)}</span>` +
    '</button>' +
    `<div class="nav-section">${children.map((entry) => itemMarkup(entry, route)).join('')}</div>` +
    '</div>'
  );
}

// The pillars with every entry whose label and target an earlier entry already shows left out
// (the Hermes list repeats some of the shared pages); a pillar left empty goes too.
export function distinctPillars(list) {
  const seen = new Set();
  const fresh = (label, route) => {
    const key = `${label}\u0000${route}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  };
  const out = [];
  for (const pillar of list) {
    if (!pillar.collapsible) {
      if (fresh(pillar.label, pillar.route)) out.push(pillar);
      continue;
    }
    const children = pillar.children.filter(
      (entry) => passesGate(entry) && !entry.hiddenInProduction && fresh(labelOf(entry), entry.route),
    );
    if (children.length > 0) out.push({ ...pillar, children });
  }
  return out;
}

function normalNavMarkup(engine, route) {
  const parts = [];
  if (engine?.id !== ENGINE_IDS.HERMES) {
    const overview = item(HOME_ROUTE, 'sidebar.global_overview', 'overview');
    parts.push(`<div class="nav-overview-item">${itemMarkup(overview, route)}</div>`);
    parts.push('<div class="nav-zone-divider"></div>');
  }
  const emitted = distinctPillars(pillars(engine))
    .map((pillar) => pillarMarkup(pillar, route))
    .filter(Boolean);
  parts.push(emitted.join('<div class="nav-zone-divider"></div>'));
  return parts.join('');
}

function setupNavMarkup(engine, route) {
  return setupSections(engine)
    .map((section) => {
      const items = section.items.filter(passesGate);
      const title = section.section ? `<div class="nav-section-title">${escapeMarkup(section.section)}</div>` : '';
      return `<div class="nav-section">${title}${items.map((entry) => itemMarkup(entry, route)).join('')}</div>`;
    })
    .join('');
}

function engineSwitcherMarkup() {
  const list = listEngines();
  if (list.length <= 1) return '';
  const activeId = getActiveEngineId();
  const segments = list
    .map((engine) => {
      const name = escapeMarkup(engine.name);
      return (
        `<button type="button" class="engine-seg${engine.id === activeId ? ' engine-seg-active' : ''}" ` +
        `data-engine-id="${escapeMarkup(engine.id)}" title="${name}">` +
        `<span class="engine-seg-icon">${engine.icon}</span><span class="engine-seg-label">${name}</span></button>`
      );
    })
    .join('');
  return (
    `<div id="engine-switcher" class="engine-switcher engine-segmented" data-engine-active="${escapeMarkup(activeId)}">` +
    `${segments}</div>`
  );
}

function instanceSwitcherShown() {
  return getActiveInstance().type !== 'local' || multiInstance;
}

// The name to show for an instance: the local one is named in the user's language.
function instanceName(inst) {
  return inst?.type === 'local' ? t('sidebar.instance_local') : String(inst?.name ?? '');
}

function instanceSwitcherMarkup() {
  if (!instanceSwitcherShown()) return '';
  const inst = getActiveInstance();
  return (
    '<div id="instance-switcher" class="instance-switcher">' +
    '<button type="button" id="btn-instance-toggle" class="instance-current">' +
    `<span class="instance-dot ${inst.type === 'local' ? 'local' : 'remote'}"></span>` +
    `<span class="instance-label">${escapeMarkup(instanceName(inst))}</span>` +
    `<span class="instance-chevron">${svgIcon('chevron-right', 12)}</span>` +
    '</button>' +
    '<div id="instance-dropdown" class="instance-dropdown"></div>' +
    '</div>'
  );
}

const PALETTE_ICON =
  '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><circle cx="13.5" cy="6.5" r="1"/>' +
  '<circle cx="17.5" cy="10.5" r="1"/><circle cx="8.5" cy="7.5" r="1"/><circle cx="6.5" cy="12.5" r="1"/>' +
  '<path d="M12 2a10 10 0 0 0 0 20 2 2 0 0 0 2-2v-.5a2 2 0 0 1 2-2h1.5A4.5 4.5 0 0 0 22 13 10 10 0 0 0 12 2z"/></svg>';

function themeFooterMarkup() {
  const current = getCurrentThemePreset();
  const options = listThemePresets()
    .map((preset) => {
      const on = preset.id === current.id;
      return (
        `<button type="button" class="sidebar-theme-option${on ? ' active' : ''}" role="menuitemradio" ` +
        `aria-checked="${on}" data-theme-preset="${escapeMarkup(preset.id)}">` +
        '<span class="sidebar-theme-option-swatches">' +
        preset.swatches.map((colour) => `<span style="background:${escapeMarkup(colour)}"></span>`).join('') +
        '</span>' +
        '<span class="sidebar-theme-option-copy">' +
        `<span class="sidebar-theme-option-label">${escapeMarkup(preset.label)}</span>` +
        `<span class="sidebar-theme-option-desc">${escapeMarkup(preset.description)}</span>` +
        '</span>' +
        `<span class="sidebar-theme-option-check">${svgIcon('check', 14)}</span>` +
        '</button>'
      );
    })
    .join('');
  const label = escapeMarkup(t('sidebar.theme_label'));
  return (
    '<div class="sidebar-footer">' +
    `<div id="sidebar-theme-menu" class="sidebar-theme-menu${themeMenuOpen ? ' open' : ''}" role="menu" ` +
    `aria-label="${label}"${themeMenuOpen ? '' : ' hidden'}>${options}</div>` +
    `<button type="button" id="btn-theme-menu" class="nav-item sidebar-theme-trigger${themeMenuOpen ? ' open' : ''}" ` +
    `aria-haspopup="menu" aria-expanded="${themeMenuOpen}">` +
    `<span class="nav-item-icon">${PALETTE_ICON}</span>` +
    `<span class="nav-item-label">${label}</span>` +
    `<span class="sidebar-theme-name">${escapeMarkup(current.label)}</span>` +
    `<span class="sidebar-theme-chevron">${svgIcon('chevron-right', 12)}</span>` +
    '</button></div>'
  );
}

function sidebarMarkup() {
  const engine = getActiveEngine();
  const route = currentRoute();
  const nav = inSetupMode(engine) ? setupNavMarkup(engine, route) : normalNavMarkup(engine, route);
  const closeLabel = escapeMarkup(t('sidebar.close_menu'));
  return (
    '<div class="sidebar-header">' +
    '<div class="sidebar-brand-shell">' +
    `<div class="sidebar-logo"><img src="${escapeMarkup(BRAND_LOGO_SRC)}" alt="${escapeMarkup(BRAND_LOGO_ALT)}"></div>` +
    '<div class="sidebar-brand">' +
    `<div class="sidebar-title">${escapeMarkup(PRODUCT_NAME)}</div>` +
    `<div class="sidebar-subtitle">${escapeMarkup(BRAND_SUBTITLE)}</div>` +
    '</div></div>' +
    `<button type="button" id="btn-sidebar-close" class="sidebar-close-btn" title="${closeLabel}" aria-label="${closeLabel}">×</button>` +
    '</div>' +
    renderWorkspaceSwitcher() +
    instanceSwitcherMarkup() +
    engineSwitcherMarkup() +
    `<nav class="sidebar-nav">${nav}</nav>` +
    themeFooterMarkup()
  );
}

// ---------------------------------------------------------------------------------------------
// Rendering

export function renderSidebar(el) {
  if (!el) return;
  migrateLegacySidebarKeys();
  lastEngineId = getActiveEngineId();
  lastSetupMode = inSetupMode();
  el.innerHTML = sidebarMarkup();
  updateNavActive();
  bindWorkspaceSwitcher(el);
  if (themeMenuOpen) positionThemeMenu(el);
  if (!handlersBound) {
    handlersBound = true;
    bindHandlers(el);
    refreshInstanceFlag(el);
  }
}

function engineTarget(engine) {
  if (!engine) return '/setup';
  if (engine.isReady?.()) return engine.getDefaultRoute?.() || HOME_ROUTE;
  return engine.getSetupRoute?.() || '/setup';
}

export async function switchEngineFromSidebar(el, engineId, targetRoute) {
  if (getActiveEngineId() === engineId) {
    navigate(targetRoute || engineTarget(getEngine(engineId)));
    return;
  }
  const nav = el?.querySelector('.sidebar-nav');
  if (nav) {
    nav.innerHTML =
      '<div class="sidebar-switching-placeholder"><span class="sidebar-switching-spinner"></span>' +
      `<span>${escapeMarkup(t('sidebar.switching_engine'))}</span></div>`;
  }
  try {
    await switchEngine(engineId);
    navigate(targetRoute || engineTarget(getEngine(engineId)));
  } catch (err) {
    console.error('[sidebar] 切换引擎失败:', err);
    toast(t('pages.engine.switchFailed'), 'error');
    renderSidebar(el);
    renderCurrentRoute();
  }
}

// ---------------------------------------------------------------------------------------------
// Mobile drawer

export function openMobileSidebar() {
  const sidebar = document.getElementById('sidebar');
  if (!sidebar) return;
  sidebar.classList.add('sidebar-open');
  let overlay = document.getElementById('sidebar-overlay');
  if (!overlay) {
    overlay = document.createElement('div');
    overlay.id = 'sidebar-overlay';
    overlay.className = 'sidebar-overlay';
    overlay.addEventListener('click', closeMobileSidebar);
    (document.getElementById('app') ?? document.body).appendChild(overlay);
  }
  requestAnimationFrame(() => overlay.classList.add('visible'));
}

export function closeMobileSidebar() {
  document.getElementById('sidebar')?.classList.remove('sidebar-open');
  document.getElementById('sidebar-overlay')?.classList.remove('visible');
}

// ---------------------------------------------------------------------------------------------
// Theme menu

function positionThemeMenu(el) {
  const menu = el.querySelector('#sidebar-theme-menu');
  const trigger = el.querySelector('#btn-theme-menu');
  if (!menu || !trigger) return;
  const box = el.getBoundingClientRect();
  menu.style.width = `${Math.max(0, box.width - 24)}px`;
  // The menu is fixed, but an ancestor with a transform (the sidebar slides in) makes that
  // ancestor its frame: place it, then correct by how far it landed from where it belongs.
  const placeAt = (left, top) => {
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
    const landed = menu.getBoundingClientRect();
    if (landed.left !== left) menu.style.left = `${2 * left - landed.left}px`;
    if (landed.top !== top) menu.style.top = `${2 * top - landed.top}px`;
  };
  placeAt(box.left + 12, 8);
  requestAnimationFrame(() => {
    const triggerTop = trigger.getBoundingClientRect().top;
    placeAt(box.left + 12, Math.max(8, triggerTop - menu.offsetHeight + 4));
  });
}

function setThemeMenu(el, open) {
  themeMenuOpen = open;
  const menu = el.querySelector('#sidebar-theme-menu');
  const trigger = el.querySelector('#btn-theme-menu');
  menu?.classList.toggle('open', open);
  if (menu) menu.hidden = !open;
  trigger?.classList.toggle('open', open);
  trigger?.setAttribute('aria-expanded', String(open));
  if (open) positionThemeMenu(el);
}

function onThemeApplied(el, preset) {
  setThemeMenu(el, false);
  for (const option of el.querySelectorAll('.sidebar-theme-option')) {
    const on = option.dataset.themePreset === preset?.id;
    option.classList.toggle('active', on);
    option.setAttribute('aria-checked', String(on));
  }
  const name = el.querySelector('.sidebar-theme-name');
  if (name && preset?.label) name.textContent = preset.label;
}

// ---------------------------------------------------------------------------------------------
// Instance switcher (web deploy mode)

async function refreshInstanceFlag(el) {
  try {
    const data = await api.instanceList();
    const count = Array.isArray(data?.instances) ? data.instances.length : 0;
    const flag = count > 1;
    if (flag !== multiInstance) {
      multiInstance = flag;
      renderSidebar(el);
    }
  } catch {
    // the flag stays as it was
  }
}

function closeInstanceDropdown(el) {
  instanceDropdownOpen = false;
  el.querySelector('#instance-dropdown')?.classList.remove('open');
}

function portOf(endpoint) {
  try {
    return new URL(endpoint).port || '';
  } catch {
    return '';
  }
}

async function openInstanceDropdown(el) {
  const switcher = el.querySelector('#instance-switcher');
  const dropdown = el.querySelector('#instance-dropdown');
  if (!switcher || !dropdown) return;
  instanceDropdownOpen = true;
  setThemeMenu(el, false);
  dropdown.innerHTML = `<div class="instance-hint">${escapeMarkup(t('common.loading'))}</div>`;
  dropdown.classList.add('open');
  const box = switcher.getBoundingClientRect();
  dropdown.style.left = `${box.left + 12}px`;
  dropdown.style.width = `${Math.max(0, box.width - 24)}px`;
  let top = box.bottom - 4;
  const height = dropdown.offsetHeight;
  if (top + height > window.innerHeight - 8) top = window.innerHeight - 8 - height;
  dropdown.style.top = `${Math.max(8, top)}px`;
  try {
    const [data, health] = await Promise.all([api.instanceList(), api.instanceHealthAll()]);
    const list = Array.isArray(data?.instances) ? data.instances : [];
    const activeId = getActiveInstance().id;
    const healthOf = (id) => (Array.isArray(health) ? health.find((h) => h?.id === id) : health?.[id]);
    dropdown.innerHTML =
      `<div class="instance-hint">${escapeMarkup(t('sidebar.instance_hint'))}</div>` +
      list
        .map((inst) => {
          const port = portOf(inst.endpoint);
          const online = healthOf(inst.id)?.online !== false;
          const badge = inst.type === 'docker' ? 'Docker' : inst.type === 'remote' ? t('sidebar.instance_remote') : '';
          return (
            `<div class="instance-option${inst.id === activeId ? ' active' : ''}" data-id="${escapeMarkup(inst.id)}">` +
            `<span class="instance-dot ${online ? 'online' : 'offline'}"></span>` +
            `<span class="instance-opt-name">${escapeMarkup(instanceName(inst))}</span>` +
            (port ? `<span class="instance-port">:${escapeMarkup(port)}</span>` : '') +
            (badge ? `<span class="instance-badge ${escapeMarkup(inst.type)}">${escapeMarkup(badge)}</span>` : '') +
            (inst.id === activeId
              ? `<span class="instance-active-tag">${escapeMarkup(t('sidebar.instance_current'))}</span>`
              : '') +
            '</div>'
          );
        })
        .join('') +
      '<div class="instance-divider"></div>' +
      `<div id="btn-instance-add" class="instance-option instance-add">${escapeMarkup(t('sidebar.instance_add'))}</div>`;
  } catch (err) {
    dropdown.innerHTML = `<div class="instance-hint" style="color:var(--error)">${escapeMarkup(err?.message ?? String(err))}</div>`;
  }
}

async function chooseInstance(el, option) {
  const id = option.dataset.id;
  closeInstanceDropdown(el);
  if (id === getActiveInstance().id) return;
  option.style.opacity = '0.5';
  try {
    const inst = await switchInstance(id);
    toast(t('sidebar.instance_switched', { name: instanceName(inst) }), 'success');
    renderSidebar(el);
    renderCurrentRoute();
  } catch (err) {
    option.style.opacity = '';
    toast(err?.message ?? String(err), 'error');
  }
}

function openAddInstanceDialog(el) {
  closeInstanceDropdown(el);
  const text = (key) => escapeMarkup(t(key));
  const overlay = document.createElement('div');
  overlay.className = 'docker-dialog-overlay';
  overlay.innerHTML =
    '<div class="docker-dialog">' +
    `<div class="docker-dialog-title">${text('sidebar.instance_add_title')}</div>` +
    `<div class="form-group"><label class="form-label" for="inst-name">${text('sidebar.instance_name')}</label>` +
    `<input id="inst-name" class="form-input" placeholder="${text('sidebar.instance_name_placeholder')}"></div>` +
    `<div class="form-group"><label class="form-label" for="inst-endpoint">${text('sidebar.instance_endpoint')}</label>` +
    `<input id="inst-endpoint" class="form-input" placeholder="${EXAMPLE_PANEL_ADDRESS}"></div>` +
    `<div class="form-group"><label class="form-label" for="inst-gw-port">${text('sidebar.instance_gw_port')}</label>` +
    `<input id="inst-gw-port" class="form-input" type="number" value="${DEFAULT_GATEWAY_PORT}"></div>` +
    `<div class="docker-dialog-hint">${text('sidebar.instance_add_hint')}<br>` +
    `${escapeMarkup(t('sidebar.instance_example', { address: EXAMPLE_PANEL_ADDRESS }))}</div>` +
    '<div id="inst-add-error" class="form-hint" style="color:var(--error)"></div>' +
    '<div class="docker-dialog-actions">' +
    `<button type="button" id="inst-cancel" class="btn btn-secondary btn-sm">${text('common.cancel')}</button>` +
    `<button type="button" id="inst-confirm" class="btn btn-primary btn-sm">${text('sidebar.instance_add_btn')}</button>` +
    '</div></div>';
  const close = () => overlay.remove();
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) close();
  });
  overlay.querySelector('#inst-cancel').addEventListener('click', close);
  overlay.querySelector('#inst-confirm').addEventListener('click', async (event) => {
    const btn = event.currentTarget;
    const name = overlay.querySelector('#inst-name').value.trim();
    const endpoint = overlay.querySelector('#inst-endpoint').value.trim();
    const error = overlay.querySelector('#inst-add-error');
    if (!name || !endpoint) {
      error.textContent = t('sidebar.instance_missing');
      return;
    }
    const gatewayPort = Number.parseInt(overlay.querySelector('#inst-gw-port').value, 10) || DEFAULT_GATEWAY_PORT;
    btn.disabled = true;
    btn.textContent = t('sidebar.instance_adding');
    try {
      await api.instanceAdd({ name, type: 'remote', endpoint, gatewayPort });
      close();
      renderSidebar(el);
    } catch (err) {
      error.textContent = err?.message ?? String(err);
      btn.disabled = false;
      btn.textContent = t('sidebar.instance_add_btn');
    }
  });
  document.body.appendChild(overlay);
}

// ---------------------------------------------------------------------------------------------
// Event handlers (bound once per page load)

function onSidebarClick(el, event) {
  const target = event.target;
  const navItem = target.closest('.nav-item[data-route]');
  if (navItem && el.contains(navItem)) {
    event.preventDefault();
    const hash = navItem.dataset.navHash || navItem.dataset.route;
    const needs = navItem.dataset.requiresEngineSwitch;
    if (needs && needs !== getActiveEngineId()) {
      const engine = getEngine(needs);
      toast(t('sidebar.toast_switching_engine', { engine: engine?.name ?? needs }), 'info');
      switchEngineFromSidebar(el, needs, hash);
    } else {
      navigate(hash);
    }
    closeMobileSidebar();
    return;
  }
  if (target.closest('#btn-sidebar-close')) {
    closeMobileSidebar();
    return;
  }
  const toggle = target.closest('.pillar-toggle-btn');
  if (toggle) {
    const pillar = toggle.closest('.nav-pillar');
    const collapsed = pillar.classList.toggle('collapsed');
    toggle.setAttribute('aria-expanded', String(!collapsed));
    try {
      window.localStorage.setItem(PILLAR_KEY(toggle.dataset.pillar), collapsed ? '1' : '0');
    } catch {
      // the state lasts for this render only
    }
    return;
  }
  if (target.closest('#btn-theme-menu')) {
    if (!themeMenuOpen) closeInstanceDropdown(el);
    setThemeMenu(el, !themeMenuOpen);
    return;
  }
  const option = target.closest('.sidebar-theme-option');
  if (option) {
    themeMenuOpen = false;
    setThemePreset(option.dataset.themePreset);
    return;
  }
  if (target.closest('#btn-instance-toggle')) {
    if (instanceDropdownOpen) closeInstanceDropdown(el);
    else openInstanceDropdown(el);
    return;
  }
  if (target.closest('#btn-instance-add')) {
    openAddInstanceDialog(el);
    return;
  }
  const instanceOption = target.closest('.instance-option[data-id]');
  if (instanceOption) {
    chooseInstance(el, instanceOption);
    return;
  }
  const segment = target.closest('.engine-seg[data-engine-id]');
  if (segment) {
    const id = segment.dataset.engineId;
    if (id === getActiveEngineId()) return;
    el.querySelector('#engine-switcher')?.setAttribute('data-engine-active', id);
    switchEngineFromSidebar(el, id);
  }
}

function bindHandlers(el) {
  el.addEventListener('click', (event) => onSidebarClick(el, event));
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target?.closest('.instance-switcher')) closeInstanceDropdown(el);
      if (themeMenuOpen && !target?.closest('#btn-theme-menu') && !target?.closest('#sidebar-theme-menu')) {
        setThemeMenu(el, false);
      }
    },
    true,
  );
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    closeInstanceDropdown(el);
    if (themeMenuOpen) setThemeMenu(el, false);
  });
  onEngineChange((engine) => {
    if (engine?.id !== lastEngineId) renderSidebar(el);
  });
  // An engine that turns ready (or stops being ready) swaps the setup list for the full one.
  for (const { id } of listEngines()) {
    getEngine(id)?.onReadyChange?.(() => {
      if (getActiveEngineId() === id && inSetupMode() !== lastSetupMode) renderSidebar(el);
    });
  }
  onThemeChange((preset) => onThemeApplied(el, preset));
  onInstanceChange((inst) => {
    const changed = inst?.id !== lastInstanceId;
    lastInstanceId = inst?.id ?? null;
    refreshInstanceFlag(el);
    if (changed) renderSidebar(el);
  });
  lastInstanceId = getActiveInstance().id;
}

// For tests: forget the page-load state.
export function resetSidebarState() {
  handlersBound = false;
  lastEngineId = null;
  lastSetupMode = null;
  themeMenuOpen = false;
  multiInstance = false;
  lastInstanceId = null;
  instanceDropdownOpen = false;
}
