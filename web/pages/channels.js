// Page of the route /channels: connects messaging platforms to OpenClaw. The configured list, the
// platform grid and the agent bindings are drawn from two lists that every change reloads; the
// dialogs live in ./channels/.
import '../styles/channels.css';
import { whileBusy } from '../shared/busy.js';
import { api } from '../shell/api.js';
import { showConfirm } from '../shell/modal.js';
import { toast } from '../shell/toast.js';
import { drawBindings, openBindingDialog } from './channels/bindings.js';
import { bindingOf, errorText, esc, icon, state } from './channels/common.js';
import { openPlatformDialog } from './channels/platform-dialog.js';
import { ct, labelOfId, platformById, platformDesc, platformLabel, PLATFORMS, storageKeyOf } from './channels/registry.js';

export { openPlatformDialog } from './channels/platform-dialog.js';
export { openBindingDialog } from './channels/bindings.js';

let root = null;

// The account ids of a configured entry ({accountId, appId} each).
export const accountsOf = (entry) =>
  (Array.isArray(entry?.accounts) ? entry.accounts : [])
    .map((a) => (typeof a === 'string' ? a : a?.accountId))
    .filter((id) => typeof id === 'string' && id !== '');

function configuredCardMarkup(entry, index) {
  const p = platformById(entry.id);
  const enabled = entry.enabled !== false;
  const key = storageKeyOf(entry.id);
  const accounts = accountsOf(entry)
    .map((account) => {
      const bound = bindingOf(state.bindings, key, account);
      const target = bound ? ` → ${bound.agentId || 'main'}` : '';
      const text = `${ct('label_account')} ${account}${target}`;
      return `<button type="button" class="ch-account-btn" data-account="${esc(account)}" title="${esc(text)}">${esc(ct('label_account'))} <bdi>${esc(account)}${esc(target)}</bdi></button>`;
    })
    .join('');
  const actions = [
    `<button type="button" class="btn btn-secondary btn-xs" data-action="edit">${esc(ct('btn_edit'))}</button>`,
    p?.supportsAccounts ? `<button type="button" class="btn btn-secondary btn-xs" data-action="account">${icon('plus', 12)}<span>${esc(ct('btn_account'))}</span></button>` : '',
    `<button type="button" class="btn btn-secondary btn-xs" data-action="bind">${esc(ct('btn_bind'))}</button>`,
    `<button type="button" class="btn btn-secondary btn-xs" data-action="toggle">${esc(ct(enabled ? 'btn_disable' : 'btn_enable'))}</button>`,
    `<button type="button" class="btn btn-ghost btn-xs ch-danger" data-action="remove" aria-label="${esc(ct('btn_delete'))}" title="${esc(ct('btn_delete'))}">${icon('trash', 14)}</button>`,
  ].join('');
  return (
    `<div class="ch-configured-card ${enabled ? 'active' : 'inactive'}" data-index="${index}" data-platform="${esc(entry.id)}">` +
    `<div class="ch-configured-head"><span class="ch-configured-icon">${icon(p ? p.icon : 'radio', 22)}</span>` +
    `<span class="ch-configured-name">${esc(labelOfId(entry.id))}</span>` +
    `<span class="ch-dot ${enabled ? 'on' : 'off'}" aria-hidden="true"></span></div>` +
    (accounts ? `<div class="ch-accounts">${accounts}</div>` : '') +
    `<div class="ch-configured-actions">${actions}</div></div>`
  );
}

function drawConfigured(host) {
  if (state.configured.length === 0) {
    host.innerHTML = '';
    return;
  }
  host.innerHTML =
    `<div class="ch-subtitle">${esc(ct('section_configured'))}</div>` +
    `<div class="ch-configured-list">${state.configured.map(configuredCardMarkup).join('')}</div>`;
  for (const card of host.querySelectorAll('.ch-configured-card')) {
    const entry = state.configured[Number(card.dataset.index)];
    wireConfiguredCard(card, entry);
  }
}

function wireConfiguredCard(card, entry) {
  const p = platformById(entry.id);
  const accounts = accountsOf(entry);
  const label = p ? platformLabel(p) : entry.id;
  const on = (action, handler) => card.querySelector(`[data-action="${action}"]`)?.addEventListener('click', handler);
  on('edit', (event) => {
    if (p?.supportsAccounts && accounts.length > 1) {
      toast(ct('toast_edit_multi_account'), 'warning');
      return;
    }
    openPlatformDialog(entry.id, p?.supportsAccounts && accounts.length === 1 ? accounts[0] : undefined, event.currentTarget);
  });
  on('account', (event) => openPlatformDialog(entry.id, '', event.currentTarget));
  on('bind', (event) => openBindingDialog({ channel: storageKeyOf(entry.id) }, event.currentTarget));
  on('toggle', (event) => {
    const button = event.currentTarget;
    const text = button.textContent;
    const enabled = entry.enabled !== false;
    whileBusy(button, async () => {
      try {
        await api.toggleMessagingPlatform(entry.id, !enabled);
        toast(ct('toast_toggled', { name: label, action: text }), 'success');
        await load();
      } catch (err) {
        toast(ct('toast_toggle_failed', { error: errorText(err) }), 'error');
      }
    });
  });
  on('remove', async (event) => {
    const button = event.currentTarget;
    if (!(await showConfirm(ct('confirm_remove', { name: label })))) return;
    await whileBusy(button, async () => {
      try {
        await api.removeMessagingPlatform(entry.id);
        toast(ct('toast_removed'), 'info');
        await load();
      } catch (err) {
        toast(ct('toast_remove_failed', { error: errorText(err) }), 'error');
      }
    });
  });
  for (const button of card.querySelectorAll('[data-account]')) {
    button.addEventListener('click', () => openPlatformDialog(entry.id, button.dataset.account, button));
  }
}

function drawGrid(host) {
  const configured = new Set(state.configured.map((e) => e.id));
  host.innerHTML = PLATFORMS.map(
    (p) =>
      `<button type="button" class="ch-platform-card${configured.has(p.id) ? ' configured' : ''}" data-platform="${p.id}">` +
      `<span class="ch-platform-icon">${icon(p.icon, 28)}</span>` +
      `<span class="ch-platform-text"><span class="ch-platform-name">${esc(platformLabel(p))}</span>` +
      `<span class="ch-platform-desc">${esc(platformDesc(p))}</span>` +
      (configured.has(p.id) ? `<span class="ch-badge">${esc(ct('badge_connected'))}</span>` : '') +
      '</span></button>',
  ).join('');
  for (const button of host.querySelectorAll('.ch-platform-card')) {
    button.addEventListener('click', () => openPlatformDialog(button.dataset.platform, undefined, button));
  }
}

// Reads both lists again and redraws the configured list, the grid and the bindings.
export async function load() {
  const page = root;
  let configured = [];
  try {
    const list = await api.listConfiguredPlatforms();
    configured = Array.isArray(list) ? list.filter((e) => e && typeof e.id === 'string') : [];
  } catch (err) {
    toast(ct('toast_load_failed', { error: errorText(err) }), 'error');
  }
  let bindings = [];
  try {
    const reply = await api.listAllBindings();
    bindings = Array.isArray(reply?.bindings) ? reply.bindings : [];
  } catch {
    bindings = [];
  }
  state.configured = configured;
  state.bindings = bindings;
  if (!page) return;
  drawConfigured(page.querySelector('.ch-configured'));
  drawGrid(page.querySelector('.ch-platform-grid'));
  drawBindings(page.querySelector('.ch-bindings'));
  page.dataset.loaded = 'true';
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page channels-page';
  page.innerHTML =
    `<div class="page-header"><h1 class="page-title">${esc(ct('title'))}</h1>` +
    `<p class="page-desc">${esc(ct('page_desc'))}</p></div>` +
    `<section class="config-section ch-section"><div class="config-section-title">${esc(ct('section_channel_config'))}</div>` +
    '<div class="ch-configured"></div>' +
    `<div class="ch-subtitle">${esc(ct('section_available'))}</div><div class="ch-platform-grid"></div></section>` +
    `<section class="config-section ch-section"><div class="ch-section-head"><div class="config-section-title">${esc(ct('section_agent_binding'))}</div>` +
    `<button type="button" class="btn btn-primary btn-sm ch-btn-add-binding">${icon('plus', 14)}<span>${esc(ct('btn_add_binding'))}</span></button></div>` +
    `<p class="ch-section-desc">${esc(ct('binding_desc'))}</p><div class="ch-bindings"></div></section>`;
  page.querySelector('.ch-btn-add-binding').addEventListener('click', (event) => openBindingDialog({}, event.currentTarget));
  drawGrid(page.querySelector('.ch-platform-grid'));
  root = page;
  state.load = load;
  load();
  return page;
}

export function cleanup() {}
