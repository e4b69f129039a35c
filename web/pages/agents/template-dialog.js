// The scenario-template dialog: pick one of four templates, name the new agent, see what will be
// written and which recommended skills are missing, create it, then go on in the configuration
// chat. No model is involved.
import './wizard.css';
import { escapeMarkup } from '../../shared/escape.js';
import { defaultCreateSpec, displayedTargetWorkspace, loadAvailableModels } from '../../shared/agent-config.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { toast } from '../../shell/toast.js';
import {
  buildTemplateWrite, nameAfterTemplateChange, scenarioTemplates, templateFormProblem, templateSkillStatus,
} from './templates.js';
import { writeSummaryMarkup } from './wizard.js';

const esc = escapeMarkup;
const tx = (key, params) => escapeMarkup(t(key, params));
const errorText = (err) => (typeof err === 'string' ? err : err?.message || String(err ?? ''));

export const VERIFY_PROMPT_KEY = 'comp_agent_conversation.prompt_verify';

export function openTemplateDialog(options = {}, { openPanel } = {}) {
  const templates = scenarioTemplates();
  const availableAgents = Array.isArray(options.availableAgents) ? options.availableAgents : [];
  const state = {
    step: 'setup',
    templateId: templates[0].id,
    createSpec: { ...defaultCreateSpec(''), name: templates[0].label },
    models: [],
    skills: null,
    build: null,
    skillStatus: null,
    busy: false,
    error: '',
    result: null,
  };
  let closed = false;
  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay agent-template-overlay';
  document.body.appendChild(overlay);
  const template = () => templates.find((x) => x.id === state.templateId) ?? templates[0];

  function close() {
    if (closed) return;
    closed = true;
    overlay.remove();
  }

  function field(label, control) {
    return `<label class="aw-field"><span class="aw-field-label">${label}</span>${control}</label>`;
  }

  function setupBody() {
    const spec = state.createSpec;
    const models = [{ value: '', label: t('comp_agent_conversation.model_later') }, ...state.models.map((m) => ({ value: m, label: m }))];
    return (
      `<div class="aw-card-title">${tx('comp_agent_conversation.template_pick')}</div>` +
      `<div class="aw-choices">${templates
        .map(
          (x) =>
            `<button type="button" class="aw-choice${x.id === state.templateId ? ' selected' : ''}" data-act="template" data-value="${esc(x.id)}">` +
            `<div class="aw-choice-title">${esc(x.label)}</div><div class="aw-choice-desc">${esc(x.description)}</div>` +
            `<div class="aw-choice-desc aw-muted">${esc(x.recommendedModelHint)}</div></button>`,
        )
        .join('')}</div>` +
      `<div class="aw-card-title">${tx('comp_agent_conversation.template_params')}</div>` +
      '<div class="aw-grid">' +
      field(tx('comp_agent_conversation.label_agent_id'), `<input class="form-input" data-spec="agentId" value="${esc(spec.agentId)}" placeholder="${tx('comp_agent_conversation.ph_agent_id')}">`) +
      field(tx('comp_agent_conversation.label_display_name'), `<input class="form-input" data-spec="name" value="${esc(spec.name)}">`) +
      field(
        tx('comp_agent_conversation.label_model'),
        `<select class="form-input" data-spec="model">${models
          .map((m) => `<option value="${esc(m.value)}"${m.value === spec.model ? ' selected' : ''}>${esc(m.label)}</option>`)
          .join('')}</select>`,
      ) +
      field(tx('comp_agent_conversation.label_workspace'), `<input class="form-input" readonly data-live="workspace" value="${esc(displayedTargetWorkspace(spec))}">`) +
      '</div>'
    );
  }

  function previewBody() {
    const x = template();
    const status = state.skillStatus ?? { requiredMissing: [], recommendedMissing: [] };
    let skills = '';
    if (status.requiredMissing.length) {
      skills += `<div>${tx('comp_agent_conversation.template_required_missing', { names: status.requiredMissing.join(', ') })}</div>`;
    }
    if (status.recommendedMissing.length) {
      skills += `<div>${tx('comp_agent_conversation.template_recommended_missing', { names: status.recommendedMissing.join(', ') })}</div>`;
    }
    skills = skills
      ? `<div class="aw-banner aw-banner-warning">${skills}<div class="aw-banner-text">${tx('comp_agent_conversation.template_degrade_note')}</div></div>`
      : `<div class="aw-banner aw-banner-info">${tx('comp_agent_conversation.template_skills_ok')}</div>`;
    return (
      '<div class="aw-card">' +
      `<div class="aw-card-title">${tx('comp_agent_conversation.template_summary')}</div>` +
      `<div class="aw-banner-text">${esc(x.description)}</div><div class="aw-hint">${esc(x.recommendedModelHint)}</div>${skills}</div>` +
      `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_conversation.summary_title')}</div>` +
      writeSummaryMarkup(state.build?.writeSummary, {
        overwriteKey: 'comp_agent_conversation.summary_overwrite',
        createKey: 'comp_agent_conversation.summary_create_new',
        fileDefaultKey: 'comp_agent_conversation.summary_file_default',
        emptyKey: 'comp_agent_conversation.summary_empty',
      }) +
      '</div>'
    );
  }

  function doneBody() {
    return (
      '<div class="aw-card">' +
      `<div class="aw-card-title">${tx('comp_agent_conversation.template_done_title')}</div>` +
      `<div class="aw-banner-text">${tx('comp_agent_conversation.template_done_text')}</div>` +
      '<div class="aw-row">' +
      `<button type="button" class="btn btn-primary btn-sm" data-act="tune">${tx('comp_agent_conversation.btn_tune')}</button>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="verify">${tx('comp_agent_conversation.btn_verify')}</button>` +
      '</div></div>'
    );
  }

  function render() {
    if (closed) return;
    const badge = { setup: 'template_badge_setup', preview: 'template_badge_preview', done: 'template_badge_done' }[state.step];
    const body = state.step === 'setup' ? setupBody() : state.step === 'preview' ? previewBody() : doneBody();
    overlay.innerHTML =
      '<div class="modal agent-wizard agent-template" role="dialog" aria-modal="true" aria-labelledby="at-title">' +
      '<div class="aw-head">' +
      `<div class="modal-title" id="at-title">${tx('comp_agent_conversation.template_title')}</div>` +
      `<span class="aw-step-badge">${tx(`comp_agent_conversation.${badge}`)}</span></div>` +
      `<div class="aw-body">${
        state.error ? `<div class="aw-card aw-error" data-role="error">${esc(state.error)}</div>` : ''
      }${body}</div>` +
      '<div class="modal-actions aw-actions">' +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="close">${tx('comp_agent_conversation.btn_close')}</button>` +
      (state.step === 'setup'
        ? `<button type="button" class="btn btn-primary btn-sm" data-act="summary">${tx('comp_agent_conversation.btn_generate_summary')}</button>`
        : '') +
      (state.step === 'preview'
        ? `<button type="button" class="btn btn-primary btn-sm" data-act="create"${state.busy ? ' disabled' : ''}>${tx('comp_agent_conversation.btn_create')}</button>`
        : '') +
      '</div></div>';
  }

  function summarize() {
    const problem = templateFormProblem(state.createSpec, availableAgents.map((a) => String(a?.id ?? '')));
    if (problem) {
      state.error = problem;
      render();
      return;
    }
    try {
      state.build = buildTemplateWrite(state.templateId, state.createSpec);
      state.skillStatus = templateSkillStatus(template(), state.skills);
      state.error = '';
      state.step = 'preview';
    } catch (err) {
      state.error = errorText(err);
    }
    render();
  }

  async function create() {
    if (state.busy || !state.build) return;
    state.busy = true;
    render();
    let result;
    try {
      result = await api.applyAgentWorkspaceGeneration({ generatedTargets: state.build.generatedTargets });
    } catch (err) {
      state.error = errorText(err);
      state.busy = false;
      render();
      return;
    }
    state.result = result;
    state.step = 'done';
    state.error = '';
    state.busy = false;
    render();
    const count = Array.isArray(result?.writtenFiles) ? result.writtenFiles.length : 0;
    toast(t('comp_agent_conversation.template_written', { count }), 'success');
    try {
      await options.onApplied?.(result);
    } catch (err) {
      console.warn('[agent-template] onApplied:', err);
    }
  }

  function goChat(promptKey) {
    const spec = state.createSpec;
    const id = String(spec.agentId).trim();
    const agent = { id, model: spec.model || '', workspace: displayedTargetWorkspace(spec) };
    close();
    const open = openPanel ?? options.openPanel;
    open?.({
      mode: 'configure',
      agent,
      availableAgents: [...availableAgents.filter((a) => a?.id !== id), agent],
      onApplied: options.onApplied,
      initialPrompt: t(promptKey),
    });
  }

  overlay.addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (!button || !overlay.contains(button) || button.disabled) return;
    switch (button.dataset.act) {
      case 'close':
        return close();
      case 'template': {
        const next = templates.find((x) => x.id === button.dataset.value);
        if (!next) return;
        state.createSpec = { ...state.createSpec, name: nameAfterTemplateChange(state.createSpec.name, template(), next) };
        state.templateId = next.id;
        return render();
      }
      case 'summary':
        return summarize();
      case 'create':
        return void create();
      case 'tune':
        return goChat('comp_agent_conversation.prompt_tune_template');
      case 'verify':
        return goChat(VERIFY_PROMPT_KEY);
      default:
    }
  });
  overlay.addEventListener('input', (e) => {
    const el = e.target;
    if (!(el instanceof HTMLElement) || !el.dataset.spec) return;
    state.createSpec = { ...state.createSpec, [el.dataset.spec]: el.value };
    const workspace = overlay.querySelector('[data-live="workspace"]');
    if (workspace) workspace.value = displayedTargetWorkspace(state.createSpec);
  });
  overlay.addEventListener('change', (e) => {
    const el = e.target;
    if (el instanceof HTMLSelectElement && el.dataset.spec) state.createSpec = { ...state.createSpec, [el.dataset.spec]: el.value };
  });

  render();
  Promise.all([
    loadAvailableModels(),
    api.skillsList().catch(() => ({ skills: [] })),
  ]).then(([models, skills]) => {
    state.models = models;
    state.skills = skills;
    if (!state.createSpec.model && models[0]) state.createSpec = { ...state.createSpec, model: models[0] };
    if (state.step === 'setup') render();
  });

  return { close };
}
