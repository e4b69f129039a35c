// The texts that the agent wizards send to the outside model: the five prompt builders, the
// packing of workspace sources into a prompt, and the scenario table that the quality hint reads.
// These are model vocabulary: they go to the model in one language whatever the page's locale.
// What the user reads comes from the locale tables (comp_agent_wizard).
import {
  AGENT_TYPES, DETAIL_LEVELS, IDENTITY_ADJUSTMENTS, PRIMARY_ROLES, RESPONSE_STYLES, SCENARIO_TEMPLATES,
  SUB_AGENT_NEEDS, TARGET_AUDIENCES, THINKING_STYLES,
} from './agent-config-vocabulary.js';

// ---- text budget ---------------------------------------------------------------------------------------

export const TRUNCATION_MARKER = '\n\n[内容已截断，仅保留前文以控制预览和提示词体积。]';

// A text within `limit` (UTF-16 units) with the truncation marker when it had to be cut.
export function cutText(value, limit = 6000) {
  const text = String(value ?? '');
  const max = Number.isFinite(limit) && limit > 0 ? Math.floor(limit) : 6000;
  if (text.length <= max) return text;
  if (max <= TRUNCATION_MARKER.length) return text.slice(0, max);
  return text.slice(0, max - TRUNCATION_MARKER.length) + TRUNCATION_MARKER;
}

const positive = (value, fallback) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback);

// The sources of a preview as one Markdown text: a heading per file, each cut to the per-file
// limit and to what is left of the total; files past the total are left out and counted.
export function packSources(sources, { perFileCharLimit, totalCharLimit } = {}) {
  const perFile = positive(perFileCharLimit, 6000);
  let remaining = positive(totalCharLimit, 24000);
  const pieces = [];
  let leftOut = 0;
  for (const source of Array.isArray(sources) ? sources : []) {
    if (!source || source.exists === false || typeof source.content !== 'string' || source.content === '') continue;
    if (remaining <= 0) {
      leftOut += 1;
      continue;
    }
    const cut = cutText(source.content, Math.max(1, Math.min(perFile, remaining)));
    pieces.push(`## ${source.name ?? ''}\n${cut}`);
    remaining -= cut.length;
  }
  if (leftOut > 0) pieces.push(`（其余 ${leftOut} 份文档已省略，以避免提示词过长。）`);
  return pieces.join('\n\n').trim();
}

// ---- scenario table of the quality hint --------------------------------------------------------------

// Per preset scenario: the locale stem of its title and detail, the capabilities it wants, and
// what it needs of the model. Scenarios outside the table use CUSTOM_SCENARIO_NEEDS.
export const GENERAL_OFFICE = '通用办公';
export const SCENARIO_NEEDS = Object.freeze({
  简历筛选: { stem: 'resume', capabilities: ['strong_text'], text: true, reasoning: true },
  旅行规划: { stem: 'travel', capabilities: ['strong_text', 'reasoning'], text: true, reasoning: true },
  祝福文案: { stem: 'greeting', capabilities: ['strong_text'], text: true },
  'PPT/海报设计': {
    stem: 'design', capabilities: ['strong_text', 'multimodal', 'image_generation'], text: true, multimodal: true, image: true,
  },
  投资研究: { stem: 'invest', capabilities: ['strong_text', 'reasoning'], text: true, reasoning: true },
  通用办公: { stem: 'office', capabilities: ['strong_text'] },
});
export const CUSTOM_SCENARIO_NEEDS = Object.freeze({ stem: 'custom', capabilities: ['strong_text'], text: true });

// Heading of the chat requests that the configuration chat adds to the answers' notes.
export const CHAT_NOTES_HEADING = '聊天补充要求：';

// ---- prompts ----------------------------------------------------------------------------------------

const JSON_ONLY = '只返回一个 JSON 对象，不要输出 Markdown，不要解释。';
const json = (value) => JSON.stringify(value ?? {}, null, 2);
const modelList = (models) => (Array.isArray(models) && models.length ? models.join(', ') : '（未提供模型列表）');
const packedOr = (sources, empty) => packSources(sources) || empty;
const joinOptions = (list) => list.join(' / ');
const lines = (...parts) => parts.join('\n');

export function buildAnalysisPrompt({ targetLabel = '', scopeLabel = '', sources = [] } = {}) {
  const system = lines(
    '你是 OpenClaw Agent 设定分析器。',
    '你会阅读一个 Agent 的 workspace 核心文件和说明文档，提炼它的人设、回答风格、工具偏好和工作流规则，并找出其中的缺口与冲突。',
    JSON_ONLY,
    'JSON 结构如下：',
    json({
      summary: { role: '', audience: '', thinkingStyle: '', skillsStyle: '', sopStyle: '', strengths: [] },
      gaps: [],
      conflicts: [],
      recommendedDefaults: {
        scenarioTemplate: '', customScenario: '', identityAdjustment: '', primaryRole: '', targetAudience: '',
        thinkingStyle: '', responseStyle: '', detailLevel: '', forbidden: [], skillPreferences: [], sopPreference: '',
        needsSubAgent: '', customNotes: '',
      },
      adaptiveQuestions: [{ id: '', label: '', type: 'single|multiple|text', options: [], placeholder: '', reason: '' }],
    }),
    'adaptiveQuestions 最多 3 个，且仅在文档冲突、关键信息缺失、需要子 Agent 或职责边界不清时给出。',
  );
  const user = lines(
    '任务模式：配置现有 Agent',
    `目标对象：${targetLabel}`,
    `读取范围：${scopeLabel}`,
    '',
    '请分析以下 workspace 文档：',
    '',
    packedOr(sources, '（暂无可用文档）'),
  );
  return { system, user };
}

export function buildDraftPrompt({ text = '', models = [], parentAgentId = '', parentSources = [] } = {}) {
  const system = lines(
    '你是 OpenClaw Agent 新建向导的草案整理器。',
    '你的任务是把用户的一段自然语言需求整理成新建 Agent 表单的预填值。',
    '如果信息不明确，请返回空字符串，不要编造。',
    '如果用户描述的场景不在预设列表里，scenarioTemplate 返回“自定义”，并把具体场景写进 customScenario。',
    '如果用户没有明确提到模型，或提到的模型不在可用模型列表里，请返回空字符串。',
    'agentId 只允许小写字母、数字、下划线和连字符；如果无法安全提炼，请返回空字符串。',
    `scenarioTemplate 可选值：${joinOptions(SCENARIO_TEMPLATES)}`,
    `agentType 可选值：${joinOptions(AGENT_TYPES)}`,
    `primaryRole 可选值：${joinOptions(PRIMARY_ROLES)}`,
    `targetAudience 可选值：${joinOptions(TARGET_AUDIENCES)}`,
    `responseStyle 可选值：${joinOptions(RESPONSE_STYLES)}`,
    `thinkingStyle 可选值：${joinOptions(THINKING_STYLES)}`,
    `detailLevel 可选值：${joinOptions(DETAIL_LEVELS)}`,
    `needsSubAgent 可选值：${joinOptions(SUB_AGENT_NEEDS)}`,
    JSON_ONLY,
    'JSON 结构如下：',
    json({
      agentId: '', name: '', model: '', scenarioTemplate: '', customScenario: '', agentType: '', primaryRole: '',
      targetAudience: '', thinkingStyle: '', responseStyle: '', detailLevel: '', needsSubAgent: '', customNotes: '',
      parentAgentId: '',
    }),
  );
  const user = lines(
    '用户想新建一个 Agent，请提炼适合预填表单的草案。',
    `可用模型列表：${modelList(models)}`,
    `当前选中的父 Agent：${parentAgentId || '无'}`,
    '父 Agent 的文档只用来参考语气、协作方式或职责拆分，不要把新 Agent 误当成已有的 workspace。',
    '',
    '父 Agent 参考文档：',
    packedOr(parentSources, '（无）'),
    '',
    '用户原始 prompt：',
    String(text ?? '').trim() || '（空）',
  );
  return { system, user };
}

export function buildAdjustmentPrompt({ targetLabel = '', models = [], analysis = null, answers = {}, text = '' } = {}) {
  const system = lines(
    '你是 OpenClaw Agent 配置聊天助手。',
    '你的任务是把用户这次的调整要求整理成结构化的问答答案，供系统合并到现有设定里。',
    '如果用户没有提到某个字段，不要返回该字段；不要擅自编造。',
    '只有当用户明确要求删除、清空或移除某项设定时，才把对应字段返回为空字符串或空数组。',
    '如果用户描述的场景不在预设列表里，scenarioTemplate 返回“自定义”，并把具体场景写进 customScenario。',
    '如果用户提到模型，但不在可用模型列表中，请忽略模型字段，不要编造。',
    `scenarioTemplate 可选值：${joinOptions(SCENARIO_TEMPLATES)}`,
    `identityAdjustment 可选值：${joinOptions(IDENTITY_ADJUSTMENTS)}`,
    `primaryRole 可选值：${joinOptions(PRIMARY_ROLES)}`,
    `targetAudience 可选值：${joinOptions(TARGET_AUDIENCES)}`,
    `responseStyle 可选值：${joinOptions(RESPONSE_STYLES)}`,
    `thinkingStyle 可选值：${joinOptions(THINKING_STYLES)}`,
    `detailLevel 可选值：${joinOptions(DETAIL_LEVELS)}`,
    `needsSubAgent 可选值：${joinOptions(SUB_AGENT_NEEDS)}`,
    JSON_ONLY,
    '可返回的字段（只返回需要变化的部分）：',
    json({
      model: '', scenarioTemplate: '', customScenario: '', identityAdjustment: '', primaryRole: '', targetAudience: '',
      thinkingStyle: '', responseStyle: '', detailLevel: '', needsSubAgent: '', customNotes: '', forbidden: [],
      skillPreferences: [], sopPreference: '', subAgentType: '', subAgentName: '', subAgentId: '', subAgentModel: '',
      collaborationMode: '', inheritStrategy: '',
    }),
  );
  const user = lines(
    `当前正在调整现有 Agent：${targetLabel}`,
    `可用模型列表：${modelList(models)}`,
    '',
    '当前分析摘要：',
    json(analysis),
    '',
    '当前已整理的答案：',
    json(answers),
    '',
    '用户刚刚提出的新要求：',
    String(text ?? '').trim() || '（空）',
    '',
    '请只提取这次要求里明确表达的变化，只返回需要合并的字段子集。',
  );
  return { system, user };
}

export function buildGenerationPrompt({
  mode = 'configure', targetLabel = '', targetAgentId = '', parentAgentId = '', sources = [], analysis = null,
  answers = {}, models = [], scenario = '',
} = {}) {
  const files = { 'IDENTITY.md': '', 'SOUL.md': '', 'AGENTS.md': '', 'TOOLS.md': '' };
  const system = lines(
    '你是 OpenClaw Agent 设定生成器。',
    '你会根据现有 workspace 文档、分析摘要和问答结果，为 Agent 写出新的 workspace 文件。',
    '要求：',
    '1. target.files 必须包含 IDENTITY.md、SOUL.md、AGENTS.md、TOOLS.md 四个文件。',
    '2. 文件内容只写适合 OpenClaw workspace 的 Markdown。',
    '3. 如果问答结果要求子 Agent，请返回 subAgent 对象。',
    '4. 有子 Agent 时，还要在 subAgent.parentUpdates 里给出主 Agent 的 AGENTS.md，写清主 Agent 何时把工作交给子 Agent。',
    '5. 子 Agent 默认继承主 Agent 的世界观和协作规则，但要有自己的职责、风格、工具边界和工作流。',
    JSON_ONLY,
    'JSON 结构如下：',
    json({
      summary: { mission: '', persona: '', workflow: '', notes: [] },
      target: { agentId: '', displayName: '', files },
      subAgent: {
        enabled: false, agentId: '', displayName: '', model: '', relationshipSummary: '', files,
        parentUpdates: { 'AGENTS.md': '' },
      },
    }),
    '非投资类场景同样是一等场景，不要把它们改写成研究助手。',
    '所选业务场景必须体现在 IDENTITY.md、AGENTS.md 和 TOOLS.md 中（任务、输入、输出）。',
    '模型前提、能力边界和降级策略写进 TOOLS.md。',
    '配置现有 Agent 且选择“保持当前身份不动”时，保留现有 IDENTITY.md，只做最小修改。',
    '思维习惯、skills 使用方式、SOP、确认节点以及升级或回退规则主要写进 AGENTS.md 和 TOOLS.md；SOUL.md 只做轻量的风格补充。',
    '如果不需要子 Agent，subAgent 只返回 {"enabled": false}。',
  );
  const user = lines(
    `模式：${mode === 'create' ? '新建独立 Agent' : '配置现有 Agent'}`,
    `目标 Agent：${targetLabel}`,
    `目标 Agent ID：${targetAgentId || '（待生成）'}`,
    `父 Agent：${parentAgentId || '无'}`,
    `可用模型列表：${modelList(models)}`,
    `业务场景：${scenario}`,
    '',
    '当前文档：',
    packedOr(sources, '（暂无可用文档）'),
    '',
    '分析摘要：',
    analysis ? json(analysis) : '{}',
    '',
    '问答结果：',
    json(answers),
  );
  return { system, user };
}

export function buildDebugPrompt({ agentId = '', workspace = '', runtimeDir = '', modelsFile = '' } = {}) {
  return lines(
    '请进入「现有 Agent 调试」模式，这一轮只做分析，不要修改任何文件。',
    `目标 Agent：${agentId || '未知'}`,
    `Workspace 路径：${workspace || '未知'}`,
    `运行配置目录：${runtimeDir || '未知'}`,
    `模型配置文件：${modelsFile || '未知'}`,
    '',
    '请按顺序完成：',
    '1. 读取核心文件 IDENTITY.md、SOUL.md、USER.md、AGENTS.md、TOOLS.md。',
    '2. 如果存在，再检查常见说明文件 agent.md、AGENT.md、CLAUDE.md、README.md。',
    '3. 定位运行时文件，优先查看 agent/models.json。',
    '4. 总结文件结构，判断问题属于思维习惯、skills 配置、SOP 设计，还是模型与运行时配置。',
    '5. 输出问题所在、涉及的文件和下一步建议。',
    '',
    '这一轮只做分析；只有我之后明确要求时，才修改文件。',
  );
}
