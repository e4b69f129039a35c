// The bar above the page content: a breadcrumb (section chip, page title, context line) and the
// console status pill. Rendered at start, on every hash change and on a language change.
import { escapeMarkup } from '../shared/escape.js';
import { BRAND_SUBTITLE, PRODUCT_NAME } from './brand.js';
import { t } from './i18n.js';
import { currentRoute } from './router.js';

const OVERVIEW = 'comp.header.section_overview';
const OPS = 'comp.header.section_ops';
const SYSTEM = 'comp.header.section_system';
const HERMES = { text: 'Hermes' };

const page = (name) => `comp.header.page_${name}`;

// route → [section (a key, a fixed text or none), page title key]. Every route of both engines'
// tables is here; a path outside it shows itself, less its first "/".
const ROUTE_MAP = {
  '/dashboard': [OVERVIEW, page('dashboard')],
  '/assistant': [OPS, page('assistant')],
  '/chat': [OVERVIEW, page('chat')],
  '/models': [OVERVIEW, page('models')],
  '/agents': [OVERVIEW, page('agents')],
  '/memory': [OVERVIEW, page('memory')],
  '/channels': [OVERVIEW, page('channels')],
  '/mcp': [OVERVIEW, page('mcp')],
  '/services': [SYSTEM, page('services')],
  '/logs': [SYSTEM, page('logs')],
  '/gateway': [SYSTEM, page('gateway')],
  '/communication': [SYSTEM, page('communication')],
  '/security': [SYSTEM, page('security')],
  '/cron': [SYSTEM, page('cron')],
  '/usage': [SYSTEM, page('usage')],
  '/skills': [SYSTEM, page('skills')],
  '/settings': [SYSTEM, page('settings')],
  '/chat-debug': [SYSTEM, page('chat_debug')],
  '/about': [SYSTEM, page('about')],
  '/setup': [null, page('setup')],
  '/overview': [null, page('overview')],
  '/quick-setup': [null, page('quick_setup')],
  '/research': [null, page('research')],
  '/route-map': [SYSTEM, page('route_map')],
  '/plugin-hub': [SYSTEM, page('plugin_hub')],
  '/dreaming': [SYSTEM, page('dreaming')],
  '/diagnose': [SYSTEM, page('diagnose')],
  '/h/setup': [HERMES, page('setup')],
  '/h/dashboard': [HERMES, page('dashboard')],
  '/h/chat': [HERMES, page('chat')],
  '/h/logs': [HERMES, page('logs')],
  '/h/memory': [HERMES, page('memory')],
  '/h/services': [HERMES, page('services')],
  '/h/config': [HERMES, page('models')],
  '/h/channels': [HERMES, page('channels')],
  '/h/cron': [HERMES, page('cron')],
  '/h/skills': [HERMES, page('skills')],
};

// The routes that have a title of their own.
export const HEADER_ROUTES = Object.freeze(Object.keys(ROUTE_MAP));

// {section, page, chip, context} for a route path.
export function headerTexts(path) {
  const entry = ROUTE_MAP[path];
  const sectionRef = entry?.[0] ?? null;
  const section = sectionRef === null ? null : typeof sectionRef === 'string' ? t(sectionRef) : sectionRef.text;
  const title = entry ? t(entry[1]) : String(path ?? '').replace('/', '');
  return {
    section,
    page: title,
    chip: section ?? PRODUCT_NAME,
    context: section ? `${PRODUCT_NAME} · ${section}` : BRAND_SUBTITLE,
  };
}

export function renderHeader(el) {
  if (!el) return;
  const texts = headerTexts(currentRoute().path);
  el.innerHTML =
    '<div class="breadcrumb">' +
    `<span class="breadcrumb-chip">${escapeMarkup(texts.chip)}</span>` +
    '<div class="breadcrumb-copy">' +
    `<span class="breadcrumb-current">${escapeMarkup(texts.page)}</span>` +
    `<span class="breadcrumb-context">${escapeMarkup(texts.context)}</span>` +
    '</div></div>' +
    '<div class="header-actions">' +
    '<span class="header-status-pill"><span class="header-status-dot"></span>' +
    `${escapeMarkup(t('comp.header.status_ready'))}</span>` +
    '</div>';
}
