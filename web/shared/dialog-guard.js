// Dialogs that open after a command. The control that asked for one shows at once that it is
// working, and while one such dialog is opening or open a second request is ignored: a slow
// command can no longer end in two stacked dialogs with the same ids.

import { escapeMarkup } from './escape.js';
import { t } from '../shell/i18n.js';

let opening = false;
let current = null;

const BUSY_CLASS = 'is-opening';

function isShown(overlay) {
  return !!overlay && overlay.isConnected && !overlay.classList.contains('closing');
}

// True while a guarded dialog is being prepared or is on screen.
export function guardedDialogActive() {
  return opening || isShown(current);
}

function markBusy(trigger, on) {
  if (!(trigger instanceof Element)) return;
  const cls = trigger.classList.contains('btn') ? 'btn-loading' : BUSY_CLASS;
  trigger.classList.toggle(cls, on);
  if (on) trigger.setAttribute('aria-busy', 'true');
  else trigger.removeAttribute('aria-busy');
}

// Runs `open` (which shows a dialog, usually after a command, and may return its overlay) unless
// a guarded dialog is already opening or open; then it does nothing and resolves null. `trigger`
// (the clicked button or card, optional) carries the busy state until the dialog is up.
export async function openDialogOnce(trigger, open) {
  if (guardedDialogActive()) return null;
  opening = true;
  const before = new Set(document.querySelectorAll('.modal-overlay'));
  markBusy(trigger, true);
  try {
    const result = await open();
    const overlay =
      result instanceof Element && result.classList.contains('modal-overlay')
        ? result
        : [...document.querySelectorAll('.modal-overlay')].find((el) => !before.has(el)) ?? null;
    current = overlay;
    return result ?? null;
  } finally {
    opening = false;
    markBusy(trigger, false);
  }
}

// A choice list inside an open dialog whose entries are still on their way: it is marked busy
// and its label says so, until `listLoaded` is called for it.
export function listLoading(select) {
  if (!(select instanceof Element)) return;
  select.setAttribute('aria-busy', 'true');
  const label = select.id ? select.ownerDocument.querySelector(`label[for="${select.id}"]`) : null;
  if (label && !label.querySelector('.field-loading')) {
    label.insertAdjacentHTML(
      'beforeend',
      `<span class="field-loading" role="status">${escapeMarkup(t('common.loading'))}</span>`,
    );
  }
}

export function listLoaded(select) {
  if (!(select instanceof Element)) return;
  select.removeAttribute('aria-busy');
  const label = select.id ? select.ownerDocument.querySelector(`label[for="${select.id}"]`) : null;
  label?.querySelector('.field-loading')?.remove();
}
