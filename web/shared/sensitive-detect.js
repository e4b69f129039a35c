// The check every outgoing chat text passes before it leaves the panel for a model: credentials
// and personal data are looked for in the page (nothing is sent anywhere), and when something is
// found the user decides in a dialog whether to cancel, strip the lines, mask the findings or send
// the text as it is.
import { escapeMarkup } from './escape.js';
import { listSensitiveTypes, loadSensitiveSettings, saveSensitiveSettings, SENSITIVE_TYPES } from './sensitive-settings.js';
import { t } from '../shell/i18n.js';
import { closeModal, showConfirm } from '../shell/modal.js';
import '../styles/sensitive-detect.css';

export { listSensitiveTypes, loadSensitiveSettings, saveSensitiveSettings };

// GB 11643 check character of an 18-character identity number.
const ID_WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2];
const ID_CHECKS = '10X98765432';

function idCheckPasses(text) {
  let sum = 0;
  for (let i = 0; i < 17; i++) sum += (text.charCodeAt(i) - 48) * ID_WEIGHTS[i];
  return ID_CHECKS[sum % 11] === text[17].toUpperCase();
}

function luhnPasses(digits) {
  let sum = 0;
  let double = false;
  for (let i = digits.length - 1; i >= 0; i--) {
    let d = digits.charCodeAt(i) - 48;
    if (double) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    double = !double;
  }
  return sum % 10 === 0;
}

// Patterns in the fixed order of the kinds, each with the check a match must pass.
const PATTERNS = Object.freeze({
  api_key_anthropic: { re: /\bsk-ant-[A-Za-z0-9_-]{30,}\b/g },
  api_key_openai: { re: /\bsk-[A-Za-z0-9_-]{20,}\b/g },
  api_key_google: { re: /\bAIza[A-Za-z0-9_-]{35}\b/g },
  jwt: { re: /\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b/g },
  pem_private: { re: /-----BEGIN [A-Z ]*PRIVATE KEY-----/g },
  cn_id_card: {
    re: /\b[1-9]\d{5}(?:18|19|20)\d{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01])\d{3}[\dXx]\b/g,
    check: idCheckPasses,
  },
  cn_mobile: { re: /(?<!\d)1[3-9]\d{9}(?!\d)/g },
  credit_card: { re: /\b\d{13,19}\b/g, check: luhnPasses },
});

// Findings ({type, match, index, length}) of the enabled kinds, by position; where two overlap
// the one that starts first (at the same start the longer, then the earlier kind) is kept.
export function detectSensitive(text, types = SENSITIVE_TYPES) {
  if (typeof text !== 'string' || text === '') return [];
  const enabled = new Set(Array.isArray(types) ? types : SENSITIVE_TYPES);
  const found = [];
  for (const type of SENSITIVE_TYPES) {
    if (!enabled.has(type)) continue;
    const { re, check } = PATTERNS[type];
    for (const m of text.matchAll(re)) {
      if (check && !check(m[0])) continue;
      found.push({ type, match: m[0], index: m.index, length: m[0].length, order: found.length });
    }
  }
  found.sort((a, b) => a.index - b.index || b.length - a.length || a.order - b.order);
  const kept = [];
  let end = 0;
  for (const f of found) {
    if (f.index < end) continue;
    kept.push({ type: f.type, match: f.match, index: f.index, length: f.length });
    end = f.index + f.length;
  }
  return kept;
}

// Each finding replaced by "[REDACTED_<KIND>]" (findings do not overlap).
export function maskSensitive(text, findings) {
  const source = String(text ?? '');
  const list = [...(findings ?? [])].sort((a, b) => a.index - b.index);
  const parts = [];
  let at = 0;
  for (const f of list) {
    if (f.index < at) continue;
    parts.push(source.slice(at, f.index), `[REDACTED_${f.type.toUpperCase()}]`);
    at = f.index + f.length;
  }
  parts.push(source.slice(at));
  return parts.join('');
}

// The text without every line that holds the start of a finding.
export function stripSensitiveLines(text, findings) {
  const source = String(text ?? '');
  const starts = [...(findings ?? [])].map((f) => f.index).sort((a, b) => a - b);
  const drop = new Set();
  let line = 0;
  let next = source.indexOf('\n');
  for (const start of starts) {
    while (next !== -1 && next < start) {
      line++;
      next = source.indexOf('\n', next + 1);
    }
    drop.add(line);
  }
  return source
    .split('\n')
    .filter((_, i) => !drop.has(i))
    .join('\n');
}

// A short sample of a match: "ab***" for up to eight characters, else "abcd***wxyz".
export function previewMatch(match) {
  const chars = Array.from(String(match ?? ''));
  if (chars.length <= 8) return `${chars.slice(0, 2).join('')}***`;
  return `${chars.slice(0, 4).join('')}***${chars.slice(-4).join('')}`;
}

// The findings grouped by kind in the order of first occurrence, each with up to three previews
// and the number left over.
export function summarizeFindings(findings) {
  const groups = new Map();
  for (const f of findings ?? []) {
    if (!groups.has(f.type)) groups.set(f.type, []);
    groups.get(f.type).push(f.match);
  }
  return [...groups].map(([type, matches]) => ({
    type,
    count: matches.length,
    previews: matches.slice(0, 3).map(previewMatch),
    rest: Math.max(0, matches.length - 3),
  }));
}

// The dialog: resolves "cancel", "strip", "mask" or "send". Sending asks once more.
export function showSensitiveDialog(findings) {
  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.className = 'modal-overlay sensitive-overlay';
    const groups = summarizeFindings(findings)
      .map(
        (g) =>
          '<div class="sensitive-group">' +
          `<div class="sensitive-group-head">${escapeMarkup(t(`sensitive.type_${g.type}`))} × ${g.count}</div>` +
          g.previews.map((p) => `<div class="sensitive-preview"><code>${escapeMarkup(p)}</code></div>`).join('') +
          (g.rest > 0 ? `<div class="sensitive-preview">… +${g.rest}</div>` : '') +
          '</div>',
      )
      .join('');
    const button = (action, cls, key) =>
      `<button type="button" class="btn btn-sm ${cls}" data-action="${action}">${escapeMarkup(t(key))}</button>`;
    overlay.innerHTML =
      '<div class="modal sensitive-modal" role="dialog" aria-modal="true" tabindex="-1" style="max-width:480px">' +
      `<div class="modal-title">⚠ ${escapeMarkup(t('sensitive.title', { count: findings.length }))}</div>` +
      `<div class="modal-body"><div class="sensitive-groups">${groups}</div>` +
      `<div class="modal-message sensitive-hint">${escapeMarkup(t('sensitive.hint'))}</div></div>` +
      '<div class="modal-actions">' +
      button('cancel', 'btn-secondary', 'sensitive.action_cancel') +
      button('strip', 'btn-secondary', 'sensitive.action_strip') +
      button('mask', 'btn-primary', 'sensitive.action_mask') +
      button('send', 'btn-danger', 'sensitive.action_send') +
      '</div></div>';
    document.body.appendChild(overlay);
    let settled = false;
    let asking = false;
    const settle = (answer) => {
      if (settled) return;
      settled = true;
      closeModal(overlay, () => resolve(answer));
    };
    overlay.addEventListener('click', async (event) => {
      if (event.target === overlay) {
        if (!asking) settle('cancel');
        return;
      }
      const action = event.target.closest('[data-action]')?.dataset.action;
      if (!action || asking) return;
      if (action !== 'send') {
        settle(action);
        return;
      }
      asking = true;
      const sure = await showConfirm(t('sensitive.confirm_send', { count: findings.length }));
      asking = false;
      if (sure) settle('send');
    });
    overlay.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && !asking) {
        event.preventDefault();
        event.stopPropagation();
        settle('cancel');
      }
    });
    overlay.querySelector('[data-action="mask"]').focus({ preventScroll: true });
  });
}

// The check on a text about to be sent: {action, text}; "cancel" carries no text.
export async function checkOutgoingText(text) {
  const settings = loadSensitiveSettings();
  if (!settings.enabled) return { action: 'send', text };
  const findings = detectSensitive(text, settings.types);
  if (findings.length === 0) return { action: 'send', text };
  const action = await showSensitiveDialog(findings);
  if (action === 'cancel') return { action, text: null };
  if (action === 'strip') return { action, text: stripSensitiveLines(text, findings) };
  if (action === 'mask') return { action, text: maskSensitive(text, findings) };
  return { action: 'send', text };
}
