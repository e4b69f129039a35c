// The gateway strip above every page (`#gw-banner`): "Gateway not running" with a start button,
// "foreign gateway" with a claim button, and the recovery banner when the gateway guardian gives
// up. Closing it hides it for the rest of the browser session; the recovery banner still shows.
// It speaks of OpenClaw's gateway, so it stays hidden while another engine is the active one.
// Every text of the banner and of its repair dialog is a locale text of group `main`.
import { escapeMarkup, truncateText } from '../shared/escape.js';
import { api, invalidate } from './api.js';
import {
  GATEWAY_LABEL,
  isGatewayForeign,
  isGatewayRunning,
  isOpenclawReady,
  onGatewayChange,
  onReadyChange,
  refreshGatewayStatus,
  resetAutoRestart,
} from './app-state.js';
import { ENGINE_IDS, getActiveEngineId, onEngineChange } from './engine-manager.js';
import { onLocaleChange, t } from './i18n.js';
import { statusIcon } from './icons.js';

export const DISMISS_KEY = 'gw-banner-dismissed';
const START_WAIT_MS = 30_000;
const START_CHECK_MS = 1_500;
const LOG_TAIL_LINES = 5;
const LOG_LINES_SHOWN = 3;
const ERROR_CUT = 120;
const FIX_ERROR_CUT = 200;

let bannerInstalled = false;
// Draws the banner shown now again, in the language of the moment; null when none is shown or the
// one shown is a start problem (it stays as it is until the next change of the gateway state).
let redraw = null;

function bannerEl() {
  return document.getElementById('gw-banner');
}

function dismissed() {
  try {
    return window.sessionStorage.getItem(DISMISS_KEY) === '1';
  } catch {
    return false;
  }
}

function hide(el = bannerEl()) {
  if (!el) return;
  el.classList.add('gw-banner-hidden');
  el.innerHTML = '';
}

function show(el, markup, variant = 'warning') {
  el.innerHTML = `<div class="gw-banner-content gw-banner-${variant}">${markup}</div>`;
  el.classList.remove('gw-banner-hidden');
}

const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

const icon = () => `<span class="gw-banner-icon">${statusIcon('warn', 16)}</span>`;
const text = (value) => `<span class="gw-banner-text">${escapeMarkup(value)}</span>`;
const link = (route, label) => `<a class="gw-banner-link" href="#${route}">${escapeMarkup(label)}</a>`;
const servicesLink = () => link('/services', t('main.gw_service_mgmt'));
const setupLink = () => link('/setup', t('sidebar.setup'));
const logsLink = () => link('/logs', t('main.gw_view_logs'));
const closeButton = () => {
  const label = escapeMarkup(t('main.gw_dismiss'));
  return `<button type="button" id="btn-gw-dismiss" class="gw-banner-close" title="${label}" aria-label="${label}">×</button>`;
};
const button = (id, label, kind = 'btn-primary') =>
  `<button type="button" id="${id}" class="btn ${kind} btn-xs">${escapeMarkup(label)}</button>`;
const detail = (value) => (value ? `<pre class="gw-banner-detail">${escapeMarkup(value)}</pre>` : '');

function bindDismiss(el) {
  el.querySelector('#btn-gw-dismiss')?.addEventListener('click', () => {
    hide(el);
    try {
      window.sessionStorage.setItem(DISMISS_KEY, '1');
    } catch {
      // hidden for this page only
    }
  });
}

function renderBanner(running, foreign) {
  const el = bannerEl();
  if (!el) return;
  redraw = null;
  const otherEngine = getActiveEngineId() !== ENGINE_IDS.OPENCLAW;
  if (running || dismissed() || otherEngine) {
    hide(el);
    return;
  }
  redraw = () => renderBanner(running, foreign);
  if (foreign) {
    show(
      el,
      icon() +
        text(t('main.gw_external_detected')) +
        `<div class="gw-banner-actions">${button('btn-gw-claim', t('main.gw_claim'))}${servicesLink()}</div>` +
        closeButton(),
    );
    el.querySelector('#btn-gw-claim')?.addEventListener('click', (event) => claim(event.currentTarget));
  } else if (!isOpenclawReady()) {
    // Without OpenClaw installed a start cannot work: the way forward is the setup.
    show(
      el,
      icon() + text(t('main.gw_not_running')) + `<div class="gw-banner-actions">${setupLink()}</div>` + closeButton(),
    );
  } else {
    show(
      el,
      icon() +
        text(t('main.gw_not_running')) +
        `<div class="gw-banner-actions">${button('btn-gw-start', t('main.gw_start'))}${servicesLink()}</div>` +
        closeButton(),
    );
    el.querySelector('#btn-gw-start')?.addEventListener('click', (event) => startGateway(event.currentTarget));
  }
  bindDismiss(el);
}

async function claim(btn) {
  btn.disabled = true;
  btn.textContent = t('main.gw_processing');
  try {
    await api.claimGateway();
    await refreshGatewayStatus();
  } catch (err) {
    btn.disabled = false;
    btn.textContent = t('main.gw_claim');
    console.warn('[banner] claim failed:', err);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function gatewayRowRunning() {
  invalidate('get_services_status');
  const rows = await api.getServicesStatus();
  if (!Array.isArray(rows) || rows.length === 0) return false;
  const row = rows.find((r) => r?.label === GATEWAY_LABEL) ?? rows[0];
  return row?.running === true;
}

// The failure and timeout states replace the banner's content until the next change of the
// gateway state; a banner closed meanwhile stays closed.
function showStartProblem(el, message, links, details) {
  if (el.classList.contains('gw-banner-hidden')) return;
  redraw = null;
  show(
    el,
    icon() +
      text(message) +
      `<div class="gw-banner-actions">${button('btn-gw-retry', t('main.gw_retry'))}${links}</div>` +
      closeButton() +
      detail(details),
    'error',
  );
  el.querySelector('#btn-gw-retry')?.addEventListener('click', (event) => startGateway(event.currentTarget));
  bindDismiss(el);
}

// The last lines of the gateway log, or '' when it is blank or cannot be read.
async function gatewayLogTail() {
  try {
    const log = String((await api.readLogTail('gateway', LOG_TAIL_LINES)) ?? '');
    if (!log.trim()) return '';
    return log.trimEnd().split(/\r?\n/).slice(-LOG_LINES_SHOWN).join('\n');
  } catch {
    return '';
  }
}

async function startGateway(btn) {
  const el = bannerEl();
  if (!el) return;
  btn.disabled = true;
  btn.classList.add('btn-loading');
  btn.textContent = t('main.gw_starting');
  try {
    await api.startService(GATEWAY_LABEL);
  } catch (err) {
    showStartProblem(el, t('main.gw_start_failed'), servicesLink() + logsLink(), truncateText(errorText(err), ERROR_CUT));
    return;
  }
  const started = Date.now();
  while (Date.now() - started < START_WAIT_MS) {
    await sleep(START_CHECK_MS);
    try {
      if (await gatewayRowRunning()) {
        hide(el);
        return;
      }
    } catch {
      // a failed listing during the wait is only a missed look
    }
    btn.textContent = t('main.gw_starting_elapsed', { seconds: Math.floor((Date.now() - started) / 1000) });
  }
  showStartProblem(el, t('main.gw_start_timeout'), logsLink(), await gatewayLogTail());
}

// Renders the banner for the current state and follows every later change.
export function initGatewayBanner() {
  renderBanner(isGatewayRunning(), isGatewayForeign());
  if (bannerInstalled) return;
  bannerInstalled = true;
  onGatewayChange((running, foreign) => renderBanner(running, foreign));
  onReadyChange(() => renderBanner(isGatewayRunning(), isGatewayForeign()));
  onEngineChange(() => renderBanner(isGatewayRunning(), isGatewayForeign()));
  onLocaleChange(() => {
    if (redraw && !bannerEl()?.classList.contains('gw-banner-hidden')) redraw();
  });
}

// ---------------------------------------------------------------------------------------------
// Recovery banner: the guardian gave up restarting the gateway, or its configuration is broken.

export function showGuardianBanner(message) {
  const el = bannerEl();
  if (!el) return;
  redraw = () => showGuardianBanner(message);
  show(
    el,
    icon() +
      text(t('main.guardian_repeated_fail')) +
      '<div class="gw-banner-actions">' +
      button('btn-gw-recover-fix', t('main.guardian_one_click_fix')) +
      button('btn-gw-recover-restart', t('main.guardian_retry_start'), 'btn-secondary') +
      `${logsLink()}</div>` +
      closeButton() +
      detail(message ? String(message) : ''),
    'error',
  );
  el.querySelector('#btn-gw-recover-fix')?.addEventListener('click', (event) => runFix(event.currentTarget));
  el.querySelector('#btn-gw-recover-restart')?.addEventListener('click', (event) => retryStart(event.currentTarget));
  bindDismiss(el);
}

async function retryStart(btn) {
  btn.disabled = true;
  btn.textContent = t('main.gw_starting');
  resetAutoRestart();
  try {
    await api.resetGuardian();
  } catch {
    // the start below is what counts
  }
  try {
    await api.startService(GATEWAY_LABEL);
    btn.textContent = t('main.guardian_start_sent');
  } catch {
    btn.textContent = t('main.gw_start_failed');
    btn.disabled = false;
  }
}

function openFixDialog() {
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay gw-fix-overlay';
  overlay.innerHTML =
    '<div class="modal gw-fix-modal" role="dialog" aria-modal="true" aria-labelledby="gw-fix-title">' +
    `<div class="modal-title" id="gw-fix-title">${escapeMarkup(t('main.guardian_fix_title'))}</div>` +
    '<div class="modal-body">' +
    // The description carries its own <code> markup (a locale text of ours).
    `<p class="gw-fix-desc">${t('main.guardian_fix_desc')}</p>` +
    `<pre id="fix-log" class="gw-fix-log">${escapeMarkup(t('main.guardian_fix_running'))}</pre>` +
    '<div id="fix-status" class="gw-fix-status" role="status"></div>' +
    '</div>' +
    '<div class="modal-actions">' +
    `<button type="button" id="fix-close" class="btn btn-secondary btn-sm" hidden>${escapeMarkup(t('common.close'))}</button>` +
    '</div></div>';
  overlay.querySelector('#fix-close').addEventListener('click', () => overlay.remove());
  document.body.appendChild(overlay);
  return overlay;
}

function setFixStatus(overlay, message, colour) {
  const status = overlay.querySelector('#fix-status');
  status.textContent = message;
  status.style.color = `var(--${colour})`;
}

// What the repair printed: its standard output, else the answer as JSON.
function fixOutput(answer) {
  if (typeof answer?.stdout === 'string' && answer.stdout) return answer.stdout;
  if (typeof answer?.output === 'string' && answer.output) return answer.output;
  if (answer === null || answer === undefined || answer === '') return '';
  return typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2);
}

const hasErrors = (errors) => (Array.isArray(errors) ? errors.length > 0 : !!errors);

async function runFix(btn) {
  btn.disabled = true;
  btn.textContent = t('main.guardian_fixing');
  const overlay = openFixDialog();
  const log = overlay.querySelector('#fix-log');
  try {
    const answer = await api.doctorFix();
    log.textContent = fixOutput(answer) || t('main.guardian_fix_done_no_output');
    if (hasErrors(answer?.errors)) {
      const errors = Array.isArray(answer.errors) ? answer.errors.join('\n') : String(answer.errors);
      setFixStatus(overlay, t('main.guardian_fix_warn') + truncateText(errors, FIX_ERROR_CUT), 'warning');
    } else {
      setFixStatus(overlay, t('main.guardian_fix_restarting'), 'success');
      resetAutoRestart();
      try {
        await api.startService(GATEWAY_LABEL);
        setFixStatus(overlay, t('main.guardian_fix_restarted'), 'success');
      } catch {
        setFixStatus(overlay, t('main.guardian_fix_restart_failed'), 'warning');
      }
    }
  } catch (err) {
    const message = errorText(err);
    log.textContent += `\n${message}`;
    setFixStatus(overlay, t('main.guardian_fix_failed') + truncateText(message, FIX_ERROR_CUT), 'error');
  }
  overlay.querySelector('#fix-close').hidden = false;
  btn.textContent = t('main.guardian_one_click_fix');
  btn.disabled = false;
}
