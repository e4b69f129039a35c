// Page of the route /overview: the OpenClaw engine's home, a launch board of five cards leading to
// the two engines, the doctor assistant, the quick setup and the system pages. When OpenClaw is
// ready, two cards show how many services run and how many agents exist; the counts are taken
// again whenever the app state sees the gateway start or stop while the page is open.
import { escapeMarkup } from '../shared/escape.js';
import { api, invalidate } from '../shell/api.js';
import { isOpenclawReady, onGatewayChange } from '../shell/app-state.js';
import { PRODUCT_NAME } from '../shell/brand.js';
import { getActiveEngine, getActiveEngineId, panelRoutes, switchEngine } from '../shell/engine-manager.js';
import { t } from '../shell/i18n.js';
import { INLINE_ICONS, NAV_ICONS } from '../shell/icons.js';
import { navigate } from '../shell/router.js';

// The card drawings: a lightning bolt, a five-pointed star, a pulse line, a wand with sparks and a
// gear, all from the shell's icon set.
const DRAWINGS = Object.freeze({
  bolt: INLINE_ICONS.zap,
  star: NAV_ICONS.skills,
  pulse: NAV_ICONS.diagnose,
  wand: NAV_ICONS['magic-wand'],
  gear: NAV_ICONS.settings,
});

function drawing(name) {
  return (
    '<svg width="48" height="48" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.5" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${DRAWINGS[name]}</svg>`
  );
}

// The five cards, in order. `engineSwitch` names an engine, `route` a hash path; `statKey` names
// the live count the card shows.
export function buildCards(routes = panelRoutes()) {
  return [
    {
      key: 'hermes',
      icon: 'bolt',
      label: t('pages.overview.card_hermes_label'),
      desc: t('pages.overview.card_hermes_desc'),
      engineSwitch: 'hermes',
    },
    {
      key: 'openclaw',
      icon: 'star',
      label: t('pages.overview.card_openclaw_label'),
      desc: t('pages.overview.card_openclaw_desc'),
      route: '/dashboard',
      statKey: 'openclaw',
    },
    {
      key: 'claw-assistant',
      icon: 'pulse',
      label: t('pages.overview.zone_ops_label'),
      desc: t('pages.overview.zone_ops_desc'),
      route: '/assistant',
    },
    {
      key: 'quick-setup',
      icon: 'wand',
      label: t('pages.overview.card_quick_setup_label'),
      desc: t('pages.overview.card_quick_setup_desc'),
      route: routes.has('/quick-setup') ? '/quick-setup' : '/setup',
    },
    {
      key: 'system',
      icon: 'gear',
      label: t('pages.overview.zone_system_label'),
      desc: t('pages.overview.zone_system_desc'),
      route: '/services',
      statKey: 'system',
    },
  ];
}

function cardMarkup(card, index) {
  const attrs = [`data-card="${escapeMarkup(card.key)}"`];
  if (index % 2 === 1) attrs.push('data-variant="dark"');
  if (card.engineSwitch) attrs.push(`data-engine-switch="${escapeMarkup(card.engineSwitch)}"`);
  else attrs.push(`data-nav="${escapeMarkup(card.route)}"`);
  const stat = card.statKey
    ? `<div class="overview-v2-card-stat" data-stat-key="${escapeMarkup(card.statKey)}"></div>`
    : '';
  return (
    `<button type="button" class="overview-v2-card" ${attrs.join(' ')}>` +
    `<div class="overview-v2-card-icon">${drawing(card.icon)}</div>` +
    `<div class="overview-v2-card-title">${escapeMarkup(card.label)}</div>` +
    `<div class="overview-v2-card-desc">${escapeMarkup(card.desc)}</div>` +
    stat +
    `<div class="overview-v2-card-cta"><span class="apple-link">${escapeMarkup(t('pages.overview.cta_enter'))}</span></div>` +
    '</button>'
  );
}

// The live counts by stat key; a count whose request failed is left out. Nothing is asked while
// OpenClaw is not ready.
export async function loadStats() {
  const stats = {};
  if (!isOpenclawReady()) return stats;
  try {
    const [services, agents] = await Promise.allSettled([api.getServicesStatus(), api.listAgents()]);
    if (services.status === 'fulfilled') {
      const rows = Array.isArray(services.value) ? services.value : [];
      const running = rows.filter((row) => row?.running === true).length;
      stats.system = t('pages.overview.stat_services', { running, total: rows.length });
    }
    if (agents.status === 'fulfilled') {
      const list = Array.isArray(agents.value) ? agents.value : [];
      stats.openclaw = t('pages.overview.stat_agents', { count: list.length });
    }
  } catch (err) {
    console.warn('[overview] loadStats:', err);
  }
  return stats;
}

let pageEl = null;
let clickHandler = null;
let stopGatewayWatch = null;

async function onCardClick(event) {
  const card = event.target.closest?.('.overview-v2-card');
  if (!card) return;
  const engineId = card.dataset.engineSwitch;
  if (engineId) {
    if (getActiveEngineId() === engineId) return;
    try {
      await switchEngine(engineId);
    } catch {
      return; // the engine manager reports its own trouble
    }
    const engine = getActiveEngine();
    if (engine?.isReady?.()) navigate(engine.getDefaultRoute());
    else navigate(engine?.getSetupRoute?.() || '/h/setup');
    return;
  }
  if (card.dataset.nav) navigate(card.dataset.nav);
}

export function render() {
  const cards = buildCards();
  const statsPending = loadStats();

  const page = document.createElement('div');
  page.className = 'page overview-v2-page';
  page.innerHTML =
    '<section class="overview-v2-hero">' +
    `<h1 class="overview-v2-hero-title">${escapeMarkup(t('pages.overview.hero_title'))}</h1>` +
    `<p class="overview-v2-hero-subtitle">${escapeMarkup(t('pages.overview.hero_subtitle'))}</p>` +
    `<div class="overview-v2-hero-meta">${escapeMarkup(PRODUCT_NAME)}</div>` +
    '</section>' +
    `<section class="overview-v2-grid">${cards.map(cardMarkup).join('')}</section>`;

  const handler = (event) => {
    onCardClick(event);
  };
  page.addEventListener('click', handler);
  pageEl = page;
  clickHandler = handler;

  // Counts that arrive after the page was left are dropped, and so are counts overtaken by a newer
  // load. The element may not be in the document yet when cached answers come back quickly; it
  // is still this page's, so they are written.
  let loads = 0;
  const showStats = (pending) => {
    const mine = ++loads;
    pending.then((stats) => {
      if (pageEl !== page || mine !== loads) return;
      for (const [key, text] of Object.entries(stats)) {
        if (!text) continue;
        const slot = page.querySelector(`[data-stat-key="${key}"]`);
        if (slot) slot.textContent = text;
      }
    });
  };
  showStats(statsPending);
  // A gateway that starts or stops changes the running count: ask again, past the 3 s cache.
  stopGatewayWatch?.();
  stopGatewayWatch = onGatewayChange(() => {
    invalidate('get_services_status');
    showStats(loadStats());
  });
  return page;
}

export function cleanup() {
  if (pageEl && clickHandler) pageEl.removeEventListener('click', clickHandler);
  stopGatewayWatch?.();
  stopGatewayWatch = null;
  pageEl = null;
  clickHandler = null;
}
