// The Hermes pages that are still to come: the page's own header and one card saying so.
import './ops.css';
import { escapeMarkup } from '../../shared/escape.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';

// The card's text; a language whose text is empty gets the Simplified Chinese fallback.
export function comingSoonText() {
  const text = t('pages.engine.comingSoonPhase2');
  return text && text !== 'pages.engine.comingSoonPhase2' ? text : t('pages.engine.comingSoonFallback');
}

export function comingSoonPage(titleKey) {
  const page = document.createElement('div');
  page.className = 'page hermes-coming-soon';
  page.dataset.comingSoon = titleKey;
  page.innerHTML =
    `<div class="page-header"><h1 class="page-title">${escapeMarkup(t(titleKey))}</h1></div>` +
    `<section class="hcs-card" role="status"><div class="hcs-icon">${svgIcon('clock', 26)}</div>` +
    `<div class="hcs-text">${escapeMarkup(comingSoonText())}</div></section>`;
  return page;
}
