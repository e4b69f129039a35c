// The page shown for a route whose page is not part of this build yet: the page's own title and
// a short notice in the user's language. Each page module that still uses it is replaced by the
// real page later.
import { t } from '../shell/i18n.js';
import { escapeMarkup } from './escape.js';

const STYLE_ID = 'unavailable-page-styles';

const STYLES = `
.unavailable-page { display: flex; flex-direction: column; min-height: 100%; }
.unavailable-card {
  display: flex; flex-direction: column; align-items: center; text-align: center; gap: 12px;
  max-width: 560px; width: 100%; margin: 8vh auto 0; padding: 40px 32px 36px;
  background: var(--bg-card, #fff); border: 1px solid var(--border-primary, rgba(0,0,0,.06));
  border-radius: var(--radius-xl, 12px); box-shadow: var(--shadow-sm, 0 1px 3px rgba(0,0,0,.06));
}
.unavailable-icon {
  display: flex; align-items: center; justify-content: center; width: 56px; height: 56px;
  border-radius: 16px; color: var(--accent, #5A72EE); background: var(--accent-subtle, rgba(151,161,255,.08));
  margin-bottom: 4px;
}
.unavailable-badge {
  display: inline-flex; align-items: center; padding: 3px 10px; border-radius: var(--radius-pill, 980px);
  font-size: var(--font-size-xs, 10px); font-weight: 600; letter-spacing: .04em; text-transform: uppercase;
  color: var(--accent, #5A72EE); background: var(--accent-muted, rgba(151,161,255,.16));
}
.unavailable-title {
  font-family: var(--font-display, inherit); font-size: var(--font-size-lg, 17px); font-weight: 600;
  color: var(--text-primary, #1d1d1f); line-height: 1.3;
}
.unavailable-desc {
  font-size: var(--font-size-md, 14px); color: var(--text-secondary, rgba(0,0,0,.56));
  line-height: 1.6; max-width: 440px;
}
@media (max-width: 768px) { .unavailable-card { margin-top: 24px; padding: 32px 20px; } }
`;

function ensureStyles() {
  if (document.getElementById(STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.appendChild(style);
}

// A puzzle piece: something that is still to be fitted in.
const ICON =
  '<svg width="26" height="26" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M19.4 14.9a2.5 2.5 0 1 0 0-5H18V6a2 2 0 0 0-2-2h-3.9v-.6a2.5 2.5 0 0 0-5 0V4H4a2 2 0 0 0-2 2v3.9h1.4a2.5 2.5 0 0 1 0 5H2V18a2 2 0 0 0 2 2h3.1v-1.4a2.5 2.5 0 0 1 5 0V20H16a2 2 0 0 0 2-2v-3.1z"/>' +
  '</svg>';

// The page as an element; `titleKey` is the translation key of the page's name.
export function unavailablePage(titleKey) {
  ensureStyles();
  const title = t(titleKey);
  const page = document.createElement('div');
  page.className = 'page unavailable-page';
  page.dataset.unavailable = titleKey;
  page.innerHTML =
    `<div class="page-header"><h1 class="page-title">${escapeMarkup(title)}</h1></div>` +
    '<section class="unavailable-card" role="status">' +
    `<div class="unavailable-icon">${ICON}</div>` +
    `<span class="unavailable-badge">${escapeMarkup(t('pages.unavailable.badge'))}</span>` +
    `<div class="unavailable-title">${escapeMarkup(t('pages.unavailable.title'))}</div>` +
    `<p class="unavailable-desc">${escapeMarkup(t('pages.unavailable.desc', { page: title }))}</p>` +
    '</section>';
  return page;
}
