// The platform dialog of the channels page: setup steps, the credential form with its check, the
// save flow (plugin status → plugin install with live lines → section → binding), the pairing
// panel and the plugin version panel.
import { isOpenclawVersionAtLeast } from '../../shared/openclaw-feature-gates.js';
import { api } from '../../shell/api.js';
import { listLoaded, listLoading, openDialogOnce } from '../../shared/dialog-guard.js';
import { showContentModal } from '../../shell/modal.js';
import { toast } from '../../shell/toast.js';
import {
  agentOptionText,
  agentsOrNone,
  bindingOf,
  busy,
  errorText,
  esc,
  icon,
  routeLinksOutside,
  state,
  whileSubscribed,
} from './common.js';
import { openDiagnosisDialog } from './diagnosis.js';
import { pluginStatusMarkup } from './plugin-status.js';
import { ct, fieldLabelText, guideMarkup, npmNameOf, platformById, platformLabel, pluginKeyOf, storageKeyOf } from './registry.js';
import { openWeixinDialog } from './weixin.js';

const PAIRING_SAMPLE = 'K7QMHDTX';

// The fields the dialog shows: those without a minimum version, and those whose minimum the
// installed OpenClaw meets (an unknown version meets none).
export async function visibleFields(p) {
  const shown = [];
  for (const f of p.fields) {
    if (f.minVersion && !(await isOpenclawVersionAtLeast(f.minVersion))) continue;
    shown.push(f);
  }
  return shown;
}

const fieldLabel = (f) => fieldLabelText(f) + (f.required ? ' *' : '');
const placeholderOf = (f) => (f.placeholderKey ? ct(f.placeholderKey, f.placeholderParams) : f.placeholder ?? '');
const isTrue = (v) => v === true || v === 'true';

function fieldMarkup(f, values, index) {
  const id = `ch-field-${index}`;
  const value = values?.[f.key];
  const hint = f.hintKey ? `<div class="form-hint">${esc(ct(f.hintKey))}</div>` : '';
  if (f.kind === 'toggle') {
    return (
      `<div class="form-group"><label class="form-checkbox"><input type="checkbox" id="${id}" data-field="${esc(f.key)}"` +
      `${isTrue(value) ? ' checked' : ''}><span>${esc(fieldLabel(f))}</span></label>${hint}</div>`
    );
  }
  const text = value === undefined || value === null || typeof value === 'object' ? '' : String(value);
  const input =
    `<input type="${f.kind === 'secret' ? 'password' : 'text'}" class="form-input" id="${id}" data-field="${esc(f.key)}" ` +
    `value="${esc(text)}" placeholder="${esc(placeholderOf(f))}" autocomplete="off" spellcheck="false">`;
  const body =
    f.kind === 'secret'
      ? `<div class="ch-secret">${input}<button type="button" class="btn btn-secondary btn-xs ch-secret-toggle">${esc(ct('btn_show'))}</button></div>`
      : input;
  return `<div class="form-group"><label class="form-label" for="${id}">${esc(fieldLabel(f))}</label>${body}${hint}</div>`;
}

function accountFieldMarkup(u) {
  return (
    `<div class="form-group"><label class="form-label" for="ch-account-id">${esc(ct('label_account_id'))}</label>` +
    `<input type="text" class="form-input" id="ch-account-id" name="__accountId" value="${esc(u)}" ` +
    `placeholder="${esc(ct('account_id_placeholder'))}" autocomplete="off" spellcheck="false">` +
    `<div class="form-hint">${ct('account_id_hint')}</div></div>`
  );
}

function agentOptionsMarkup(agents, selected) {
  return [`<option value="">${esc(ct('bind_agent_default'))}</option>`]
    .concat(
      agents.map(
        (a) => `<option value="${esc(a.id)}"${a.id === selected ? ' selected' : ''}>${esc(agentOptionText(a))}</option>`,
      ),
    )
    .join('');
}

// `agents` null: the list is still on its way; the earlier agent is offered (and chosen) meanwhile.
function agentSelectMarkup(agents, earlier) {
  const shown = agents === null ? (earlier ? [{ id: earlier }] : []) : agents;
  return (
    `<div class="form-group"><label class="form-label" for="ch-agent-binding">${esc(ct('label_bind_agent'))}</label>` +
    `<select class="form-input" id="ch-agent-binding" name="__agentBinding">${agentOptionsMarkup(shown, earlier)}</select>` +
    `<div class="form-hint">${esc(ct('bind_agent_hint'))}</div></div>`
  );
}

// Puts the agent list into an open dialog's select, keeping what is chosen there.
export function fillAgentSelect(overlay, agents) {
  const select = overlay.querySelector('[name="__agentBinding"]');
  if (!select) return;
  select.innerHTML = agentOptionsMarkup(agents, select.value);
  listLoaded(select);
}

function pairingMarkup() {
  return (
    `<div class="ch-panel ch-pairing"><div class="ch-panel-title">${esc(ct('pairing_title'))}</div>` +
    `<div class="ch-panel-desc">${ct('pairing_desc')}</div>` +
    `<div class="ch-inline"><input type="text" class="form-input" name="pairingCode" ` +
    `placeholder="${esc(ct('pairing_code_placeholder', { sample: PAIRING_SAMPLE }))}" autocomplete="off" spellcheck="false">` +
    `<button type="button" class="btn btn-secondary btn-sm" data-pairing="list">${esc(ct('btn_pairing_list'))}</button>` +
    `<button type="button" class="btn btn-primary btn-sm" data-pairing="approve">${esc(ct('btn_pairing_approve'))}</button></div>` +
    `<div class="ch-pairing-result"></div></div>`
  );
}

function versionPanelMarkup() {
  return (
    `<div class="ch-panel ch-plugin-version"><div class="ch-panel-title">${esc(ct('plugin_version_title'))}</div>` +
    `<div class="ch-inline ch-inline-spread"><span class="ch-plugin-status">${esc(ct('plugin_detecting'))}</span>` +
    `<button type="button" class="btn btn-primary btn-xs ch-plugin-upgrade" hidden>${esc(ct('btn_upgrade_latest'))}</button></div></div>`
  );
}

export function contentMarkup({ p, u, values, exists, fields, agents, earlier }) {
  const parts = [guideMarkup(p)];
  if (exists) parts.push(`<div class="ch-banner ch-banner-info">${esc(ct('config_exists_banner'))}</div>`);
  parts.push('<div class="ch-form">');
  if (p.supportsAccounts) parts.push(accountFieldMarkup(u));
  fields.forEach((f, i) => parts.push(fieldMarkup(f, values, i)));
  parts.push(agentSelectMarkup(agents, earlier), '</div>');
  if (p.pairingChannel) parts.push(pairingMarkup());
  parts.push('<div class="ch-verify-result" aria-live="polite"></div>');
  if (p.id === 'qqbot') {
    parts.push(
      `<div class="ch-diagnose"><button type="button" class="btn btn-secondary btn-sm ch-btn-diagnose">${icon('zap', 14)}<span>${esc(ct('btn_diagnose'))}</span></button>` +
        `<div class="form-hint">${esc(ct('diagnose_hint'))}</div></div>`,
    );
  }
  if (p.pluginId) parts.push(versionPanelMarkup());
  return parts.join('');
}

// The form as sent: every shown field in registry order; toggles as booleans, texts trimmed.
export function collectForm(root, fields) {
  const form = {};
  for (const f of fields) {
    const el = root.querySelector(`[data-field="${f.key}"]`);
    if (!el) continue;
    form[f.key] = f.kind === 'toggle' ? el.checked === true : String(el.value ?? '').trim();
  }
  return form;
}

// The first required field left empty, or null.
export function missingRequired(fields, form) {
  return fields.find((f) => f.required && f.kind !== 'toggle' && !form[f.key]) ?? null;
}

function warnMissing(f) {
  toast(ct('toast_fill_field', { label: fieldLabelText(f) }), 'warning');
}

export function verifyResultMarkup(p, result) {
  if (result?.valid === true) {
    const details = Array.isArray(result.details) ? result.details.map(String) : [];
    const tail = details.length ? ` — ${details.join(' · ')}` : '';
    const qqHint = p.id === 'qqbot' ? `<div class="form-hint ch-verify-hint">${esc(ct('verify_qq_hint'))}</div>` : '';
    return `<div class="ch-box ch-box-ok">${icon('check-circle', 16)}<span>${esc(ct('verify_ok') + tail)}</span></div>${qqHint}`;
  }
  const lines = Array.isArray(result?.errors) ? result.errors.map(String) : [ct('verify_failed')];
  return `<div class="ch-box ch-box-err">${icon('x-circle', 16)}<span class="ch-lines">${lines.map(esc).join('<br>')}</span></div>`;
}

async function verify(ctx) {
  const { overlay, p, fields } = ctx;
  const form = collectForm(overlay, fields);
  const missing = missingRequired(fields, form);
  if (missing) return warnMissing(missing);
  const button = overlay.querySelector('[id="ch-btn-verify"]');
  const area = overlay.querySelector('.ch-verify-result');
  busy(button, ct('verifying'));
  area.innerHTML = '';
  try {
    const result = await api.verifyBotToken(p.id, form);
    area.innerHTML = verifyResultMarkup(p, result);
    area.scrollIntoView?.({ block: 'nearest' });
  } catch (err) {
    area.innerHTML = `<div class="ch-box ch-box-err"><span>${esc(ct('verify_request_failed', { error: errorText(err) }))}</span></div>`;
  } finally {
    button.disabled = false;
    button.textContent = ct('btn_verify');
  }
}

function installLogBox(area) {
  area.innerHTML =
    `<div class="ch-log-box"><div class="ch-log-title">${icon('download', 14)}<span>${esc(ct('plugin_install_title'))}</span></div>` +
    '<pre class="ch-log plugin-log"></pre></div>';
  const log = area.querySelector('.ch-log');
  area.scrollIntoView?.({ block: 'nearest' });
  return (line) => {
    log.textContent += `${String(line ?? '')}\n`;
    log.scrollTop = log.scrollHeight;
  };
}

// The save flow. Every step's failure stops it with one toast; what was done stays done.
export async function save(ctx) {
  const { overlay, p, u, earlier, fields } = ctx;
  const form = collectForm(overlay, fields);
  const missing = missingRequired(fields, form);
  if (missing) return warnMissing(missing);
  const a = p.supportsAccounts ? String(overlay.querySelector('[name="__accountId"]')?.value ?? '').trim() : '';
  const c = overlay.querySelector('[name="__agentBinding"]')?.value ?? '';
  const entry = state.configured.find((e) => e?.id === p.id);
  const r = Array.isArray(entry?.accounts) ? entry.accounts : [];
  if (p.supportsAccounts && p.id !== 'qqbot' && !a && (u || r.length > 0)) {
    toast(ct('toast_account_required'), 'warning');
    return;
  }
  const verifyButton = overlay.querySelector('[id="ch-btn-verify"]');
  const saveButton = overlay.querySelector('[id="ch-btn-save"]');
  const saveLabel = saveButton.textContent;
  verifyButton.disabled = true;
  busy(saveButton, ct('saving'));
  const g = storageKeyOf(p.id);
  let closed = false;
  try {
    if (p.pluginRequired) {
      const status = await api.getChannelPluginStatus(pluginKeyOf(p));
      if (status?.installed !== true && status?.builtin !== true) {
        saveButton.textContent = ct('installing_plugin');
        const append = installLogBox(overlay.querySelector('.ch-verify-result'));
        await whileSubscribed('plugin-log', append, () =>
          p.id === 'qqbot' ? api.installQqbotPlugin() : api.installChannelPlugin(p.pluginRequired, pluginKeyOf(p)),
        );
      }
    }
    saveButton.textContent = ct('writing_config');
    await api.saveMessagingPlatform(p.id, form, a || null, null, u || null);
    if (c) await api.saveAgentBinding(c, g, a || null, {});
    if ((earlier && earlier !== c) || u !== a) await api.deleteAgentBinding(earlier, g, u || null);
    toast(ct('toast_saved', { label: platformLabel(p) }), 'success');
    closed = true;
    overlay.close();
    await state.load();
  } catch (err) {
    toast(ct('toast_save_failed', { error: errorText(err) }), 'error');
  } finally {
    if (!closed) {
      verifyButton.disabled = false;
      saveButton.disabled = false;
      saveButton.textContent = saveLabel;
    }
  }
}

async function pairingList(ctx) {
  const { overlay, p } = ctx;
  const button = overlay.querySelector('[data-pairing="list"]');
  const area = overlay.querySelector('.ch-pairing-result');
  const before = busy(button, ct('pairing_loading'));
  area.innerHTML = '';
  try {
    const text = String((await api.pairingListChannel(p.pairingChannel)) ?? '');
    area.innerHTML = text.trim()
      ? `<div class="ch-box ch-box-plain"><div class="ch-box-title">${esc(ct('pairing_pending_title'))}</div><pre class="ch-pre">${esc(text)}</pre></div>`
      : `<div class="ch-box ch-box-plain">${esc(ct('pairing_list_empty'))}</div>`;
  } catch (err) {
    area.innerHTML = `<div class="ch-box ch-box-err"><span>${esc(ct('pairing_list_failed', { error: errorText(err) }))}</span></div>`;
  } finally {
    button.disabled = false;
    button.innerHTML = before;
  }
}

// A pairing code as sent: trimmed and in capitals.
export const normalisePairingCode = (value) => String(value ?? '').trim().toUpperCase();

async function pairingApprove(ctx) {
  const { overlay, p } = ctx;
  const input = overlay.querySelector('[name="pairingCode"]');
  const code = normalisePairingCode(input.value);
  if (!code) {
    toast(ct('pairing_empty'), 'warning');
    input.focus();
    return;
  }
  const button = overlay.querySelector('[data-pairing="approve"]');
  const area = overlay.querySelector('.ch-pairing-result');
  busy(button, ct('pairing_approving'));
  try {
    const text = String((await api.pairingApproveChannel(p.pairingChannel, code, p.pairingNotify)) ?? '');
    area.innerHTML =
      `<div class="ch-box ch-box-ok">${icon('check-circle', 16)}<div><div>${esc(ct('pairing_approved'))}</div>` +
      `<pre class="ch-pre">${esc(text.trim() ? text : ct('action_done_plain'))}</pre></div></div>`;
    input.value = '';
    toast(ct('pairing_approved'), 'success');
  } catch (err) {
    area.innerHTML = `<div class="ch-box ch-box-err"><span>${esc(ct('pairing_failed', { error: errorText(err) }))}</span></div>`;
  } finally {
    button.disabled = false;
    button.textContent = ct('btn_pairing_approve');
  }
}

async function checkVersion(ctx) {
  const { overlay, p } = ctx;
  const line = overlay.querySelector('.ch-plugin-status');
  const button = overlay.querySelector('.ch-plugin-upgrade');
  let shown;
  try {
    shown = pluginStatusMarkup(await api.checkPluginVersionStatus(p.pluginId, npmNameOf(p.pluginRequired)));
  } catch {
    shown = pluginStatusMarkup(null);
  }
  line.innerHTML = shown.markup;
  button.hidden = !shown.upgrade;
}

async function upgradePlugin(ctx) {
  const { overlay, p } = ctx;
  const button = overlay.querySelector('.ch-plugin-upgrade');
  busy(button, ct('upgrading'));
  try {
    await api.installChannelPlugin(p.pluginRequired, p.pluginId);
    toast(ct('toast_plugin_upgraded', { label: platformLabel(p) }), 'success');
    overlay.querySelector('.ch-plugin-status').innerHTML = `<span class="ch-ok">● ${esc(ct('plugin_upgraded'))}</span>`;
    button.hidden = true;
  } catch (err) {
    toast(ct('toast_plugin_upgrade_failed', { error: errorText(err) }), 'error');
  } finally {
    button.disabled = false;
    button.textContent = ct('btn_upgrade_latest');
  }
}

async function diagnose(ctx) {
  const { overlay, u } = ctx;
  const button = overlay.querySelector('.ch-btn-diagnose');
  const before = busy(button, ct('diagnose_running'));
  try {
    const result = await api.diagnoseChannel('qqbot', u || null);
    openDiagnosisDialog(result, u, () => state.load());
  } catch (err) {
    toast(ct('toast_diagnose_failed', { error: errorText(err) }), 'error');
  } finally {
    button.disabled = false;
    button.innerHTML = before;
  }
}

// Opens the dialog of platform `id`, for account `accountId` when given. `trigger` (the clicked
// card or button) shows that the dialog is on its way; while one dialog is opening or open, a
// further request is ignored.
export function openPlatformDialog(id, accountId, trigger) {
  return openDialogOnce(trigger, () => buildPlatformDialog(id, accountId));
}

async function buildPlatformDialog(id, accountId) {
  const p = platformById(id);
  if (!p) {
    toast(ct('toast_unknown_platform'), 'error');
    return null;
  }
  if (p.panelSupport === 'action-only') return openWeixinDialog();
  const u = String(accountId ?? '').trim();
  const g = storageKeyOf(p.id);
  const earlier = String(bindingOf(state.bindings, g, u)?.agentId ?? '');
  // The agent list can take long (the CLI): the dialog does not wait for it.
  const agentsLater = agentsOrNone(api);
  const readConfig = api.readPlatformConfig(p.id, u || null).then(
    (result) => ({
      values: result?.values && typeof result.values === 'object' ? result.values : {},
      exists: result?.exists === true,
    }),
    () => ({ values: {}, exists: false }),
  );
  const [{ values, exists }, fields] = await Promise.all([readConfig, visibleFields(p)]);
  const title = ct(exists ? 'config_title_edit' : 'config_title_connect', { name: platformLabel(p) });
  const overlay = showContentModal(
    esc(title),
    contentMarkup({ p, u, values, exists, fields, agents: null, earlier }),
    [
      { label: esc(ct('btn_verify')), className: 'btn btn-secondary btn-sm', id: 'ch-btn-verify' },
      { label: esc(ct(exists ? 'btn_save' : 'btn_connect_save')), className: 'btn btn-primary btn-sm', id: 'ch-btn-save' },
    ],
    560,
  );
  listLoading(overlay.querySelector('[name="__agentBinding"]'));
  agentsLater.then((agents) => fillAgentSelect(overlay, agents));
  overlay.classList.add('ch-dialog');
  overlay.dataset.platform = p.id;
  routeLinksOutside(overlay);
  const ctx = { overlay, p, u, earlier, fields };
  if (!p.supportsAccounts) overlay.querySelector('[data-field]')?.focus({ preventScroll: true });

  for (const toggle of overlay.querySelectorAll('.ch-secret-toggle')) {
    toggle.addEventListener('click', () => {
      const input = toggle.parentElement.querySelector('input');
      const showing = input.type === 'text';
      input.type = showing ? 'password' : 'text';
      toggle.textContent = ct(showing ? 'btn_show' : 'btn_hide');
    });
  }
  overlay.querySelector('[id="ch-btn-verify"]').addEventListener('click', () => verify(ctx));
  overlay.querySelector('[id="ch-btn-save"]').addEventListener('click', () => save(ctx));
  overlay.querySelector('[data-pairing="list"]')?.addEventListener('click', () => pairingList(ctx));
  overlay.querySelector('[data-pairing="approve"]')?.addEventListener('click', () => pairingApprove(ctx));
  overlay.querySelector('.ch-btn-diagnose')?.addEventListener('click', () => diagnose(ctx));
  const upgrade = overlay.querySelector('.ch-plugin-upgrade');
  if (upgrade) {
    upgrade.addEventListener('click', () => upgradePlugin(ctx));
    checkVersion(ctx);
  }
  return overlay;
}
