// The vocabulary and rules that the agent wizards share: option lists, the question catalogue and
// its sections, answers (with the keys of older stored answers), the create spec of a new agent,
// what a model's draft and generation turn into, the generated targets sent to the backend, the
// local preview and the write summary, and the wizard's stored preferences. Everything here is a
// pure function of its inputs, except reading the available models and the preferences.
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';

import {
  AGENT_TYPES, COLLABORATION_MODES, CUSTOM_SCENARIO, CUSTOM_SCENARIO_FALLBACK, DEFAULT_SCENARIO, DETAIL_LEVELS,
  FORBIDDEN_OPTIONS, IDENTITY_ADJUSTMENTS, INHERIT_STRATEGIES, MISSING_FILE_TEXT, PRIMARY_ROLES, RESPONSE_STYLES,
  SCENARIO_TEMPLATES, SKILL_PREFERENCE_OPTIONS, SOP_PREFERENCES, SUB_AGENT_NEEDS, SUB_AGENT_TYPE_MARK, SUB_AGENT_TYPES,
  SUB_AGENT_WANTED, TARGET_AUDIENCES, THINKING_STYLES,
} from './agent-config-vocabulary.js';

export * from './agent-config-vocabulary.js';

// The option list of each single- and multiple-choice question.
const OPTIONS = Object.freeze({
  scenarioTemplate: SCENARIO_TEMPLATES,
  primaryRole: PRIMARY_ROLES,
  identityAdjustment: IDENTITY_ADJUSTMENTS,
  targetAudience: TARGET_AUDIENCES,
  thinkingStyle: THINKING_STYLES,
  responseStyle: RESPONSE_STYLES,
  detailLevel: DETAIL_LEVELS,
  forbidden: FORBIDDEN_OPTIONS,
  skillPreferences: SKILL_PREFERENCE_OPTIONS,
  sopPreference: SOP_PREFERENCES,
  needsSubAgent: SUB_AGENT_NEEDS,
  agentType: AGENT_TYPES,
  subAgentType: SUB_AGENT_TYPES,
  collaborationMode: COLLABORATION_MODES,
  inheritStrategy: INHERIT_STRATEGIES,
});

// Locale key stems of the descriptions under the choice cards, word by word in list order.
const DESCRIPTION_WORDS = Object.freeze({
  agentType: ['opt_agent_type_', ['research', 'execute', 'plan', 'write', 'visual', 'support', 'debug', 'organize']],
  identityAdjustment: ['opt_identity_', ['keep', 'minor', 'major']],
  scenarioTemplate: ['opt_scenario_', ['invest', 'resume', 'travel', 'greeting', 'ppt', 'office', 'custom']],
  primaryRole: ['opt_role_', ['general', 'research', 'planning', 'writing', 'recruit', 'creative', 'customer', 'tech', 'content']],
  targetAudience: ['opt_audience_', ['self', 'team', 'external', 'both']],
  responseStyle: ['opt_style_', ['direct', 'patient', 'action', 'consultant']],
  needsSubAgent: ['opt_sub_agent_', ['no', 'yes', 'maybe']],
  collaborationMode: ['opt_collab_', ['dispatch', 'draft', 'fixed']],
  inheritStrategy: ['opt_inherit_', ['all', 'tone', 'workflow', 'none']],
});

// Every description key, for the locale tables' completeness check.
export const OPTION_DESCRIPTION_KEYS = Object.freeze(
  Object.values(DESCRIPTION_WORDS).flatMap(([prefix, words]) => words.map((word) => `comp_agent_wizard.${prefix}${word}`)),
);

// The description of one option value of a question (the empty text for lists without them).
export function optionDescription(questionId, value) {
  const entry = DESCRIPTION_WORDS[questionId];
  if (!entry) return '';
  const [prefix, words] = entry;
  const index = (OPTIONS[questionId] ?? []).indexOf(value);
  return index < 0 ? '' : t(`comp_agent_wizard.${prefix}${words[index]}`);
}

// The choices of what to read (the backend's source scopes) and of where a new agent's files go,
// with their texts in the active language.
const choice = (value, stem) => ({
  value,
  label: t(`comp_agent_wizard.${stem}`),
  description: t(`comp_agent_wizard.${stem}_desc`),
});
export function sourceScopeChoices() {
  return [choice('core_and_common', 'scope_core_and_common'), choice('core_only', 'scope_core_only')];
}
export function workspaceModeChoices() {
  return [choice('auto_new', 'workspace_auto_new'), choice('custom', 'workspace_custom')];
}

// The files the generator writes, in the backend's order.
export const TARGET_FILES = Object.freeze(['IDENTITY.md', 'SOUL.md', 'AGENTS.md', 'TOOLS.md']);

// ---- small helpers ------------------------------------------------------------------------------------

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const trimmed = (value) => text(value).trim();

// One line of at most `limit` characters (code points), "..." appended when it was longer.
export function pageExcerpt(value, limit = 160) {
  const line = String(value ?? '').replace(/\r/g, '').replace(/\n/g, ' ').trim();
  const chars = Array.from(line);
  return chars.length > limit ? `${chars.slice(0, limit).join('')}...` : line;
}

// The first non-empty line without its leading "#" marks, as an excerpt of 72 characters; the
// empty text when there is none.
export function firstLineSummary(value, limit = 72) {
  const line = String(value ?? '').split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '') ?? '';
  return pageExcerpt(line.replace(/^#+\s*/, ''), limit);
}

// ---- answers ---------------------------------------------------------------------------------------

export function defaultAnswers() {
  return {
    scenarioTemplate: DEFAULT_SCENARIO,
    customScenario: '',
    agentType: AGENT_TYPES[0],
    identityAdjustment: IDENTITY_ADJUSTMENTS[0],
    primaryRole: PRIMARY_ROLES[0],
    targetAudience: TARGET_AUDIENCES[0],
    thinkingStyle: THINKING_STYLES[0],
    responseStyle: RESPONSE_STYLES[0],
    detailLevel: DETAIL_LEVELS[0],
    forbidden: FORBIDDEN_OPTIONS.slice(0, 3),
    skillPreferences: SKILL_PREFERENCE_OPTIONS.slice(0, 3),
    sopPreference: SOP_PREFERENCES[0],
    needsSubAgent: SUB_AGENT_NEEDS[0],
    customNotes: '',
    subAgentType: SUB_AGENT_TYPES[0],
    subAgentName: '',
    subAgentId: '',
    subAgentModel: '',
    collaborationMode: COLLABORATION_MODES[0],
    inheritStrategy: INHERIT_STRATEGIES[0],
  };
}

// The agent type that a sub-agent type stands for, or nothing.
function agentTypeOf(subAgentType) {
  if (typeof subAgentType !== 'string') return undefined;
  if (AGENT_TYPES.includes(subAgentType)) return subAgentType;
  const mapped = subAgentType.replace(SUB_AGENT_TYPE_MARK, ' Agent');
  return AGENT_TYPES.includes(mapped) ? mapped : undefined;
}

// Answers as older versions stored them, read with today's keys.
function withCurrentKeys(source) {
  if (!isObject(source)) return {};
  const out = { ...source };
  if (out.agentType == null) {
    const mapped = agentTypeOf(out.subAgentType);
    if (mapped) out.agentType = mapped;
  }
  if (out.skillPreferences == null && Array.isArray(out.toolPreferences)) out.skillPreferences = [...out.toolPreferences];
  if (out.sopPreference == null && out.workflowPreference != null) out.sopPreference = out.workflowPreference;
  if (out.responseStyle == null && out.tone != null) out.responseStyle = out.tone;
  return out;
}

// Defaults, then the stored answers, then the overrides; a list or choice that cannot be used
// falls back to its default.
export function mergeAnswers(stored, overrides) {
  const defaults = defaultAnswers();
  const merged = { ...defaults, ...withCurrentKeys(stored), ...withCurrentKeys(overrides) };
  if (!Array.isArray(merged.forbidden)) merged.forbidden = defaults.forbidden;
  if (!Array.isArray(merged.skillPreferences)) merged.skillPreferences = defaults.skillPreferences;
  if (!SCENARIO_TEMPLATES.includes(merged.scenarioTemplate)) merged.scenarioTemplate = DEFAULT_SCENARIO;
  if (typeof merged.customScenario !== 'string') merged.customScenario = '';
  if (!AGENT_TYPES.includes(merged.agentType)) merged.agentType = AGENT_TYPES[0];
  return merged;
}

// A model's answers without the empty parts: no nulls, trimmed texts, no empty texts or lists.
export function compactAnswers(answers) {
  const out = {};
  if (!isObject(answers)) return out;
  for (const [key, value] of Object.entries(answers)) {
    if (value == null) continue;
    if (typeof value === 'string') {
      const v = value.trim();
      if (v) out[key] = v;
    } else if (Array.isArray(value)) {
      const list = value.map((item) => (typeof item === 'string' ? item.trim() : item)).filter((item) => item != null && item !== '');
      if (list.length) out[key] = list;
    } else {
      out[key] = value;
    }
  }
  return out;
}

export function scenarioLabel(answers) {
  const template = trimmed(answers?.scenarioTemplate);
  if (template === CUSTOM_SCENARIO) return trimmed(answers?.customScenario) || CUSTOM_SCENARIO_FALLBACK;
  return template || DEFAULT_SCENARIO;
}

export function wantsSubAgent(answers) {
  return text(answers?.needsSubAgent).includes(SUB_AGENT_WANTED);
}

// ---- the create spec ----------------------------------------------------------------------------------

export function defaultCreateSpec(firstModel = '') {
  return { agentId: '', name: '', model: text(firstModel), workspaceMode: 'auto_new', workspace: '', draftPrompt: '' };
}

// The create spec as it is sent: trimmed, the workspace only for a custom path.
export function normalizeCreateSpec(spec) {
  const workspaceMode = spec?.workspaceMode === 'custom' ? 'custom' : 'auto_new';
  const out = {
    agentId: trimmed(spec?.agentId),
    name: trimmed(spec?.name),
    model: trimmed(spec?.model),
    workspaceMode,
    draftPrompt: trimmed(spec?.draftPrompt),
  };
  const workspace = trimmed(spec?.workspace);
  if (workspaceMode === 'custom' && workspace) out.workspace = workspace;
  return out;
}

// Where the new agent's files will lie, for display.
export function displayedTargetWorkspace(spec) {
  const workspace = trimmed(spec?.workspace);
  if (spec?.workspaceMode === 'custom' && workspace) return workspace;
  return `~/.openclaw/agents/${trimmed(spec?.agentId) || '<agentId>'}/workspace`;
}

// An agent id made from a model's proposal: lower case, runs of other characters as one "_".
export function agentIdFromText(value) {
  return String(value ?? '')
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, '_')
    .replace(/^[_-]+|[_-]+$/g, '')
    .slice(0, 64);
}

// Whether the user's own id may be used as it is.
export function isValidAgentId(value) {
  return /^[a-z0-9_-]+$/.test(String(value ?? ''));
}

// "provider/model" of every model configured in openclaw.json; none when it cannot be read.
export async function loadAvailableModels() {
  let config;
  try {
    config = await api.readOpenclawConfig();
  } catch {
    return [];
  }
  const providers = config?.models?.providers;
  if (!isObject(providers)) return [];
  const out = [];
  for (const [key, provider] of Object.entries(providers)) {
    if (!Array.isArray(provider?.models)) continue;
    for (const model of provider.models) {
      const id = typeof model === 'string' ? model : typeof model?.id === 'string' ? model.id : '';
      if (id) out.push(`${key}/${id}`);
    }
  }
  return out;
}

// ---- questions ---------------------------------------------------------------------------------------

// A question of the catalogue with its texts in the active language: comp_agent_wizard.q_<id>, and
// for free text comp_agent_wizard.ph_<id>.
const TEXT_QUESTIONS = new Set(['customScenario', 'customNotes', 'subAgentName', 'subAgentId', 'subAgentModel']);
const MULTIPLE_QUESTIONS = new Set(['forbidden', 'skillPreferences']);
function question(id) {
  const label = t(`comp_agent_wizard.q_${id}`);
  if (TEXT_QUESTIONS.has(id)) return { id, label, type: 'text', placeholder: t(`comp_agent_wizard.ph_${id}`) };
  return { id, label, type: MULTIPLE_QUESTIONS.has(id) ? 'multiple' : 'single', options: [...OPTIONS[id]] };
}

const modeOf = (mode) => (mode === 'create' ? 'create' : 'configure');
const CORE_IDS = {
  create: ['agentType', 'scenarioTemplate', 'customScenario', 'primaryRole', 'targetAudience', 'responseStyle', 'needsSubAgent'],
  configure: [
    'identityAdjustment', 'scenarioTemplate', 'customScenario', 'primaryRole', 'targetAudience', 'responseStyle',
    'detailLevel', 'needsSubAgent',
  ],
};
const ADVANCED_IDS = {
  create: ['thinkingStyle', 'detailLevel', 'forbidden', 'skillPreferences', 'sopPreference', 'customNotes'],
  configure: ['thinkingStyle', 'forbidden', 'skillPreferences', 'sopPreference', 'customNotes'],
};
const SUB_AGENT_IDS = ['subAgentType', 'collaborationMode', 'inheritStrategy', 'subAgentName', 'subAgentId', 'subAgentModel'];

// The questions a mode asks outside the sub-agent section (the custom scenario included).
export function questionCatalogue(mode) {
  const m = modeOf(mode);
  return [...CORE_IDS[m], ...ADVANCED_IDS[m].filter((id) => !CORE_IDS[m].includes(id))].map((id) => question(id));
}

const sectionTexts = (stem) => ({
  title: t(`comp_agent_wizard.section_${stem}`),
  description: t(`comp_agent_wizard.section_${stem}_desc`),
});

// The sections of the questionnaire for a mode, the answers so far and the model's follow-up
// questions; a section without a question is left out.
export function questionSections(mode, { answers = {}, followUps = [] } = {}) {
  const m = modeOf(mode);
  const custom = trimmed(answers?.scenarioTemplate) === CUSTOM_SCENARIO;
  const core = CORE_IDS[m].filter((id) => id !== 'customScenario' || custom).map((id) => question(id));
  const sections = [
    { id: 'core', ...sectionTexts(m === 'create' ? 'core_create' : 'core_configure'), questions: core },
    {
      id: 'adaptive',
      ...sectionTexts('adaptive'),
      questions: Array.isArray(followUps) ? followUps.map((q) => ({ ...q })) : [],
    },
    {
      id: 'subagent',
      ...sectionTexts('subagent'),
      questions: wantsSubAgent(answers) ? SUB_AGENT_IDS.map((id) => question(id)) : [],
    },
    {
      id: 'advanced',
      ...sectionTexts('advanced'),
      collapsible: true,
      collapsed: true,
      questions: ADVANCED_IDS[m].map((id) => question(id)),
    },
  ];
  return sections.filter((section) => section.questions.length > 0);
}

export function sectionQuestions(sections) {
  return (Array.isArray(sections) ? sections : []).flatMap((section) => section?.questions ?? []);
}

// At most three usable follow-up questions of a model's analysis.
export function sanitizeFollowUpQuestions(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((q) => isObject(q) && q.id != null && q.id !== '' && q.label != null && q.label !== '')
    .slice(0, 3)
    .map((q) => ({
      id: String(q.id),
      label: String(q.label),
      type: ['single', 'multiple', 'text'].includes(q.type) ? q.type : 'single',
      options: Array.isArray(q.options) ? q.options.slice(0, 6).map((o) => String(o ?? '')) : [],
      placeholder: text(q.placeholder),
      reason: text(q.reason),
    }));
}

// The modes a wizard may switch between and the one it starts in.
export function resolveModeAvailability({ requestedMode, allowedModes } = {}) {
  const valid = (m) => m === 'configure' || m === 'create';
  let allowed = [...new Set((Array.isArray(allowedModes) ? allowedModes : []).filter(valid))];
  if (allowed.length === 0) allowed = [valid(requestedMode) ? requestedMode : 'configure'];
  return { allowedModes: allowed, mode: allowed.includes(requestedMode) ? requestedMode : allowed[0], locked: allowed.length === 1 };
}

export function stepTitles(mode) {
  const steps = modeOf(mode) === 'create' ? ['create_info', 'questions', 'preview'] : ['prepare', 'analyse', 'questions', 'preview'];
  return steps.map((step) => t(`comp_agent_wizard.step_${step}`));
}

// ---- the model's draft ---------------------------------------------------------------------------------

const DRAFT_TEXT_FIELDS = [
  'scenarioTemplate', 'customScenario', 'agentType', 'primaryRole', 'targetAudience', 'thinkingStyle', 'responseStyle',
  'detailLevel', 'needsSubAgent', 'sopPreference', 'customNotes', 'subAgentType', 'subAgentName', 'subAgentId',
  'subAgentModel', 'collaborationMode', 'inheritStrategy',
];

// A draft reply merged into the create form: it fills what is empty and never replaces what the
// user entered.
export function mergeDraft({ createSpec, answers, parentAgentId, draft, models = [], agentIds = [] } = {}) {
  const d = isObject(draft) ? draft : {};
  const list = Array.isArray(models) ? models : [];
  const spec = { ...defaultCreateSpec(list[0] ?? ''), ...(isObject(createSpec) ? createSpec : {}) };

  let parent = trimmed(parentAgentId);
  if (!parent && typeof d.parentAgentId === 'string' && agentIds.includes(d.parentAgentId)) parent = d.parentAgentId;

  if (!trimmed(spec.agentId)) {
    const id = agentIdFromText(text(d.agentId));
    if (id) spec.agentId = id;
  }
  if (!trimmed(spec.name) && trimmed(d.name)) spec.name = trimmed(d.name);
  if (!trimmed(spec.model)) {
    const model = trimmed(d.model);
    if (model && (list.length === 0 || list.includes(model))) spec.model = model;
  }

  const overrides = {};
  for (const key of DRAFT_TEXT_FIELDS) {
    if (trimmed(d[key])) overrides[key] = trimmed(d[key]);
  }
  for (const key of ['forbidden', 'skillPreferences']) {
    if (!Array.isArray(d[key])) continue;
    const items = d[key].map((item) => trimmed(item)).filter(Boolean);
    if (items.length) overrides[key] = items;
  }
  return { createSpec: spec, answers: mergeAnswers(answers, overrides), parentAgentId: parent };
}

// ---- the model's generation ---------------------------------------------------------------------------

const placeholder = (name) => `# ${name}\n\n${MISSING_FILE_TEXT}\n`;

function withAllFiles(files) {
  const out = isObject(files) ? { ...files } : {};
  for (const name of TARGET_FILES) {
    if (typeof out[name] !== 'string' || !out[name].trim()) out[name] = placeholder(name);
  }
  return out;
}

// The generation reply completed: the target's id, name and four files; the sub-agent only when
// the answers want one.
export function normalizeGeneration(generation, { createSpec, agentId, answers } = {}) {
  const gen = isObject(generation) ? { ...generation } : {};
  const target = isObject(gen.target) ? { ...gen.target } : {};
  target.agentId = trimmed(target.agentId) || trimmed(createSpec?.agentId) || trimmed(agentId) || '';
  target.displayName = trimmed(target.displayName) || trimmed(createSpec?.name) || target.agentId || 'Agent';
  target.files = withAllFiles(target.files);
  gen.target = target;

  if (!wantsSubAgent(answers)) {
    gen.subAgent = { enabled: false };
    return gen;
  }
  const sub = isObject(gen.subAgent) ? { ...gen.subAgent } : {};
  sub.enabled = true;
  sub.agentId = trimmed(sub.agentId) || trimmed(answers?.subAgentId);
  sub.displayName = trimmed(sub.displayName) || trimmed(answers?.subAgentName);
  sub.model = trimmed(sub.model) || trimmed(answers?.subAgentModel);
  sub.files = withAllFiles(sub.files);
  const updates = isObject(sub.parentUpdates) ? { ...sub.parentUpdates } : {};
  if (typeof updates['AGENTS.md'] !== 'string' || !updates['AGENTS.md'].trim()) updates['AGENTS.md'] = target.files['AGENTS.md'];
  sub.parentUpdates = updates;
  gen.subAgent = sub;
  return gen;
}

const hasFiles = (files) => isObject(files) && Object.keys(files).length > 0;

// The targets the backend previews and writes: the primary agent, the sub-agent to be created,
// and in configure mode the configured agent's AGENTS.md updated for the hand-over.
export function buildGeneratedTargets(generation, { mode, agentId, createSpec } = {}) {
  const create = mode === 'create';
  const configured = trimmed(agentId);
  const target = isObject(generation?.target) ? generation.target : {};
  const sub = isObject(generation?.subAgent) ? generation.subAgent : {};
  const targets = [];
  if (hasFiles(target.files)) {
    targets.push({
      key: 'primary',
      label: trimmed(target.displayName) || trimmed(target.agentId) || configured || t('comp_agent_wizard.label_primary'),
      agentId: create ? null : trimmed(target.agentId) || configured,
      createSpec: create ? normalizeCreateSpec(createSpec) : null,
      files: { ...target.files },
    });
  }
  const subEnabled = sub.enabled === true;
  if (subEnabled && hasFiles(sub.files)) {
    targets.push({
      key: 'subagent',
      label: trimmed(sub.displayName) || trimmed(sub.agentId) || t('comp_agent_wizard.label_subagent'),
      agentId: null,
      createSpec: { agentId: text(sub.agentId), name: text(sub.displayName), model: text(sub.model) },
      files: { ...sub.files },
    });
  }
  const update = sub.parentUpdates?.['AGENTS.md'];
  if (!create && subEnabled && typeof update === 'string') {
    targets.push({
      key: 'parent',
      label: t('comp_agent_wizard.label_parent', { id: configured }),
      agentId: configured,
      createSpec: null,
      files: { 'AGENTS.md': update },
    });
  }
  return targets;
}

// What the generated targets of a new agent would do, before anything exists to compare with.
export function buildLocalPreview(generatedTargets) {
  return (Array.isArray(generatedTargets) ? generatedTargets : []).map((target) => {
    const spec = isObject(target?.createSpec) ? target.createSpec : null;
    const diffs = {};
    for (const [name, value] of Object.entries(isObject(target?.files) ? target.files : {})) {
      const content = text(value);
      diffs[name] = {
        status: 'created',
        currentExcerpt: null,
        nextExcerpt: pageExcerpt(content),
        currentLines: null,
        nextLines: content.split(/\r?\n/).length,
      };
    }
    return {
      key: target?.key || 'target',
      label: target?.label || spec?.name || spec?.agentId || 'Agent',
      agentId: target?.agentId || spec?.agentId || null,
      workspace: spec ? displayedTargetWorkspace(spec) : '',
      exists: false,
      diffs,
    };
  });
}

// What will be written, per target and in total, from the previews and the generated contents.
export function buildWriteSummary(previewTargets, generatedTargets) {
  const generated = Array.isArray(generatedTargets) ? generatedTargets : [];
  const targets = (Array.isArray(previewTargets) ? previewTargets : []).map((preview, index) => {
    const source = generated.find((g) => g?.key !== undefined && g.key === preview?.key) ?? generated[index];
    const files = isObject(source?.files) ? source.files : {};
    const fileChanges = Object.entries(isObject(preview?.diffs) ? preview.diffs : {}).map(([name, diff]) => ({
      name,
      status: diff?.status || 'updated',
      summary: firstLineSummary(text(files[name])) || firstLineSummary(diff?.nextExcerpt),
    }));
    return {
      key: preview?.key,
      label: preview?.label || preview?.agentId || 'Agent',
      workspace: preview?.workspace ?? '',
      exists: preview?.exists !== false,
      backupFiles: Array.isArray(preview?.backupPlan?.files) ? [...preview.backupPlan.files] : [],
      backupRoot: text(preview?.backupPlan?.root),
      fileChanges,
    };
  });
  const all = targets.flatMap((target) => target.fileChanges);
  return {
    targets,
    totalFiles: all.length,
    createdFiles: all.filter((c) => c.status === 'created').length,
    updatedFiles: all.filter((c) => c.status === 'updated').length,
    backupRoot: targets.find((target) => target.backupRoot)?.backupRoot ?? '',
  };
}

// ---- preferences in the panel settings ------------------------------------------------------------

export async function readWizardPreferences() {
  try {
    const settings = await api.readPanelConfig();
    const prefs = settings?.assistant?.agentConfigWizard;
    return isObject(prefs) ? { ...prefs } : {};
  } catch {
    return {};
  }
}

// Merges `patch` into `assistant.agentConfigWizard` of the settings as they stand now and writes
// them whole. Settings that cannot be read are not written over. True when the write succeeded.
export async function writeWizardPreferences(patch) {
  try {
    const settings = await api.readPanelConfig();
    const next = isObject(settings) ? { ...settings } : {};
    const assistant = isObject(next.assistant) ? { ...next.assistant } : {};
    const current = isObject(assistant.agentConfigWizard) ? assistant.agentConfigWizard : {};
    assistant.agentConfigWizard = { ...current, ...(isObject(patch) ? patch : {}) };
    next.assistant = assistant;
    await api.writePanelConfig(next);
    return true;
  } catch (error) {
    console.warn('[agent-config] 保存向导偏好失败:', error);
    return false;
  }
}
