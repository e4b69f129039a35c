// The advanced agent wizard: a step-by-step modal in which an outside model analyses an agent's
// workspace files (configure) or drafts a new agent from one sentence (create), the user answers
// a questionnaire, the model writes the four workspace files and the backend writes them after a
// preview. Every value from the model, the agent list or the backend enters the modal as text.
import './wizard.css';
import { escapeMarkup } from '../../shared/escape.js';
import {
  buildGeneratedTargets, buildLocalPreview, buildWriteSummary, defaultCreateSpec,
  displayedTargetWorkspace, isValidAgentId, loadAvailableModels, mergeAnswers, mergeDraft, normalizeCreateSpec,
  normalizeGeneration, optionDescription, optionLabel, questionSections, readWizardPreferences, resolveModeAvailability,
  sanitizeFollowUpQuestions, scenarioDisplay, scenarioLabel, sourceScopeChoices, stepTitles, wantsSubAgent, workspaceModeChoices,
  writeWizardPreferences, SUB_AGENT_NEEDS,
} from '../../shared/agent-config.js';
import {
  WIZARD_TIMEOUTS, buildAnalysisPrompt, buildDraftPrompt, buildGenerationPrompt, callWizardModel, loadModelSettings,
  modelQualityHint,
} from '../../shared/agent-wizard-model.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { showConfirm } from '../../shell/modal.js';
import { toast } from '../../shell/toast.js';

const esc = escapeMarkup;
const tx = (key, params) => escapeMarkup(t(key, params));
const errorText = (err) => (typeof err === 'string' ? err : err?.message || String(err ?? ''));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

// ---- pieces shared with the conversational panel ------------------------------------------------------

export function scopeLabel(scope) {
  const found = sourceScopeChoices().find((c) => c.value === scope);
  return found ? found.label : sourceScopeChoices()[0].label;
}

// The create-spec problem of the advanced wizard, or null (first failure wins).
export function createSpecProblem(spec, { requireId = true, parentAgentId = '' } = {}) {
  const id = str(spec?.agentId).trim();
  if (!id && requireId) return t('comp_agent_wizard.validate_missing_id');
  if (id && !isValidAgentId(id)) return t('comp_agent_wizard.validate_invalid_id');
  if (spec?.workspaceMode === 'custom' && !str(spec?.workspace).trim()) return t('comp_agent_wizard.validate_custom_workspace');
  if (id && parentAgentId && id === parentAgentId) return t('comp_agent_wizard.validate_parent_same');
  return null;
}

// The sub-agent problem before generating, or null. The sub-agent id follows the main id's rule.
export function subAgentProblem(answers, mainId) {
  if (!wantsSubAgent(answers)) return null;
  const id = str(answers?.subAgentId).trim();
  if (!id || !str(answers?.subAgentName).trim()) return t('comp_agent_wizard.validate_sub_missing');
  if (!isValidAgentId(id)) return t('comp_agent_wizard.validate_sub_invalid_id');
  if (id === str(mainId).trim()) return t('comp_agent_wizard.validate_sub_same');
  return null;
}

export function bannersMarkup(hint) {
  if (!hint) return '';
  return (
    `<div class="aw-banner aw-banner-${esc(hint.level)}">` +
    `<div class="aw-banner-title">${esc(hint.title)}</div>` +
    `<div class="aw-banner-text">${esc(hint.detail)}</div>` +
    (hint.recommended ? `<div class="aw-banner-note">${tx('comp_agent_wizard.quality_recommend')}</div>` : '') +
    '</div>' +
    `<div class="aw-banner aw-banner-scenario aw-banner-${esc(hint.scenarioLevel)}" data-live="scenario">` +
    scenarioBannerInner(hint) +
    '</div>'
  );
}

function scenarioBannerInner(hint) {
  const caps = hint.scenarioCapabilities.join(' / ');
  return (
    `<div class="aw-banner-title">${esc(hint.scenarioTitle)}</div>` +
    `<div class="aw-banner-meta">${tx('comp_agent_wizard.scenario_current')}${esc(optionLabel('scenarioTemplate', hint.scenarioLabel))}` +
    (caps ? `${tx('comp_agent_wizard.scenario_caps')}${esc(caps)}` : '') +
    '</div>' +
    `<div class="aw-banner-text">${esc(hint.scenarioDetail)}</div>`
  );
}

// The write summary card of both dialogs; `texts` names the badge keys.
// The parent agent's workspace sources for a new agent (none without a parent).
export async function readParentSources(parent, { sourceScope, createSpec }) {
  if (!parent) return [];
  const spec = normalizeCreateSpec(createSpec);
  const result = await api.previewAgentWorkspaceGeneration({
    mode: 'create',
    agentId: null,
    parentAgentId: parent,
    sourceScope,
    readTargetSources: false,
    readParentSources: true,
    createSpec: spec.agentId ? spec : null,
  });
  return Array.isArray(result?.sources) ? result.sources : [];
}

export function writeSummaryMarkup(summary, { overwriteKey, createKey, fileDefaultKey, emptyKey }) {
  if (!summary || summary.targets.length === 0) return `<div class="aw-muted">${tx(emptyKey)}</div>`;
  const stat = (key, value) =>
    `<div class="aw-stat"><span class="aw-stat-value">${esc(value)}</span><span class="aw-stat-label">${tx(key)}</span></div>`;
  let html =
    '<div class="aw-stats">' +
    stat('comp_agent_wizard.summary_files', summary.totalFiles) +
    stat('comp_agent_wizard.summary_created', summary.createdFiles) +
    stat('comp_agent_wizard.summary_updated', summary.updatedFiles) +
    '</div>';
  for (const target of summary.targets) {
    html +=
      '<div class="aw-target">' +
      `<div class="aw-target-head"><span class="aw-target-label">${esc(target.label)}</span>` +
      `<span class="aw-badge ${target.exists ? 'aw-badge-warn' : 'aw-badge-new'}">${tx(target.exists ? overwriteKey : createKey)}</span></div>` +
      (target.workspace ? `<div class="aw-target-path">${esc(target.workspace)}</div>` : '') +
      '<ul class="aw-files">' +
      target.fileChanges
        .map(
          (f) =>
            `<li><span class="aw-file-name">${esc(f.name)}</span>` +
            `<span class="aw-status aw-status-${esc(f.status)}">${esc(f.status)}</span>` +
            `<span class="aw-file-summary">${esc(f.summary || t(fileDefaultKey))}</span></li>`,
        )
        .join('') +
      '</ul>' +
      (target.backupFiles.length
        ? `<div class="aw-target-backup">${tx('comp_agent_wizard.summary_backup_files')}${esc(target.backupFiles.join(', '))}</div>`
        : '') +
      '</div>';
  }
  if (summary.backupRoot) {
    html += `<div class="aw-target-backup">${tx('comp_agent_wizard.summary_backup_root')}${esc(summary.backupRoot)}</div>`;
  }
  return html;
}

// ---- the wizard ---------------------------------------------------------------------------------------

const CREATE_STEPS = { questions: 1, preview: 2 };
const CONFIGURE_STEPS = { questions: 2, preview: 3 };

export function openAdvancedWizard(options = {}) {
  const requested = options.mode === 'create' ? 'create' : 'configure';
  const availability = resolveModeAvailability({
    requestedMode: requested,
    allowedModes: Array.isArray(options.allowedModes) ? options.allowedModes : [requested],
  });
  const availableAgents = Array.isArray(options.availableAgents) ? options.availableAgents : [];
  const state = {
    step: 0,
    busy: true,
    busyText: '',
    mode: availability.mode,
    availableModes: availability.allowedModes,
    modeLocked: availability.locked,
    agent: options.agent ?? null,
    availableAgents,
    assistantConfig: loadModelSettings(),
    qualityHint: null,
    sourceScope: 'core_and_common',
    answers: mergeAnswers({}),
    storedDefaults: {},
    adaptiveQuestions: [],
    analysis: null,
    sources: [],
    preview: null,
    previewError: '',
    generation: null,
    generatedTargets: [],
    createSpec: defaultCreateSpec(''),
    draftAppliedPrompt: '',
    draftError: '',
    parentAgentId: options.agent?.id ?? '',
    expandedSections: { advanced: false },
    models: [],
  };
  let closed = false;

  const overlay = document.createElement('div');
  overlay.className = 'modal-overlay agent-wizard-overlay';
  document.body.appendChild(overlay);

  const steps = () => (state.mode === 'create' ? CREATE_STEPS : CONFIGURE_STEPS);
  const agentIds = () => state.availableAgents.map((a) => str(a?.id)).filter(Boolean);
  const mainId = () => (state.mode === 'create' ? str(state.createSpec.agentId).trim() : str(state.agent?.id));
  const parentChoice = () => (agentIds().includes(state.parentAgentId) ? state.parentAgentId : '');
  const refreshHint = () => {
    state.qualityHint = modelQualityHint(state.assistantConfig, state.answers);
  };

  function close() {
    if (closed) return;
    closed = true;
    document.removeEventListener('keydown', onKey, true);
    overlay.remove();
  }

  function onKey(e) {
    if (e.key === 'Escape' && !state.busy && !document.querySelector('.modal-overlay:not(.agent-wizard-overlay)')) {
      e.preventDefault();
      close();
    }
  }
  document.addEventListener('keydown', onKey, true);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });

  // ---- rendering ----

  function stepBody() {
    if (state.busy) return `<div class="aw-busy"><span class="aw-spinner"></span>${esc(state.busyText || t('comp_agent_wizard.busy_default'))}</div>`;
    if (state.step === 0) return state.mode === 'create' ? createInfoBody() : prepareBody();
    if (state.mode === 'configure' && state.step === 1) return analysisBody();
    if (state.step === steps().questions) return questionsBody();
    return previewBody();
  }

  function modeMarkup() {
    const label = (m) => tx(`comp_agent_wizard.mode_${m === 'create' ? 'create' : 'configure'}_label`);
    const desc = (m) => tx(`comp_agent_wizard.mode_${m === 'create' ? 'create' : 'configure'}_desc`);
    if (state.modeLocked) {
      return `<div class="aw-choice selected static"><div class="aw-choice-title">${label(state.mode)}</div><div class="aw-choice-desc">${desc(state.mode)}</div></div>`;
    }
    return `<div class="aw-choices">${state.availableModes
      .map(
        (m) =>
          `<button type="button" class="aw-choice${m === state.mode ? ' selected' : ''}" data-act="mode" data-value="${esc(m)}">` +
          `<div class="aw-choice-title">${label(m)}</div><div class="aw-choice-desc">${desc(m)}</div></button>`,
      )
      .join('')}</div>`;
  }

  function prepareBody() {
    const scopes = sourceScopeChoices();
    const agent = state.agent;
    return (
      bannersMarkup(state.qualityHint) +
      `<div class="aw-field-label">${tx('comp_agent_wizard.mode_title')}</div>` +
      modeMarkup() +
      `<div class="aw-field-label">${tx('comp_agent_wizard.scope_title')}</div>` +
      `<div class="aw-choices">${scopes
        .map(
          (s) =>
            `<button type="button" class="aw-choice compact${s.value === state.sourceScope ? ' selected' : ''}" data-act="scope" data-value="${esc(s.value)}">` +
            `<div class="aw-choice-title">${esc(s.label)}</div><div class="aw-choice-desc">${esc(s.description)}</div></button>`,
        )
        .join('')}</div>` +
      `<div class="aw-hint">${tx('comp_agent_wizard.scope_hint', { scope: scopeLabel(state.sourceScope) })}</div>` +
      '<div class="aw-card">' +
      `<div class="aw-card-title">${tx('comp_agent_wizard.target_title')}</div>` +
      (agent
        ? `<div class="aw-target-line"><strong>${esc(agent.id)}</strong> · <span class="aw-target-path">${esc(agent.workspace || t('comp_agent_wizard.unset'))}</span></div>`
        : `<div class="aw-muted">${tx('comp_agent_wizard.target_none')}</div><div class="aw-hint">${tx('comp_agent_wizard.target_none_note')}</div>`) +
      '</div>'
    );
  }

  function selectMarkup(name, value, choices) {
    return (
      `<select class="form-input" data-spec="${esc(name)}">` +
      choices.map((c) => `<option value="${esc(c.value)}"${c.value === value ? ' selected' : ''}>${esc(c.label)}</option>`).join('') +
      '</select>'
    );
  }

  function field(label, control, hint = '') {
    return `<label class="aw-field"><span class="aw-field-label">${label}</span>${control}${hint ? `<span class="aw-hint">${hint}</span>` : ''}</label>`;
  }

  function draftNote() {
    const prompt = str(state.createSpec.draftPrompt).trim();
    if (!state.draftAppliedPrompt) return '';
    return prompt !== state.draftAppliedPrompt ? t('comp_agent_wizard.draft_changed') : t('comp_agent_wizard.draft_applied');
  }

  function createInfoBody() {
    const spec = state.createSpec;
    const hint = state.qualityHint;
    const caps = hint?.scenarioCapabilities?.length ? hint.scenarioCapabilities.join(' / ') : 'strong_text';
    const id = str(spec.agentId).trim();
    const models = [{ value: '', label: t('comp_agent_wizard.model_later') }, ...state.models.map((m) => ({ value: m, label: m }))];
    if (spec.model && !state.models.includes(spec.model)) models.push({ value: spec.model, label: spec.model });
    const parents = [
      { value: '', label: t('comp_agent_wizard.parent_none') },
      ...agentIds().filter((a) => a !== id).map((a) => ({ value: a, label: a })),
    ];
    const custom = spec.workspaceMode === 'custom';
    const open = custom || state.expandedSections.createAdvanced;
    return (
      bannersMarkup(hint) +
      '<div class="aw-card">' +
      `<div class="aw-card-title">${tx('comp_agent_wizard.draft_title')}</div>` +
      `<div class="aw-hint">${tx('comp_agent_wizard.draft_desc')}</div>` +
      `<textarea class="form-input aw-textarea" rows="3" data-spec="draftPrompt">${esc(spec.draftPrompt)}</textarea>` +
      '<div class="aw-row">' +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="draft"${str(spec.draftPrompt).trim() ? '' : ' disabled'}>${tx('comp_agent_wizard.btn_draft')}</button>` +
      `<span class="aw-hint">${tx('comp_agent_wizard.draft_only_fills')}</span></div>` +
      `<div class="aw-hint aw-draft-note" data-live="draft-note">${esc(draftNote())}</div>` +
      '</div>' +
      (state.draftError
        ? `<div class="aw-card aw-error"><div class="aw-card-title">${tx('comp_agent_wizard.draft_failed_title')}</div><div>${esc(state.draftError)}</div></div>`
        : '') +
      '<div class="aw-grid">' +
      field(
        tx('comp_agent_wizard.field_id'),
        `<input class="form-input" data-spec="agentId" value="${esc(spec.agentId)}" placeholder="${tx('comp_agent_wizard.ph_id')}">`,
        tx('comp_agent_wizard.field_id_hint'),
      ) +
      field(tx('comp_agent_wizard.field_name'), `<input class="form-input" data-spec="name" value="${esc(spec.name)}" placeholder="${tx('comp_agent_wizard.ph_name')}">`) +
      field(
        tx('comp_agent_wizard.field_model'),
        selectMarkup('model', spec.model, models),
        `${tx('comp_agent_wizard.field_model_hint')}${esc(caps)}`,
      ) +
      field(tx('comp_agent_wizard.field_parent'), selectMarkup('parentAgentId', parentChoice(), parents)) +
      '</div>' +
      field(
        tx('comp_agent_wizard.field_workspace'),
        `<input class="form-input" readonly data-live="workspace" value="${esc(displayedTargetWorkspace(spec))}">`,
      ) +
      `<details class="aw-details"${open ? ' open' : ''} data-details="createAdvanced"><summary>${tx('comp_agent_wizard.advanced_items')}</summary>` +
      '<div class="aw-grid">' +
      field(tx('comp_agent_wizard.field_workspace_mode'), selectMarkup('workspaceMode', spec.workspaceMode, workspaceModeChoices())) +
      field(
        tx('comp_agent_wizard.field_scope'),
        selectMarkup('sourceScope', state.sourceScope, sourceScopeChoices()),
        tx('comp_agent_wizard.field_scope_hint'),
      ) +
      '</div>' +
      (custom
        ? field(
            tx('comp_agent_wizard.field_custom_workspace'),
            `<input class="form-input" data-spec="workspace" value="${esc(spec.workspace)}">`,
            tx('comp_agent_wizard.field_custom_workspace_hint'),
          )
        : '') +
      '</details>'
    );
  }

  function listOrNone(items) {
    const list = Array.isArray(items) ? items.filter((i) => str(i).trim()) : [];
    if (!list.length) return `<div class="aw-muted">${tx('comp_agent_wizard.none_yet')}</div>`;
    return `<ul class="aw-list">${list.map((i) => `<li>${esc(str(i))}</li>`).join('')}</ul>`;
  }

  function analysisBody() {
    const a = isObject(state.analysis) ? state.analysis : {};
    const s = isObject(a.summary) ? a.summary : {};
    const item = (key, value) =>
      `<div class="aw-kv"><span class="aw-kv-key">${tx(key)}</span><span class="aw-kv-value">${esc(str(value).trim() || t('comp_agent_wizard.unrecognized'))}</span></div>`;
    return (
      '<div class="aw-card">' +
      `<div class="aw-card-title">${tx('comp_agent_wizard.analysis_title')}</div>` +
      item('comp_agent_wizard.analysis_role', s.role) +
      item('comp_agent_wizard.analysis_audience', s.audience) +
      item('comp_agent_wizard.analysis_thinking', s.thinkingStyle) +
      item('comp_agent_wizard.analysis_skills', str(s.skillsStyle).trim() || s.sopStyle) +
      '</div>' +
      '<div class="aw-columns">' +
      `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_wizard.analysis_strengths')}</div>${listOrNone(s.strengths)}</div>` +
      `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_wizard.analysis_gaps')}</div>${listOrNone(a.gaps)}</div>` +
      `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_wizard.analysis_conflicts')}</div>${listOrNone(a.conflicts)}</div>` +
      '</div>' +
      `<div class="aw-hint">${tx('comp_agent_wizard.analysis_hint')}</div>`
    );
  }

  function subAgentSummary() {
    const need = str(state.answers.needsSubAgent);
    const index = SUB_AGENT_NEEDS.indexOf(need);
    if (index === 0) return t('comp_agent_wizard.sub_no');
    if (index === 2) return t('comp_agent_wizard.sub_maybe');
    if (index === 1) return t('comp_agent_wizard.sub_yes');
    return t('comp_agent_wizard.unset');
  }

  function summaryChipsInner() {
    const chip = (key, value) =>
      `<span class="aw-chip"><span class="aw-chip-key">${tx(key)}</span>${esc(str(value).trim() || t('comp_agent_wizard.unset'))}</span>`;
    return (
      chip('comp_agent_wizard.summary_label_scenario', scenarioDisplay(state.answers)) +
      chip('comp_agent_wizard.summary_label_role', optionLabel('primaryRole', state.answers.primaryRole)) +
      chip('comp_agent_wizard.summary_label_style', optionLabel('responseStyle', state.answers.responseStyle)) +
      chip('comp_agent_wizard.summary_label_sub_agent', subAgentSummary())
    );
  }

  function questionMarkup(q, section) {
    const value = state.answers[q.id];
    const reason = q.reason ? `<div class="aw-q-reason">${esc(q.reason)}</div>` : '';
    const head = `<div class="aw-q-label">${esc(q.label)}</div>${reason}`;
    if (q.id === 'subAgentModel') {
      const options = [{ value: '', label: t('comp_agent_wizard.pick_model') }, ...state.models.map((m) => ({ value: m, label: m }))];
      return (
        `<div class="aw-question">${head}<div class="aw-row">` +
        `<select class="form-input" data-answer="subAgentModel">${options
          .map((o) => `<option value="${esc(o.value)}"${o.value === value ? ' selected' : ''}>${esc(o.label)}</option>`)
          .join('')}</select>` +
        `<input class="form-input" data-answer="subAgentModel" value="${esc(value)}" placeholder="${tx('comp_agent_wizard.custom_model_ph')}">` +
        '</div></div>'
      );
    }
    if (q.type === 'text') {
      const control =
        q.id === 'customNotes'
          ? `<textarea class="form-input aw-textarea" rows="3" data-answer="${esc(q.id)}" placeholder="${esc(q.placeholder)}">${esc(value)}</textarea>`
          : `<input class="form-input" data-answer="${esc(q.id)}" value="${esc(value)}" placeholder="${esc(q.placeholder)}">`;
      return `<div class="aw-question">${head}${control}</div>`;
    }
    const options = Array.isArray(q.options) ? q.options : [];
    const multiple = q.type === 'multiple';
    const chosen = (o) => (multiple ? Array.isArray(value) && value.includes(o) : value === o);
    const plain = multiple && section.id === 'advanced';
    const rich = section.id === 'core' || section.id === 'subagent';
    return (
      `<div class="aw-question">${head}<div class="${plain ? 'aw-chips' : 'aw-choices'}">` +
      options
        .map((o, index) => {
          const attrs = `data-act="answer" data-q="${esc(q.id)}" data-index="${index}" data-multiple="${multiple ? '1' : ''}"`;
          if (plain) return `<button type="button" class="aw-pill${chosen(o) ? ' selected' : ''}" ${attrs}>${esc(optionLabel(q.id, o))}</button>`;
          const desc = rich ? optionDescription(q.id, o) : '';
          return (
            `<button type="button" class="aw-choice${rich ? '' : ' compact'}${chosen(o) ? ' selected' : ''}" ${attrs}>` +
            `<div class="aw-choice-title">${esc(optionLabel(q.id, o))}</div>${desc ? `<div class="aw-choice-desc">${esc(desc)}</div>` : ''}</button>`
          );
        })
        .join('') +
      '</div></div>'
    );
  }

  function currentSections() {
    return questionSections(state.mode, { answers: state.answers, followUps: state.adaptiveQuestions });
  }

  function questionsBody() {
    const sections = currentSections();
    return (
      `<div class="aw-intro">${tx('comp_agent_wizard.questions_intro')} ${tx(
        state.mode === 'create' ? 'comp_agent_wizard.questions_hint_create' : 'comp_agent_wizard.questions_hint_configure',
      )}</div>` +
      `<div class="aw-banner aw-banner-scenario aw-banner-${esc(state.qualityHint.scenarioLevel)}" data-live="scenario">${scenarioBannerInner(state.qualityHint)}</div>` +
      `<div class="aw-chip-row" data-live="chips">${summaryChipsInner()}</div>` +
      sections
        .map((section) => {
          const inner = `<div class="aw-section-desc">${esc(section.description)}</div>${section.questions.map((q) => questionMarkup(q, section)).join('')}`;
          if (section.collapsible) {
            const open = state.expandedSections[section.id] === true;
            return `<details class="aw-section aw-details" data-details="${esc(section.id)}"${open ? ' open' : ''}><summary class="aw-section-title">${esc(section.title)}</summary>${inner}</details>`;
          }
          return `<section class="aw-section"><div class="aw-section-title">${esc(section.title)}</div>${inner}</section>`;
        })
        .join('')
    );
  }

  function previewBody() {
    const g = isObject(state.generation) ? state.generation : null;
    const s = isObject(g?.summary) ? g.summary : {};
    const notes = Array.isArray(s.notes) ? s.notes.filter((n) => str(n).trim()) : [];
    const item = (key, value) =>
      `<div class="aw-kv"><span class="aw-kv-key">${tx(key)}</span><span class="aw-kv-value">${esc(str(value).trim() || t('comp_agent_wizard.not_generated'))}</span></div>`;
    let html = '';
    if (state.previewError) {
      html += `<div class="aw-card aw-error"><div class="aw-card-title">${tx('comp_agent_wizard.preview_failed_title')}</div><div>${esc(state.previewError)}</div></div>`;
    }
    html += `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_wizard.generation_title')}</div>`;
    if (g) {
      html +=
        item('comp_agent_wizard.generation_mission', s.mission) +
        item('comp_agent_wizard.generation_persona', s.persona) +
        item('comp_agent_wizard.generation_workflow', str(s.workflow).trim() || notes[0]) +
        (notes.length ? `<ul class="aw-list">${notes.map((n) => `<li>${esc(str(n))}</li>`).join('')}</ul>` : '');
    } else {
      html += `<div class="aw-muted">${tx('comp_agent_wizard.generation_empty')}</div>`;
    }
    html += '</div>';
    if (state.preview) {
      html +=
        `<div class="aw-card"><div class="aw-card-title">${tx('comp_agent_wizard.summary_title')}</div>` +
        writeSummaryMarkup(state.preview, {
          overwriteKey: 'comp_agent_wizard.summary_overwrite',
          createKey: 'comp_agent_wizard.summary_create_new',
          fileDefaultKey: 'comp_agent_wizard.summary_file_default',
          emptyKey: 'comp_agent_wizard.summary_empty',
        }) +
        '</div>';
    }
    return html;
  }

  const hasUsablePreview = () => !!state.preview && state.preview.targets.length > 0 && !state.previewError;

  function mainAction() {
    if (state.step === 0) return state.mode === 'create' ? ['continue', 'btn_continue'] : ['analyse', 'btn_analyse'];
    if (state.mode === 'configure' && state.step === 1) return ['continue', 'btn_continue'];
    if (state.step === steps().questions) return ['generate', 'btn_generate'];
    return hasUsablePreview() ? ['apply', 'btn_apply'] : ['generate', 'btn_retry_generate'];
  }

  function render() {
    if (closed) return;
    const oldBody = overlay.querySelector('.aw-body');
    const scroll = oldBody ? oldBody.scrollTop : 0;
    const titles = stepTitles(state.mode);
    const [act, labelKey] = mainAction();
    const analyseDisabled = act === 'analyse' && !state.agent;
    overlay.innerHTML =
      '<div class="modal agent-wizard" role="dialog" aria-modal="true" aria-labelledby="aw-title">' +
      '<div class="aw-head">' +
      `<div class="modal-title aw-title" id="aw-title">${tx('comp_agent_wizard.title')}</div>` +
      `<span class="aw-step-badge">${tx('comp_agent_wizard.step_badge', { current: state.step + 1, total: titles.length })}</span>` +
      '</div>' +
      `<div class="aw-steps">${titles
        .map((title, index) => `<span class="aw-step${index === state.step ? ' current' : ''}${index < state.step ? ' done' : ''}">${index + 1}. ${esc(title)}</span>`)
        .join('')}</div>` +
      `<div class="aw-body">${stepBody()}</div>` +
      '<div class="modal-actions aw-actions">' +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="cancel">${tx('comp_agent_wizard.btn_cancel')}</button>` +
      (state.busy
        ? ''
        : (state.step > 0 ? `<button type="button" class="btn btn-secondary btn-sm" data-act="back">${tx('comp_agent_wizard.btn_back')}</button>` : '') +
          `<button type="button" class="btn btn-primary btn-sm" data-act="${act}"${analyseDisabled ? ' disabled' : ''}>${tx(`comp_agent_wizard.${labelKey}`)}</button>`) +
      '</div></div>';
    const body = overlay.querySelector('.aw-body');
    if (body) body.scrollTop = scroll;
  }

  // In-place updates while the user types, so that the focused field stays.
  function refreshLive() {
    refreshHint();
    const scenario = overlay.querySelector('[data-live="scenario"]');
    if (scenario) {
      scenario.className = `aw-banner aw-banner-scenario aw-banner-${state.qualityHint.scenarioLevel}`;
      scenario.innerHTML = scenarioBannerInner(state.qualityHint);
    }
    const chips = overlay.querySelector('[data-live="chips"]');
    if (chips) chips.innerHTML = summaryChipsInner();
    const workspace = overlay.querySelector('[data-live="workspace"]');
    if (workspace) workspace.value = displayedTargetWorkspace(state.createSpec);
    const note = overlay.querySelector('[data-live="draft-note"]');
    if (note) note.textContent = draftNote();
    const draft = overlay.querySelector('[data-act="draft"]');
    if (draft) draft.disabled = !str(state.createSpec.draftPrompt).trim();
  }

  // ---- actions ----

  async function runBusy(text, task) {
    state.busy = true;
    state.busyText = text;
    render();
    try {
      return await task();
    } finally {
      state.busy = false;
      state.busyText = '';
      render();
    }
  }

  const callModel = (prompt, timeoutMs) =>
    callWizardModel({ settings: state.assistantConfig, system: prompt.system, user: prompt.user, timeoutMs });

  const parentSources = () => readParentSources(parentChoice(), state);

  async function savePrefs(patch) {
    await writeWizardPreferences(patch);
  }

  async function analyse() {
    if (!state.agent) {
      toast(t('comp_agent_wizard.warn_no_agent'), 'warning');
      return;
    }
    try {
      await runBusy(t('comp_agent_wizard.busy_analyse'), async () => {
        const preview = await api.previewAgentWorkspaceGeneration({
          mode: 'configure',
          agentId: state.agent.id,
          sourceScope: state.sourceScope,
        });
        state.sources = Array.isArray(preview?.sources) ? preview.sources : [];
        const reply = await callModel(
          buildAnalysisPrompt({ targetLabel: state.agent.id, scopeLabel: scopeLabel(state.sourceScope), sources: state.sources }),
          WIZARD_TIMEOUTS.analysis,
        );
        state.analysis = reply.json;
        state.adaptiveQuestions = sanitizeFollowUpQuestions(reply.json.adaptiveQuestions);
        state.answers = mergeAnswers(state.storedDefaults, isObject(reply.json.recommendedDefaults) ? reply.json.recommendedDefaults : {});
        refreshHint();
        await savePrefs({ lastSourceScope: state.sourceScope, lastModelQualityHint: state.qualityHint.level });
        state.step = CONFIGURE_STEPS.questions;
      });
    } catch (err) {
      toast(t('comp_agent_wizard.analyse_failed', { error: errorText(err) }), 'error');
    }
  }

  async function draft() {
    const prompt = str(state.createSpec.draftPrompt).trim();
    if (!prompt) {
      toast(t('comp_agent_wizard.warn_draft_empty'), 'warning');
      return false;
    }
    try {
      await runBusy(t('comp_agent_wizard.busy_draft'), async () => {
        state.draftError = '';
        const sources = await parentSources();
        const reply = await callModel(
          buildDraftPrompt({ text: prompt, models: state.models, parentAgentId: parentChoice(), parentSources: sources }),
          WIZARD_TIMEOUTS.draft,
        );
        const merged = mergeDraft({
          createSpec: state.createSpec,
          answers: state.answers,
          parentAgentId: parentChoice(),
          draft: reply.json,
          models: state.models,
          agentIds: agentIds(),
        });
        state.createSpec = merged.createSpec;
        state.answers = merged.answers;
        state.parentAgentId = merged.parentAgentId;
        state.draftAppliedPrompt = prompt;
        refreshHint();
      });
      return true;
    } catch (err) {
      state.draftError = errorText(err);
      render();
      toast(t('comp_agent_wizard.draft_failed', { error: errorText(err) }), 'error');
      return false;
    }
  }

  function validateCreate() {
    const problem = createSpecProblem(state.createSpec, { requireId: true, parentAgentId: parentChoice() });
    if (problem) toast(problem, 'warning');
    return !problem;
  }

  async function continueStep() {
    if (state.mode === 'configure') {
      state.step = CONFIGURE_STEPS.questions;
      render();
      return;
    }
    const prompt = str(state.createSpec.draftPrompt).trim();
    if (prompt && prompt !== state.draftAppliedPrompt && !(await draft())) return;
    if (!validateCreate()) return;
    state.step = CREATE_STEPS.questions;
    render();
  }

  async function generate() {
    if (state.mode === 'create') {
      if (!validateCreate()) return;
    } else if (!state.agent) {
      toast(t('comp_agent_wizard.warn_no_target'), 'warning');
      return;
    }
    const subProblem = subAgentProblem(state.answers, mainId());
    if (subProblem) {
      toast(subProblem, 'warning');
      return;
    }
    state.step = steps().preview;
    state.preview = null;
    state.previewError = '';
    state.generation = null;
    state.generatedTargets = [];
    try {
      await runBusy(t('comp_agent_wizard.busy_generate'), async () => {
        if (state.mode === 'create') state.sources = await parentSources();
        const spec = state.createSpec;
        const create = state.mode === 'create';
        const reply = await callModel(
          buildGenerationPrompt({
            mode: state.mode,
            targetLabel: create ? str(spec.name).trim() || str(spec.agentId).trim() : state.agent.id,
            targetAgentId: create ? str(spec.agentId).trim() : state.agent.id,
            parentAgentId: create ? parentChoice() : state.agent.id,
            sources: state.sources,
            analysis: state.analysis,
            answers: state.answers,
            models: state.models,
            scenario: scenarioLabel(state.answers),
          }),
          WIZARD_TIMEOUTS.generation,
        );
        const generation = normalizeGeneration(reply.json, {
          createSpec: create ? spec : null,
          agentId: create ? '' : state.agent.id,
          answers: state.answers,
        });
        state.generation = generation;
        state.generatedTargets = buildGeneratedTargets(generation, {
          mode: state.mode,
          agentId: create ? '' : state.agent.id,
          createSpec: spec,
        });
        state.busyText = t('comp_agent_wizard.busy_summary');
        render();
        let previewTargets;
        if (create) {
          previewTargets = buildLocalPreview(state.generatedTargets);
        } else {
          const preview = await api.previewAgentWorkspaceGeneration({
            mode: 'configure',
            agentId: state.agent.id,
            createSpec: null,
            parentAgentId: null,
            sourceScope: state.sourceScope,
            readTargetSources: false,
            readParentSources: false,
            generatedTargets: state.generatedTargets,
          });
          previewTargets = Array.isArray(preview?.previewTargets) ? preview.previewTargets : [];
        }
        if (previewTargets.length === 0) throw new Error(t('comp_agent_wizard.no_targets'));
        state.preview = buildWriteSummary(previewTargets, state.generatedTargets);
      });
    } catch (err) {
      state.previewError = errorText(err);
      render();
      toast(t('comp_agent_wizard.generate_failed', { error: errorText(err) }), 'error');
    }
  }

  async function apply() {
    if (!hasUsablePreview()) {
      toast(t('comp_agent_wizard.warn_no_preview'), 'warning');
      return;
    }
    if (!(await showConfirm(t('comp_agent_wizard.apply_confirm')))) return;
    let result;
    try {
      await runBusy(t('comp_agent_wizard.busy_apply'), async () => {
        result = await api.applyAgentWorkspaceGeneration({ generatedTargets: state.generatedTargets });
      });
    } catch (err) {
      toast(t('comp_agent_wizard.apply_failed', { error: errorText(err) }), 'error');
      return;
    }
    await savePrefs({
      lastSourceScope: state.sourceScope,
      lastModelQualityHint: state.qualityHint?.level,
      questionnaireDefaults: { ...state.answers },
    });
    const count = Array.isArray(result?.writtenFiles) ? result.writtenFiles.length : 0;
    toast(t('comp_agent_wizard.apply_done', { count }), 'success');
    close();
    try {
      await options.onApplied?.(result);
    } catch (err) {
      console.warn('[agent-wizard] onApplied:', err);
    }
  }

  function setAnswer(id, value) {
    state.answers = { ...state.answers, [id]: value };
    refreshHint();
  }

  function chooseAnswer(button) {
    const id = button.dataset.q;
    const q = currentSections()
      .flatMap((s) => s.questions)
      .find((item) => item.id === id);
    if (!q) return;
    const value = q.options[Number(button.dataset.index)];
    if (value === undefined) return;
    if (button.dataset.multiple) {
      const list = Array.isArray(state.answers[id]) ? [...state.answers[id]] : [];
      const at = list.indexOf(value);
      if (at >= 0) list.splice(at, 1);
      else list.push(value);
      setAnswer(id, list);
    } else {
      setAnswer(id, value);
    }
    render();
  }

  overlay.addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (!button || !overlay.contains(button) || button.disabled) return;
    const act = button.dataset.act;
    if (act === 'cancel') return close();
    if (state.busy) return;
    switch (act) {
      case 'back':
        if (state.step > 0) state.step -= 1;
        return render();
      case 'mode':
        state.mode = button.dataset.value === 'create' ? 'create' : 'configure';
        state.step = 0;
        return render();
      case 'scope':
        state.sourceScope = button.dataset.value;
        return render();
      case 'answer':
        return chooseAnswer(button);
      case 'analyse':
        return void analyse();
      case 'draft':
        return void draft();
      case 'continue':
        return void continueStep();
      case 'generate':
        return void generate();
      case 'apply':
        return void apply();
      default:
    }
  });

  overlay.addEventListener(
    'toggle',
    (e) => {
      const details = e.target;
      if (details instanceof Element && details.dataset.details) state.expandedSections[details.dataset.details] = details.open;
    },
    true,
  );

  function onField(e, commit) {
    const el = e.target;
    if (!(el instanceof HTMLElement)) return;
    if (el.dataset.answer) {
      setAnswer(el.dataset.answer, el.value);
      if (el.dataset.answer === 'subAgentModel') {
        for (const other of overlay.querySelectorAll('[data-answer="subAgentModel"]')) if (other !== el) other.value = el.value;
      }
      refreshLive();
      return;
    }
    const key = el.dataset.spec;
    if (!key) return;
    if (key === 'sourceScope') state.sourceScope = el.value;
    else if (key === 'parentAgentId') state.parentAgentId = el.value;
    else state.createSpec = { ...state.createSpec, [key]: el.value };
    refreshLive();
    // Choices that change which fields are shown draw the body again once made.
    if (commit && (key === 'workspaceMode' || key === 'parentAgentId')) render();
  }
  overlay.addEventListener('input', (e) => onField(e, false));
  overlay.addEventListener('change', (e) => {
    if (e.target instanceof HTMLSelectElement) onField(e, true);
  });

  // ---- opening ----

  render();
  (async () => {
    const [prefs, models] = await Promise.all([readWizardPreferences(), loadAvailableModels()]);
    state.models = models;
    state.storedDefaults = isObject(prefs.questionnaireDefaults) ? prefs.questionnaireDefaults : {};
    state.answers = mergeAnswers(state.storedDefaults);
    if (typeof prefs.lastSourceScope === 'string' && sourceScopeChoices().some((c) => c.value === prefs.lastSourceScope)) {
      state.sourceScope = prefs.lastSourceScope;
    }
    state.createSpec = defaultCreateSpec(models[0] ?? '');
    refreshHint();
    state.busy = false;
    render();
  })().catch((err) => {
    state.busy = false;
    refreshHint();
    render();
    console.warn('[agent-wizard] opening:', err);
  });

  return { close };
}

