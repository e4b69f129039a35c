// The help button: a round "?" fixed at the lower corner of the window away from the sidebar, which
// opens a small panel with help for the current page, a way back to the welcome card and the
// keyboard shortcuts. It is created once per page load and brings its own style rules.
import { escapeMarkup } from '../shared/escape.js';
import { onLocaleChange, t } from './i18n.js';
import { svgIcon } from './icons.js';

const PANEL_EXIT_MS = 200;
const WELCOME_DELAY_MS = 200;

// Per-route help, looked up by the exact hash path: `comp.help.<key>_title` / `_text`.
export const ROUTE_HELP = Object.freeze({
  '/models': 'models',
  '/agents': 'agents',
  '/channels': 'channels',
  '/chat': 'chat',
  '/gateway': 'gateway',
  '/setup': 'setup',
});

const STYLES = `
.help-fab-wrap { position: fixed; inset-inline-end: 24px; bottom: 88px; z-index: 7000; display: flex; flex-direction: column; align-items: flex-end; }
.help-fab-btn {
  position: relative; display: flex; align-items: center; justify-content: center; width: 48px; height: 48px;
  padding: 0; font: inherit; font-size: 20px; font-weight: 600; line-height: 1; cursor: pointer;
  border-radius: 50%; color: var(--help-fab-text, #5a72ee); background: var(--help-fab-bg, rgba(255, 255, 255, 0.88));
  border: 1px solid var(--help-fab-border, rgba(0, 0, 0, 0.08));
  box-shadow: 0 4px 16px rgba(0, 0, 0, 0.14);
  transition: transform 0.2s ease, background 0.2s ease, color 0.2s ease;
}
.help-fab-btn:hover { transform: scale(1.12); }
.help-fab-btn.open { transform: rotate(45deg); color: var(--help-fab-open-text, #ffffff); background: var(--help-fab-open-bg, #5a72ee); }
.help-fab-btn.open:hover { transform: rotate(45deg) scale(1.12); }
.help-fab-btn:focus-visible { outline: 2px solid var(--accent, #5a72ee); outline-offset: 3px; }
.help-fab-label {
  position: absolute; inset-inline-end: calc(100% + 10px); top: 50%; transform: translate(6px, -50%);
  padding: 5px 10px; border-radius: 8px; font-size: 12px; font-weight: 500; white-space: nowrap;
  color: #ffffff; background: rgba(29, 29, 31, 0.88); opacity: 0; pointer-events: none;
  transition: opacity 0.18s ease, transform 0.18s ease;
}
.help-fab-btn:hover .help-fab-label { opacity: 1; transform: translate(0, -50%); }
.help-fab-btn.open .help-fab-label { display: none; }
.help-fab-panel {
  position: absolute; inset-inline-end: 0; bottom: 60px; box-sizing: border-box; width: 280px;
  max-height: calc(100vh - 172px); overflow-y: auto; padding: 16px; border-radius: 14px; text-align: start;
  color: var(--text-primary, #1d1d1f); background: var(--bg-card, #ffffff);
  border: 1px solid var(--border-primary, rgba(0, 0, 0, 0.06));
  box-shadow: var(--help-panel-shadow, 0 12px 40px rgba(0, 0, 0, 0.22));
  transform-origin: bottom right; animation: help-panel-in 260ms cubic-bezier(0.22, 1, 0.36, 1) both;
}
.help-fab-panel.closing { animation: help-panel-out 180ms ease-in both; pointer-events: none; }
@keyframes help-panel-in { from { opacity: 0; transform: translateY(8px) scale(0.96); } to { opacity: 1; transform: none; } }
@keyframes help-panel-out { from { opacity: 1; } to { opacity: 0; transform: translateY(6px) scale(0.97); } }
.help-panel-title { font-size: 15px; font-weight: 600; margin-bottom: 2px; }
.help-panel-subtitle { font-size: 12px; line-height: 1.45; color: var(--text-secondary, rgba(0, 0, 0, 0.56)); margin-bottom: 12px; }
.help-panel-hint {
  padding: 10px 12px; margin-bottom: 12px; border-radius: 10px; font-size: 12px; line-height: 1.5;
  background: var(--accent-subtle, rgba(151, 161, 255, 0.08)); color: var(--text-secondary, rgba(0, 0, 0, 0.6));
}
.help-panel-hint-page { font-weight: 600; color: var(--text-primary, #1d1d1f); margin-bottom: 4px; }
.help-panel-section { font-size: 11px; font-weight: 600; letter-spacing: 0.02em; text-transform: uppercase; color: var(--text-tertiary, rgba(0, 0, 0, 0.4)); margin: 4px 0 6px; }
.help-panel-entry {
  display: flex; align-items: center; gap: 10px; width: 100%; padding: 8px 10px; margin-bottom: 10px;
  font: inherit; text-align: start; cursor: pointer; border-radius: 10px; border: none;
  color: inherit; background: var(--bg-hover, rgba(0, 0, 0, 0.04));
  transition: background 0.15s ease;
}
.help-panel-entry:hover { background: var(--bg-tertiary, rgba(0, 0, 0, 0.08)); }
.help-panel-entry-icon { display: flex; color: var(--accent, #5a72ee); }
.help-panel-entry-text { flex: 1; min-width: 0; }
.help-panel-entry-title { display: block; font-size: 13px; font-weight: 500; }
.help-panel-entry-desc { display: block; font-size: 11px; color: var(--text-tertiary, rgba(0, 0, 0, 0.4)); }
.help-panel-entry-arrow { font-size: 18px; color: var(--text-tertiary, rgba(0, 0, 0, 0.4)); }
.help-panel-shortcut { display: flex; align-items: center; justify-content: space-between; font-size: 12px; padding: 3px 0; color: var(--text-secondary, rgba(0, 0, 0, 0.6)); }
.help-panel-shortcut kbd {
  min-width: 22px; padding: 1px 6px; border-radius: 5px; font-family: inherit; font-size: 11px; text-align: center;
  color: var(--text-primary, #1d1d1f); background: var(--bg-tertiary, #e8e8ed);
  border: 1px solid var(--border-primary, rgba(0, 0, 0, 0.08));
}
@media (prefers-reduced-motion: reduce) {
  .help-fab-btn, .help-fab-panel, .help-fab-panel.closing { transition: none; animation: none; }
}
`;

let created = false;

function addStyles() {
  if (document.getElementById('help-fab-styles')) return;
  const style = document.createElement('style');
  style.id = 'help-fab-styles';
  style.textContent = STYLES;
  document.head.appendChild(style);
}

// The hash less "#" ("/" when empty); a query keeps the page hint away.
function hashPath() {
  return window.location.hash.replace(/^#/, '') || '/';
}

function isEditable(element) {
  if (!element || element.nodeType !== 1) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable === true;
}

function panelMarkup() {
  const key = Object.hasOwn(ROUTE_HELP, hashPath()) ? ROUTE_HELP[hashPath()] : null;
  const hint = key
    ? '<div class="help-panel-hint">' +
      `<div class="help-panel-hint-page">${escapeMarkup(t('comp.help.current_page', { page: t(`comp.help.${key}_title`) }))}</div>` +
      `<div class="help-panel-hint-text">${escapeMarkup(t(`comp.help.${key}_text`))}</div></div>`
    : '';
  const shortcut = (labelKey, keyName) =>
    `<div class="help-panel-shortcut"><span>${escapeMarkup(t(labelKey))}</span><kbd>${escapeMarkup(keyName)}</kbd></div>`;
  return (
    `<div class="help-panel-title">${escapeMarkup(t('comp.help.title'))}</div>` +
    `<div class="help-panel-subtitle">${escapeMarkup(t('comp.help.subtitle'))}</div>` +
    hint +
    `<div class="help-panel-section">${escapeMarkup(t('comp.help.section_guides'))}</div>` +
    '<button type="button" class="help-panel-entry" data-help-action="welcome">' +
    `<span class="help-panel-entry-icon">${svgIcon('target', 20)}</span>` +
    '<span class="help-panel-entry-text">' +
    `<span class="help-panel-entry-title">${escapeMarkup(t('comp.help.guide_welcome_title'))}</span>` +
    `<span class="help-panel-entry-desc">${escapeMarkup(t('comp.help.guide_welcome_desc'))}</span>` +
    '</span><span class="help-panel-entry-arrow">›</span></button>' +
    `<div class="help-panel-section">${escapeMarkup(t('comp.help.section_shortcuts'))}</div>` +
    shortcut('comp.help.shortcut_toggle_help', '?') +
    shortcut('comp.help.shortcut_close', 'Esc')
  );
}

// Creates the button once per page load; `onWelcome` shows the welcome card again.
export function createHelpButton({ onWelcome } = {}) {
  if (created) return;
  created = true;
  addStyles();

  const wrap = document.createElement('div');
  wrap.id = 'help-fab';
  wrap.className = 'help-fab-wrap';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'help-fab-btn';
  const label = document.createElement('span');
  label.className = 'help-fab-label';
  button.append('?', label);
  wrap.appendChild(button);
  document.body.appendChild(wrap);

  const setTexts = () => {
    button.setAttribute('aria-label', t('comp.help.button'));
    button.title = t('comp.help.button');
    label.textContent = t('comp.help.title');
  };
  setTexts();
  onLocaleChange(setTexts);

  let panel = null;

  const open = () => {
    button.classList.add('open');
    panel = document.createElement('div');
    panel.className = 'help-fab-panel';
    panel.innerHTML = panelMarkup();
    wrap.insertBefore(panel, button);
  };

  const close = () => {
    if (!panel) return;
    const leaving = panel;
    panel = null;
    button.classList.remove('open');
    leaving.classList.add('closing');
    setTimeout(() => leaving.remove(), PANEL_EXIT_MS);
  };

  const toggle = () => (panel ? close() : open());

  button.addEventListener('click', (event) => {
    event.stopPropagation();
    toggle();
  });

  wrap.addEventListener('click', (event) => {
    if (!panel?.contains(event.target)) return;
    if (event.target.closest('[data-help-action="welcome"]')) {
      close();
      setTimeout(() => onWelcome?.(), WELCOME_DELAY_MS);
    }
  });

  document.addEventListener('keydown', (event) => {
    if (isEditable(event.target) || isEditable(document.activeElement)) return;
    if (event.key === '?') {
      event.preventDefault();
      toggle();
    } else if (event.key === 'Escape' && panel) {
      close();
    }
  });

  document.addEventListener('click', (event) => {
    if (panel && !wrap.contains(event.target)) close();
  });

  window.addEventListener('hashchange', () => close());
}
