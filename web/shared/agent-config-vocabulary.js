// The fixed vocabulary of the agent wizards: the option values that the questionnaire offers, that
// the prompts list for the models and that the models answer with, and the few fixed texts that go
// into prompts and generated files. These values are data, stored in the answers and read by the
// models in this one language whatever the page's locale; what the user reads about them comes
// from the locale tables (comp_agent_wizard): every value has a stable key, and its label is
// comp_agent_wizard.option.<question id>.<key>.
import { t } from '../shell/i18n.js';

export const SCENARIO_TEMPLATES = Object.freeze([
  '投资研究', '简历筛选', '旅行规划', '祝福文案', 'PPT/海报设计', '通用办公', '自定义',
]);
export const DEFAULT_SCENARIO = '通用办公';
export const CUSTOM_SCENARIO = '自定义';
export const PRIMARY_ROLES = Object.freeze([
  '通用执行助手', '投研分析助手', '规划协调助手', '写作与文案助手', '招聘筛选助手',
  '视觉创意助手', '客户支持助手', '技术排障助手', '内容整理助手',
]);
export const IDENTITY_ADJUSTMENTS = Object.freeze(['保持当前身份不动', '轻微调整职责描述', '明显重写身份定位']);
export const TARGET_AUDIENCES = Object.freeze([
  '只服务操作者本人', '服务团队内部成员', '服务外部客户', '同时服务内部与外部',
]);
export const THINKING_STYLES = Object.freeze([
  '先给结论，再补证据', '先核对事实，再下结论', '先拆解任务，再逐步推进', '先问清边界，再开始执行', '先自检风险，再给方案',
]);
export const RESPONSE_STYLES = Object.freeze([
  '专业直接，默认简洁', '温和耐心，解释充分', '执行导向，偏短句步骤', '顾问型，结论和依据并重',
]);
export const DETAIL_LEVELS = Object.freeze(['默认简洁，必要时展开', '中等详细，步骤清楚', '尽量详细，像顾问一样']);
export const FORBIDDEN_OPTIONS = Object.freeze([
  '不要擅自承诺结果', '不要编造未知事实', '不要越权执行危险操作', '不要跳过确认直接改关键文件', '不要输出与职责无关的长篇闲聊',
]);
export const SKILL_PREFERENCE_OPTIONS = Object.freeze([
  '优先用现有 skills，不重复手写流程', '先读相关文件，再决定是否用 skills', '缺 skill 时先降级为手动分析',
  '高风险 skills 先提醒再执行', '优先输出结构化建议，少给散乱信息',
]);
export const SOP_PREFERENCES = Object.freeze([
  '严格按 SOP 分步骤推进', '关键节点必须停下来确认', '遇到信息缺口先列待确认项', '失败后按回退步骤处理', '适合多轮协作和交接',
]);
export const SUB_AGENT_NEEDS = Object.freeze(['不需要，单 Agent 即可', '需要一个专职子 Agent', '可能需要，先生成可扩展规则']);
export const AGENT_TYPES = Object.freeze([
  '研究型 Agent', '执行型 Agent', '规划型 Agent', '写作型 Agent', '视觉设计型 Agent', '客服型 Agent', '排障型 Agent', '内容整理型 Agent',
]);
export const SUB_AGENT_TYPES = Object.freeze(AGENT_TYPES.map((type) => type.replace(/ Agent$/, '子 Agent')));
// How a sub-agent type differs from its agent type (older answers also wrote it without the blank).
export const SUB_AGENT_TYPE_MARK = /子 ?Agent/;
export const COLLABORATION_MODES = Object.freeze([
  '主 Agent 分派，子 Agent 完成后回交', '子 Agent 先草拟，主 Agent 统一把关', '子 Agent 只处理固定子流程',
]);
export const INHERIT_STRATEGIES = Object.freeze([
  '继承整体世界观和协作规则', '只继承语气和价值观', '只继承工作流，不继承语气', '完全独立生成',
]);

// The needs-sub-agent answers that ask for a sub-agent contain this.
export const SUB_AGENT_WANTED = '需要一个专职子 Agent';
// The scenario of the prompts when "custom" was chosen without saying which.
export const CUSTOM_SCENARIO_FALLBACK = '自定义业务场景';
// The body of a workspace file that the model left out.
export const MISSING_FILE_TEXT = '待补充。';

// The key of every option value, question by question in the order of its list.
const OPTION_LISTS = Object.freeze({
  scenarioTemplate: [SCENARIO_TEMPLATES, ['invest', 'resume', 'travel', 'greeting', 'ppt', 'office', 'custom']],
  primaryRole: [PRIMARY_ROLES, ['general', 'research', 'planning', 'writing', 'recruit', 'creative', 'customer', 'tech', 'content']],
  identityAdjustment: [IDENTITY_ADJUSTMENTS, ['keep', 'minor', 'major']],
  targetAudience: [TARGET_AUDIENCES, ['self', 'team', 'external', 'both']],
  thinkingStyle: [THINKING_STYLES, ['conclusion_first', 'facts_first', 'breakdown_first', 'scope_first', 'risk_first']],
  responseStyle: [RESPONSE_STYLES, ['direct', 'patient', 'action', 'consultant']],
  detailLevel: [DETAIL_LEVELS, ['concise', 'medium', 'detailed']],
  forbidden: [FORBIDDEN_OPTIONS, ['no_promises', 'no_fabrication', 'no_overreach', 'no_unconfirmed_edits', 'no_chatter']],
  skillPreferences: [SKILL_PREFERENCE_OPTIONS, ['reuse_skills', 'read_first', 'manual_fallback', 'warn_risky', 'structured']],
  sopPreference: [SOP_PREFERENCES, ['strict_steps', 'confirm_checkpoints', 'list_gaps', 'rollback', 'handover']],
  needsSubAgent: [SUB_AGENT_NEEDS, ['no', 'yes', 'maybe']],
  agentType: [AGENT_TYPES, ['research', 'execute', 'plan', 'write', 'visual', 'support', 'debug', 'organize']],
  subAgentType: [SUB_AGENT_TYPES, ['research', 'execute', 'plan', 'write', 'visual', 'support', 'debug', 'organize']],
  collaborationMode: [COLLABORATION_MODES, ['dispatch', 'draft', 'fixed']],
  inheritStrategy: [INHERIT_STRATEGIES, ['all', 'tone', 'workflow', 'none']],
});

// Values shown as a scenario that are not among the choices.
const EXTRA_KEYS = Object.freeze({ scenarioTemplate: { [CUSTOM_SCENARIO_FALLBACK]: 'custom_unnamed' } });

// The key of a value of a question's list, or undefined for any other value.
export function optionKey(questionId, value) {
  const entry = Object.hasOwn(OPTION_LISTS, questionId) ? OPTION_LISTS[questionId] : null;
  if (!entry || typeof value !== 'string') return undefined;
  const [values, keys] = entry;
  let index = values.indexOf(value);
  // Older answers wrote the sub-agent types without the blank.
  if (index < 0 && questionId === 'subAgentType') index = values.indexOf(value.replace(SUB_AGENT_TYPE_MARK, '子 Agent'));
  if (index >= 0) return keys[index];
  const extra = EXTRA_KEYS[questionId];
  return extra && Object.hasOwn(extra, value) ? extra[value] : undefined;
}

// Every label key, for the locale tables' completeness check.
export const OPTION_LABEL_KEYS = Object.freeze(
  Object.entries(OPTION_LISTS).flatMap(([id, [, keys]]) => [
    ...keys.map((key) => `comp_agent_wizard.option.${id}.${key}`),
    ...Object.values(EXTRA_KEYS[id] ?? {}).map((key) => `comp_agent_wizard.option.${id}.${key}`),
  ]),
);

// What the user reads for an option value of a question (for a list, for each of its values): the
// value's label in the active language, or the value itself when it is not one of the vocabulary's
// (typed by the user or proposed by a model).
export function optionLabel(questionId, value) {
  if (Array.isArray(value)) return value.map((v) => optionLabel(questionId, v));
  const key = optionKey(questionId, value);
  return key ? t(`comp_agent_wizard.option.${questionId}.${key}`) : String(value ?? '');
}

// The scenario of the answers as the user reads it (the value sent to the models is scenarioLabel).
export function scenarioDisplay(answers) {
  const template = typeof answers?.scenarioTemplate === 'string' ? answers.scenarioTemplate.trim() : '';
  const custom = typeof answers?.customScenario === 'string' ? answers.customScenario.trim() : '';
  if (template === CUSTOM_SCENARIO && custom) return custom;
  if (template === CUSTOM_SCENARIO) return optionLabel('scenarioTemplate', CUSTOM_SCENARIO_FALLBACK);
  return optionLabel('scenarioTemplate', template || DEFAULT_SCENARIO);
}
