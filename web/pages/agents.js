// Page of the route /agents: OpenClaw's agents (list, create, edit, delete, back up), the
// coding-agent programs found on this machine, and the entries to the AI-assisted dialogs.
// Every value from the agent list or the detection enters the page as text.
import '../styles/agents.css';
import { escapeMarkup } from '../shared/escape.js';
import { migrateAssistantStorageKeys } from '../shared/assistant-runtime.js';
import { whileBusy } from '../shared/busy.js';
import { openDialogOnce } from '../shared/dialog-guard.js';
import { fileNameOf, openFolderOf } from '../shared/open-folder.js';
import { api, invalidate } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { showConfirm, showModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';
import { openAdvancedWizard, openConversationPanel, openTemplateDialog } from './agents/dialogs.js';

export const FALLBACK_MODEL = 'newapi/claude-opus-4-6';
export const AGENT_ID_RULE = /^[a-z0-9_-]+$/;
const GUIDE_STYLE_ID = 'agents-empty-guide-styles';

const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const esc = escapeMarkup;
const tx = (key, params) => escapeMarkup(t(key, params));

export function isDefaultAgent(agent) {
  return agent?.isDefault === true || agent?.id === 'main';
}

// The first piece of identityName split at ",", trimmed; "" when there is none.
export function displayName(agent) {
  const name = agent?.identityName;
  return typeof name === 'string' && name !== '' ? name.split(',')[0].trim() : '';
}

// One choice "<provider>/<model>" per model of every provider in `models.providers`, in order.
export function modelChoices(config) {
  const providers = config?.models?.providers;
  const choices = [];
  if (!providers || typeof providers !== 'object' || Array.isArray(providers)) return choices;
  for (const [provider, entry] of Object.entries(providers)) {
    const models = Array.isArray(entry?.models) ? entry.models : [];
    for (const model of models) {
      const id = typeof model === 'string' ? model : model && typeof model === 'object' ? model.id : undefined;
      if (typeof id !== 'string' || id === '') continue;
      const value = `${provider}/${id}`;
      choices.push({ value, label: value });
    }
  }
  return choices;
}

// The warning for an id the page refuses, or null for an acceptable one (trimmed first).
export function agentIdProblem(id) {
  const trimmed = String(id ?? '').trim();
  if (trimmed === '') return t('pages.agents.id_required');
  if (!AGENT_ID_RULE.test(trimmed)) return t('pages.agents.id_invalid');
  return null;
}

async function readChoices(fallback) {
  try {
    return modelChoices(await api.readOpenclawConfig());
  } catch {
    return fallback;
  }
}

const selectField = (label, choices, value) => ({
  name: 'model',
  label: esc(label),
  type: 'select',
  value,
  options: choices.map((c) => ({ value: c.value, label: esc(c.label) })),
});

// Create dialog: checks the id once the dialog is closed, then creates, then names. `trigger`
// (the button that asked) stays busy while the dialog is prepared and while the agent is created,
// which takes the CLI minutes.
export function openCreateDialog(onCreated, trigger) {
  return openDialogOnce(trigger, () => buildCreateDialog(onCreated, trigger));
}

async function buildCreateDialog(onCreated, trigger) {
  const choices = await readChoices([{ value: FALLBACK_MODEL, label: FALLBACK_MODEL }]);
  if (choices.length === 0) {
    toast(t('pages.agents.no_models'), 'warning');
    return;
  }
  showModal(
    tx('pages.agents.create_title'),
    [
      { name: 'id', label: tx('pages.agents.field_id'), value: '', placeholder: t('pages.agents.field_id_placeholder') },
      { name: 'name', label: tx('pages.agents.field_name'), value: '', placeholder: t('pages.agents.field_name_placeholder') },
      { name: 'emoji', label: tx('pages.agents.field_emoji'), value: '', placeholder: t('pages.agents.field_emoji_placeholder_optional') },
      selectField(t('pages.agents.card_model'), choices, choices[0].value),
      {
        name: 'workspace',
        label: tx('pages.agents.field_workspace'),
        value: '',
        placeholder: t('pages.agents.field_workspace_placeholder'),
      },
    ],
    async (values) => {
      const problem = agentIdProblem(values.id);
      if (problem) {
        toast(problem, 'warning');
        return;
      }
      const id = String(values.id).trim();
      const name = String(values.name ?? '').trim();
      const emoji = String(values.emoji ?? '').trim();
      const workspace = String(values.workspace ?? '').trim();
      await whileBusy(trigger, async () => {
        try {
          await api.addAgent(id, values.model || choices[0].value, workspace === '' ? null : workspace);
          if (name || emoji) await api.updateAgentIdentity(id, name || null, emoji || null);
          toast(t('pages.agents.created'), 'success');
          await onCreated?.();
        } catch (err) {
          toast(t('pages.agents.create_failed', { error: errorText(err) }), 'error');
        }
      });
    },
  );
}

// Edit dialog for `agent`; `onUpdated` gets the values that were sent. `trigger` stays busy while
// the dialog is prepared and while the changes are sent.
export function openEditDialog(agent, onUpdated, trigger) {
  return openDialogOnce(trigger, () => buildEditDialog(agent, onUpdated, trigger));
}

async function buildEditDialog(agent, onUpdated, trigger) {
  if (!agent) return;
  const choices = await readChoices([]);
  const current = typeof agent.model === 'string' ? agent.model : '';
  const fields = [
    { name: 'name', label: tx('pages.agents.field_name'), value: displayName(agent), placeholder: t('pages.agents.field_name_placeholder') },
    {
      name: 'emoji',
      label: tx('pages.agents.field_emoji'),
      value: typeof agent.identityEmoji === 'string' ? agent.identityEmoji : '',
      placeholder: t('pages.agents.field_emoji_placeholder'),
    },
  ];
  if (choices.length > 0) {
    const preset = choices.some((c) => c.value === current) ? current : choices[0].value;
    fields.push(selectField(t('pages.agents.card_model'), choices, preset));
  }
  fields.push({
    name: 'workspace',
    label: tx('pages.agents.field_workspace_readonly'),
    value: typeof agent.workspace === 'string' && agent.workspace ? agent.workspace : t('pages.agents.not_set'),
    placeholder: t('pages.agents.field_workspace_readonly_placeholder'),
    readonly: true,
  });
  showModal(tx('pages.agents.edit_title', { id: agent.id }), fields, async (values) => {
    const name = String(values.name ?? '').trim();
    const emoji = String(values.emoji ?? '').trim();
    const model = String(values.model ?? '').trim();
    await whileBusy(trigger, async () => {
      try {
        if (name || emoji) await api.updateAgentIdentity(agent.id, name || null, emoji || null);
        const modelChanged = model !== '' && model !== current;
        if (modelChanged) await api.updateAgentModel(agent.id, model);
        onUpdated?.({ name, emoji, model: modelChanged ? model : '' });
        toast(t('pages.agents.updated'), 'success');
      } catch (err) {
        toast(t('pages.agents.update_failed', { error: errorText(err) }), 'error');
      }
    });
  });
}

function ensureGuideStyles() {
  if (document.getElementById(GUIDE_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = GUIDE_STYLE_ID;
  style.textContent =
    '.agents-guide{display:flex;flex-direction:column;align-items:center;text-align:center;gap:10px;padding:40px 24px}' +
    '.agents-guide.compact{padding:24px 16px;gap:8px}' +
    '.agents-guide-icon{color:var(--accent)}' +
    '.agents-guide-title{font-size:var(--font-size-lg);font-weight:600;color:var(--text-primary)}' +
    '.agents-guide-text{max-width:460px;font-size:var(--font-size-sm);color:var(--text-secondary);line-height:1.6}' +
    '.agents-guide-actions{display:flex;flex-wrap:wrap;justify-content:center;gap:8px;margin-top:4px}';
  document.head.appendChild(style);
}

function guideMarkup(compact = true) {
  ensureGuideStyles();
  return (
    `<div class="agents-guide${compact ? ' compact' : ''}">` +
    `<div class="agents-guide-icon">${svgIcon('lobster-claw', compact ? 36 : 48)}</div>` +
    `<div class="agents-guide-title">${tx('pages.agents.guide_title')}</div>` +
    `<div class="agents-guide-text">${tx('pages.agents.guide_text')}</div>` +
    '<div class="agents-guide-actions">' +
    `<button type="button" class="btn btn-primary btn-sm" data-action="guide-chat">${tx('pages.agents.btn_chat_add')}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="guide-wizard">${tx('pages.agents.btn_advanced_add')}</button>` +
    '</div></div>'
  );
}

function cardMarkup(agent) {
  const id = String(agent?.id ?? '');
  const isDefault = isDefaultAgent(agent);
  const name = displayName(agent) || t('pages.agents.no_desc');
  const model = typeof agent?.model === 'string' && agent.model ? agent.model : t('pages.agents.not_set');
  const workspace =
    typeof agent?.workspace === 'string' && agent.workspace ? agent.workspace : t('pages.agents.not_set');
  const act = (action, key, cls = 'btn-secondary') =>
    `<button type="button" class="btn ${cls} btn-xs" data-action="${action}" data-id="${esc(id)}">${tx(key)}</button>`;
  return (
    `<div class="agent-card" data-agent="${esc(id)}">` +
    '<div class="agent-card-header">' +
    `<div class="agent-card-title"><span class="agent-card-id">${esc(id)}</span>` +
    (isDefault ? `<span class="agent-badge">${tx('common.default')}</span>` : '') +
    '</div><div class="agent-card-actions">' +
    act('chat', 'pages.agents.btn_chat_adjust') +
    act('wizard', 'pages.agents.btn_advanced_add') +
    act('backup', 'pages.agents.btn_backup') +
    act('edit', 'common.edit') +
    (isDefault ? '' : act('delete', 'common.delete', 'btn-danger')) +
    '</div></div>' +
    '<div class="agent-card-body">' +
    `<div class="agent-row"><span class="agent-row-label">${tx('pages.agents.card_name')}</span><span class="agent-row-value">${esc(name)}</span></div>` +
    `<div class="agent-row"><span class="agent-row-label">${tx('pages.agents.card_model')}:</span><span class="agent-row-value">${esc(model)}</span></div>` +
    `<div class="agent-row"><span class="agent-row-label">${tx('pages.agents.card_workspace')}</span><span class="agent-row-value agent-workspace">${esc(workspace)}</span></div>` +
    '</div></div>'
  );
}


// A known program's description in the page's language; the backend's own text for any other.
export function cliDescription(item) {
  const id = String(item?.id ?? '');
  if (/^[a-z0-9_-]+$/.test(id)) {
    const key = `pages.agents.cli_desc.${id}`;
    const text = t(key);
    if (text !== key) return text;
  }
  return String(item?.description ?? '');
}

function detectionCard(item) {
  const installed = item?.installed === true;
  const label = String(item?.label ?? item?.id ?? '');
  let details = '';
  if (installed) {
    const version = item?.version ? String(item.version) : t('pages.agents.cli_detect_version_unknown');
    details += `<div class="cli-card-version">${esc(version)}</div>`;
    if (item?.path) details += `<div class="cli-card-path" title="${esc(item.path)}">${esc(item.path)}</div>`;
  } else if (item?.installUrl) {
    details +=
      `<a class="cli-card-link" href="${esc(item.installUrl)}" target="_blank" rel="noopener noreferrer">` +
      `${tx('pages.agents.cli_detect_install_guide')} →</a>`;
  }
  return (
    `<div class="cli-card${installed ? ' installed' : ''}">` +
    `<div class="cli-card-head"><span class="cli-card-label">${esc(label)}</span>` +
    `<span class="cli-badge ${installed ? 'cli-badge-ok' : 'cli-badge-missing'}">` +
    `${tx(installed ? 'pages.agents.cli_detect_status_installed' : 'pages.agents.cli_detect_status_missing')}</span></div>` +
    `<div class="cli-card-desc">${esc(cliDescription(item))}</div>${details}</div>`
  );
}

const SKELETON =
  '<div class="agent-card agent-skeleton"><div class="agent-skeleton-avatar"></div>' +
  '<div class="agent-skeleton-lines"><div class="agent-skeleton-bar"></div><div class="agent-skeleton-bar short"></div></div></div>';

export function render() {
  // The wizards read the assistant's model settings under today's keys.
  migrateAssistantStorageKeys();
  const state = { agents: [], cliAgents: [], listWired: false };
  const page = document.createElement('div');
  page.className = 'page agents-page';
  page.innerHTML =
    '<div class="page-header agents-header"><div class="agents-heading">' +
    `<h1 class="page-title">${tx('pages.agents.title')}</h1>` +
    `<p class="page-desc">${tx('pages.agents.page_desc')}</p></div>` +
    '<div class="agents-header-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" data-head="chat">${tx('pages.agents.btn_chat_add')}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-head="template">${tx('pages.agents.btn_template_add')}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-head="wizard">${tx('pages.agents.btn_advanced_add')}</button>` +
    `<button type="button" class="btn btn-primary btn-sm" data-head="add">${tx('pages.agents.btn_add')}</button>` +
    '</div></div>' +
    '<section class="cli-detect">' +
    '<div class="cli-detect-head"><div>' +
    `<h2 class="cli-detect-title">${tx('pages.agents.cli_detect_title')}</h2>` +
    `<p class="cli-detect-desc">${tx('pages.agents.cli_detect_desc')}</p></div>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-role="scan">${tx('pages.agents.cli_detect_scan_btn')}</button>` +
    '</div>' +
    '<div class="cli-detect-summary" data-role="summary"></div>' +
    `<div class="cli-grid" data-role="grid">${tx('pages.agents.cli_detect_loading')}</div>` +
    '</section>' +
    '<div class="agents-list" data-role="list"></div>';

  const list = page.querySelector('[data-role="list"]');
  const grid = page.querySelector('[data-role="grid"]');
  const summary = page.querySelector('[data-role="summary"]');
  const scan = page.querySelector('[data-role="scan"]');

  const dialogOptions = (extra = {}) => ({
    availableAgents: state.agents,
    onApplied: reloadList,
    ...extra,
  });

  function draw() {
    list.innerHTML = state.agents.length === 0 ? guideMarkup(true) : state.agents.map(cardMarkup).join('');
  }

  async function loadList() {
    list.innerHTML = SKELETON.repeat(3);
    try {
      const agents = await api.listAgents();
      state.agents = Array.isArray(agents) ? agents : [];
      draw();
      if (!state.listWired) {
        state.listWired = true;
        list.addEventListener('click', onListClick);
      }
    } catch (err) {
      list.innerHTML = `<div class="agents-error">${tx('pages.agents.load_failed', { error: errorText(err) })}</div>`;
      toast(t('pages.agents.list_load_failed', { error: errorText(err) }), 'error');
    }
  }

  function reloadList() {
    invalidate('list_agents');
    return loadList();
  }

  async function detect() {
    grid.textContent = t('pages.agents.cli_detect_loading');
    summary.textContent = '';
    scan.disabled = true;
    scan.textContent = t('pages.agents.cli_detect_scanning');
    try {
      const result = await api.detectAgents();
      state.cliAgents = Array.isArray(result) ? result : [];
      if (state.cliAgents.length === 0) {
        grid.textContent = t('pages.agents.cli_detect_empty');
        summary.textContent = '';
      } else {
        const installed = state.cliAgents.filter((a) => a?.installed === true).length;
        summary.textContent = t('pages.agents.cli_detect_summary', { installed, total: state.cliAgents.length });
        grid.innerHTML = state.cliAgents.map(detectionCard).join('');
      }
    } catch (err) {
      const message = t('pages.agents.cli_detect_failed', { error: errorText(err) });
      grid.textContent = message;
      toast(message, 'error');
    } finally {
      scan.disabled = false;
      scan.textContent = t('pages.agents.cli_detect_scan_btn');
    }
  }

  function backup(id, button) {
    return whileBusy(button, () => runBackup(id));
  }

  async function runBackup(id) {
    toast(t('pages.agents.backup_running', { id }), 'info');
    try {
      const path = await api.backupAgent(id);
      try {
        await openFolderOf(path);
      } catch {
        // Not being able to show the folder leaves the backup as good.
      }
      toast(t('pages.agents.backup_done', { name: fileNameOf(path) }), 'success');
    } catch (err) {
      toast(t('pages.agents.backup_failed', { error: errorText(err) }), 'error');
    }
  }

  async function remove(id, button) {
    if (!(await showConfirm(t('pages.agents.delete_confirm', { name: id })))) return;
    await whileBusy(button, async () => {
      try {
        await api.deleteAgent(id);
        toast(t('pages.agents.delete_success'), 'success');
        await reloadList();
      } catch (err) {
        toast(t('pages.agents.delete_failed', { error: errorText(err) }), 'error');
      }
    });
  }

  function edit(id, button) {
    const agent = state.agents.find((a) => a?.id === id);
    return openEditDialog(
      agent,
      ({ name, emoji, model }) => {
        if (name) agent.identityName = name;
        if (emoji) agent.identityEmoji = emoji;
        if (model) agent.model = model;
        draw();
      },
      button,
    );
  }

  async function configureByChat(id) {
    if (!(await showConfirm(t('pages.agents.confirm_chat_adjust', { id })))) return;
    openConversationPanel(dialogOptions({ mode: 'configure', agent: state.agents.find((a) => a?.id === id) }));
  }

  async function configureByWizard(id) {
    if (!(await showConfirm(t('pages.agents.confirm_wizard', { id })))) return;
    openAdvancedWizard(dialogOptions({ mode: 'configure', agent: state.agents.find((a) => a?.id === id) }));
  }

  function onListClick(e) {
    const button = e.target instanceof Element ? e.target.closest('[data-action]') : null;
    if (!button || !list.contains(button)) return;
    const id = button.dataset.id;
    switch (button.dataset.action) {
      case 'edit':
        return void edit(id, button);
      case 'chat':
        return void configureByChat(id);
      case 'wizard':
        return void configureByWizard(id);
      case 'delete':
        return void remove(id, button);
      case 'backup':
        return void backup(id, button);
      case 'guide-chat':
        return void openConversationPanel(dialogOptions({ mode: 'create' }));
      case 'guide-wizard':
        return void openAdvancedWizard(dialogOptions({ mode: 'create' }));
      default:
    }
  }

  page.querySelector('.agents-header-actions').addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest('[data-head]') : null;
    if (!button) return;
    const which = button.dataset.head;
    if (which === 'chat') openConversationPanel(dialogOptions({ mode: 'create' }));
    else if (which === 'template') openTemplateDialog(dialogOptions());
    else if (which === 'wizard') openAdvancedWizard(dialogOptions({ mode: 'create' }));
    else if (which === 'add') openCreateDialog(reloadList, button);
  });
  scan.addEventListener('click', () => {
    invalidate('detect_agents');
    detect();
  });

  loadList();
  detect();
  return page;
}
