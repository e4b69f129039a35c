// @vitest-environment jsdom
// Scenario templates and the configuration chat's core: the four templates' files byte for byte,
// the name kept or replaced across template changes, the dialog's check, the skill status, the
// chat requests added to the notes, the chat's create-form check, ids of messages, activity and
// runs, the phase runner (done and error), and the panel's send refused while busy or empty.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let tpl;
let files;
let core;
let runtime;

beforeEach(async () => {
  installFakeBackend({});
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await (await import('../../web/shell/i18n.js')).initI18n();
  tpl = await import('../../web/pages/agents/templates.js');
  files = await import('../../web/pages/agents/template-files.js');
  core = await import('../../web/pages/agents/conversation-core.js');
  runtime = await import('../../web/shared/assistant-runtime.js');
});
afterEach(() => {
  localStorage.clear();
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
});

const WAYS = '## 默认工作方式\n- 先快速理解用户目标，再决定输出结构。\n- 默认给出可直接执行或转发的结果。\n- 遇到信息不足时，先指出缺口，再继续推进。';

describe('template files', () => {
  it('general_office with a typed name, byte for byte', () => {
    expect(files.templateFiles('general_office', { name: ' 小助 ' })).toEqual({
      'IDENTITY.md':
        '# 小助\n\n## 定位\n负责日常办公协作，快速把零散需求整理成可执行结果。\n\n## 服务对象\n主要服务操作者本人或团队内部成员。\n\n' + WAYS,
      'SOUL.md':
        '# 灵魂设定\n\n## 语气与风格\n专业直接、默认简洁，必要时补充结构化说明。\n\n## 边界\n不编造未知事实，不越权承诺结果；遇到模糊任务先澄清目标和交付物。\n',
      'AGENTS.md':
        '# 运行规则\n\n## 适用场景\n- 当前 Agent 主要处理：会议纪要、待办清单、邮件草稿、资料整理、行动计划。\n\n## SOP\n' +
        '1. 先识别任务类型与交付格式。\n2. 再整理输入材料，拆出缺失信息和待确认项。\n3. 输出结构化结果，并给出下一步建议。\n\n' +
        '## Skills 使用\n优先用已安装的检索、浏览、总结类 skills；没有合适 skill 时，退回人工整理和结构化输出。\n\n' +
        '## 升级与交接\n遇到需要跨部门决策、真实外部发送或高风险改动时，先停下来确认。\n',
      'TOOLS.md':
        '# 工具与能力边界\n\n## 模型前提\n需要稳定的文本理解、摘要和规划能力；如果模型较弱，应缩短输出、减少复杂推理链。\n\n' +
        '## Skills / 工具规则\n可以调用检索与浏览类 skills 进行资料收集，也可以在没有 skill 的情况下先给出整理框架。\n\n' +
        '## 降级策略\n当外部搜索不可用时，只基于用户提供材料输出整理版结果，并明确说明信息来源受限。\n',
    });
  });

  it.each([
    ['travel_planner', '旅行规划助手', '- 当前 Agent 主要处理：城市游、跨城路线、预算规划、住宿建议、打包清单。', '3. 最后输出每日安排、预算拆分和注意事项。', '## 降级策略\n若无法访问外部信息，只输出基于常识的草案行程，并把所有时效性信息标记为待确认。\n'],
    ['resume_screening', '简历筛选助手', '- 当前 Agent 主要处理：简历初筛、候选人对比、JD 匹配、面试问题建议。', '2. 再按经历、能力、风险、匹配度四个维度总结候选人。', '## 模型前提\n需要稳定的长文档理解、对比与归纳能力。\n'],
    ['investment_research', '投研分析助手', '- 当前 Agent 主要处理：行业扫描、公司研究、访谈纪要整理、材料初筛、观点归纳。', '1. 先明确研究问题、时间范围和输出格式。', '## 降级策略\n若无法访问外部资料，只整理用户提供材料，并在输出顶部强调资料范围有限。\n'],
  ])('%s without a name heads IDENTITY.md with its default name', (id, defaultName, scenario, sop, tools) => {
    const out = files.templateFiles(id, { name: '  ' });
    expect(out['IDENTITY.md'].startsWith(`# ${defaultName}\n\n## 定位\n`)).toBe(true);
    expect(out['IDENTITY.md'].endsWith(WAYS)).toBe(true);
    expect(out['AGENTS.md']).toContain(`${scenario}\n\n## SOP\n`);
    expect(out['AGENTS.md']).toContain(sop);
    expect(out['AGENTS.md'].endsWith('\n')).toBe(true);
    expect(out['SOUL.md'].endsWith('\n')).toBe(true);
    expect(out['TOOLS.md']).toContain(tools);
    expect(out['TOOLS.md'].endsWith('\n')).toBe(true);
  });

  it('lists the four templates in order with their skills', () => {
    const list = tpl.scenarioTemplates();
    expect(list.map((x) => [x.id, x.label, x.recommendedSkills, x.requiredSkills])).toEqual([
      ['general_office', '通用办公', ['search', 'browser', 'summarize'], []],
      ['travel_planner', '旅行规划', ['maps', 'weather', 'search'], []],
      ['resume_screening', '简历筛选', ['document-reader', 'summarize'], []],
      ['investment_research', '投研分析', ['search', 'browser', 'spreadsheet'], []],
    ]);
  });
});

describe('template dialog rules', () => {
  it('keeps a typed name across template changes and follows the label otherwise', () => {
    const [office, travel, resume] = tpl.scenarioTemplates();
    expect(tpl.nameAfterTemplateChange('通用办公', office, travel)).toBe('旅行规划');
    expect(tpl.nameAfterTemplateChange('', office, travel)).toBe('旅行规划');
    expect(tpl.nameAfterTemplateChange('我的助手', office, travel)).toBe('我的助手');
    expect(tpl.nameAfterTemplateChange('我的助手', travel, resume)).toBe('我的助手');
  });

  it.each([
    [{ agentId: '', name: 'x' }, '请先填写 Agent ID。'],
    [{ agentId: 'Bad Id', name: 'x' }, 'Agent ID 只能包含小写字母、数字、下划线和连字符。'],
    [{ agentId: 'ops', name: '' }, 'Agent ID「ops」已存在，请换一个新的。'],
    [{ agentId: 'fresh', name: ' ' }, '请先填写展示名。'],
    [{ agentId: 'fresh', name: 'Fresh' }, null],
  ])('%j → %s', (spec, problem) => {
    expect(tpl.templateFormProblem(spec, ['main', 'ops'])).toBe(problem);
  });

  it('builds one created target from the template with the summary of the write', () => {
    const write = tpl.buildTemplateWrite('travel_planner', { agentId: ' trip ', name: '', model: 'openai/gpt-5' });
    expect(write.generation.summary).toEqual({
      mission: '适合做行程设计、预算拆分、备选方案和出行提醒。',
      persona: '优先使用强文本规划模型；若有地图或多模态能力更好。',
      workflow: '模板：旅行规划',
      notes: [],
    });
    expect(write.generatedTargets).toHaveLength(1);
    expect(write.generatedTargets[0]).toMatchObject({ key: 'primary', agentId: null, createSpec: { agentId: 'trip', model: 'openai/gpt-5' } });
    expect(write.generatedTargets[0].files['IDENTITY.md'].startsWith('# 旅行规划助手\n')).toBe(true);
    expect(write.writeSummary).toMatchObject({ totalFiles: 4, createdFiles: 4, updatedFiles: 0 });
    expect(() => tpl.buildTemplateWrite('nope', { agentId: 'x' })).toThrow('未找到对应的 Agent 模板');
    expect(() => tpl.buildTemplateWrite('travel_planner', { agentId: ' ' })).toThrow('模板创建前需要先填写 Agent ID');
  });

  it('counts as installed only eligible, enabled skills; a failed list means none', () => {
    const travel = tpl.findTemplate('travel_planner');
    const skills = {
      skills: [
        { name: ' maps ', eligible: true, disabled: false },
        { name: 'weather', eligible: false, disabled: false },
        { name: 'search', eligible: true, disabled: true },
      ],
    };
    expect(tpl.templateSkillStatus(travel, skills)).toEqual({ requiredMissing: [], recommendedMissing: ['weather', 'search'] });
    expect(tpl.templateSkillStatus(travel, { skills: [] }).recommendedMissing).toEqual(['maps', 'weather', 'search']);
    expect(tpl.templateSkillStatus(travel, null).recommendedMissing).toEqual(['maps', 'weather', 'search']);
  });
});

describe('chat core', () => {
  it.each([
    ['', [], ''],
    ['old notes', [], 'old notes'],
    ['', ['a', ' b '], '聊天补充要求：\n1. a\n2. b'],
    ['old', ['a', 'b'], 'old\n\n聊天补充要求：\n1. a\n2. b'],
  ])('notes %j + %j', (notes, sent, want) => {
    expect(core.extendCustomNotes(notes, sent)).toBe(want);
  });

  it.each([
    [{ agentId: '', name: 'n' }, '请先告诉我新 Agent 的 ID，或让我根据你的需求起一个。'],
    [{ agentId: 'A', name: 'n' }, 'Agent ID 只能包含小写字母、数字、下划线和连字符。'],
    [{ agentId: 'new', name: '' }, '请再告诉我这个 Agent 的展示名。'],
    [{ agentId: 'new', name: 'n', workspaceMode: 'custom', workspace: '' }, '已切换到自定义工作区，请补全工作区路径。'],
    [{ agentId: 'ops', name: 'n' }, 'Agent ID「ops」已存在，请换一个新的 ID。'],
    [{ agentId: 'lead', name: 'n' }, '父 Agent 不能和新 Agent 使用同一个 ID。'],
    [{ agentId: 'new', name: 'n' }, null],
  ])('create check %j', (spec, want) => {
    expect(core.chatCreateProblem(spec, { agentIds: ['main', 'ops'], parentAgentId: 'lead' })).toBe(want);
  });

  it('forms message, activity and run ids', () => {
    const now = 1_700_000_000_000;
    const message = core.makeMessage('user', 'hi', now);
    expect(message).toMatchObject({ role: 'user', text: 'hi', timestamp: now });
    expect(message.id).toMatch(new RegExp(`^agent-config-msg-${now.toString(36)}-[0-9a-z]{6}$`));
    expect(core.makeMessage('system', 'x').role).toBe('assistant');
    const entry = core.makeActivity('draft', 'T', 'S', 'D', now);
    expect(entry).toMatchObject({ phase: 'draft', status: 'running', title: 'T', summary: 'S', detail: 'D' });
    expect(entry.id).toMatch(/^agent-config-activity-[0-9a-z]+-[0-9a-z]{6}$/);
    expect(core.makeId('agent-config-run')).toMatch(/^agent-config-run-[0-9a-z]+-[0-9a-z]{6}$/);
  });

  function runner() {
    const state = { activity: [], busy: false, error: '', currentRunId: '' };
    const snapshots = [];
    const id = runtime.createAssistantRuntime('agent-config-conversation');
    runtime.attachRuntimeView(id, (s) => snapshots.push({ status: s.status, title: s.title, streaming: s.streaming }));
    const seenBusy = [];
    const run = core.createPhaseRunner({
      state,
      session: (patch) => runtime.updateRuntimeSnapshot(id, patch),
      changed: () => seenBusy.push(state.busy),
      panelTitle: () => '聊天新建 Agent',
    });
    return { state, snapshots, run, seenBusy, id };
  }

  it('runs a phase to done with the time-out label and the panel title', async () => {
    const { state, snapshots, run, id } = runner();
    expect(id).toMatch(/^agent-config-conversation-/);
    const value = await run({ phase: 'analyze', title: '读取', summary: '正在读', timeoutLabel: '45 秒超时' }, async () => {
      expect(state.busy).toBe(true);
      return 42;
    });
    expect(value).toBe(42);
    expect(state.busy).toBe(false);
    expect(state.currentRunId).toMatch(/^agent-config-run-/);
    expect(state.activity[0]).toMatchObject({ status: 'done', summary: '正在读（45 秒超时）' });
    expect(snapshots.at(-2)).toEqual({ status: 'streaming', title: '读取', streaming: true });
    expect(snapshots.at(-1)).toEqual({ status: 'idle', title: '聊天新建 Agent', streaming: false });
  });

  it('records a failure with its stack and passes it on; newest entry first', async () => {
    const { state, snapshots, run } = runner();
    await run({ phase: 'analyze', title: 'first', summary: 's' }, async () => 1);
    const error = new Error('boom');
    error.stack = 'Error: boom\n    at <anonymous>';
    await expect(run({ phase: 'draft', title: 'second', summary: 's', detail: 'Model: x' }, async () => Promise.reject(error))).rejects.toBe(error);
    expect(state.activity.map((a) => a.title)).toEqual(['second', 'first']);
    expect(state.activity[0]).toMatchObject({ status: 'error', summary: 'boom', detail: 'Model: x\n\nError: boom\n    at <anonymous>' });
    expect(state.error).toBe('boom');
    expect(state.busy).toBe(false);
    expect(snapshots.at(-1)).toEqual({ status: 'error', title: '配置失败', streaming: false });
  });
});

describe('the panel', () => {
  it('refuses a send while busy or empty, through the runtime', async () => {
    const { openConversationPanel } = await import('../../web/pages/agents/conversation.js');
    const panel = openConversationPanel({ mode: 'create', availableAgents: [] });
    expect(document.querySelector('.ac-title').textContent).toBe('聊天新建 Agent');
    expect(document.querySelector('.ac-msg-assistant .ac-msg-text').textContent).toBe(
      '告诉我你想创建一个怎样的 Agent。可以直接描述业务目标、服务对象、语气风格，或让我先帮你起草一版。',
    );
    expect(await runtime.sendThroughRuntime(panel.sessionId, { text: '   ' })).toBe(false);
    // No model settings: the draft fails, and the message and failure are shown as text.
    const sent = runtime.sendThroughRuntime(panel.sessionId, { text: '<b>招聘</b>' });
    expect(await runtime.sendThroughRuntime(panel.sessionId, { text: 'second' })).toBe(false);
    expect(await sent).toBe(true);
    const texts = [...document.querySelectorAll('.ac-msg-text')].map((el) => el.textContent);
    expect(texts[1]).toBe('<b>招聘</b>');
    expect(texts[2]).toBe('这次整理失败了：请先在 AI 助手页配置可用的外部模型。\n\n你可以调整说法后再发一次，也可以先看上面的运行详情。');
    expect(document.querySelector('.ac-msg-text b')).toBeNull();
    expect(document.querySelector('.ac-activity.ac-error .ac-activity-title').textContent).toBe('根据对话起草新 Agent 设定');
    panel.close();
    expect(document.querySelector('.agent-chat-root')).toBeNull();
  });
});
