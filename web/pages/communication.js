// Page of the route /communication: how OpenClaw's agents behave on messaging channels — replies
// and acknowledgements, the inbound queue, the broadcast strategy, chat commands, the webhook
// entry and the forwarding of command approvals. The whole openclaw.json is read once, edited in
// memory in five tabs, written back and the gateway reloaded.
import '../styles/gateway-communication.css';
import { escapeMarkup } from '../shared/escape.js';
import { api, invalidate } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { toast } from '../shell/toast.js';

export const TABS = Object.freeze(['messages', 'broadcast', 'commands', 'hooks', 'approvals']);

// The controls of each tab and the keys they edit. Kinds:
//   text    trimmed text, the key removed when empty
//   select  the choice (`fallback` shown when the key is absent)
//   flag    on when the key is set; saved as true, or removed
//   onflag  on unless the key is false; saved as false, or removed
//   native  "auto" (also when absent), true or false
//   count   a whole number of at least `min`; an empty field leaves the key as it was
//   limit   a whole number of at least `min`; removed when empty
// The minimums are the gateway's own: it refuses to start with a smaller value.
export const FIELDS = Object.freeze({
  messages: [
    { id: 'msg-responsePrefix', path: 'messages.responsePrefix', kind: 'text' },
    { id: 'msg-ackReaction', path: 'messages.ackReaction', kind: 'text' },
    {
      id: 'msg-ackReactionScope',
      path: 'messages.ackReactionScope',
      kind: 'select',
      options: ['group-mentions', 'group-all', 'direct', 'all', 'off'],
    },
    { id: 'msg-removeAckAfterReply', path: 'messages.removeAckAfterReply', kind: 'flag' },
    { id: 'msg-suppressToolErrors', path: 'messages.suppressToolErrors', kind: 'flag' },
    { id: 'msg-sr-enabled', path: 'messages.statusReactions.enabled', kind: 'flag' },
    { id: 'msg-debounceMs', path: 'messages.inbound.debounceMs', kind: 'count', min: 0, shownFrom: 'messages.queue.debounceMs' },
    { id: 'msg-queueCap', path: 'messages.queue.cap', kind: 'count', min: 1 },
    { id: 'msg-groupHistoryLimit', path: 'messages.groupChat.historyLimit', kind: 'count', min: 1 },
  ],
  broadcast: [{ id: 'bc-strategy', path: 'broadcast.strategy', kind: 'select', options: ['parallel', 'sequential'] }],
  commands: [
    { id: 'cmd-text', path: 'commands.text', kind: 'onflag' },
    { id: 'cmd-bash', path: 'commands.bash', kind: 'flag' },
    { id: 'cmd-config', path: 'commands.config', kind: 'flag' },
    { id: 'cmd-debug', path: 'commands.debug', kind: 'flag' },
    { id: 'cmd-restart', path: 'commands.restart', kind: 'onflag' },
    { id: 'cmd-native', path: 'commands.native', kind: 'native' },
  ],
  hooks: [
    { id: 'hooks-enabled', path: 'hooks.enabled', kind: 'flag' },
    { id: 'hooks-path', path: 'hooks.path', kind: 'text' },
    { id: 'hooks-token', path: 'hooks.token', kind: 'text' },
    { id: 'hooks-defaultSessionKey', path: 'hooks.defaultSessionKey', kind: 'text' },
    { id: 'hooks-maxBodyBytes', path: 'hooks.maxBodyBytes', kind: 'limit', min: 1 },
  ],
  approvals: [
    { id: 'approvals-enabled', path: 'approvals.exec.enabled', kind: 'flag' },
    { id: 'approvals-mode', path: 'approvals.exec.mode', kind: 'select', options: ['session', 'targets', 'both'] },
  ],
});

// The objects each tab's save creates when they are missing.
const TAB_OBJECTS = Object.freeze({
  messages: ['messages', 'messages.statusReactions'],
  broadcast: ['broadcast'],
  commands: ['commands'],
  hooks: ['hooks'],
  approvals: ['approvals', 'approvals.exec'],
});

// The label of each control that a refusal names.
const LABELS = Object.freeze({
  'msg-debounceMs': 'pages.communication.msg_debounce_label',
  'msg-queueCap': 'pages.communication.msg_queue_cap_label',
  'msg-groupHistoryLimit': 'pages.communication.msg_group_history_label',
  'hooks-maxBodyBytes': 'pages.communication.hooks_max_body_label',
  'hooks-path': 'pages.communication.hooks_path_label',
  'hooks-token': 'pages.communication.hooks_token_label',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// ---------------------------------------------------------------------------------------------
// Pure parts: configuration ↔ field values

// A key counts as set when it holds anything but false, null, 0 or an empty text.
export const isSet = (value) => value !== undefined && value !== null && value !== false && value !== 0 && value !== '';

function getPath(doc, path) {
  let node = doc;
  for (const name of path.split('.')) {
    if (!isObject(node) || !Object.hasOwn(node, name)) return undefined;
    node = node[name];
  }
  return node;
}

// The object at `path`, made (or replaced, when something else is there) on the way.
function objectAt(doc, path) {
  let node = doc;
  for (const name of path.split('.')) {
    if (!isObject(node[name])) node[name] = {};
    node = node[name];
  }
  return node;
}

function setPath(doc, path, value) {
  const names = path.split('.');
  const last = names.pop();
  const parent = names.length ? objectAt(doc, names.join('.')) : doc;
  parent[last] = value;
}

function removePath(doc, path) {
  const names = path.split('.');
  const last = names.pop();
  const parent = names.length ? getPath(doc, names.join('.')) : doc;
  if (isObject(parent)) delete parent[last];
}

const numberShown = (value) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

// What each control of `tab` shows for `config`: booleans for switches, texts for the rest.
export function shownValues(config, tab) {
  const doc = isObject(config) ? config : {};
  const values = {};
  for (const field of FIELDS[tab] ?? []) {
    const value = getPath(doc, field.path);
    switch (field.kind) {
      case 'text':
        values[field.id] = value === undefined || value === null ? '' : String(value);
        break;
      case 'select':
        values[field.id] = typeof value === 'string' && value !== '' ? value : field.options[0];
        break;
      case 'flag':
        values[field.id] = isSet(value);
        break;
      case 'onflag':
        values[field.id] = value !== false;
        break;
      case 'native':
        values[field.id] = value === true ? 'true' : value === false ? 'false' : 'auto';
        break;
      default: {
        const shown = numberShown(value);
        values[field.id] = shown === '' && field.shownFrom ? numberShown(getPath(doc, field.shownFrom)) : shown;
      }
    }
  }
  return values;
}

// A number field: {absent} for an empty field (or one holding no number), {value} for a whole
// number of at least `min`, {invalid} otherwise.
function parseCount(text, min) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return { absent: true };
  const n = Number(trimmed);
  if (Number.isNaN(n)) return { absent: true };
  return Number.isInteger(n) && n >= min ? { value: n } : { invalid: true };
}

// A copy of `config` with the controls of `tab` (their values in `values`, keyed by control id)
// taken in: {config}, or {error: {key, params, field}} naming a control whose value the gateway
// would refuse, with nothing taken.
export function collectTab(config, tab, values) {
  const next = structuredClone(isObject(config) ? config : {});
  const fields = FIELDS[tab] ?? [];
  for (const field of fields) {
    if (field.kind !== 'count' && field.kind !== 'limit') continue;
    if (parseCount(values[field.id], field.min).invalid) {
      const params = { field: t(LABELS[field.id]), min: field.min };
      return { error: { key: 'pages.communication.toast_number_invalid', params, field: field.id } };
    }
  }
  for (const path of TAB_OBJECTS[tab] ?? []) objectAt(next, path);
  for (const field of fields) {
    const raw = values[field.id];
    switch (field.kind) {
      case 'text': {
        const text = String(raw ?? '').trim();
        if (text) setPath(next, field.path, text);
        else removePath(next, field.path);
        break;
      }
      case 'select':
        setPath(next, field.path, String(raw ?? field.options[0]));
        break;
      case 'flag':
        if (raw === true) setPath(next, field.path, true);
        else removePath(next, field.path);
        break;
      case 'onflag':
        if (raw === true) removePath(next, field.path);
        else setPath(next, field.path, false);
        break;
      case 'native':
        setPath(next, field.path, raw === 'true' ? true : raw === 'false' ? false : 'auto');
        break;
      case 'count': {
        const parsed = parseCount(raw, field.min);
        if (!parsed.absent) setPath(next, field.path, parsed.value);
        break;
      }
      case 'limit': {
        const parsed = parseCount(raw, field.min);
        if (parsed.absent) removePath(next, field.path);
        else setPath(next, field.path, parsed.value);
        break;
      }
    }
  }
  return { config: next };
}

// The first reason the gateway would refuse `config`'s webhook settings: {key, params, tab,
// field}, or null. A webhook that is on needs a token, a path other than "/", and a token of its
// own (not the gateway's).
export function saveProblem(config) {
  const hooks = isObject(config?.hooks) ? config.hooks : {};
  if (hooks.enabled !== true) return null;
  const token = typeof hooks.token === 'string' ? hooks.token.trim() : '';
  const named = (key, field) => ({ key, params: { field: t(LABELS[field]) }, tab: 'hooks', field });
  if (!token) return named('pages.communication.toast_hooks_token_required', 'hooks-token');
  const path = typeof hooks.path === 'string' ? hooks.path.trim() : '';
  if (path !== '' && /^\/*$/.test(path)) return named('pages.communication.toast_hooks_path_root', 'hooks-path');
  const auth = isObject(config?.gateway?.auth) ? config.gateway.auth : {};
  const gatewayToken = auth.mode !== 'password' && typeof auth.token === 'string' ? auth.token.trim() : '';
  if (gatewayToken && gatewayToken === token) return named('pages.communication.toast_hooks_token_same', 'hooks-token');
  return null;
}

// ---------------------------------------------------------------------------------------------
// Markup

const P = 'pages.communication.';
const text = (key) => escapeMarkup(t(key.startsWith('common.') ? key : P + key));

function section(titleKey, body, hintKey) {
  return (
    `<div class="config-section"><div class="config-section-title">${text(titleKey)}</div>` +
    (hintKey ? `<p class="comm-section-hint">${text(hintKey)}</p>` : '') +
    `${body}</div>`
  );
}

function inputField(id, labelKey, value, { type = 'text', placeholder = '', hintKey, width = '' } = {}) {
  const extra = type === 'number' ? ' step="1"' : ' autocomplete="off" spellcheck="false"';
  return (
    '<div class="form-group">' +
    `<label class="form-label" for="${id}">${text(labelKey)}</label>` +
    `<input type="${type}" id="${id}" class="form-input ${width}" value="${escapeMarkup(value)}" ` +
    `placeholder="${escapeMarkup(placeholder)}"${extra}>` +
    (hintKey ? `<div class="form-hint">${text(hintKey)}</div>` : '') +
    '</div>'
  );
}

function selectField(id, labelKey, options, current, hintKey) {
  const known = options.some(([value]) => value === current);
  const items = options.map(
    ([value, key]) => `<option value="${escapeMarkup(value)}"${value === current ? ' selected' : ''}>${text(key)}</option>`,
  );
  // A value this page offers no choice for stays selectable, so that saving keeps it.
  if (!known) items.push(`<option value="${escapeMarkup(current)}" selected>${escapeMarkup(current)}</option>`);
  return (
    '<div class="form-group">' +
    `<label class="form-label" for="${id}">${text(labelKey)}</label>` +
    `<select id="${id}" class="form-input gwc-narrow-select">${items.join('')}</select>` +
    (hintKey ? `<div class="form-hint">${text(hintKey)}</div>` : '') +
    '</div>'
  );
}

function switchRow(id, labelKey, hintKey, checked) {
  return (
    '<div class="comm-switch-row"><div class="comm-switch-copy">' +
    `<label class="comm-switch-label" for="${id}">${text(labelKey)}</label>` +
    (hintKey ? `<div class="form-hint">${text(hintKey)}</div>` : '') +
    '</div><label class="toggle-switch">' +
    `<input type="checkbox" id="${id}"${checked ? ' checked' : ''}><span class="toggle-slider"></span></label></div>`
  );
}

const rows = (...items) => `<div class="comm-rows">${items.join('')}</div>`;

const TAB_MARKUP = {
  messages: (v) =>
    section(
      'msg_section_reply',
      inputField('msg-responsePrefix', 'msg_prefix_label', v['msg-responsePrefix'], {
        placeholder: t('pages.communication.msg_prefix_placeholder'),
        hintKey: 'msg_prefix_hint',
        width: 'gwc-medium',
      }) +
        inputField('msg-ackReaction', 'msg_ack_label', v['msg-ackReaction'], {
          placeholder: t('pages.communication.msg_ack_placeholder'),
          hintKey: 'msg_ack_hint',
          width: 'gwc-narrow',
        }) +
        selectField(
          'msg-ackReactionScope',
          'msg_ack_scope_label',
          [
            ['group-mentions', 'msg_ack_scope_group_mentions'],
            ['group-all', 'msg_ack_scope_group_all'],
            ['direct', 'msg_ack_scope_direct'],
            ['all', 'msg_ack_scope_all'],
            ['off', 'msg_ack_scope_off'],
          ],
          v['msg-ackReactionScope'],
        ) +
        rows(
          switchRow('msg-removeAckAfterReply', 'msg_remove_ack_label', 'msg_remove_ack_hint', v['msg-removeAckAfterReply']),
          switchRow('msg-suppressToolErrors', 'msg_suppress_errors_label', 'msg_suppress_errors_hint', v['msg-suppressToolErrors']),
        ),
    ) +
    section('msg_section_status', rows(switchRow('msg-sr-enabled', 'msg_status_enabled_label', 'msg_status_enabled_hint', v['msg-sr-enabled']))) +
    section(
      'msg_section_queue',
      inputField('msg-debounceMs', 'msg_debounce_label', v['msg-debounceMs'], {
        type: 'number',
        placeholder: t('pages.communication.msg_debounce_placeholder'),
        hintKey: 'msg_debounce_hint',
        width: 'gwc-narrow',
      }) +
        inputField('msg-queueCap', 'msg_queue_cap_label', v['msg-queueCap'], {
          type: 'number',
          placeholder: t('pages.communication.msg_queue_cap_placeholder'),
          hintKey: 'msg_queue_cap_hint',
          width: 'gwc-narrow',
        }),
    ) +
    section(
      'msg_section_group',
      inputField('msg-groupHistoryLimit', 'msg_group_history_label', v['msg-groupHistoryLimit'], {
        type: 'number',
        placeholder: t('pages.communication.msg_group_history_placeholder'),
        hintKey: 'msg_group_history_hint',
        width: 'gwc-narrow',
      }),
    ),

  broadcast: (v) =>
    section(
      'bc_section_strategy',
      selectField(
        'bc-strategy',
        'bc_strategy_label',
        [
          ['parallel', 'bc_strategy_parallel'],
          ['sequential', 'bc_strategy_sequential'],
        ],
        v['bc-strategy'],
        'bc_strategy_hint',
      ),
    ),

  commands: (v) =>
    section(
      'cmd_section_slash',
      rows(
        switchRow('cmd-text', 'cmd_text_label', 'cmd_text_hint', v['cmd-text']),
        switchRow('cmd-bash', 'cmd_bash_label', 'cmd_bash_hint', v['cmd-bash']),
        switchRow('cmd-config', 'cmd_config_label', 'cmd_config_hint', v['cmd-config']),
        switchRow('cmd-debug', 'cmd_debug_label', 'cmd_debug_hint', v['cmd-debug']),
        switchRow('cmd-restart', 'cmd_restart_label', 'cmd_restart_hint', v['cmd-restart']),
      ),
    ) +
    section(
      'cmd_section_native',
      selectField(
        'cmd-native',
        'cmd_native_label',
        [
          ['auto', 'cmd_native_auto'],
          ['true', 'common.enable'],
          ['false', 'common.disable'],
        ],
        v['cmd-native'],
        'cmd_native_hint',
      ),
    ),

  hooks: (v) =>
    section(
      'hooks_section_title',
      rows(switchRow('hooks-enabled', 'hooks_enabled_label', 'hooks_enabled_hint', v['hooks-enabled'])) +
        inputField('hooks-path', 'hooks_path_label', v['hooks-path'], {
          placeholder: '/hooks',
          hintKey: 'hooks_path_hint',
          width: 'gwc-medium',
        }) +
        inputField('hooks-token', 'hooks_token_label', v['hooks-token'], {
          type: 'password',
          hintKey: 'hooks_token_hint',
          width: 'gwc-medium',
        }) +
        inputField('hooks-defaultSessionKey', 'hooks_session_label', v['hooks-defaultSessionKey'], {
          placeholder: 'hook:<uuid>',
          hintKey: 'hooks_session_hint',
          width: 'gwc-medium',
        }) +
        inputField('hooks-maxBodyBytes', 'hooks_max_body_label', v['hooks-maxBodyBytes'], {
          type: 'number',
          width: 'gwc-narrow',
        }),
    ),

  approvals: (v) =>
    section(
      'approvals_section_title',
      rows(switchRow('approvals-enabled', 'approvals_enabled_label', 'approvals_enabled_hint', v['approvals-enabled'])) +
        selectField(
          'approvals-mode',
          'approvals_mode_label',
          [
            ['session', 'approvals_mode_session'],
            ['targets', 'approvals_mode_targets'],
            ['both', 'approvals_mode_both'],
          ],
          v['approvals-mode'],
        ),
      'approvals_section_hint',
    ),
};

// ---------------------------------------------------------------------------------------------
// Behaviour

// The page element, the configuration in memory (null until read) and whether it holds edits
// not yet written.
const state = { page: null, config: null, dirty: false, tab: TABS[0], saving: false };

function readValues(root, tab) {
  const values = {};
  for (const field of FIELDS[tab]) {
    const el = root.querySelector(`#${field.id}`);
    if (!el) continue;
    values[field.id] = el.type === 'checkbox' ? el.checked : el.value;
  }
  return values;
}

function saveButtonOf(page) {
  return page.querySelector('#btn-comm-save');
}

function saveLabel() {
  return `${svgIcon('save', 14)}<span>${escapeMarkup(t('common.save'))}</span>`;
}

function drawTab(page, tab) {
  state.tab = tab;
  for (const button of page.querySelectorAll('.comm-toolbar .tab')) {
    const on = button.dataset.tab === tab;
    button.classList.toggle('active', on);
    button.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  page.querySelector('#comm-content').innerHTML = TAB_MARKUP[tab](shownValues(state.config, tab));
}

// Takes the shown tab's controls into the configuration in memory; false (after a warning that
// names the control) when one of them holds a value the gateway would refuse.
function takeShownTab(page) {
  const result = collectTab(state.config, state.tab, readValues(page, state.tab));
  if (result.error) {
    toast(t(result.error.key, result.error.params), 'warning');
    page.querySelector(`#${result.error.field}`)?.focus();
    return false;
  }
  state.config = result.config;
  return true;
}

async function save(page) {
  if (state.page !== page || state.config === null || !state.dirty || state.saving) return;
  if (!takeShownTab(page)) return;
  const problem = saveProblem(state.config);
  if (problem) {
    toast(t(problem.key, problem.params), 'error');
    if (state.tab !== problem.tab) drawTab(page, problem.tab);
    page.querySelector(`#${problem.field}`)?.focus();
    return;
  }
  const button = saveButtonOf(page);
  state.saving = true;
  button.disabled = true;
  button.textContent = t('pages.communication.saving');
  try {
    await api.writeOpenclawConfig(state.config);
    state.dirty = false;
    toast(t('pages.communication.toast_saving'), 'info');
    try {
      await api.reloadGateway();
      toast(t('pages.communication.toast_reloaded'), 'success');
    } catch (err) {
      toast(t('pages.communication.toast_reload_fail', { error: textOf(err) }), 'warning');
    }
  } catch (err) {
    toast(t('pages.communication.toast_save_fail', { error: textOf(err) }), 'error');
  } finally {
    state.saving = false;
    button.innerHTML = saveLabel();
    button.disabled = !state.dirty;
  }
}

async function load(page) {
  let doc;
  try {
    // The whole document is written back: start from the file as it is now, not a cached copy
    // that misses what another writer (pairing, another page) changed meanwhile.
    invalidate('read_openclaw_config');
    doc = await api.readOpenclawConfig();
  } catch (err) {
    if (state.page !== page) return;
    page.querySelector('#comm-content').innerHTML =
      `<div class="comm-load-failed">${escapeMarkup(t('pages.communication.load_fail', { error: textOf(err) }))}</div>`;
    return;
  }
  if (state.page !== page) return;
  state.config = isObject(doc) ? doc : {};
  drawTab(page, state.tab);
}

export function render() {
  cleanup();
  const page = document.createElement('div');
  page.className = 'page communication-page';
  const tabs = TABS.map(
    (tab, i) =>
      `<button type="button" class="tab${i === 0 ? ' active' : ''}" role="tab" data-tab="${tab}" ` +
      `aria-selected="${i === 0 ? 'true' : 'false'}">${text(`tab_${tab}`)}</button>`,
  ).join('');
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${text('title')}</h1>` +
    `<p class="page-desc">${text('desc')}</p></div>` +
    `<div class="comm-toolbar"><div class="tab-bar" role="tablist">${tabs}</div>` +
    `<button type="button" id="btn-comm-save" class="btn btn-primary btn-sm" disabled>${saveLabel()}</button></div>` +
    '<div id="comm-content"><div class="loading-placeholder" style="height:200px"></div></div>';
  state.page = page;

  page.querySelector('.comm-toolbar .tab-bar').addEventListener('click', (event) => {
    const button = event.target.closest('.tab[data-tab]');
    if (!button || state.config === null || state.saving) return;
    // The shown tab's edits go into memory first, so that they are saved with the others.
    if (!takeShownTab(page)) return;
    drawTab(page, button.dataset.tab);
  });

  const content = page.querySelector('#comm-content');
  const markDirty = () => {
    if (state.config === null) return;
    state.dirty = true;
    if (!state.saving) saveButtonOf(page).disabled = false;
  };
  content.addEventListener('input', markDirty);
  content.addEventListener('change', markDirty);
  saveButtonOf(page).addEventListener('click', () => save(page));

  load(page);
  return page;
}

export function cleanup() {
  state.page = null;
  state.config = null;
  state.dirty = false;
  state.tab = TABS[0];
  state.saving = false;
}
