// The agent binding section of the channels page: the list of route bindings of openclaw.json and
// the dialog that creates or edits one.
import { api } from '../../shell/api.js';
import { whileBusy } from '../../shared/busy.js';
import { openDialogOnce } from '../../shared/dialog-guard.js';
import { showConfirm, showContentModal } from '../../shell/modal.js';
import { toast } from '../../shell/toast.js';
import { agentOptionText, agentsOrNone, errorText, esc, icon, state } from './common.js';
import { ct, labelOfChannel, labelOfId, platformOfChannel, storageKeyOf } from './registry.js';

const matchOf = (b) => (b?.match && typeof b.match === 'object' ? b.match : {});

function cardMarkup(binding, index) {
  const match = matchOf(binding);
  const channel = typeof match.channel === 'string' ? match.channel : '';
  const p = platformOfChannel(channel);
  const name = p ? labelOfChannel(channel) : channel || ct('unknown_channel');
  const agent = binding?.agentId ? String(binding.agentId) : 'main';
  const account = match.accountId ? `<span class="ch-chip">${esc(ct('label_account'))} <bdi>${esc(match.accountId)}</bdi></span>` : '';
  const peer = match.peer && typeof match.peer === 'object' && match.peer.id ? `<div class="ch-binding-peer">peer <bdi>${esc(match.peer.id)}</bdi></div>` : '';
  return (
    `<div class="ch-binding-card" data-binding="${index}">` +
    `<div class="ch-binding-main"><span class="ch-binding-icon">${icon(p ? p.icon : 'radio', 20)}</span>` +
    `<div class="ch-binding-text"><div class="ch-binding-name">${esc(name)}</div>` +
    `<div class="ch-binding-agent">Agent: <bdi>${esc(agent)}</bdi></div>${account}${peer}</div></div>` +
    `<div class="ch-binding-actions"><button type="button" class="btn btn-secondary btn-xs" data-action="edit">${icon('edit', 14)}<span>${esc(ct('btn_edit'))}</span></button>` +
    `<button type="button" class="btn btn-ghost btn-xs ch-danger" data-action="delete" aria-label="${esc(ct('btn_delete'))}" title="${esc(ct('btn_delete'))}">${icon('trash', 14)}</button></div></div>`
  );
}

// Draws the bindings panel into `host`.
export function drawBindings(host) {
  const bindings = state.bindings;
  if (bindings.length === 0) {
    host.innerHTML = `<div class="ch-empty">${esc(ct('bindings_empty'))}</div>`;
    return;
  }
  host.innerHTML = `<div class="ch-binding-list">${bindings.map(cardMarkup).join('')}</div>`;
  for (const card of host.querySelectorAll('.ch-binding-card')) {
    const binding = bindings[Number(card.dataset.binding)];
    const match = matchOf(binding);
    const agentId = String(binding?.agentId ?? '');
    const channel = String(match.channel ?? '');
    const accountId = match.accountId ? String(match.accountId) : '';
    card.querySelector('[data-action="edit"]').addEventListener('click', (event) =>
      openBindingDialog({ agentId, channel, accountId }, event.currentTarget),
    );
    card.querySelector('[data-action="delete"]').addEventListener('click', async (event) => {
      const button = event.currentTarget;
      if (!(await showConfirm(ct('confirm_delete_binding', { channel, agentId })))) return;
      await whileBusy(button, async () => {
        try {
          await api.deleteAgentBinding(agentId, channel, accountId || null);
          toast(ct('toast_binding_removed'), 'success');
          await state.load();
        } catch (err) {
          toast(ct('toast_binding_remove_failed', { error: errorText(err) }), 'error');
        }
      });
    });
  }
}

function dialogMarkup(preset, agents) {
  const channelOptions = state.configured
    .map((entry) => {
      const key = storageKeyOf(entry.id);
      const selected = key === preset.channel ? ' selected' : '';
      return `<option value="${esc(key)}"${selected}>${esc(labelOfId(entry.id))}</option>`;
    })
    .join('');
  const agentOptions = agents
    .map((a) => `<option value="${esc(a.id)}"${a.id === preset.agentId ? ' selected' : ''}>${esc(agentOptionText(a))}</option>`)
    .join('');
  return (
    `<div class="form-group"><label class="form-label" for="ch-binding-channel">${esc(ct('binding_channel'))}</label>` +
    `<select class="form-input" id="ch-binding-channel" name="bindingChannel">${channelOptions}</select></div>` +
    `<div class="form-group"><label class="form-label" for="ch-binding-account">${esc(ct('binding_account'))}</label>` +
    `<input type="text" class="form-input" id="ch-binding-account" name="bindingAccountId" value="${esc(preset.accountId)}" ` +
    `placeholder="${esc(ct('binding_account_placeholder'))}" autocomplete="off" spellcheck="false">` +
    `<div class="form-hint">${esc(ct('binding_account_hint'))}</div></div>` +
    `<div class="form-group"><label class="form-label" for="ch-binding-agent">Agent</label>` +
    `<select class="form-input" id="ch-binding-agent" name="bindingAgentId">${agentOptions}</select></div>` +
    '<div class="ch-binding-result" aria-live="polite"></div>'
  );
}

// Opens the binding dialog; `preset` {agentId, channel, accountId} edits an existing binding (an
// agent given) or presets the channel of a new one. `trigger` shows that the dialog is on its way
// (the agent list comes from the CLI); a further request meanwhile is ignored.
export function openBindingDialog(preset = {}, trigger) {
  return openDialogOnce(trigger, () => buildBindingDialog(preset));
}

async function buildBindingDialog(preset) {
  const given = {
    agentId: String(preset.agentId ?? ''),
    channel: String(preset.channel ?? ''),
    accountId: String(preset.accountId ?? ''),
  };
  const agents = await agentsOrNone(api);
  if (state.configured.length === 0) {
    toast(ct('toast_need_channel'), 'warning');
    return null;
  }
  const editing = given.agentId !== '';
  const overlay = showContentModal(
    esc(ct(editing ? 'binding_title_edit' : 'binding_title_new')),
    dialogMarkup(given, agents),
    [{ label: esc(ct(editing ? 'btn_save' : 'btn_create_binding')), className: 'btn btn-primary btn-sm', id: 'ch-btn-binding-save' }],
    500,
  );
  overlay.classList.add('ch-dialog', 'ch-binding-dialog');
  const button = overlay.querySelector('[id="ch-btn-binding-save"]');
  button.addEventListener('click', async () => {
    const channel = overlay.querySelector('[name="bindingChannel"]').value;
    const agent = overlay.querySelector('[name="bindingAgentId"]').value;
    const account = overlay.querySelector('[name="bindingAccountId"]').value.trim();
    if (!channel || !agent) {
      toast(ct('toast_binding_incomplete'), 'warning');
      return;
    }
    button.disabled = true;
    try {
      const reply = await api.saveAgentBinding(agent, channel, account || null, {});
      const changed = agent !== given.agentId || channel !== given.channel || account !== given.accountId;
      if (editing && changed) await api.deleteAgentBinding(given.agentId, given.channel, given.accountId || null);
      toast(ct('toast_binding_saved'), 'success');
      const warnings = Array.isArray(reply?.warnings) ? reply.warnings.map(String).filter(Boolean) : [];
      if (warnings.length > 0) {
        // Kept open so the warnings can be read; the binding is saved either way.
        overlay.querySelector('.ch-binding-result').innerHTML =
          `<div class="ch-box ch-box-warn">${icon('alert-triangle', 16)}<span class="ch-lines">${warnings.map(esc).join('<br>')}</span></div>`;
        button.hidden = true;
        const cancel = overlay.querySelector('[data-action="cancel"]');
        if (cancel) cancel.textContent = ct('btn_close');
      } else {
        overlay.close();
      }
      await state.load();
    } catch (err) {
      toast(ct('toast_binding_failed', { error: errorText(err) }), 'error');
    } finally {
      button.disabled = false;
    }
  });
  return overlay;
}
