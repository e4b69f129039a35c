// The gateway strip above every page (`#gw-banner`): "Gateway not running" with a start button,
// "foreign gateway" with a claim button, and the recovery banner when the backend guardian gives
// up. Closing it hides it for the rest of the window's session.
import { escapeMarkup, truncateText } from '../shared/escape.js';
import { api, invalidate } from './api.js';
import {
  GATEWAY_LABEL,
  isGatewayForeign,
  isGatewayRunning,
  onGatewayChange,
  refreshGatewayStatus,
  resetAutoRestart,
} from './app-state.js';
import { t } from './i18n.js';
import { statusIcon } from './icons.js';

export const DISMISS_KEY = 'gw-banner-dismissed';
const START_WAIT_MS = 30_000;
const START_CHECK_MS = 1_500;
const ERROR_CUT = 120;
const FIX_ERROR_CUT = 200;

let bannerInstalled = false;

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

const icon = () => `<span class="gw-banner-icon">${statusIcon('warn', 16)}</span>`;
const text = (value) => `<span class="gw-banner-text">${escapeMarkup(value)}</span>`;
const link = (route, label) => `<a class="gw-banner-link" href="#${route}">${escapeMarkup(label)}</a>`;
const closeButton = () =>
  '<button type="button" id="btn-gw-dismiss" class="gw-banner-close" title="关闭提示" aria-label="关闭提示">×</button>';
const button = (id, label, kind = 'btn-primary') =>
  `<button type="button" id="${id}" class="btn ${kind} btn-xs">${escapeMarkup(label)}</button>`;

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
  if (running || dismissed()) {
    hide(el);
    return;
  }
  if (foreign) {
    show(
      el,
      icon() +
        text(t('main.gw_external_detected')) +
        `<div class="gw-banner-actions">${button('btn-gw-claim', t('main.gw_claim'))}` +
        `${link('/services', t('main.gw_service_mgmt'))}</div>` +
        closeButton(),
    );
    el.querySelector('#btn-gw-claim')?.addEventListener('click', (event) => claim(event.currentTarget));
  } else {
    show(
      el,
      icon() +
        text(t('main.gw_not_running')) +
        `<div class="gw-banner-actions">${button('btn-gw-start', t('main.gw_start'))}` +
        `${link('/services', t('main.gw_service_mgmt'))}</div>` +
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

function showStartProblem(el, message, details, withServices) {
  if (el.classList.contains('gw-banner-hidden')) return;
  show(
    el,
    icon() +
      text(message) +
      `<div class="gw-banner-actions">${button('btn-gw-retry', t('main.gw_retry'))}` +
      (withServices ? link('/services', t('main.gw_service_mgmt')) : '') +
      `${link('/logs', t('main.gw_view_logs'))}</div>` +
      closeButton() +
      (details ? `<pre class="gw-banner-detail">${escapeMarkup(details)}</pre>` : ''),
    'error',
  );
  el.querySelector('#btn-gw-retry')?.addEventListener('click', (event) => startGateway(event.currentTarget));
  bindDismiss(el);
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
    showStartProblem(el, t('main.gw_start_failed'), truncateText(err?.message ?? String(err), ERROR_CUT), true);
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
    btn.textContent = `${t('main.gw_starting')} ${Math.floor((Date.now() - started) / 1000)}s`;
  }
  let tail = '';
  try {
    const log = await api.readLogTail('gateway', 5);
    tail = String(log ?? '');
  } catch {
    tail = '';
  }
  const lines = tail.trim() ? tail.trimEnd().split('\n').slice(-3).join('\n') : '';
  showStartProblem(el, t('main.gw_start_timeout'), lines, false);
}

// Renders the banner for the current state and follows every later change.
export function initGatewayBanner() {
  renderBanner(isGatewayRunning(), isGatewayForeign());
  if (bannerInstalled) return;
  bannerInstalled = true;
  onGatewayChange((running, foreign) => renderBanner(running, foreign));
}

// ---------------------------------------------------------------------------------------------
// Recovery banner: the guardian gave up restarting the gateway, or its configuration is broken.

export function showGuardianBanner(message) {
  const el = bannerEl();
  if (!el) return;
  show(
    el,
    icon() +
      text(t('main.guardian_repeated_fail')) +
      '<div class="gw-banner-actions">' +
      button('btn-gw-recover-fix', t('main.guardian_one_click_fix')) +
      button('btn-gw-recover-restart', t('main.guardian_retry_start'), 'btn-secondary') +
      `${link('/logs', t('main.gw_view_logs'))}</div>` +
      closeButton() +
      (message ? `<pre class="gw-banner-detail">${escapeMarkup(message)}</pre>` : ''),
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
    '<div class="modal" role="dialog" aria-modal="true">' +
    `<div class="modal-title">${escapeMarkup(t('main.guardian_fix_title'))}</div>` +
    '<div class="modal-body">' +
    `<p class="gw-fix-desc">${t('main.guardian_fix_desc')}</p>` +
    '<pre id="fix-log" class="gw-fix-log">执行中...</pre>' +
    '<div id="fix-status" class="gw-fix-status"></div>' +
    '</div>' +
    '<div class="modal-actions">' +
    `<button type="button" id="fix-close" class="btn btn-secondary btn-sm" hidden>${escapeMarkup(t('main.update_close'))}</button>` +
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

async function runFix(btn) {
  btn.disabled = true;
  btn.textContent = t('main.guardian_fixing');
  const overlay = openFixDialog();
  const log = overlay.querySelector('#fix-log');
  try {
    const answer = await api.doctorFix();
    const output = answer?.stdout || answer?.output || (answer == null ? '' : JSON.stringify(answer, null, 2));
    log.textContent = output && output !== '""' ? output : t('main.guardian_fix_done_no_output');
    const errors = answer?.errors;
    if (errors && (!Array.isArray(errors) || errors.length > 0)) {
      const detail = Array.isArray(errors) ? errors.join('\n') : String(errors);
      setFixStatus(overlay, t('main.guardian_fix_warn') + truncateText(detail, FIX_ERROR_CUT), 'warning');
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
    const message = err?.message ?? String(err);
    log.textContent += `\n${message}`;
    setFixStatus(overlay, t('main.guardian_fix_failed') + truncateText(message, FIX_ERROR_CUT), 'error');
  }
  overlay.querySelector('#fix-close').hidden = false;
  btn.textContent = t('main.guardian_one_click_fix');
  btn.disabled = false;
}
