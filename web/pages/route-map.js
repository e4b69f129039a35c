// Page of the route /route-map: which agent answers which messaging channel, drawn read-only
// from the agent list, the route bindings and the configured platforms. A click on a channel
// opens the channels page, on an agent the agents page.
import '../styles/route-map-stats.css';
import '../styles/route-map.css';
import { whileBusy } from '../shared/busy.js';
import { escapeMarkup } from '../shared/escape.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { navigate } from '../shell/router.js';
import { buildRouteModel, routeMapSvg } from './route-map/model.js';

let startTimer = null;

const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const tx = (key) => escapeMarkup(t(key));

// The lists as the page reads them: arrays, or the named member of an object.
export function listOf(value, member) {
  if (Array.isArray(value)) return value;
  if (member && Array.isArray(value?.[member])) return value[member];
  return [];
}

function statMarkup(value, key) {
  return (
    `<div class="route-map-stat"><span class="route-map-stat-value">${escapeMarkup(value)}</span>` +
    `<span class="route-map-stat-label">${tx(key)}</span></div>`
  );
}

function placeholder(key, height, extra = '') {
  return `<div class="rm-placeholder${extra}" style="min-height:${height}px">${tx(key)}</div>`;
}

// Loads the three lists and draws the map; the refresh button stays busy meanwhile, so a load
// cannot be started twice.
function load(page) {
  return whileBusy(page.querySelector('.rm-refresh'), () => draw(page));
}

async function draw(page) {
  const area = page.querySelector('.rm-canvas');
  const stats = page.querySelector('.route-map-stats');
  area.innerHTML = placeholder('pages.route_map.loading', 300, ' rm-loading');
  try {
    const [agents, bindings, platforms] = await Promise.allSettled([
      api.listAgents(),
      api.listAllBindings(),
      api.listConfiguredPlatforms(),
    ]);
    if (agents.status === 'rejected') throw agents.reason;
    const lists = {
      agents: listOf(agents.value, 'agents'),
      bindings: bindings.status === 'fulfilled' ? listOf(bindings.value, 'bindings') : [],
      platforms: platforms.status === 'fulfilled' ? listOf(platforms.value) : [],
    };
    if (!lists.agents.length && !lists.platforms.length) {
      area.innerHTML = placeholder('pages.route_map.noData', 200);
      stats.innerHTML = '';
      return;
    }
    const model = buildRouteModel(lists, t);
    const s = model.stats;
    stats.innerHTML =
      statMarkup(s.agents, 'pages.route_map.statsAgents') +
      statMarkup(s.channels, 'pages.route_map.statsChannels') +
      statMarkup(s.bindings, 'pages.route_map.statsBindings') +
      (s.subAgentRelations ? statMarkup(s.subAgentRelations, 'pages.route_map.subAgentRelations') : '');
    area.innerHTML = `<div class="rm-scroll">${routeMapSvg(model, t)}</div>`;
  } catch (err) {
    area.innerHTML = `<div class="rm-error">${escapeMarkup(errorText(err))}</div>`;
  }
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page route-map-page';
  page.innerHTML =
    '<div class="page-header rm-header">' +
    `<h1 class="page-title">${tx('pages.route_map.title')}</h1>` +
    '<div class="rm-header-actions">' +
    `<span class="rm-hint">${tx('pages.route_map.clickToNavigate')}</span>` +
    `<button type="button" class="btn btn-secondary btn-sm rm-refresh">${svgIcon('refresh-cw', 14)}<span>${tx('pages.route_map.refresh')}</span></button>` +
    '</div></div>' +
    `<p class="page-desc rm-subtitle">${tx('pages.route_map.subtitle')}</p>` +
    '<div class="route-map-stats"></div>' +
    `<div class="rm-canvas">${placeholder('pages.route_map.loading', 300, ' rm-loading')}</div>`;

  page.querySelector('.rm-refresh').addEventListener('click', () => load(page));
  const go = (event) => {
    const node = event.target.closest?.('[data-nav]');
    if (node && page.contains(node)) navigate(node.getAttribute('data-nav'));
  };
  const canvas = page.querySelector('.rm-canvas');
  canvas.addEventListener('click', go);
  canvas.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') go(event);
  });

  clearTimeout(startTimer);
  startTimer = setTimeout(() => load(page), 0);
  return page;
}

export function cleanup() {
  clearTimeout(startTimer);
  startTimer = null;
}
