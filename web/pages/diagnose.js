// Page of the route /diagnose: runs the gateway connection diagnosis on request and shows its six
// steps (verdict, message, duration), a summary and the environment facts the backend gathered.
// Nothing is fetched before the user presses the button, and nothing is kept between visits.
import '../styles/diagnose.css';
import { escapeMarkup as esc } from '../shared/escape.js';
import { stripTerminalCodes } from '../shared/log-text.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { statusIcon } from '../shell/icons.js';
import { toast } from '../shell/toast.js';

// Step name → label key; a name outside the map is shown as it is.
export const STEP_LABELS = Object.freeze({
  config: 'pages.diagnose.stepConfig',
  device_key: 'pages.diagnose.stepDeviceKey',
  allowed_origins: 'pages.diagnose.stepOrigins',
  tcp_port: 'pages.diagnose.stepTcp',
  http_health: 'pages.diagnose.stepHttp',
  err_log: 'pages.diagnose.stepErrLog',
});

const PLACEHOLDER_COUNT = 6;

const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

export function stepLabel(name) {
  return Object.hasOwn(STEP_LABELS, name) ? t(STEP_LABELS[name]) : String(name ?? '');
}

export function summaryMarkup(result) {
  if (result?.overallOk === true) {
    return `<div class="diagnose-summary-card is-ok">${esc(t('pages.diagnose.allPassed'))}</div>`;
  }
  return `<div class="diagnose-summary-card is-failed">${statusIcon('warn', 18)}<span>${esc(result?.summary)}</span></div>`;
}

function durationText(ms) {
  const n = Number(ms);
  return `${Number.isFinite(n) ? n : 0}ms`;
}

export function stepsMarkup(steps) {
  return (Array.isArray(steps) ? steps : [])
    .map((step) => {
      const ok = step?.ok === true;
      return (
        `<div class="diagnose-step ${ok ? 'is-ok' : 'is-failed'}" data-step="${esc(step?.name)}">` +
        '<div class="diagnose-step-head">' +
        statusIcon(ok ? 'ok' : 'err', 16) +
        `<span class="diagnose-step-label">${esc(stepLabel(step?.name))}</span>` +
        `<span class="diagnose-step-duration">${esc(durationText(step?.durationMs))}</span>` +
        '</div>' +
        `<div class="diagnose-step-message">${esc(step?.message)}</div>` +
        '</div>'
      );
    })
    .join('');
}

export function envMarkup(env) {
  const facts = env ?? {};
  const row = (labelKey, valueMarkup) =>
    `<tr><th scope="row">${esc(t(labelKey))}</th><td>${valueMarkup}</td></tr>`;
  const logText = typeof facts.errLogExcerpt === 'string' ? stripTerminalCodes(facts.errLogExcerpt) : '';
  const excerpt =
    logText !== ''
      ? '<details class="diagnose-err-log">' +
        `<summary>${esc(t('pages.diagnose.errLogExcerpt'))}</summary>` +
        `<pre class="diagnose-err-log-text">${esc(logText)}</pre>` +
        '</details>'
      : '';
  return (
    '<table class="diagnose-env-table"><tbody>' +
    row('pages.diagnose.openclawDir', `<span class="diagnose-env-path">${esc(facts.openclawDir)}</span>`) +
    row('pages.diagnose.port', esc(facts.port)) +
    row('pages.diagnose.authMode', esc(facts.authMode)) +
    row('pages.diagnose.deviceKey', statusIcon(facts.deviceKeyExists === true ? 'ok' : 'err', 14)) +
    '</tbody></table>' +
    excerpt
  );
}

function emptyCard(text, { error = false } = {}) {
  return `<div class="diagnose-empty${error ? ' is-error' : ''}">${esc(text)}</div>`;
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page diagnose-page';
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${esc(t('pages.diagnose.title'))}</h1>` +
    `<p class="page-desc">${esc(t('pages.diagnose.desc'))}</p>` +
    '</div>' +
    `<button type="button" id="btn-diagnose" class="btn-pill-filled">${esc(t('pages.diagnose.runDiagnose'))}</button>` +
    '<div id="diagnose-summary" class="diagnose-summary"></div>' +
    `<div id="diagnose-steps" class="diagnose-steps">${emptyCard(t('pages.diagnose.noData'))}</div>` +
    '<section id="diagnose-env" class="diagnose-env" hidden>' +
    `<h2 class="diagnose-env-title">${esc(t('pages.diagnose.envInfo'))}</h2>` +
    '<div id="env-content" class="diagnose-env-content"></div>' +
    '</section>';

  const button = page.querySelector('#btn-diagnose');
  const summary = page.querySelector('#diagnose-summary');
  const steps = page.querySelector('#diagnose-steps');
  const envBlock = page.querySelector('#diagnose-env');
  const envContent = page.querySelector('#env-content');

  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    button.textContent = t('pages.diagnose.running');
    summary.innerHTML = '';
    steps.innerHTML = '<div class="diagnose-step-placeholder loading-placeholder"></div>'.repeat(PLACEHOLDER_COUNT);
    try {
      const result = await api.diagnoseGatewayConnection();
      summary.innerHTML = summaryMarkup(result);
      steps.innerHTML = stepsMarkup(result?.steps);
      envContent.innerHTML = envMarkup(result?.env);
      envBlock.hidden = false;
    } catch (err) {
      const text = `${t('pages.diagnose.diagnoseFailed')}: ${errorText(err)}`;
      toast(text, 'error');
      steps.innerHTML = emptyCard(text, { error: true });
    } finally {
      button.disabled = false;
      button.textContent = t('pages.diagnose.runDiagnose');
    }
  });
  return page;
}
