// Page of the route /cron: the OpenClaw gateway's scheduled jobs — listed, created, edited,
// paused, resumed, run at once and deleted. The jobs live in the gateway and are reached only
// over the page's WebSocket (`cron.*` methods). On each visit the page also removes a `cron.jobs`
// list from openclaw.json, which the gateway does not accept there.
import '../styles/cron.css';
import { escapeMarkup } from '../shared/escape.js';
import { listLoaded, listLoading } from '../shared/dialog-guard.js';
import { api, invalidate } from '../shell/api.js';
import { onGatewayChange } from '../shell/app-state.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { showConfirm, showContentModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';
import { wsClient } from '../shell/ws-client.js';

export const DEFAULT_EXPR = '0 9 * * *';
export const SHORTCUTS = Object.freeze([
  { expr: '*/5 * * * *', key: 'pages.cron.shortcut_5min' },
  { expr: '*/15 * * * *', key: 'pages.cron.shortcut_15min' },
  { expr: '0 * * * *', key: 'pages.cron.shortcut_hourly' },
  { expr: '0 9 * * *', key: 'pages.cron.shortcut_daily_9' },
  { expr: '0 18 * * *', key: 'pages.cron.shortcut_daily_18' },
  { expr: '0 9 * * 1', key: 'pages.cron.shortcut_weekly_mon' },
  { expr: '0 9 1 * *', key: 'pages.cron.shortcut_monthly_1' },
]);
const RELOAD_AFTER_RUN_MS = 2000;

// Removes the subscriptions of the page shown last (gateway changes, socket readiness).
let unsubscribe = null;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const present = (value) => value !== undefined && value !== null && value !== '';
const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const text = (key, params) => escapeMarkup(t(key, params));

// The socket is usable once the gateway's handshake is done.
const socketUsable = () => wsClient.gatewayReady === true;

// ---------------------------------------------------------------------------------------------
// Jobs: the gateway's entries as the page keeps them, and the job the page sends

export function mapJob(entry) {
  const payload = isObject(entry.payload) ? entry.payload : {};
  const state = isObject(entry.state) ? entry.state : {};
  let message = '';
  if (present(payload.message)) message = String(payload.message);
  else if (present(payload.text)) message = String(payload.text);
  return {
    id: entry.id,
    name: present(entry.name) ? String(entry.name) : present(entry.id) ? String(entry.id) : t('pages.cron.unnamed'),
    message,
    schedule: present(entry.schedule) ? entry.schedule : {},
    enabled: entry.enabled !== false,
    agent: present(entry.agentId) ? String(entry.agentId) : null,
    delivery: isObject(entry.delivery) ? entry.delivery : null,
    lastStatus: state.lastRunStatus ?? state.lastStatus ?? null,
    lastRunAt: typeof state.lastRunAtMs === 'number' ? state.lastRunAtMs : null,
    lastError: present(state.lastError) ? String(state.lastError) : null,
  };
}

// The jobs of a `cron.list` reply: its `jobs`, or the reply itself when it is a list; entries
// that are not objects are left out.
export function mapJobs(reply) {
  const entries = Array.isArray(reply) ? reply : Array.isArray(reply?.jobs) ? reply.jobs : [];
  return entries.filter(isObject).map(mapJob);
}

// What the gateway gets for a job of the dialog. The agent and the delivery channel are sent only
// when one is chosen.
export function jobToSend({ name, message, expr, enabled, agentId, channel }) {
  const job = {
    name,
    enabled,
    schedule: { kind: 'cron', expr },
    payload: { kind: 'agentTurn', message },
  };
  if (agentId) job.agentId = agentId;
  if (channel) job.delivery = { mode: 'announce', channel };
  return job;
}

// The dialog's fields checked and trimmed: {job} or {error} with the locale key of the warning.
export function validateForm(form) {
  const name = String(form.name ?? '').trim();
  const message = String(form.message ?? '').trim();
  const expr = String(form.expr ?? '').trim();
  if (!name) return { error: 'pages.cron.validate_name' };
  if (!message) return { error: 'pages.cron.validate_message' };
  if (!expr) return { error: 'pages.cron.validate_schedule' };
  return { job: jobToSend({ name, message, expr, enabled: !!form.enabled, agentId: form.agentId, channel: form.channel }) };
}

// ---------------------------------------------------------------------------------------------
// Schedule and time texts

// The words for a five-field cron expression.
export function exprText(expr) {
  if (!present(expr)) return t('pages.cron.schedule_unknown');
  const raw = String(expr);
  const shortcut = SHORTCUTS.find((s) => s.expr === raw);
  if (shortcut) return t(shortcut.key);
  const fields = raw.trim().split(/\s+/);
  if (fields.length !== 5) return raw;
  const [minute, hour, dom, , dow] = fields;
  const time = `${hour}:${minute.padStart(2, '0')}`;
  if (minute === '*' && hour === '*') return t('pages.cron.schedule_every_min');
  if (minute.startsWith('*/')) return t('pages.cron.schedule_every_n_min', { n: minute.slice(2) });
  if (hour === '*' && minute === '0') return t('pages.cron.schedule_hourly');
  if (dow !== '*' && dom === '*') return t('pages.cron.schedule_weekly', { dow, time });
  if (dom !== '*') return t('pages.cron.schedule_monthly', { dom, time });
  if (hour !== '*') return t('pages.cron.schedule_daily', { time });
  return raw;
}

function localDateTime(at) {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? String(at) : date.toLocaleString();
}

// The words for a job's schedule in any of the gateway's forms.
export function scheduleText(schedule) {
  if (typeof schedule === 'string') return exprText(schedule);
  if (!isObject(schedule)) return t('pages.cron.schedule_unknown_obj');
  if (schedule.kind === 'every' && typeof schedule.everyMs === 'number' && Number.isFinite(schedule.everyMs)) {
    const ms = schedule.everyMs;
    if (ms < 60_000) return t('pages.cron.schedule_every_n_sec', { n: Math.round(ms / 1000) });
    if (ms < 3_600_000) return t('pages.cron.schedule_every_n_min', { n: Math.round(ms / 60_000) });
    return t('pages.cron.schedule_every_n_hour', { n: Math.round(ms / 3_600_000) });
  }
  if (schedule.kind === 'at' && present(schedule.at)) return t('pages.cron.schedule_once', { time: localDateTime(schedule.at) });
  if (schedule.kind === 'cron' && present(schedule.expr)) return exprText(schedule.expr);
  return t('pages.cron.schedule_unknown_obj');
}

// The expression the dialog starts from for a job.
export function startingExpr(job) {
  const schedule = job?.schedule;
  if (typeof schedule === 'string' && schedule) return schedule;
  if (isObject(schedule) && typeof schedule.expr === 'string' && schedule.expr) return schedule.expr;
  return DEFAULT_EXPR;
}

// How long ago a moment (milliseconds) was, in whole units.
export function relativeTime(ms, now = Date.now()) {
  const elapsed = now - ms;
  if (elapsed < 60_000) return t('pages.cron.relative_just_now');
  if (elapsed < 3_600_000) return t('pages.cron.relative_min_ago', { n: Math.floor(elapsed / 60_000) });
  if (elapsed < 86_400_000) return t('pages.cron.relative_hour_ago', { n: Math.floor(elapsed / 3_600_000) });
  return t('pages.cron.relative_day_ago', { n: Math.floor(elapsed / 86_400_000) });
}

// ---------------------------------------------------------------------------------------------
// Configuration repair

// The configuration without a `cron.jobs` list (and without `cron` when nothing else is left in
// it), or null when there is nothing to repair. The given document is not changed.
export function repairedConfig(config) {
  if (!isObject(config) || !isObject(config.cron) || !config.cron.jobs) return null;
  const next = structuredClone(config);
  delete next.cron.jobs;
  if (Object.keys(next.cron).length === 0) delete next.cron;
  return next;
}

async function repairConfig() {
  try {
    invalidate('read_openclaw_config');
    const fixed = repairedConfig(await api.readOpenclawConfig());
    if (!fixed) return;
    await api.writeOpenclawConfig(fixed);
    toast(t('pages.cron.toast_auto_fix'), 'info');
  } catch {
    // the repair is a courtesy: a configuration that cannot be read or written stays as it is
  }
}

// ---------------------------------------------------------------------------------------------
// Markup

function statsMarkup(jobs) {
  const active = jobs.filter((j) => j.enabled).length;
  const failed = jobs.filter((j) => j.lastStatus === 'error').length;
  const stat = (cls, key, n) =>
    `<div class="cron-stat ${cls}"><span class="cron-stat-value">${n}</span><span class="cron-stat-label">${text(key)}</span></div>`;
  return (
    stat('', 'pages.cron.stat_total', jobs.length) +
    stat('cron-stat-active', 'pages.cron.stat_active', active) +
    stat('cron-stat-paused', 'pages.cron.stat_paused', jobs.length - active) +
    stat(failed > 0 ? 'cron-stat-failed' : '', 'pages.cron.stat_failed', failed)
  );
}

function emptyMarkup() {
  return (
    '<div class="cron-empty">' +
    `<div class="cron-empty-icon">${svgIcon('clock', 48)}</div>` +
    `<div class="cron-empty-title">${text('pages.cron.empty_title')}</div>` +
    `<div class="cron-empty-hint">${text('pages.cron.empty_hint')}</div></div>`
  );
}

function cardMarkup(job, index, now) {
  const ok = job.lastStatus === 'ok' || job.lastStatus === 'skipped';
  const lastRun =
    job.lastRunAt !== null
      ? `<span class="cron-last-run ${ok ? 'cron-last-ok' : 'cron-last-err'}" title="${escapeMarkup(new Date(job.lastRunAt).toLocaleString())}">` +
        `${svgIcon(ok ? 'check' : 'x', 12)}<span>${escapeMarkup(relativeTime(job.lastRunAt, now))}</span></span>`
      : '';
  const agent = job.agent
    ? `<span class="cron-dot">·</span><span class="cron-agent" dir="ltr">Agent: ${escapeMarkup(job.agent)}</span>`
    : '';
  const error =
    job.lastStatus === 'error' && job.lastError ? `<div class="cron-error" dir="auto">${escapeMarkup(job.lastError)}</div>` : '';
  const toggleKey = job.enabled ? 'common.disable' : 'common.enable';
  return (
    `<div class="cron-card${job.enabled ? '' : ' cron-card-disabled'}" data-index="${index}">` +
    '<div class="cron-card-main">' +
    '<div class="cron-card-head">' +
    `<span class="cron-name" dir="auto">${escapeMarkup(job.name)}</span>` +
    `<span class="badge ${job.enabled ? 'badge-success' : 'cron-badge-paused'}">${text(job.enabled ? 'pages.cron.badge_running' : 'pages.cron.badge_paused')}</span>` +
    lastRun +
    '</div>' +
    `<div class="cron-schedule">${svgIcon('clock', 13)}<span>${escapeMarkup(scheduleText(job.schedule))}</span>${agent}</div>` +
    (job.message ? `<div class="cron-message" dir="auto" title="${escapeMarkup(job.message)}">${escapeMarkup(job.message)}</div>` : '') +
    error +
    '</div>' +
    '<div class="cron-actions">' +
    `<button type="button" class="btn-icon" data-action="run" title="${text('pages.cron.btn_trigger')}" aria-label="${text('pages.cron.btn_trigger')}">${svgIcon('play', 14)}</button>` +
    `<button type="button" class="btn-icon" data-action="toggle" title="${text(toggleKey)}" aria-label="${text(toggleKey)}">${svgIcon(job.enabled ? 'pause' : 'play', 14)}</button>` +
    `<button type="button" class="btn-icon" data-action="edit" title="${text('common.edit')}" aria-label="${text('common.edit')}">${svgIcon('edit', 14)}</button>` +
    `<button type="button" class="btn-icon danger" data-action="delete" title="${text('common.delete')}" aria-label="${text('common.delete')}">${svgIcon('trash', 14)}</button>` +
    '</div></div>'
  );
}

function dialogMarkup(job, expr) {
  const shortcuts = SHORTCUTS.map(
    (s) =>
      `<button type="button" class="cron-shortcut${s.expr === expr ? ' active' : ''}" data-expr="${escapeMarkup(s.expr)}">${text(s.key)}</button>`,
  ).join('');
  const agentOption = job?.agent ? `<option value="${escapeMarkup(job.agent)}" selected>${escapeMarkup(job.agent)}</option>` : '';
  return (
    '<div class="cron-form">' +
    '<div class="form-group">' +
    `<label class="form-label" for="cron-name">${text('pages.cron.field_name')}</label>` +
    `<input type="text" id="cron-name" class="form-input" autocomplete="off" placeholder="${text('pages.cron.field_name_placeholder')}"></div>` +
    '<div class="form-group">' +
    `<label class="form-label" for="cron-message">${text('pages.cron.field_message')}</label>` +
    `<textarea id="cron-message" class="form-input cron-textarea" rows="3" placeholder="${text('pages.cron.field_message_placeholder')}"></textarea></div>` +
    '<div class="cron-form-row">' +
    '<div class="form-group">' +
    `<label class="form-label" for="cron-agent">${text('pages.cron.field_agent')}</label>` +
    `<select id="cron-agent" class="form-input"><option value="">${text('pages.cron.field_agent_default')}</option>${agentOption}</select>` +
    `<div class="form-hint">${text('pages.cron.field_agent_hint')}</div></div>` +
    '<div class="form-group">' +
    `<label class="form-label" for="cron-channel">${text('pages.cron.field_channel')}</label>` +
    `<select id="cron-channel" class="form-input"><option value="">${text('pages.cron.field_channel_default')}</option></select>` +
    `<div class="form-hint">${text('pages.cron.field_channel_hint')}</div></div>` +
    '</div>' +
    '<div class="form-group">' +
    `<label class="form-label" for="cron-expr">${text('pages.cron.field_schedule')}</label>` +
    `<div class="cron-shortcuts">${shortcuts}</div>` +
    `<input type="text" id="cron-expr" class="form-input cron-expr" autocomplete="off" spellcheck="false" dir="ltr" placeholder="${text('pages.cron.field_schedule_placeholder')}">` +
    `<div id="cron-preview" class="cron-preview"></div></div>` +
    '<label class="cron-enabled">' +
    `<input type="checkbox" id="cron-enabled" class="form-checkbox"${job?.enabled === false ? '' : ' checked'}>` +
    `<span>${text('pages.cron.field_enabled')}</span></label>` +
    '</div>'
  );
}

// The choices of a select: the empty option first, then one per [value, label]; `wanted` is
// selected when it is among them.
function fillSelect(select, emptyLabel, entries, wanted) {
  select.innerHTML =
    `<option value="">${escapeMarkup(emptyLabel)}</option>` +
    entries.map(([value, label]) => `<option value="${escapeMarkup(value)}">${escapeMarkup(label)}</option>`).join('');
  select.value = entries.some(([value]) => value === wanted) ? wanted : '';
}

// ---------------------------------------------------------------------------------------------
// Page

export function render() {
  if (unsubscribe) unsubscribe();
  unsubscribe = null;

  const page = document.createElement('div');
  page.className = 'page cron-page';
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${text('pages.cron.title')}</h1>` +
    `<p class="page-desc">${text('pages.cron.desc')}</p></div>` +
    '<div id="cron-gw-hint" class="cron-gw-hint" hidden>' +
    `<span class="cron-gw-hint-icon">${svgIcon('alert-triangle', 16)}</span>` +
    `<span class="cron-gw-hint-text">${text('pages.cron.gw_hint')}</span>` +
    `<a href="#/services" class="btn btn-secondary btn-sm">${text('pages.cron.btn_services')}</a></div>` +
    '<div class="cron-toolbar">' +
    '<div id="cron-stats" class="cron-stats"></div>' +
    '<div class="cron-toolbar-actions">' +
    `<button type="button" id="btn-refresh-tasks" class="btn btn-secondary btn-sm">${svgIcon('refresh-cw', 14)}<span>${text('pages.cron.btn_refresh')}</span></button>` +
    `<button type="button" id="btn-new-task" class="btn btn-primary btn-sm">${text('pages.cron.btn_new')}</button>` +
    '</div></div>' +
    '<div id="cron-list" class="cron-list"></div>';

  const hint = page.querySelector('#cron-gw-hint');
  const statsEl = page.querySelector('#cron-stats');
  const listEl = page.querySelector('#cron-list');
  let jobs = [];
  let loading = false;
  let loadSeq = 0;
  let closed = false;

  const updateHint = () => {
    hint.hidden = socketUsable();
  };

  function draw() {
    statsEl.innerHTML = statsMarkup(jobs);
    if (loading) {
      listEl.innerHTML = '<div class="loading-placeholder" style="height:80px"></div>'.repeat(2);
      return;
    }
    const now = Date.now();
    listEl.innerHTML = jobs.length === 0 ? emptyMarkup() : jobs.map((job, i) => cardMarkup(job, i, now)).join('');
  }

  async function load() {
    if (closed) return;
    const seq = ++loadSeq;
    if (!socketUsable()) {
      jobs = [];
      loading = false;
      draw();
      return;
    }
    loading = true;
    draw();
    let next;
    try {
      next = mapJobs(await wsClient.request('cron.list', { includeDisabled: true }));
    } catch (err) {
      if (seq !== loadSeq || closed) return;
      toast(t('pages.cron.toast_fetch_fail', { error: errorText(err) }), 'error');
      next = [];
    }
    // A later load (or leaving the page) makes this answer stale.
    if (seq !== loadSeq || closed) return;
    jobs = next;
    loading = false;
    draw();
  }

  async function runNow(job, button) {
    button.disabled = true;
    try {
      await wsClient.request('cron.run', { id: job.id });
      toast(t('pages.cron.toast_triggered'), 'success');
      setTimeout(() => load(), RELOAD_AFTER_RUN_MS);
    } catch (err) {
      toast(t('pages.cron.toast_trigger_fail', { error: errorText(err) }), 'error');
    } finally {
      button.disabled = false;
    }
  }

  async function toggle(job, button) {
    const icon = button.innerHTML;
    button.disabled = true;
    button.innerHTML = svgIcon('refresh-cw', 14, 'cron-spin');
    try {
      await wsClient.request('cron.update', { id: job.id, patch: { enabled: !job.enabled } });
    } catch (err) {
      toast(t('pages.cron.toast_op_fail', { error: errorText(err) }), 'error');
      button.innerHTML = icon;
      button.disabled = false;
      return;
    }
    toast(t(job.enabled ? 'pages.cron.toast_paused' : 'pages.cron.toast_enabled'), 'info');
    load();
  }

  async function remove(job, button) {
    if (!(await showConfirm(t('pages.cron.confirm_delete', { name: job.name })))) return;
    button.disabled = true;
    try {
      await wsClient.request('cron.remove', { id: job.id });
    } catch (err) {
      toast(t('pages.cron.toast_delete_fail', { error: errorText(err) }), 'error');
      button.disabled = false;
      return;
    }
    toast(t('pages.cron.toast_deleted'), 'info');
    load();
  }

  function openDialog(job = null) {
    if (!socketUsable()) {
      toast(t('pages.cron.toast_gw_required'), 'warning');
      return;
    }
    const editing = job !== null;
    const expr = startingExpr(job);
    const overlay = showContentModal(
      text(editing ? 'pages.cron.dialog_edit' : 'pages.cron.dialog_create'),
      dialogMarkup(job, expr),
      [{ id: 'btn-cron-save', label: text(editing ? 'pages.cron.btn_save' : 'pages.cron.btn_create'), className: 'btn btn-primary btn-sm' }],
      500,
    );
    const $ = (sel) => overlay.querySelector(sel);
    const nameInput = $('#cron-name');
    const messageInput = $('#cron-message');
    const exprInput = $('#cron-expr');
    const preview = $('#cron-preview');
    const agentSelect = $('#cron-agent');
    const channelSelect = $('#cron-channel');
    const saveButton = $('#btn-cron-save');

    // Values go in as values, so quotes and angle brackets come back unchanged.
    nameInput.value = job?.name ?? '';
    messageInput.value = job?.message ?? '';
    exprInput.value = expr;
    preview.textContent = exprText(expr);
    nameInput.focus();

    const highlight = (value) => {
      for (const b of overlay.querySelectorAll('.cron-shortcut')) b.classList.toggle('active', b.dataset.expr === value);
    };
    $('.cron-shortcuts').addEventListener('click', (event) => {
      const button = event.target.closest('.cron-shortcut');
      if (!button) return;
      exprInput.value = button.dataset.expr;
      preview.textContent = exprText(button.dataset.expr);
      highlight(button.dataset.expr);
    });
    exprInput.addEventListener('input', () => {
      const value = exprInput.value.trim();
      preview.textContent = exprText(value);
      highlight(value);
    });

    // The channels of openclaw.json and the agents fill in when they arrive; a failure leaves
    // the default choices.
    api
      .readOpenclawConfig()
      .then((config) => {
        const channels = isObject(config?.channels) ? Object.keys(config.channels).filter((k) => k !== 'defaults') : [];
        if (channels.length === 0 || !overlay.isConnected) return;
        const wanted = channelSelect.value || (present(job?.delivery?.channel) ? String(job.delivery.channel) : '');
        fillSelect(channelSelect, t('pages.cron.field_channel_default'), channels.map((k) => [k, k]), wanted);
      })
      .catch(() => {});
    listLoading(agentSelect);
    api
      .listAgents()
      .finally(() => listLoaded(agentSelect))
      .then((reply) => {
        const agents = (Array.isArray(reply) ? reply : Array.isArray(reply?.agents) ? reply.agents : []).filter(
          (a) => isObject(a) && present(a.id),
        );
        if (agents.length === 0 || !overlay.isConnected) return;
        const entries = agents.map((a) => [String(a.id), present(a.name) ? String(a.name) : String(a.id)]);
        const wanted = job?.agent ?? agentSelect.value;
        // The job's own agent stays selectable even when the list no longer names it.
        if (wanted && !entries.some(([id]) => id === wanted)) entries.push([wanted, wanted]);
        fillSelect(agentSelect, t('pages.cron.field_agent_default'), entries, wanted);
      })
      .catch(() => {});

    saveButton.addEventListener('click', async () => {
      const checked = validateForm({
        name: nameInput.value,
        message: messageInput.value,
        expr: exprInput.value,
        enabled: $('#cron-enabled').checked,
        agentId: agentSelect.value,
        channel: channelSelect.value,
      });
      if (checked.error) {
        toast(t(checked.error), 'warning');
        return;
      }
      const label = saveButton.innerHTML;
      saveButton.disabled = true;
      saveButton.textContent = t('pages.cron.saving');
      try {
        if (editing) {
          await wsClient.request('cron.update', { jobId: job.id, patch: checked.job });
        } else {
          await wsClient.request('cron.add', checked.job);
        }
      } catch (err) {
        toast(t('pages.cron.toast_save_fail', { error: errorText(err) }), 'error');
        saveButton.innerHTML = label;
        saveButton.disabled = false;
        return;
      }
      toast(t(editing ? 'pages.cron.toast_updated' : 'pages.cron.toast_created'), 'success');
      overlay.close();
      load();
    });
  }

  listEl.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-action]');
    if (!button || button.disabled) return;
    const job = jobs[Number(button.closest('.cron-card')?.dataset.index)];
    if (!job) return;
    const action = button.dataset.action;
    if (action === 'run') runNow(job, button);
    else if (action === 'toggle') toggle(job, button);
    else if (action === 'edit') openDialog(job);
    else if (action === 'delete') remove(job, button);
  });
  page.querySelector('#btn-new-task').addEventListener('click', () => openDialog());
  page.querySelector('#btn-refresh-tasks').addEventListener('click', () => load());

  repairConfig();

  const refresh = () => {
    updateHint();
    load();
  };
  const stops = [onGatewayChange(refresh)];
  // The socket can become ready after the gateway change was announced (the handshake comes
  // later): the page follows that too, so the hint and the list do not stay stale.
  if (typeof wsClient.onReady === 'function') stops.push(wsClient.onReady(refresh));
  unsubscribe = () => {
    closed = true;
    for (const stop of stops) {
      try {
        stop?.();
      } catch {
        // already gone
      }
    }
  };

  updateHint();
  // The page shows at once with its loading placeholders; the list fills in when it arrives.
  load();
  return page;
}

export function cleanup() {
  if (unsubscribe) unsubscribe();
  unsubscribe = null;
}
