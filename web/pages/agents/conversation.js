// The configuration chat: a side panel in which the user describes a new agent (create) or the
// changes to an existing one (configure); each message becomes questionnaire answers through the
// outside model, then the four workspace files are generated, summarised and written. The panel
// publishes its state through the assistant runtime registry. Messages, activity details and
// model values enter the panel as text.
import './conversation.css';
import { escapeMarkup } from '../../shared/escape.js';
import {
  buildGeneratedTargets, buildLocalPreview, buildWriteSummary, compactAnswers, defaultCreateSpec,
  displayedTargetWorkspace, isValidAgentId, loadAvailableModels, mergeAnswers, mergeDraft,
  normalizeGeneration, optionLabel, readWizardPreferences, sanitizeFollowUpQuestions, scenarioDisplay, scenarioLabel,
  sourceScopeChoices, writeWizardPreferences,
} from '../../shared/agent-config.js';
import {
  WIZARD_TIMEOUTS, buildAdjustmentPrompt, buildAnalysisPrompt, buildDraftPrompt, buildGenerationPrompt, callWizardModel,
  loadModelSettings, modelQualityHint,
} from '../../shared/agent-wizard-model.js';
import {
  attachRuntimeView, createAssistantRuntime, detachRuntimeView, sendThroughRuntime, setRuntimeHandlers,
  updateRuntimeSnapshot,
} from '../../shared/assistant-runtime.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { toast } from '../../shell/toast.js';
import { chatCreateProblem, createPhaseRunner, extendCustomNotes, makeMessage } from './conversation-core.js';
import { readParentSources, writeSummaryMarkup } from './wizard.js';

const esc = escapeMarkup;
const tx = (key, params) => escapeMarkup(t(key, params));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const errorText = (err) => (typeof err === 'string' ? err : err?.message || String(err ?? ''));
const ct = (key, params) => t(`comp_agent_conversation.${key}`, params);

function timeText(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function openConversationPanel(options = {}) {
  const mode = options.mode === 'configure' ? 'configure' : 'create';
  const state = {
    sessionId: createAssistantRuntime('agent-config-conversation'),
    viewId: '',
    mode,
    targetAgent: mode === 'configure' ? options.agent ?? null : null,
    targetModel: str(options.agent?.model),
    availableAgents: Array.isArray(options.availableAgents) ? options.availableAgents : [],
    assistantConfig: loadModelSettings(),
    modelOptions: [],
    runtimeSnapshot: null,
    busy: false,
    inputText: '',
    sourceScope: 'core_and_common',
    createSpec: defaultCreateSpec(''),
    parentAgentId: '',
    storedDefaults: {},
    answers: mergeAnswers({}),
    adaptiveQuestions: [],
    analysis: null,
    sources: [],
    generatedTargets: [],
    previewTargets: [],
    writeSummary: null,
    writeResult: null,
    activity: [],
    messages: [],
    userNotes: [],
    error: '',
    qualityHint: null,
    currentRunId: '',
  };
  let closed = false;
  const agentIds = () => state.availableAgents.map((a) => str(a?.id)).filter(Boolean);
  const parentChoice = () => (agentIds().includes(state.parentAgentId) ? state.parentAgentId : '');
  const targetId = () => str(state.targetAgent?.id);
  const modelLabel = () => state.assistantConfig?.model || ct('model_not_configured');
  const scopeLabel = () => (sourceScopeChoices().find((c) => c.value === state.sourceScope) ?? sourceScopeChoices()[0]).label;
  const panelTitle = () => (mode === 'create' ? ct('session_title_create') : ct('session_title_configure', { id: targetId() }));
  const refreshHint = () => {
    state.qualityHint = modelQualityHint(state.assistantConfig, state.answers);
  };

  const root = document.createElement('div');
  root.className = 'agent-chat-root';
  document.body.appendChild(root);

  const session = (patch) => updateRuntimeSnapshot(state.sessionId, patch);
  const runPhase = createPhaseRunner({ state, session, changed: () => render(), panelTitle });
  const say = (text) => {
    state.messages.push(makeMessage('assistant', text));
    render();
  };

  function close() {
    if (closed) return;
    closed = true;
    detachRuntimeView(state.sessionId, state.viewId);
    root.remove();
  }

  // ---- rendering ----

  const card = (titleKey, inner) => `<section class="ac-card"><div class="ac-card-title">${tx(`comp_agent_conversation.${titleKey}`)}</div>${inner}</section>`;
  const kv = (label, value) => `<div class="aw-kv"><span class="aw-kv-key">${label}</span><span class="aw-kv-value">${esc(value)}</span></div>`;

  function contextCard() {
    let inner = '';
    if (mode === 'create') {
      const spec = state.createSpec;
      const id = str(spec.agentId).trim();
      const models = [{ value: '', label: ct('model_later') }, ...state.modelOptions.map((m) => ({ value: m, label: m }))];
      const parents = [{ value: '', label: ct('parent_none') }, ...agentIds().filter((a) => a !== id).map((a) => ({ value: a, label: a }))];
      const select = (name, value, list) =>
        `<select class="form-input" data-spec="${name}"${state.busy ? ' disabled' : ''}>${list
          .map((o) => `<option value="${esc(o.value)}"${o.value === value ? ' selected' : ''}>${esc(o.label)}</option>`)
          .join('')}</select>`;
      inner +=
        '<div class="aw-grid">' +
        `<label class="aw-field"><span class="aw-field-label">${tx('comp_agent_conversation.label_agent_id')}</span><input class="form-input" data-spec="agentId" value="${esc(spec.agentId)}" placeholder="${tx('comp_agent_conversation.ph_agent_id')}"></label>` +
        `<label class="aw-field"><span class="aw-field-label">${tx('comp_agent_conversation.label_display_name')}</span><input class="form-input" data-spec="name" value="${esc(spec.name)}" placeholder="${tx('comp_agent_conversation.ph_display_name')}"></label>` +
        `<label class="aw-field"><span class="aw-field-label">${tx('comp_agent_conversation.label_model')}</span>${select('model', spec.model, models)}</label>` +
        `<label class="aw-field"><span class="aw-field-label">${tx('comp_agent_conversation.label_parent')}</span>${select('parentAgentId', parentChoice(), parents)}</label>` +
        '</div>' +
        `<div class="aw-hint">${tx('comp_agent_conversation.target_workspace')}<span data-live="workspace">${esc(displayedTargetWorkspace(spec))}</span></div>`;
    } else {
      inner +=
        kv(tx('comp_agent_conversation.label_target'), targetId() || ct('target_not_selected')) +
        kv(tx('comp_agent_conversation.label_current_model'), state.targetModel || ct('not_set'));
      const s = isObject(state.analysis?.summary) ? state.analysis.summary : null;
      if (s) {
        const v = (x) => str(x).trim() || ct('analysis_unrecognized');
        inner +=
          kv(tx('comp_agent_conversation.analysis_role'), v(s.role)) +
          kv(tx('comp_agent_conversation.analysis_audience'), v(s.audience)) +
          kv(tx('comp_agent_conversation.analysis_thinking'), v(s.thinkingStyle)) +
          kv(tx('comp_agent_conversation.analysis_skills'), v(str(s.skillsStyle).trim() || s.sopStyle));
      } else {
        inner += `<div class="aw-muted">${tx('comp_agent_conversation.analysis_pending')}</div>`;
      }
    }
    inner += `<div class="aw-hint">${tx('comp_agent_conversation.scope_line')}${esc(scopeLabel())}</div>`;
    return card('context_title', inner);
  }

  function activityCard() {
    if (state.activity.length === 0) return card('activity_title', `<div class="aw-muted">${tx('comp_agent_conversation.activity_empty')}</div>`);
    return card(
      'activity_title',
      state.activity
        .map(
          (a) =>
            `<div class="ac-activity ac-${esc(a.status)}"><div class="ac-activity-head"><span class="ac-activity-title">${esc(a.title)}</span>` +
            `<span class="ac-status ac-status-${esc(a.status)}">${esc(a.status)}</span><span class="ac-time">${esc(timeText(a.timestamp))}</span></div>` +
            `<div class="ac-activity-summary">${esc(a.summary)}</div>` +
            (a.detail ? `<pre class="ac-detail">${esc(a.detail)}</pre>` : '') +
            '</div>',
        )
        .join(''),
    );
  }

  function messagesCard() {
    if (state.messages.length === 0) return card('messages_title', `<div class="aw-muted">${tx('comp_agent_conversation.messages_empty')}</div>`);
    return card(
      'messages_title',
      `<div class="ac-messages">${state.messages
        .map(
          (m) =>
            `<div class="ac-msg ac-msg-${esc(m.role)}"><div class="ac-msg-meta">${tx(
              m.role === 'user' ? 'comp_agent_conversation.role_user' : 'comp_agent_conversation.role_assistant',
            )} · ${esc(timeText(m.timestamp))}</div><div class="ac-msg-text">${esc(m.text)}</div></div>`,
        )
        .join('')}</div>`,
    );
  }

  function summaryCard() {
    const inner = state.writeSummary
      ? writeSummaryMarkup(state.writeSummary, {
          overwriteKey: 'comp_agent_conversation.summary_overwrite',
          createKey: 'comp_agent_conversation.summary_create_new',
          fileDefaultKey: 'comp_agent_conversation.summary_file_default',
          emptyKey: 'comp_agent_conversation.summary_empty',
        })
      : `<div class="aw-muted">${tx('comp_agent_conversation.summary_pending')}</div>`;
    return card('summary_title', inner);
  }

  function doneCard() {
    if (!state.writeResult) return '';
    const count = Array.isArray(state.writeResult.writtenFiles) ? state.writeResult.writtenFiles.length : 0;
    return card(
      'done_title',
      `<div class="aw-banner-text">${tx('comp_agent_conversation.done_text', { count, root: str(state.writeResult.backupRoot) || ct('unknown') })}</div>` +
        '<div class="aw-row">' +
        `<button type="button" class="btn btn-secondary btn-sm" data-act="tune">${tx('comp_agent_conversation.btn_tune')}</button>` +
        `<button type="button" class="btn btn-secondary btn-sm" data-act="verify">${tx('comp_agent_conversation.btn_verify')}</button></div>`,
    );
  }

  function render() {
    if (closed) return;
    const body = root.querySelector('.ac-body');
    const scroll = body ? body.scrollTop : 0;
    const focused = document.activeElement;
    const keepInput = focused && focused.classList?.contains('ac-input');
    const status = state.runtimeSnapshot?.status || 'idle';
    root.innerHTML =
      '<div class="ac-backdrop" data-act="close"></div>' +
      `<aside class="ac-panel" role="dialog" aria-modal="true" aria-labelledby="ac-title">` +
      '<header class="ac-header"><div class="ac-heading">' +
      `<div class="ac-title" id="ac-title">${esc(panelTitle())}</div>` +
      `<div class="ac-subtitle">${tx('comp_agent_conversation.subtitle')}</div></div>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="close">${tx('comp_agent_conversation.btn_close')}</button></header>` +
      '<div class="ac-body">' +
      contextCard() +
      activityCard() +
      (state.error ? card('error_title', `<div class="aw-error ac-error">${esc(state.error)}</div>`) : '') +
      messagesCard() +
      summaryCard() +
      doneCard() +
      '</div>' +
      '<footer class="ac-input-area">' +
      `<textarea class="form-input ac-input" rows="4" placeholder="${tx(
        mode === 'create' ? 'comp_agent_conversation.input_ph_create' : 'comp_agent_conversation.input_ph_configure',
      )}">${esc(state.inputText)}</textarea>` +
      '<div class="ac-actions">' +
      (mode === 'configure'
        ? `<button type="button" class="btn btn-secondary btn-sm" data-act="reanalyse"${state.busy ? ' disabled' : ''}>${tx('comp_agent_conversation.btn_reanalyse')}</button>`
        : '') +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="summary"${state.busy ? ' disabled' : ''}>${tx('comp_agent_conversation.btn_generate_summary')}</button>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-act="apply"${state.busy || !state.writeSummary ? ' disabled' : ''}>${tx('comp_agent_conversation.btn_apply')}</button>` +
      `<span class="ac-session-status ac-session-${esc(status)}" data-role="status">${esc(status)}</span>` +
      `<button type="button" class="btn btn-primary btn-sm" data-act="send"${state.busy ? ' disabled' : ''}>${tx('comp_agent_conversation.btn_send')}</button>` +
      '</div></footer></aside>';
    const nextBody = root.querySelector('.ac-body');
    if (nextBody) nextBody.scrollTop = scroll;
    if (keepInput) {
      const input = root.querySelector('.ac-input');
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    }
  }

  // ---- steps ----

  function dropGenerated() {
    state.generatedTargets = [];
    state.previewTargets = [];
    state.writeSummary = null;
    state.writeResult = null;
  }

  const parentSources = () => readParentSources(parentChoice(), state);

  const callModel = (prompt, timeoutMs) =>
    callWizardModel({ settings: state.assistantConfig, system: prompt.system, user: prompt.user, timeoutMs });

  async function analyse() {
    if (!state.targetAgent || state.analysis) return;
    const id = targetId();
    try {
      await runPhase(
        { phase: 'analyze', title: ct('activity_read_rules'), summary: ct('activity_read_rules_summary', { id }), detail: ct('detail_scope', { scope: scopeLabel() }) },
        async () => {
          const preview = await api.previewAgentWorkspaceGeneration({ mode: 'configure', agentId: id, sourceScope: state.sourceScope });
          state.sources = Array.isArray(preview?.sources) ? preview.sources : [];
        },
      );
      const reply = await runPhase(
        {
          phase: 'analyze',
          title: ct('activity_analyse'),
          summary: ct('activity_analyse_summary'),
          detail: `${ct('detail_model', { model: modelLabel() })}\n${ct('detail_sources', { count: state.sources.length })}`,
          timeoutLabel: ct('timeout_45'),
        },
        () => callModel(buildAnalysisPrompt({ targetLabel: id, scopeLabel: scopeLabel(), sources: state.sources }), WIZARD_TIMEOUTS.analysis),
      );
      state.analysis = reply.json;
      state.adaptiveQuestions = sanitizeFollowUpQuestions(reply.json.adaptiveQuestions);
      state.answers = mergeAnswers(state.storedDefaults, isObject(reply.json.recommendedDefaults) ? reply.json.recommendedDefaults : {});
      refreshHint();
      const s = isObject(reply.json.summary) ? reply.json.summary : {};
      const v = (x) => str(x).trim() || ct('analysis_unrecognized');
      say(
        [
          ct('msg_analysed', { id }),
          '',
          `${ct('msg_current_role')}${v(s.role)}`,
          `${ct('msg_current_audience')}${v(s.audience)}`,
          `${ct('msg_current_style')}${v(str(s.thinkingStyle).trim() || s.skillsStyle)}`,
          '',
          ct('msg_tell_changes'),
        ].join('\n'),
      );
    } catch (err) {
      say(`${ct('msg_analyse_failed')}${errorText(err)}\n\n${ct('msg_analyse_failed_hint')}`);
    }
  }

  function draftMessage() {
    const spec = state.createSpec;
    const v = (x) => str(x).trim() || ct('to_fill');
    const missing = [];
    if (!str(spec.agentId).trim()) missing.push(ct('label_agent_id'));
    if (!str(spec.name).trim()) missing.push(ct('label_display_name'));
    return [
      ct('msg_draft_ready'),
      '',
      `${ct('msg_line_id')}${v(spec.agentId)}`,
      `${ct('msg_line_name')}${v(spec.name)}`,
      `${ct('msg_line_scenario')}${v(scenarioDisplay(state.answers))}`,
      `${ct('msg_line_role')}${v(optionLabel('primaryRole', state.answers.primaryRole))}`,
      `${ct('msg_line_style')}${v(optionLabel('responseStyle', state.answers.responseStyle))}`,
      '',
      missing.length ? ct('msg_missing', { fields: missing.join(ct('list_separator')) }) : ct('msg_draft_next'),
    ].join('\n');
  }

  async function draft(text) {
    await runPhase(
      {
        phase: 'draft',
        title: ct('activity_draft'),
        summary: ct('activity_draft_summary'),
        detail: `${ct('detail_model', { model: modelLabel() })}\n${ct('detail_parent', { parent: parentChoice() || ct('none') })}`,
        timeoutLabel: ct('timeout_30'),
      },
      async () => {
        const sources = await parentSources();
        const reply = await callModel(
          buildDraftPrompt({ text, models: state.modelOptions, parentAgentId: parentChoice(), parentSources: sources }),
          WIZARD_TIMEOUTS.draft,
        );
        const merged = mergeDraft({
          createSpec: state.createSpec,
          answers: state.answers,
          parentAgentId: parentChoice(),
          draft: reply.json,
          models: state.modelOptions,
          agentIds: agentIds(),
        });
        state.createSpec = merged.createSpec;
        state.answers = merged.answers;
        state.parentAgentId = merged.parentAgentId || state.parentAgentId;
        refreshHint();
      },
    );
    say(draftMessage());
  }

  async function adjust(text) {
    if (!state.analysis) await analyse();
    if (!state.analysis) return;
    const id = targetId();
    await runPhase(
      {
        phase: 'draft',
        title: ct('activity_adjust'),
        summary: ct('activity_adjust_summary'),
        detail: `${ct('detail_model', { model: modelLabel() })}\n${ct('detail_target', { id })}`,
        timeoutLabel: ct('timeout_30'),
      },
      async () => {
        const reply = await callModel(
          buildAdjustmentPrompt({ targetLabel: id, models: state.modelOptions, analysis: state.analysis, answers: state.answers, text }),
          WIZARD_TIMEOUTS.adjustment,
        );
        const changes = compactAnswers(reply.json);
        if (typeof changes.model === 'string' && state.modelOptions.includes(changes.model)) state.targetModel = changes.model;
        delete changes.model;
        // A sub-agent id from the model follows the main id's rule before it is used.
        if (changes.subAgentId !== undefined && !isValidAgentId(changes.subAgentId)) delete changes.subAgentId;
        state.answers = mergeAnswers(state.answers, changes);
        refreshHint();
      },
    );
    const v = (x) => (Array.isArray(x) ? x.join(ct('list_separator')) : str(x).trim()) || ct('unchanged');
    say(
      [
        ct('msg_adjusted'),
        '',
        `${ct('msg_line_scenario')}${v(scenarioDisplay(state.answers))}`,
        `${ct('msg_line_role')}${v(optionLabel('primaryRole', state.answers.primaryRole))}`,
        `${ct('msg_line_audience')}${v(optionLabel('targetAudience', state.answers.targetAudience))}`,
        `${ct('msg_line_style')}${v(optionLabel('responseStyle', state.answers.responseStyle))}`,
        `${ct('msg_line_sop')}${v(optionLabel('sopPreference', state.answers.sopPreference))}`,
        '',
        ct('msg_adjusted_next'),
      ].join('\n'),
    );
  }

  async function send(payload) {
    const text = str(payload?.text ?? payload).trim();
    if (!text || state.busy) return false;
    state.messages.push(makeMessage('user', text));
    state.userNotes.push(text);
    state.inputText = '';
    dropGenerated();
    render();
    try {
      if (mode === 'create') await draft(text);
      else await adjust(text);
    } catch (err) {
      say(`${ct('msg_round_failed')}${errorText(err)}\n\n${ct('msg_round_failed_hint')}`);
    }
    return true;
  }

  async function generateSummary() {
    if (state.busy) return;
    if (mode === 'create') {
      const problem = chatCreateProblem(state.createSpec, { agentIds: agentIds(), parentAgentId: parentChoice() });
      if (problem) {
        state.error = problem;
        say(problem);
        return;
      }
    } else {
      if (!state.analysis) await analyse();
      if (!state.targetAgent) {
        state.error = ct('no_target');
        say(ct('no_target'));
        return;
      }
      if (!state.analysis) return;
    }
    try {
      if (mode === 'create') state.sources = await parentSources();
      const answers = { ...state.answers, customNotes: extendCustomNotes(state.answers.customNotes, state.userNotes) };
      const spec = state.createSpec;
      const create = mode === 'create';
      const id = targetId();
      await runPhase(
        {
          phase: 'generate',
          title: ct('activity_generate'),
          summary: ct('activity_generate_summary'),
          detail: [
            ct('detail_model', { model: modelLabel() }),
            ct('detail_sources', { count: state.sources.length }),
            ct('detail_scenario', { scenario: scenarioDisplay(answers) }),
          ].join('\n'),
          timeoutLabel: ct('timeout_90'),
        },
        async () => {
          const reply = await callModel(
            buildGenerationPrompt({
              mode,
              targetLabel: create ? str(spec.name).trim() || str(spec.agentId).trim() : id || 'Agent',
              targetAgentId: create ? str(spec.agentId).trim() : id,
              parentAgentId: create ? parentChoice() : id,
              sources: state.sources,
              analysis: state.analysis,
              answers,
              models: state.modelOptions,
              scenario: scenarioLabel(answers),
            }),
            WIZARD_TIMEOUTS.generation,
          );
          const generation = normalizeGeneration(reply.json, { createSpec: create ? spec : null, agentId: create ? '' : id, answers });
          state.generatedTargets = buildGeneratedTargets(generation, { mode, agentId: create ? '' : id, createSpec: spec });
        },
      );
      const total = state.generatedTargets.reduce((n, g) => n + Object.keys(g.files ?? {}).length, 0);
      await runPhase(
        { phase: 'preview', title: ct('activity_preview'), summary: ct('activity_preview_summary'), detail: ct('detail_files', { count: total }) },
        async () => {
          if (create) {
            state.previewTargets = buildLocalPreview(state.generatedTargets);
          } else {
            const preview = await api.previewAgentWorkspaceGeneration({
              mode: 'configure',
              agentId: id,
              createSpec: null,
              parentAgentId: null,
              sourceScope: state.sourceScope,
              readTargetSources: false,
              readParentSources: false,
              generatedTargets: state.generatedTargets,
            });
            state.previewTargets = Array.isArray(preview?.previewTargets) ? preview.previewTargets : [];
          }
          state.writeSummary = buildWriteSummary(state.previewTargets, state.generatedTargets);
        },
      );
      const w = state.writeSummary;
      say(ct('msg_summary_ready', { total: w.totalFiles, created: w.createdFiles, updated: w.updatedFiles }));
    } catch (err) {
      say(`${ct('msg_summary_failed')}${errorText(err)}\n\n${ct('msg_summary_failed_hint')}`);
    }
  }

  async function apply() {
    if (state.busy || !state.writeSummary) return;
    try {
      const result = await runPhase(
        { phase: 'apply', title: ct('activity_apply'), summary: ct('activity_apply_summary'), detail: ct('detail_targets', { count: state.generatedTargets.length }) },
        () => api.applyAgentWorkspaceGeneration({ generatedTargets: state.generatedTargets }),
      );
      state.writeResult = result ?? {};
      await writeWizardPreferences({ lastSourceScope: state.sourceScope, questionnaireDefaults: { ...state.answers } });
      const count = Array.isArray(result?.writtenFiles) ? result.writtenFiles.length : 0;
      say(`${ct('msg_written')}\n\n${ct('msg_written_detail', { count, root: str(result?.backupRoot) || ct('unknown') })}`);
      toast(ct('toast_written', { count }), 'success');
      try {
        await options.onApplied?.(result);
      } catch (err) {
        console.warn('[agent-chat] onApplied:', err);
      }
    } catch (err) {
      say(`${ct('msg_write_failed')}${errorText(err)}\n\n${ct('msg_write_failed_hint')}`);
    }
  }

  function reanalyse() {
    if (state.busy) return;
    state.analysis = null;
    state.sources = [];
    dropGenerated();
    state.assistantConfig = loadModelSettings();
    refreshHint();
    analyse();
  }

  // ---- events ----

  root.addEventListener('click', (e) => {
    const button = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (!button || !root.contains(button) || button.disabled) return;
    switch (button.dataset.act) {
      case 'close':
        return close();
      case 'send':
        return void sendThroughRuntime(state.sessionId, { text: root.querySelector('.ac-input')?.value ?? '' });
      case 'summary':
        return void generateSummary();
      case 'apply':
        return void apply();
      case 'reanalyse':
        return reanalyse();
      case 'tune':
        state.inputText = ct('prompt_tune');
        return render();
      case 'verify':
        state.inputText = ct('prompt_verify');
        return render();
      default:
    }
  });
  root.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && e.target instanceof Element && e.target.classList.contains('ac-input') && !e.isComposing) {
      e.preventDefault();
      sendThroughRuntime(state.sessionId, { text: e.target.value });
    }
  });
  root.addEventListener('input', (e) => {
    const el = e.target;
    if (!(el instanceof HTMLElement)) return;
    if (el.classList.contains('ac-input')) {
      state.inputText = el.value;
      return;
    }
    const key = el.dataset.spec;
    if (!key) return;
    if (key === 'parentAgentId') state.parentAgentId = el.value;
    else state.createSpec = { ...state.createSpec, [key]: el.value };
    dropGenerated();
    const ws = root.querySelector('[data-live="workspace"]');
    if (ws) ws.textContent = displayedTargetWorkspace(state.createSpec);
  });
  root.addEventListener('change', (e) => {
    if (e.target instanceof HTMLSelectElement && e.target.dataset.spec) render();
  });

  // ---- opening ----

  setRuntimeHandlers(state.sessionId, { send: (payload) => send(payload), abort: () => false });
  state.viewId = attachRuntimeView(state.sessionId, (snapshot) => {
    state.runtimeSnapshot = snapshot;
    const badge = root.querySelector('[data-role="status"]');
    if (badge) {
      badge.textContent = snapshot.status;
      badge.className = `ac-session-status ac-session-${snapshot.status}`;
    }
  });
  session({ title: panelTitle(), status: 'idle', streaming: false });
  state.messages.push(
    makeMessage('assistant', mode === 'create' ? ct('welcome_create') : ct('welcome_configure', { id: targetId() })),
  );
  if (mode === 'create' && options.initialPrompt) state.inputText = str(options.initialPrompt);
  refreshHint();
  render();

  (async () => {
    const [prefs, models] = await Promise.all([readWizardPreferences(), loadAvailableModels()]);
    state.modelOptions = models;
    state.storedDefaults = isObject(prefs.questionnaireDefaults) ? prefs.questionnaireDefaults : {};
    state.answers = mergeAnswers(state.storedDefaults);
    if (typeof prefs.lastSourceScope === 'string' && sourceScopeChoices().some((c) => c.value === prefs.lastSourceScope)) {
      state.sourceScope = prefs.lastSourceScope;
    }
    state.createSpec = { ...defaultCreateSpec(models[0] ?? ''), ...pickTyped(state.createSpec) };
    refreshHint();
    render();
    if (mode === 'configure') {
      await analyse();
      if (options.initialPrompt) {
        state.inputText = str(options.initialPrompt);
        render();
      }
    }
  })().catch((err) => console.warn('[agent-chat] opening:', err));

  return { close, sessionId: state.sessionId };
}

// What the user may have typed into the create fields before the models arrived.
function pickTyped(spec) {
  const out = {};
  for (const key of ['agentId', 'name', 'model']) if (str(spec?.[key]).trim()) out[key] = spec[key];
  return out;
}
