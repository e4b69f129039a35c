// Page of the route /quick-setup: a two-step guide that confirms the OpenClaw backend is ready
// and then sends the user to the workbench. It calls no command itself: readiness comes from the
// shell's app state, and a missing OpenClaw is handed to the setup route.
import '../styles/quick-setup.css';
import { escapeMarkup } from '../shared/escape.js';
import { detectOpenclawStatus, isOpenclawReady } from '../shell/app-state.js';
import { HOME_ROUTE } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import { navigate } from '../shell/router.js';

const LAST_STEP = 2;

let state = null;
let generation = 0; // one per render, so that a detection of a page left behind is dropped
let pageEl = null;
let clickHandler = null;

export function createState(ready) {
  return { step: 1, openclaw: { detecting: false, detected: false, ready: !!ready } };
}

// The status line of step 1: {className, text}.
export function statusOf(openclaw) {
  if (openclaw.detecting) {
    return { className: 'qs-status qs-status-checking', text: t('pages.quick_setup.detecting') };
  }
  if (openclaw.ready) {
    return { className: 'qs-status qs-status-ok', text: `✓ ${t('pages.quick_setup.openclaw_ready')}` };
  }
  return { className: 'qs-status qs-status-warn', text: `⚠ ${t('pages.quick_setup.openclaw_missing')}` };
}

// The step after `next` or `prev`; any other action keeps it.
export function nextStep(step, action) {
  if (action === 'next') return Math.min(LAST_STEP, step + 1);
  if (action === 'prev') return Math.max(1, step - 1);
  return step;
}

const esc = escapeMarkup;

function button(action, label, primary = false) {
  const kind = primary ? 'btn btn-primary' : 'btn btn-secondary';
  return `<button type="button" class="${kind}" data-qs-action="${action}">${esc(label)}</button>`;
}

function progressMarkup(step) {
  const dot = (n) => {
    const cls = n === step ? 'qs-dot qs-dot-active' : n < step ? 'qs-dot qs-dot-done' : 'qs-dot';
    return `<span class="${cls}"></span>`;
  };
  return (
    `<div class="quick-setup-progress" aria-label="${esc(`step ${step} of ${LAST_STEP}`)}">` +
    `${dot(1)}<span class="qs-dot-line"></span>${dot(2)}</div>`
  );
}

function stepOneMarkup(openclaw) {
  const status = statusOf(openclaw);
  const forward = openclaw.ready
    ? button('next', t('pages.quick_setup.continue'), true)
    : `<a class="btn btn-primary" href="#/setup">${esc(t('pages.quick_setup.go_setup'))}</a>`;
  return (
    `<h1 class="qs-title">${esc(t('pages.quick_setup.step1_title'))}</h1>` +
    `<p class="qs-desc">${esc(t('pages.quick_setup.step1_desc'))}</p>` +
    '<div class="qs-card">' +
    '<div class="qs-card-text">' +
    `<div class="qs-card-title">${esc(t('pages.quick_setup.openclaw_status'))}</div>` +
    `<div class="qs-card-caption">${esc(t('pages.quick_setup.openclaw_status_desc'))}</div>` +
    '</div>' +
    `<div class="${status.className}">${esc(status.text)}</div>` +
    '</div>' +
    `<div class="qs-actions">${button('recheck', t('pages.quick_setup.recheck'))}${forward}</div>`
  );
}

function stepTwoMarkup(openclaw) {
  const check = openclaw.ready
    ? '<span class="qs-check qs-check-ok">✓</span>'
    : '<span class="qs-check qs-check-warn">○</span>';
  return (
    '<div class="qs-done-icon">✓</div>' +
    `<h1 class="qs-title">${esc(t('pages.quick_setup.step4_title'))}</h1>` +
    `<p class="qs-desc">${esc(t('pages.quick_setup.step4_desc'))}</p>` +
    `<div class="qs-card"><div class="qs-row">${check}<span>${esc(t('pages.quick_setup.openclaw_ready'))}</span></div></div>` +
    `<div class="qs-actions">${button('prev', t('pages.quick_setup.back'))}` +
    `${button('finish', t('pages.quick_setup.go_workbench'), true)}</div>`
  );
}

export function pageMarkup(current) {
  const stage = current.step === 1 ? stepOneMarkup(current.openclaw) : stepTwoMarkup(current.openclaw);
  return (
    '<div class="quick-setup-shell">' +
    progressMarkup(current.step) +
    `<div class="quick-setup-stage">${stage}</div>` +
    '</div>'
  );
}

function draw() {
  if (pageEl && state) pageEl.innerHTML = pageMarkup(state);
}

// One detection; its answer is dropped when the page was left or rendered afresh meanwhile.
async function detect() {
  if (!state) return;
  const own = generation;
  state.openclaw.detecting = true;
  draw();
  let ready = null;
  try {
    await detectOpenclawStatus();
    ready = isOpenclawReady();
  } catch {
    // the previous readiness stays
  }
  if (own !== generation || !state) return;
  if (ready !== null) {
    state.openclaw.detected = true;
    state.openclaw.ready = ready;
  }
  state.openclaw.detecting = false;
  draw();
}

function onClick(event) {
  const target = event.target.closest?.('[data-qs-action]');
  if (!target || !state) return;
  const action = target.dataset.qsAction;
  if (action === 'recheck') {
    detect();
  } else if (action === 'finish') {
    navigate(HOME_ROUTE);
  } else {
    state.step = nextStep(state.step, action);
    draw();
  }
}

export function render() {
  cleanup();
  generation += 1;
  state = createState(isOpenclawReady());
  const page = document.createElement('div');
  page.className = 'page quick-setup-page';
  page.addEventListener('click', onClick);
  pageEl = page;
  clickHandler = onClick;
  draw();
  detect();
  return page;
}

export function cleanup() {
  if (pageEl && clickHandler) pageEl.removeEventListener('click', clickHandler);
  pageEl = null;
  clickHandler = null;
  state = null;
  generation += 1;
}
