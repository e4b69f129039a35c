// The shell's dialogs: a yes/no confirmation, a small form, a dialog around caller-supplied
// content and the progress dialog of long install and upgrade jobs. Each is a `.modal-overlay`
// appended to the body and holds no state once it is gone.
//
// Markup rules: titles, field labels, hints, option labels, button labels and content are
// markup from the caller; values, placeholders and the confirmation message are escaped. The
// shell's own texts are escaped too.
import { escapeMarkup } from '../shared/escape.js';
import { navigateToAIAssistant } from '../shared/post-install.js';
import { t } from './i18n.js';

const CLOSE_FALLBACK_MS = 220;
const HELP_LOG_TAIL_CHARS = 1500;
const CONFIRM_WIDTH = 400;
const CONTENT_WIDTH = 480;
const UPGRADE_WIDTH = 520;

let dialogSeq = 0;
const closingOverlays = new WeakSet();
const focusBeforeOpen = new WeakMap();

function prefersReducedMotion() {
  try {
    return !!window.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches;
  } catch {
    return false;
  }
}

function buttonMarkup(action, className, label) {
  return `<button type="button" class="${className}" data-action="${action}">${escapeMarkup(label)}</button>`;
}

function buildDialog({ title, body, actions, maxWidth, className = '' }) {
  const titleId = `modal-title-${++dialogSeq}`;
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay';
  const width = maxWidth ? ` style="max-width:${maxWidth}px"` : '';
  overlay.innerHTML =
    `<div class="modal${className ? ` ${className}` : ''}" role="dialog" aria-modal="true" ` +
    `aria-labelledby="${titleId}" tabindex="-1"${width}>` +
    `<div class="modal-title" id="${titleId}">${title ?? ''}</div>` +
    body +
    `<div class="modal-actions">${actions}</div>` +
    '</div>';
  focusBeforeOpen.set(overlay, document.activeElement);
  document.body.appendChild(overlay);
  return overlay;
}

// Takes the overlay off the page and gives the focus back to where it was before the dialog.
function detach(overlay) {
  overlay.remove();
  const previous = focusBeforeOpen.get(overlay);
  const focusFree = !document.activeElement || document.activeElement === document.body;
  if (focusFree && previous && previous !== document.body && previous.isConnected) {
    try {
      previous.focus({ preventScroll: true });
    } catch {
      // not focusable any more
    }
  }
}

// A click on the backdrop itself; a press that started inside the dialog and ended outside it
// (selecting text, say) does not count.
function onBackdropClick(overlay, handler) {
  let pressedInside = false;
  overlay.addEventListener('mousedown', (event) => {
    pressedInside = event.target !== overlay;
  });
  overlay.addEventListener('click', (event) => {
    const fromInside = pressedInside;
    pressedInside = false;
    if (event.target === overlay && !fromInside) handler();
  });
}

// Enter and Escape while the focus is inside the dialog. Keys that finish an input-method
// composition are left alone.
function onKeys(overlay, { enter, escape }) {
  overlay.addEventListener('keydown', (event) => {
    if (event.isComposing || event.keyCode === 229) return;
    if (event.key === 'Escape' && escape) {
      event.preventDefault();
      event.stopPropagation();
      escape();
    } else if (event.key === 'Enter' && enter) {
      event.preventDefault();
      enter();
    }
  });
}

function runCallback(callback, ...args) {
  if (typeof callback !== 'function') return;
  try {
    const result = callback(...args);
    if (result && typeof result.catch === 'function') {
      result.catch((err) => console.error('[modal] 回调出错:', err));
    }
  } catch (err) {
    console.error('[modal] 回调出错:', err);
  }
}

function focusFirst(overlay, selector) {
  const target = overlay.querySelector(selector) ?? overlay.querySelector('.modal');
  target?.focus({ preventScroll: true });
}

// Closes a dialog: marks it closing, disables its buttons, plays the exit animation (unless the
// user prefers reduced motion), removes it and then runs `onClosed`. False when the dialog is
// already closing.
export function closeModal(overlay, onClosed) {
  if (!overlay || closingOverlays.has(overlay)) return false;
  closingOverlays.add(overlay);
  overlay.setAttribute('aria-hidden', 'true');
  const active = document.activeElement;
  if (active && overlay.contains(active)) active.blur();
  for (const button of overlay.querySelectorAll('button')) button.disabled = true;

  const modal = overlay.querySelector('.modal');
  let done = false;
  let timer = null;

  function onAnimationEnd(event) {
    if (event.target === overlay || event.target === modal) finish();
  }

  function finish() {
    if (done) return;
    done = true;
    clearTimeout(timer);
    overlay.removeEventListener('animationend', onAnimationEnd);
    detach(overlay);
    runCallback(onClosed);
  }

  if (prefersReducedMotion()) {
    finish();
    return true;
  }
  overlay.classList.add('closing');
  modal?.classList.add('closing');
  overlay.addEventListener('animationend', onAnimationEnd);
  timer = setTimeout(finish, CLOSE_FALLBACK_MS);
  return true;
}

// Yes/no question. Resolves true for confirm, false for cancel, backdrop or Escape, once the
// dialog has finished closing. Enter confirms and the confirm button has the focus, except with
// `cautious`: then Cancel has the focus, Enter on it cancels, and Enter never confirms, so only a
// deliberate press of the danger button does.
export function showConfirm(message, { cautious = false } = {}) {
  return new Promise((resolve) => {
    const overlay = buildDialog({
      title: escapeMarkup(t('comp_modal.confirm_title')),
      body: `<div class="modal-body"><div class="modal-message">${escapeMarkup(message)}</div></div>`,
      actions:
        buttonMarkup('cancel', 'btn btn-secondary btn-sm', t('comp_modal.btn_cancel')) +
        buttonMarkup('confirm', 'btn btn-danger btn-sm', t('comp_modal.btn_confirm')),
      maxWidth: CONFIRM_WIDTH,
    });
    const settle = (answer) => closeModal(overlay, () => resolve(answer));
    const confirmButton = overlay.querySelector('[data-action="confirm"]');
    confirmButton.addEventListener('click', () => settle(true));
    onBackdropClick(overlay, () => settle(false));
    const cancelButton = overlay.querySelector('[data-action="cancel"]');
    cancelButton.addEventListener('click', () => settle(false));
    if (cautious) {
      const enter = () => document.activeElement === cancelButton && settle(false);
      onKeys(overlay, { enter, escape: () => settle(false) });
      cancelButton.focus({ preventScroll: true });
    } else {
      onKeys(overlay, { enter: () => settle(true), escape: () => settle(false) });
      confirmButton.focus({ preventScroll: true });
    }
  });
}

function fieldMarkup(field, index, prefix) {
  const id = `${prefix}-field-${index}`;
  const attrs = `id="${id}" name="${escapeMarkup(field.name)}" data-field-index="${index}"`;
  const hint = field.hint ? `<div class="form-hint">${field.hint}</div>` : '';
  const label = field.label ?? '';

  if (field.type === 'checkbox') {
    return (
      '<div class="form-group"><label class="form-checkbox">' +
      `<input type="checkbox" ${attrs}${field.value ? ' checked' : ''}><span>${label}</span></label>` +
      `${hint}</div>`
    );
  }
  const labelMarkup = `<label class="form-label" for="${id}">${label}</label>`;
  if (field.type === 'select') {
    const current = field.value === undefined || field.value === null ? null : String(field.value);
    const options = (Array.isArray(field.options) ? field.options : [])
      .map((option) => {
        const value = String(option?.value ?? '');
        const selected = value === current ? ' selected' : '';
        return `<option value="${escapeMarkup(value)}"${selected}>${option?.label ?? ''}</option>`;
      })
      .join('');
    return `<div class="form-group">${labelMarkup}<select class="form-input" ${attrs}>${options}</select>${hint}</div>`;
  }
  const readonly = field.readonly ? ' readonly style="opacity:0.6;cursor:not-allowed"' : '';
  return (
    `<div class="form-group">${labelMarkup}` +
    `<input type="text" class="form-input" ${attrs} value="${escapeMarkup(field.value)}" ` +
    `placeholder="${escapeMarkup(field.placeholder)}" autocomplete="off" spellcheck="false"${readonly}>` +
    `${hint}</div>`
  );
}

// A small form. `onConfirm` receives {name: value} (a boolean for a checkbox, else the text)
// once the dialog is gone; cancelling calls nothing. No validation: empty texts are passed on.
export function showModal(title, fields, onConfirm) {
  const list = (Array.isArray(fields) ? fields : []).map((field) => field ?? {});
  const prefix = `modal-${dialogSeq + 1}`;
  const overlay = buildDialog({
    title,
    body: `<div class="modal-body">${list.map((field, i) => fieldMarkup(field, i, prefix)).join('')}</div>`,
    actions:
      buttonMarkup('cancel', 'btn btn-secondary btn-sm', t('comp_modal.btn_cancel')) +
      buttonMarkup('confirm', 'btn btn-primary btn-sm', t('comp_modal.btn_confirm')),
  });

  const readValues = () => {
    const values = {};
    list.forEach((field, i) => {
      const el = overlay.querySelector(`[data-field-index="${i}"]`);
      if (!el || field.name === undefined || field.name === null) return;
      values[field.name] = field.type === 'checkbox' ? el.checked : el.value;
    });
    return values;
  };
  const confirm = () => {
    if (closingOverlays.has(overlay)) return;
    const values = readValues();
    closeModal(overlay, () => runCallback(onConfirm, values));
  };
  const cancel = () => closeModal(overlay);

  overlay.querySelector('[data-action="confirm"]').addEventListener('click', confirm);
  overlay.querySelector('[data-action="cancel"]').addEventListener('click', cancel);
  onBackdropClick(overlay, cancel);
  onKeys(overlay, { enter: confirm, escape: cancel });
  const first = overlay.querySelector('.modal-body input, .modal-body select');
  (first ?? overlay.querySelector('[data-action="confirm"]')).focus({ preventScroll: true });
}

// A dialog around `content` (markup) with a cancel button and the caller's buttons, which the
// caller binds through their ids. Returns the overlay; `overlay.close(callback)` closes it.
export function showContentModal(title, content, buttons = [], width = CONTENT_WIDTH) {
  const extra = (Array.isArray(buttons) ? buttons : [])
    .map((b) => {
      const id = b?.id ? ` id="${escapeMarkup(b.id)}"` : '';
      const className = escapeMarkup(b?.className || 'btn btn-primary btn-sm');
      return `<button type="button" class="${className}"${id}>${b?.label ?? ''}</button>`;
    })
    .join('');
  const maxWidth = Number(width) > 0 ? Number(width) : CONTENT_WIDTH;
  const overlay = buildDialog({
    title,
    body: `<div class="modal-content-body">${content ?? ''}</div>`,
    actions: buttonMarkup('cancel', 'btn btn-secondary btn-sm', t('comp_modal.btn_cancel')) + extra,
    maxWidth,
  });
  const close = (callback) => closeModal(overlay, callback);
  overlay.close = close;

  overlay.querySelector('[data-action="cancel"]').addEventListener('click', () => close());
  onBackdropClick(overlay, () => close());
  onKeys(overlay, { escape: () => close() });
  focusFirst(overlay, '.modal-content-body input, .modal-content-body textarea, .modal-content-body select');
  return overlay;
}

// The dialog's own four stage texts; a run may bring its own in place of any of them.
function stageTexts(custom) {
  const own = custom && typeof custom === 'object' ? custom : {};
  const pick = (name, key) => (typeof own[name] === 'string' && own[name] ? own[name] : t(key));
  return {
    preparing: pick('preparing', 'comp_modal.upgrade_preparing'),
    downloading: pick('downloading', 'comp_modal.upgrade_downloading'),
    installing: pick('installing', 'comp_modal.upgrade_installing'),
    done: pick('done', 'comp_modal.upgrade_done'),
  };
}

function stageText(percent, texts) {
  if (percent >= 100) return texts.done;
  if (percent >= 75) return texts.installing;
  if (percent >= 30) return texts.downloading;
  return texts.preparing;
}

// The prompt handed to the doctor assistant when an install or upgrade fails.
export function buildHelpPrompt(message, helpContext, logTail) {
  const lines = [t('comp_modal.ask_ai_intro'), '', t('comp_modal.ask_ai_error', { message }), ''];
  if (helpContext) lines.push(t('comp_modal.ask_ai_kind', { kind: helpContext }), '');
  lines.push(t('comp_modal.ask_ai_log'), logTail, '', t('comp_modal.ask_ai_request'));
  return lines.join('\n');
}

function lastChars(text, count) {
  const chars = Array.from(text);
  return chars.length <= count ? text : chars.slice(-count).join('');
}

// The progress dialog of a long job. It runs nothing itself: the caller feeds it through the
// returned controller. Closing it while the job runs minimises it into a task bar at the top of
// the window; the controller keeps working either way. `options.stageTexts` ({preparing,
// downloading, installing, done}) replaces the stage texts under the bar for this dialog only,
// for jobs that are not installs (an uninstall stops, removes and cleans).
export function showUpgradeModal(title, options = {}) {
  const stages = stageTexts(options?.stageTexts);
  const overlay = buildDialog({
    title: title || escapeMarkup(t('comp_modal.upgrade_title')),
    body:
      '<div class="modal-body">' +
      '<div class="upgrade-progress-wrap">' +
      '<div class="upgrade-progress-bar"><div class="upgrade-progress-fill" style="width:0%"></div></div>' +
      `<div class="upgrade-progress-text">${escapeMarkup(stages.preparing)}</div>` +
      '</div>' +
      '<div class="upgrade-log-box" role="log"></div>' +
      '</div>',
    actions: buttonMarkup('close', 'btn btn-secondary btn-sm', t('comp_modal.btn_close')),
    maxWidth: UPGRADE_WIDTH,
    className: 'upgrade-modal',
  });
  const fill = overlay.querySelector('.upgrade-progress-fill');
  const progressText = overlay.querySelector('.upgrade-progress-text');
  const logBox = overlay.querySelector('.upgrade-log-box');
  const actions = overlay.querySelector('.modal-actions');
  const closeButton = overlay.querySelector('[data-action="close"]');

  const entries = [];
  let finished = false;
  let closeCallback = null;
  let callbackRan = false;
  let taskBar = null;
  let helpButton = null;
  let lastError = {};

  const runCloseCallback = () => {
    if (callbackRan) return;
    callbackRan = true;
    runCallback(closeCallback);
  };

  const removeTaskBar = () => {
    taskBar?.remove();
    taskBar = null;
  };

  const setTaskBarText = (text, isError = false) => {
    if (!taskBar) return;
    taskBar.querySelector('.upgrade-task-bar-text').textContent = text;
    taskBar.classList.toggle('error', isError);
  };

  const focusCloseButton = () => {
    if (overlay.isConnected) closeButton.focus({ preventScroll: true });
  };

  const restore = () => {
    removeTaskBar();
    document.body.appendChild(overlay);
    overlay.querySelector('.modal').focus({ preventScroll: true });
    logBox.scrollTop = logBox.scrollHeight;
  };

  const minimise = () => {
    removeTaskBar();
    taskBar = document.createElement('div');
    taskBar.className = 'upgrade-task-bar';
    taskBar.setAttribute('role', 'status');
    taskBar.innerHTML =
      '<span class="upgrade-task-bar-text"></span>' +
      '<button type="button" class="btn btn-sm upgrade-task-bar-details">' +
      `${escapeMarkup(t('comp_modal.task_bar_details'))}</button>` +
      '<button type="button" class="btn btn-ghost upgrade-task-bar-close" ' +
      `aria-label="${escapeMarkup(t('comp_modal.btn_close'))}">×</button>`;
    taskBar.querySelector('.upgrade-task-bar-text').textContent = progressText.textContent;
    taskBar.querySelector('.upgrade-task-bar-details').addEventListener('click', restore);
    taskBar.querySelector('.upgrade-task-bar-close').addEventListener('click', removeTaskBar);
    document.body.appendChild(taskBar);
  };

  // The close button and Escape: no exit animation. A finished job closes for good; a running
  // one is minimised.
  const close = () => {
    if (!overlay.isConnected) return;
    detach(overlay);
    if (finished) {
      removeTaskBar();
      runCloseCallback();
    } else {
      minimise();
    }
  };

  const askForHelp = () => {
    const { message, helpContext, logText, onAskAIHelp } = lastError;
    const source = logText ? String(logText) : entries.join('\n');
    const prompt = buildHelpPrompt(message, helpContext, lastChars(source, HELP_LOG_TAIL_CHARS));
    detach(overlay);
    removeTaskBar();
    if (typeof onAskAIHelp === 'function') runCallback(onAskAIHelp, prompt);
    else navigateToAIAssistant(prompt);
  };

  const appendEntry = (entry, asMarkup) => {
    entries.push(entry);
    const line = document.createElement('div');
    line.className = 'upgrade-log-line';
    if (asMarkup) line.innerHTML = entry;
    else line.textContent = entry;
    logBox.appendChild(line);
    logBox.scrollTop = logBox.scrollHeight;
  };

  closeButton.addEventListener('click', close);
  onKeys(overlay, { escape: close });
  overlay.querySelector('.modal').focus({ preventScroll: true });

  return {
    appendLog(text) {
      appendEntry(String(text ?? ''), false);
    },
    appendHtmlLog(html) {
      appendEntry(String(html ?? ''), true);
    },
    getLogText() {
      return entries.join('\n');
    },
    setProgress(percent) {
      const value = Number(percent);
      const pct = Number.isFinite(value) ? value : 0;
      fill.style.width = `${Math.min(100, Math.max(0, pct))}%`;
      const text = stageText(pct, stages);
      progressText.textContent = text;
      setTaskBarText(text);
    },
    setDone(message) {
      finished = true;
      progressText.textContent = message || t('comp_modal.upgrade_complete');
      fill.style.width = '100%';
      fill.classList.remove('error');
      fill.classList.add('done');
      removeTaskBar();
      focusCloseButton();
    },
    setError(message, options = {}) {
      finished = true;
      const text = message || t('comp_modal.upgrade_failed');
      progressText.textContent = text;
      fill.classList.remove('done');
      fill.classList.add('error');
      setTaskBarText(text, true);
      lastError = { ...(options ?? {}), message: text };
      if (!helpButton) {
        helpButton = document.createElement('button');
        helpButton.type = 'button';
        helpButton.className = 'btn btn-primary btn-sm';
        helpButton.dataset.action = 'ask-ai';
        helpButton.textContent = t('diag.btn_ask_ai');
        helpButton.addEventListener('click', askForHelp);
        actions.insertBefore(helpButton, actions.firstChild);
      }
      focusCloseButton();
    },
    onClose(callback) {
      closeCallback = callback;
    },
    destroy() {
      detach(overlay);
      removeTaskBar();
      runCloseCallback();
    },
  };
}
