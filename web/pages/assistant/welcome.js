// The assistant's welcome (avatar, name, introduction, guide, skill cards) and the error banner
// that takes over an error handed in by another page. Every value from outside enters as text.
import { escapeMarkup as esc } from '../../shared/escape.js';
import { SKILL_PROMPTS } from '../../shared/assistant-prompt-text.js';
import { t } from '../../shell/i18n.js';

// The assistant's avatar: a small drawing carried inline, so the page needs no image file.
const avatarUrl =
  'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="0 0 56 56"%3E%3Cdefs%3E%3ClinearGradient id="g" x1="0" y1="0" x2="1" y2="1"%3E%3Cstop offset="0" stop-color="#8b5cf6"/%3E%3Cstop offset="1" stop-color="#5A72EE"/%3E%3C/linearGradient%3E%3C/defs%3E%3Crect width="56" height="56" rx="16" fill="url%28#g%29"/%3E%3Crect x="14" y="18" width="28" height="22" rx="7" fill="#fff"/%3E%3Ccircle cx="22" cy="29" r="3" fill="#5A72EE"/%3E%3Ccircle cx="34" cy="29" r="3" fill="#5A72EE"/%3E%3Crect x="26.5" y="10" width="3" height="8" rx="1.5" fill="#fff"/%3E%3Ccircle cx="28" cy="10" r="3" fill="#fff"/%3E%3Crect x="22" y="35" width="12" height="2" rx="1" fill="#8b5cf6"/%3E%3C/svg%3E';

const tx = (key, params) => t(`pages.assistant.${key}`, params);

// The seven cards in their order: the key of their texts, their icon and the tools they need.
export const SKILL_CARDS = Object.freeze([
  { id: 'check-config', key: 'check_config', icon: '🩺', tools: ['fileOps'] },
  { id: 'diagnose-gateway', key: 'diagnose_gateway', icon: '🛰️', tools: ['terminal', 'fileOps'] },
  { id: 'browse-dir', key: 'browse_dir', icon: '📂', tools: ['fileOps'] },
  { id: 'check-env', key: 'check_env', icon: '🧪', tools: ['terminal'] },
  { id: 'analyze-logs', key: 'analyze_logs', icon: '📜', tools: ['terminal', 'fileOps'] },
  { id: 'fix-common', key: 'fix_common', icon: '🛠️', tools: ['terminal', 'fileOps'] },
  { id: 'skills-manager', key: 'skills_manager', icon: '🧩', tools: ['skills'] },
]);

export const skillPrompt = (id) => SKILL_PROMPTS[id] ?? '';
export const findCard = (id) => SKILL_CARDS.find((card) => card.id === id) ?? null;

function guideMarkup() {
  return (
    '<div class="ast-guide">' +
    `<span class="ast-guide-badge">${esc(tx('guide_badge'))}</span>` +
    '<div class="ast-guide-text">' +
    `<p><strong>${esc(tx('guide_main_text'))}</strong>${esc(tx('guide_hint_main'))}</p>` +
    `<p>${esc(tx('guide_hint_scope'))}</p>` +
    `<p>${esc(tx('guide_realtime_hint'))}</p>` +
    '</div>' +
    `<button type="button" class="ast-guide-close" data-action="guide-close" title="${esc(tx('btn_close'))}" aria-label="${esc(tx('btn_close'))}">×</button>` +
    '</div>'
  );
}

export function welcomeMarkup(name, { showGuide }) {
  const cards = SKILL_CARDS.map(
    (card) =>
      `<button type="button" class="ast-skill-card" data-skill="${card.id}">` +
      `<span class="ast-skill-icon" aria-hidden="true">${card.icon}</span>` +
      `<span class="ast-skill-name">${esc(tx(`skill_${card.key}`))}</span>` +
      `<span class="ast-skill-desc">${esc(tx(`skill_${card.key}_desc`))}</span>` +
      '</button>',
  ).join('');
  return (
    '<div class="ast-welcome">' +
    `<img class="ast-welcome-avatar" src="${esc(avatarUrl)}" width="56" height="56" alt="">` +
    `<div class="ast-welcome-name">${esc(name)}</div>` +
    `<div class="ast-welcome-intro"><p>${esc(tx('welcome_intro_1'))}</p><p>${esc(tx('welcome_intro_2'))}</p></div>` +
    (showGuide ? guideMarkup() : '') +
    `<div class="ast-skill-grid">${cards}</div>` +
    '</div>'
  );
}

// ---------------------------------------------------------------------------------------------
// Error banner

const str = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));

// The handed-over context from session storage, or null.
export function parseErrorContext(raw) {
  if (!raw) return null;
  try {
    const value = JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    return { scene: str(value.scene), title: str(value.title), hint: str(value.hint), error: str(value.error), ts: value.ts };
  } catch {
    return null;
  }
}

// A fence longer than any run of backticks in the text, so the error cannot close it.
function fenceFor(text) {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  return '`'.repeat(longest + 1);
}

// The prompt "让 AI 分析" sends: the present parts joined by line feeds.
export function analysisPrompt(ctx) {
  const parts = [];
  if (ctx.scene) parts.push(tx('banner_scene', { scene: ctx.scene }));
  if (ctx.title) parts.push(tx('banner_error', { title: ctx.title }));
  if (ctx.hint) parts.push(tx('banner_hint', { hint: ctx.hint }));
  if (ctx.error) {
    const fence = fenceFor(ctx.error);
    parts.push(`\n${fence}\n${ctx.error}\n${fence}`);
  }
  parts.push(`\n${tx('error_banner_analyze_prompt')}`);
  return parts.join('\n');
}

export function bannerElement(ctx, { onAnalyze, onDismiss }) {
  const box = document.createElement('div');
  box.className = 'ast-error-banner';
  box.innerHTML =
    '<div class="ast-banner-head">' +
    '<span class="ast-banner-icon" aria-hidden="true">⚠️</span>' +
    `<span class="ast-banner-title">${esc(ctx.title)}</span>` +
    `<button type="button" class="btn btn-primary btn-sm" data-action="analyze">${esc(tx('btn_analyze'))}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="dismiss">${esc(tx('btn_dismiss'))}</button>` +
    '</div>' +
    (ctx.hint ? `<div class="ast-banner-hint">${esc(ctx.hint)}</div>` : '') +
    (ctx.error
      ? `<button type="button" class="ast-banner-toggle" data-action="toggle">${esc(tx('error_banner_toggle_show'))}</button>` +
        `<pre class="ast-banner-log" hidden>${esc(ctx.error)}</pre>`
      : '');
  box.querySelector('[data-action="analyze"]').addEventListener('click', () => onAnalyze(ctx));
  box.querySelector('[data-action="dismiss"]').addEventListener('click', () => onDismiss());
  const toggle = box.querySelector('[data-action="toggle"]');
  toggle?.addEventListener('click', () => {
    const log = box.querySelector('.ast-banner-log');
    log.hidden = !log.hidden;
    toggle.textContent = tx(log.hidden ? 'error_banner_toggle_show' : 'error_banner_toggle_hide');
  });
  return box;
}
