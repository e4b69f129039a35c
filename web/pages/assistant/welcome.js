// The assistant's welcome (avatar, name, introduction, guide, skill cards) and the error banner
// that takes over an error handed in by another page. Every value from outside enters as text.
import { escapeMarkup as esc } from '../../shared/escape.js';
import { SKILL_PROMPTS } from '../../shared/assistant-prompt-text.js';
import { t } from '../../shell/i18n.js';

// The assistant's avatar: a small drawing carried inline, so the page needs no image file.
const avatarUrl =
  'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI1NiIgaGVpZ2h0PSI1NiIgdmlld0JveD0iMCAwIDU2IDU2Ij48ZGVmcz48bGluZWFyR3JhZGllbnQgaWQ9ImciIHgxPSIwIiB5MT0iMCIgeDI9IjEiIHkyPSIxIj48c3RvcCBvZmZzZXQ9IjAiIHN0b3AtY29sb3I9IiM4YjVjZjYiLz48c3RvcCBvZmZzZXQ9IjEiIHN0b3AtY29sb3I9IiM1QTcyRUUiLz48L2xpbmVhckdyYWRpZW50PjwvZGVmcz48cmVjdCB3aWR0aD0iNTYiIGhlaWdodD0iNTYiIHJ4PSIxNiIgZmlsbD0idXJsKCNnKSIvPjxyZWN0IHg9IjE0IiB5PSIxOCIgd2lkdGg9IjI4IiBoZWlnaHQ9IjIyIiByeD0iNyIgZmlsbD0iI2ZmZiIvPjxjaXJjbGUgY3g9IjIyIiBjeT0iMjkiIHI9IjMiIGZpbGw9IiM1QTcyRUUiLz48Y2lyY2xlIGN4PSIzNCIgY3k9IjI5IiByPSIzIiBmaWxsPSIjNUE3MkVFIi8+PHJlY3QgeD0iMjYuNSIgeT0iMTAiIHdpZHRoPSIzIiBoZWlnaHQ9IjgiIHJ4PSIxLjUiIGZpbGw9IiNmZmYiLz48Y2lyY2xlIGN4PSIyOCIgY3k9IjEwIiByPSIzIiBmaWxsPSIjZmZmIi8+PHJlY3QgeD0iMjIiIHk9IjM1IiB3aWR0aD0iMTIiIGhlaWdodD0iMiIgcng9IjEiIGZpbGw9IiM4YjVjZjYiLz48L3N2Zz4=';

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
