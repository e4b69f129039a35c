// Page of the route /h/cron: Hermes Agent's scheduled jobs. The jobs live in Hermes Agent; the page
// lists, creates, edits, pauses, resumes, runs and deletes them through the API proxy on the
// gateway's /api/jobs endpoints and keeps nothing itself. Job names, schedules, prompts and the
// gateway's error texts go into the page only as escaped text.
import './ops.css';
import { escapeMarkup } from '../../shared/escape.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';
import { showConfirm } from '../../shell/modal.js';

export const RUN_FLASH_MS = 1_500;
export const DEFAULT_SCHEDULE = '0 9 * * *';

export const PRESETS = Object.freeze([
  ['*/5 * * * *', 'cronEvery5min'],
  ['*/15 * * * *', 'cronEvery15min'],
  ['0 * * * *', 'cronHourly'],
  ['0 9 * * *', 'cronDaily9'],
  ['0 18 * * *', 'cronDaily18'],
  ['0 9 * * 1', 'cronMonday9'],
  ['0 9 1 * *', 'cronMonthly1'],
]);

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;
const messageOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// ---------------------------------------------------------------------------------------------
// Decisions without the page

// A job's schedule as one expression: a text as it is; of an object its first non-empty `expr`,
// `display`, `cron` or `value`; else empty.
export function scheduleExpr(schedule) {
  if (typeof schedule === 'string') return schedule;
  if (schedule && typeof schedule === 'object') {
    for (const key of ['expr', 'display', 'cron', 'value']) {
      const v = schedule[key];
      if (v !== undefined && v !== null && v !== '') return String(v);
    }
  }
  return '';
}

// What a schedule expression means, in words.
export function describeSchedule(expr) {
  const text = String(expr ?? '');
  if (text === '') return '';
  const preset = PRESETS.find(([e]) => e === text);
  if (preset) return tx(preset[1]);
  const fields = text.split(' ');
  if (fields.length !== 5) return text;
  const [minute, hour, dom, , dow] = fields;
  if (minute === '*' && hour === '*') return tx('cronEveryMinute');
  if (minute.startsWith('*/')) return tx('cronEveryNMin', { n: minute.slice(2) });
  if (minute === '0' && hour === '*') return tx('cronHourlyOnTheHour');
  const time = `${hour}:${minute.padStart(2, '0')}`;
  if (dow !== '*' && dom === '*') {
    const lead = /^\d+/.exec(dow);
    const n = lead ? Number(lead[0]) : -1;
    const day = n >= 0 && n <= 6 ? tx(`cronWeekday${n}`) : dow;
    return tx('cronDescWeekly', { day, time });
  }
  if (dom !== '*') return tx('cronDescMonthly', { day: dom, time });
  if (hour !== '*') return tx('cronDescDaily', { time });
  return text;
}

// How a job is named in a path: its id, else its name; URI-component-encoded.
export function jobKey(job) {
  const id = job?.id !== undefined && job?.id !== null && job?.id !== '' ? job.id : job?.name;
  return encodeURIComponent(String(id ?? ''));
}

export function createBody(name, expr, prompt) {
  return JSON.stringify({ name, schedule: { kind: 'cron', expr }, prompt });
}

export function editBody(expr, prompt) {
  return JSON.stringify({ schedule: { kind: 'cron', expr }, prompt });
}

// ---------------------------------------------------------------------------------------------
// State

let state = null;
let pageEl = null;

export function createState() {
  return { jobs: [], online: false, loading: true, starting: true, form: null, saving: false, error: '' };
}

const proxy = (method, path, body = null) => api.hermesApiProxy({ method: method.toUpperCase(), path, body });

// ---------------------------------------------------------------------------------------------
// Markup

function errorBox() {
  return state.error ? `<div class="hc-error" role="alert">${esc(state.error)}</div>` : '';
}

function counter(label, value, cls) {
  return (
    `<div class="stat-card hc-counter ${cls}"><div class="stat-card-header"><span class="stat-card-label">${esc(label)}</span></div>` +
    `<div class="stat-card-value">${esc(value)}</div></div>`
  );
}

function jobCard(job, index) {
  const paused = !!job?.paused;
  const expr = scheduleExpr(job?.schedule);
  const prompt = typeof job?.prompt === 'string' ? job.prompt : '';
  const toggleTitle = paused ? tx('cronResume') : tx('cronPause');
  return (
    `<div class="hc-job${paused ? ' hc-job-paused' : ''}" data-hc-index="${index}">` +
    '<div class="hc-job-main">' +
    `<div class="hc-job-head"><span class="hc-job-name">${esc(job?.name ?? '')}</span>` +
    `<span class="hc-badge ${paused ? 'hc-badge-paused' : 'hc-badge-active'}">${esc(paused ? tx('cronPaused') : tx('cronActive'))}</span></div>` +
    `<div class="hc-job-schedule">${svgIcon('clock', 14)}<span class="hc-job-desc">${esc(describeSchedule(expr))}</span>` +
    `<code class="hc-code" dir="ltr">${esc(expr)}</code></div>` +
    (prompt ? `<div class="hc-job-prompt" title="${esc(prompt)}">${esc(prompt)}</div>` : '') +
    '</div><div class="hc-job-actions">' +
    `<button type="button" class="btn-icon" data-hc="toggle" title="${esc(toggleTitle)}" aria-label="${esc(toggleTitle)}">${svgIcon(paused ? 'play' : 'pause', 14)}</button>` +
    `<button type="button" class="btn-icon hc-run" data-hc="run" title="${esc(tx('cronRunNow'))}" aria-label="${esc(tx('cronRunNow'))}">${svgIcon('zap', 14)}</button>` +
    `<button type="button" class="btn-icon" data-hc="edit" title="${esc(tx('cronEdit'))}" aria-label="${esc(tx('cronEdit'))}">${svgIcon('edit', 14)}</button>` +
    `<button type="button" class="btn-icon danger" data-hc="delete" title="${esc(tx('cronDelete'))}" aria-label="${esc(tx('cronDelete'))}">${svgIcon('trash', 14)}</button>` +
    '</div></div>'
  );
}

function listView() {
  const header =
    `<div class="page-header hc-header"><div><h1 class="page-title">${esc(t('comp.header.page_cron'))}</h1></div><div class="page-actions">` +
    `<button type="button" class="btn-icon" data-hc="refresh" title="${esc(tx('cronRefresh'))}" aria-label="${esc(tx('cronRefresh'))}">${svgIcon('refresh-cw', 16)}</button>` +
    `<button type="button" class="btn btn-primary btn-sm" data-hc="create"${state.online ? '' : ' disabled'}>${svgIcon('clock', 14)}${esc(tx('cronCreate'))}</button>` +
    '</div></div>';
  let body;
  if (!state.online) {
    body = `<div class="hc-offline">${svgIcon('clock', 32)}<div>${esc(tx('chatGatewayOffline'))}</div></div>`;
  } else if (state.loading) {
    body =
      `<div class="stat-cards hc-counters">${'<div class="stat-card"><div class="skeleton hc-sk-line"></div><div class="skeleton hc-sk-value"></div></div>'.repeat(3)}</div>` +
      '<div class="skeleton hc-sk-card"></div><div class="skeleton hc-sk-card"></div>';
  } else {
    const total = state.jobs.length;
    const running = state.jobs.filter((j) => !j?.paused).length;
    const counters =
      '<div class="stat-cards hc-counters">' +
      counter(tx('cronTotal'), total, 'hc-total') +
      counter(tx('cronRunning'), running, 'hc-running') +
      counter(tx('cronPaused'), total - running, 'hc-paused') +
      '</div>';
    const list = total
      ? `<div class="hc-jobs">${state.jobs.map(jobCard).join('')}</div>`
      : `<div class="hc-empty">${svgIcon('clock', 28)}<div class="hc-empty-title">${esc(tx('cronNoJobs'))}</div><div class="hc-empty-hint">${esc(tx('cronNoJobsHint'))}</div></div>`;
    body = counters + list;
  }
  return header + errorBox() + body;
}

function presetButtons(expr) {
  return PRESETS.map(
    ([e, key]) => `<button type="button" class="hd-preset hc-preset${e === expr ? ' hd-preset-active' : ''}" data-hc-preset="${esc(e)}">${esc(tx(key))}</button>`,
  ).join('');
}

function formView() {
  const f = state.form;
  const title = f.editing ? `${tx('cronEdit')} — ${f.originalName ?? ''}` : tx('cronCreate');
  const expr = f.schedule.trim();
  return (
    '<div class="page-header hc-header"><div class="hc-form-title">' +
    `<button type="button" class="btn-icon" data-hc="back" title="${esc(tx('cronBack'))}" aria-label="${esc(tx('cronBack'))}"><span class="hc-back">${svgIcon('chevron-right', 16)}</span></button>` +
    `<h1 class="page-title">${esc(title)}</h1></div></div>` +
    errorBox() +
    '<div class="config-section hc-form">' +
    `<label class="form-label" for="hc-name">${esc(tx('cronName'))}</label>` +
    `<input id="hc-name" class="form-input" type="text" placeholder="${esc(tx('cronName'))}" value="${esc(f.name)}"${f.editing ? ' disabled' : ''}>` +
    `<label class="form-label" for="hc-schedule">${esc(tx('cronSchedule'))}</label>` +
    `<div class="hd-presets hc-presets">${presetButtons(expr)}</div>` +
    `<input id="hc-schedule" class="form-input hc-schedule" type="text" dir="ltr" spellcheck="false" placeholder="${DEFAULT_SCHEDULE}" value="${esc(f.schedule)}">` +
    `<div class="hc-schedule-desc">${svgIcon('clock', 14)}<span class="hc-desc-text">${esc(describeSchedule(expr) || expr)}</span></div>` +
    `<label class="form-label" for="hc-prompt">${esc(tx('cronPrompt'))}</label>` +
    `<textarea id="hc-prompt" class="form-input hc-prompt" rows="4" placeholder="${esc(tx('cronPrompt'))}">${esc(f.prompt)}</textarea>` +
    '<div class="hd-actions">' +
    `<button type="button" class="btn btn-primary" data-hc="save"${state.saving ? ' disabled' : ''}>${esc(state.saving ? tx('cronSaving') : tx('cronSave'))}</button>` +
    `<button type="button" class="btn btn-secondary" data-hc="cancel">${esc(tx('cronCancel'))}</button></div></div>`
  );
}

function readForm() {
  const f = state.form;
  if (!f || !pageEl) return;
  const name = pageEl.querySelector('#hc-name');
  const schedule = pageEl.querySelector('#hc-schedule');
  const prompt = pageEl.querySelector('#hc-prompt');
  if (name && !f.editing) f.name = name.value;
  if (schedule) f.schedule = schedule.value;
  if (prompt) f.prompt = prompt.value;
}

function paint() {
  if (!pageEl) return;
  readForm();
  if (state.starting) {
    pageEl.innerHTML = '';
    return;
  }
  pageEl.innerHTML = state.form ? formView() : listView();
}

// ---------------------------------------------------------------------------------------------
// Actions

async function loadJobs() {
  const s = state;
  try {
    const reply = await proxy('GET', '/api/jobs');
    if (s !== state) return;
    s.jobs = Array.isArray(reply?.jobs) ? reply.jobs : [];
    s.error = '';
  } catch (err) {
    if (s !== state) return;
    s.error = messageOf(err);
    s.jobs = [];
  }
}

async function start() {
  const s = state;
  try {
    const hermes = await api.checkHermes();
    s.online = hermes?.gatewayRunning === true;
  } catch {
    s.online = false;
  }
  if (s !== state) return;
  if (s.online) await loadJobs();
  if (s !== state) return;
  s.loading = false;
  s.starting = false;
  paint();
}

async function refresh() {
  const s = state;
  s.loading = true;
  paint();
  await loadJobs();
  if (s !== state) return;
  s.loading = false;
  paint();
}

async function toggle(job, button) {
  const s = state;
  button.disabled = true;
  try {
    await proxy('POST', `/api/jobs/${jobKey(job)}/${job?.paused ? 'resume' : 'pause'}`);
  } catch {
    // the reload shows the true state
  }
  await loadJobs();
  if (s === state) paint();
}

async function runNow(job, button) {
  button.disabled = true;
  let ok = true;
  try {
    await proxy('POST', `/api/jobs/${jobKey(job)}/run`);
  } catch {
    ok = false;
  }
  button.innerHTML = `<span class="hc-flash ${ok ? 'hc-flash-ok' : 'hc-flash-err'}">${ok ? '✓' : '✕'}</span>`;
  setTimeout(() => {
    if (!button.isConnected) return;
    button.innerHTML = svgIcon('zap', 14);
    button.disabled = false;
  }, RUN_FLASH_MS);
}

async function remove(job, button) {
  const s = state;
  const name = job?.name || job?.id || '';
  if (!(await showConfirm(tx('cronConfirmDelete', { name })))) return;
  button.disabled = true;
  try {
    await proxy('DELETE', `/api/jobs/${jobKey(job)}`);
  } catch {
    // the reload shows the true state
  }
  await loadJobs();
  if (s === state) paint();
}

function openForm(job) {
  state.error = '';
  state.form = job
    ? {
        editing: true,
        job,
        originalName: job?.name ?? '',
        name: job?.name ?? '',
        schedule: scheduleExpr(job?.schedule),
        prompt: typeof job?.prompt === 'string' ? job.prompt : '',
      }
    : { editing: false, job: null, name: '', schedule: DEFAULT_SCHEDULE, prompt: '' };
  paint();
}

function closeForm() {
  state.form = null;
  state.error = '';
  paint();
}

async function save() {
  readForm();
  const f = state.form;
  const name = f.name.trim();
  const expr = f.schedule.trim();
  const prompt = f.prompt.trim();
  let missing = '';
  if (!name) missing = 'cronNameRequired';
  else if (!expr) missing = 'cronScheduleRequired';
  else if (!prompt) missing = 'cronPromptRequired';
  if (missing) {
    state.error = tx(missing);
    return paint();
  }
  const s = state;
  s.saving = true;
  s.error = '';
  paint();
  try {
    if (f.editing) await proxy('PATCH', `/api/jobs/${jobKey(f.job)}`, editBody(expr, prompt));
    else await proxy('POST', '/api/jobs', createBody(name, expr, prompt));
    if (s !== state) return;
    s.form = null;
    s.saving = false;
    await loadJobs();
  } catch (err) {
    if (s !== state) return;
    s.error = messageOf(err);
  }
  s.saving = false;
  if (s === state) paint();
}

// Typing in the schedule field updates its description and the highlighted preset in place.
function onInput(event) {
  if (event.target?.id !== 'hc-schedule') return;
  const expr = event.target.value.trim();
  const desc = pageEl.querySelector('.hc-desc-text');
  if (desc) desc.textContent = describeSchedule(expr) || expr;
  for (const btn of pageEl.querySelectorAll('[data-hc-preset]')) btn.classList.toggle('hd-preset-active', btn.dataset.hcPreset === expr);
}

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const preset = target.closest('[data-hc-preset]');
  if (preset) {
    const input = pageEl.querySelector('#hc-schedule');
    if (input) {
      input.value = preset.dataset.hcPreset;
      onInput({ target: input });
    }
    return;
  }
  const button = target.closest('[data-hc]');
  if (!button || button.disabled) return;
  const card = button.closest('[data-hc-index]');
  const job = card ? state.jobs[Number(card.dataset.hcIndex)] : null;
  switch (button.dataset.hc) {
    case 'refresh':
      refresh();
      break;
    case 'create':
      openForm(null);
      break;
    case 'toggle':
      if (job) toggle(job, button);
      break;
    case 'run':
      if (job) runNow(job, button);
      break;
    case 'edit':
      if (job) openForm(job);
      break;
    case 'delete':
      if (job) remove(job, button);
      break;
    case 'back':
    case 'cancel':
      closeForm();
      break;
    case 'save':
      if (!state.saving) save();
      break;
    default:
  }
}

export function render() {
  state = createState();
  const page = document.createElement('div');
  page.className = 'page hermes-cron';
  pageEl = page;
  page.addEventListener('click', onClick);
  page.addEventListener('input', onInput);
  paint();
  start();
  return page;
}

export function cleanup() {
  pageEl = null;
}
