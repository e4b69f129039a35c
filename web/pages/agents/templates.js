// Scenario templates: what the dialog offers, the check of its form, the generation a template
// makes for the write (no model involved) and which of its skills are missing.
import {
  buildGeneratedTargets, buildLocalPreview, buildWriteSummary, isValidAgentId, normalizeCreateSpec,
} from '../../shared/agent-config.js';
import { t } from '../../shell/i18n.js';
import { TEMPLATE_IDS, TEMPLATE_SKILLS, TEMPLATE_WORKFLOW_PREFIX, templateFiles } from './template-files.js';

export function scenarioTemplates() {
  return TEMPLATE_IDS.map((id) => ({
    id,
    label: t(`comp_agent_conversation.template_${id}_label`),
    description: t(`comp_agent_conversation.template_${id}_desc`),
    recommendedModelHint: t(`comp_agent_conversation.template_${id}_model_hint`),
    requiredSkills: [],
    recommendedSkills: [...TEMPLATE_SKILLS[id]],
  }));
}

export function findTemplate(id) {
  return scenarioTemplates().find((template) => template.id === id) ?? null;
}

// The name after the user picks another template: the new label, unless the user typed a name
// other than the current template's label.
export function nameAfterTemplateChange(name, fromTemplate, toTemplate) {
  const typed = String(name ?? '').trim();
  if (typed !== '' && typed !== String(fromTemplate?.label ?? '')) return name;
  return toTemplate?.label ?? name;
}

// The dialog's check before a summary is built; the first problem, or null.
export function templateFormProblem(spec, agentIds = []) {
  const id = String(spec?.agentId ?? '').trim();
  if (!id) return t('comp_agent_conversation.template_missing_id');
  if (!isValidAgentId(id)) return t('comp_agent_conversation.validate_invalid_id');
  if (agentIds.includes(id)) return t('comp_agent_conversation.template_id_exists', { id });
  if (!String(spec?.name ?? '').trim()) return t('comp_agent_conversation.template_missing_name');
  return null;
}

// The generation of a template write, its targets, local preview and write summary.
export function buildTemplateWrite(templateId, createSpec) {
  const template = findTemplate(templateId);
  if (!template) throw new Error(t('comp_agent_conversation.template_not_found'));
  const spec = normalizeCreateSpec(createSpec);
  if (!spec.agentId) throw new Error(t('comp_agent_conversation.template_needs_id'));
  const generation = {
    summary: {
      mission: template.description,
      persona: template.recommendedModelHint,
      workflow: `${TEMPLATE_WORKFLOW_PREFIX}${template.label}`,
      notes: [],
    },
    target: { agentId: spec.agentId, displayName: spec.name || template.label, files: templateFiles(templateId, spec) },
    subAgent: { enabled: false },
  };
  const generatedTargets = buildGeneratedTargets(generation, { mode: 'create', createSpec: spec });
  const previewTargets = buildLocalPreview(generatedTargets);
  return { generation, generatedTargets, previewTargets, writeSummary: buildWriteSummary(previewTargets, generatedTargets) };
}

// Installed skills are those listed eligible and not disabled; the template's others are missing.
export function templateSkillStatus(template, skillsResult) {
  const list = Array.isArray(skillsResult?.skills) ? skillsResult.skills : [];
  const installed = new Set(
    list.filter((s) => s && s.eligible === true && s.disabled !== true).map((s) => String(s.name ?? '').trim()).filter(Boolean),
  );
  return {
    requiredMissing: (template?.requiredSkills ?? []).filter((name) => !installed.has(name)),
    recommendedMissing: (template?.recommendedSkills ?? []).filter((name) => !installed.has(name)),
  };
}
