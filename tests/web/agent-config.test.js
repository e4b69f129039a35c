// @vitest-environment jsdom
// The wizards' shared data module: answers read from older stored forms, ids made from a model's
// proposal, follow-up questions and modes, the draft merged into the create form, the generation
// completed and turned into the targets the backend writes, the local preview, the write summary,
// and the preferences written into the panel settings without losing the rest.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, panelSettingsAnswers } from './support/fake-backend.js';

let backend;
let m;
let t;

async function load(answers = {}) {
  backend = installFakeBackend(answers);
  vi.resetModules();
  m = await import('../../web/shared/agent-config.js');
  ({ t } = await import('../../web/shell/i18n.js'));
}

beforeEach(() => load());
afterEach(() => {
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
});

const placeholder = (name) => `# ${name}\n\n待补充。\n`;

describe('answers', () => {
  it.each([
    [
      'older keys become today’s',
      { tone: '温和耐心，解释充分', workflowPreference: '关键节点必须停下来确认', toolPreferences: ['a', 'b'], subAgentType: '排障型子 Agent' },
      undefined,
      { responseStyle: '温和耐心，解释充分', sopPreference: '关键节点必须停下来确认', skillPreferences: ['a', 'b'], agentType: '排障型 Agent' },
    ],
    [
      'a sub-agent type written without the blank',
      { subAgentType: '规划型子Agent' },
      undefined,
      { agentType: '规划型 Agent' },
    ],
    [
      'today’s keys win over the older ones',
      { tone: '温和耐心，解释充分', responseStyle: '执行导向，偏短句步骤', toolPreferences: ['x'], skillPreferences: ['y'] },
      undefined,
      { responseStyle: '执行导向，偏短句步骤', skillPreferences: ['y'] },
    ],
    [
      'overrides are mapped on their own and win',
      { responseStyle: '专业直接，默认简洁', agentType: '研究型 Agent' },
      { tone: '顾问型，结论和依据并重', subAgentType: '写作型子 Agent' },
      { responseStyle: '顾问型，结论和依据并重', agentType: '写作型 Agent' },
    ],
    [
      'unusable values fall back',
      { scenarioTemplate: '炒股', customScenario: 5, agentType: '未知型', forbidden: 'x', skillPreferences: null },
      undefined,
      {
        scenarioTemplate: '通用办公',
        customScenario: '',
        agentType: '研究型 Agent',
        forbidden: ['不要擅自承诺结果', '不要编造未知事实', '不要越权执行危险操作'],
        skillPreferences: ['优先用现有 skills，不重复手写流程', '先读相关文件，再决定是否用 skills', '缺 skill 时先降级为手动分析'],
      },
    ],
    ['a stored value that is not an object is ignored', 'junk', null, { scenarioTemplate: '通用办公', needsSubAgent: '不需要，单 Agent 即可' }],
  ])('%s', (_, stored, overrides, expected) => {
    expect(m.mergeAnswers(stored, overrides)).toMatchObject(expected);
  });

  it('starts from every default', () => {
    const answers = m.mergeAnswers();
    expect(answers).toEqual(m.defaultAnswers());
    expect(answers).toMatchObject({
      subAgentType: '研究型子 Agent',
      sopPreference: '严格按 SOP 分步骤推进',
      collaborationMode: '主 Agent 分派，子 Agent 完成后回交',
    });
  });

  it('compacts a model reply to what it says', () => {
    expect(
      m.compactAnswers({ a: null, b: '  x ', c: '   ', d: [' p ', '', '  ', 'q'], e: ['', ' '], f: false, g: 0, h: { k: 1 } }),
    ).toEqual({ b: 'x', d: ['p', 'q'], f: false, g: 0, h: { k: 1 } });
  });

  it.each([
    [{ scenarioTemplate: '自定义', customScenario: '  签证材料 ' }, '签证材料'],
    [{ scenarioTemplate: '自定义', customScenario: ' ' }, '自定义业务场景'],
    [{ scenarioTemplate: '旅行规划' }, '旅行规划'],
    [{ scenarioTemplate: '' }, '通用办公'],
  ])('scenario label of %j is %s', (answers, label) => {
    expect(m.scenarioLabel(answers)).toBe(label);
  });
});

describe('agent ids', () => {
  it.each([
    ['Deal Sourcer!', 'deal_sourcer'],
    ['  Research   Bot 2 ', 'research_bot_2'],
    ['__--Ops--__', 'ops'],
    ['研究 助手 v2', 'v2'],
    ['a.b/c', 'a_b_c'],
    ['!!!', ''],
    ['x'.repeat(80), 'x'.repeat(64)],
    [null, ''],
  ])('%j from free text is %j', (text, id) => {
    expect(m.agentIdFromText(text)).toBe(id);
  });

  it('takes a user id only as it is', () => {
    expect(['ok_id-1', 'Ok', 'a b', '', '../x'].map(m.isValidAgentId)).toEqual([true, false, false, false, false]);
  });

  it('normalises the create spec and shows where it goes', () => {
    const spec = { agentId: ' ops ', name: ' Ops ', model: ' p/m ', workspaceMode: 'auto_new', workspace: '/x', draftPrompt: ' hi ' };
    expect(m.normalizeCreateSpec(spec)).toEqual({ agentId: 'ops', name: 'Ops', model: 'p/m', workspaceMode: 'auto_new', draftPrompt: 'hi' });
    expect(m.normalizeCreateSpec({ ...spec, workspaceMode: 'custom', workspace: ' /w ' })).toMatchObject({ workspaceMode: 'custom', workspace: '/w' });
    expect(m.normalizeCreateSpec({ ...spec, workspaceMode: 'Custom' }).workspaceMode).toBe('auto_new');
    expect(m.displayedTargetWorkspace(spec)).toBe('~/.openclaw/agents/ops/workspace');
    expect(m.displayedTargetWorkspace({ workspaceMode: 'custom', workspace: ' ' })).toBe('~/.openclaw/agents/<agentId>/workspace');
    expect(m.displayedTargetWorkspace({ workspaceMode: 'custom', workspace: '/w', agentId: 'a' })).toBe('/w');
  });
});

describe('models', () => {
  it('lists provider/model of every configured model', async () => {
    await load({
      read_openclaw_config: { models: { providers: { openai: { models: ['gpt-4o', { id: 'o3' }, { name: 'x' }] }, local: { models: 'no' }, z: { models: [{ id: 'm' }] } } } },
    });
    expect(await m.loadAvailableModels()).toEqual(['openai/gpt-4o', 'openai/o3', 'z/m']);
  });

  it('gives none when the configuration cannot be read', async () => {
    await load({ read_openclaw_config: () => Promise.reject('读取配置失败: nope') });
    expect(await m.loadAvailableModels()).toEqual([]);
  });
});

describe('questions', () => {
  it('keeps three usable follow-up questions of at most six options', () => {
    const questions = m.sanitizeFollowUpQuestions([
      { id: 'a', label: 'A', type: 'multiple', options: [1, 2, 3, 4, 5, 6, 7, 8], placeholder: 'p', reason: 'r' },
      { id: 'b' },
      { id: 'c', label: 'C', type: 'weird' },
      'junk',
      { id: 'd', label: 'D', type: 'text', reason: 5 },
      { id: 'e', label: 'E' },
    ]);
    expect(questions).toEqual([
      { id: 'a', label: 'A', type: 'multiple', options: ['1', '2', '3', '4', '5', '6'], placeholder: 'p', reason: 'r' },
      { id: 'c', label: 'C', type: 'single', options: [], placeholder: '', reason: '' },
      { id: 'd', label: 'D', type: 'text', options: [], placeholder: '', reason: '' },
    ]);
    expect(m.sanitizeFollowUpQuestions({})).toEqual([]);
  });

  it('lays out the sections of each mode', () => {
    const ids = (sections) => sections.map((s) => [s.id, s.questions.map((q) => q.id)]);
    expect(ids(m.questionSections('create', { answers: m.defaultAnswers() }))).toEqual([
      ['core', ['agentType', 'scenarioTemplate', 'primaryRole', 'targetAudience', 'responseStyle', 'needsSubAgent']],
      ['advanced', ['thinkingStyle', 'detailLevel', 'forbidden', 'skillPreferences', 'sopPreference', 'customNotes']],
    ]);
    const answers = { ...m.defaultAnswers(), scenarioTemplate: '自定义', needsSubAgent: '需要一个专职子 Agent' };
    const sections = m.questionSections('configure', { answers, followUps: [{ id: 'x', label: 'X', type: 'text' }] });
    expect(ids(sections)).toEqual([
      ['core', ['identityAdjustment', 'scenarioTemplate', 'customScenario', 'primaryRole', 'targetAudience', 'responseStyle', 'detailLevel', 'needsSubAgent']],
      ['adaptive', ['x']],
      ['subagent', ['subAgentType', 'collaborationMode', 'inheritStrategy', 'subAgentName', 'subAgentId', 'subAgentModel']],
      ['advanced', ['thinkingStyle', 'forbidden', 'skillPreferences', 'sopPreference', 'customNotes']],
    ]);
    expect(sections[3]).toMatchObject({ collapsible: true, collapsed: true });
    const subType = m.sectionQuestions(sections).find((q) => q.id === 'subAgentType');
    expect(subType.options).toEqual(m.SUB_AGENT_TYPES);
    expect(m.SUB_AGENT_TYPES.at(-1)).toBe('内容整理型子 Agent');
  });

  it('describes each option of the described lists', () => {
    expect(m.OPTION_DESCRIPTION_KEYS).toHaveLength(45);
    expect(m.optionDescription('identityAdjustment', '保持当前身份不动')).toBe(t('comp_agent_wizard.opt_identity_keep'));
    expect(m.optionDescription('agentType', '排障型 Agent')).toBe(t('comp_agent_wizard.opt_agent_type_debug'));
    expect(m.optionDescription('subAgentType', '排障型子 Agent')).toBe('');
    expect(m.optionDescription('thinkingStyle', '先给结论，再补证据')).toBe('');
  });

  it.each([
    [{ requestedMode: 'create', allowedModes: ['configure', 'create', 'create', 'x'] }, { allowedModes: ['configure', 'create'], mode: 'create', locked: false }],
    [{ requestedMode: 'create', allowedModes: ['configure'] }, { allowedModes: ['configure'], mode: 'configure', locked: true }],
    [{ requestedMode: 'create', allowedModes: [] }, { allowedModes: ['create'], mode: 'create', locked: true }],
    [{ requestedMode: 'other' }, { allowedModes: ['configure'], mode: 'configure', locked: true }],
  ])('modes %j', (options, expected) => {
    expect(m.resolveModeAvailability(options)).toEqual(expected);
  });

  it('has three steps to create and four to configure', () => {
    expect(m.stepTitles('create')).toHaveLength(3);
    expect(m.stepTitles('configure')).toHaveLength(4);
  });
});

describe('draft merge', () => {
  const models = ['openai/gpt-4o', 'anthropic/claude'];
  const draft = {
    agentId: 'Deal Sourcer!',
    name: ' 交易寻源 ',
    model: 'anthropic/claude',
    parentAgentId: 'main',
    scenarioTemplate: '投资研究',
    customNotes: '  ',
    forbidden: [' 不要编造未知事实 ', ''],
    tone: '顾问型，结论和依据并重',
  };

  it('fills what is empty', () => {
    const out = m.mergeDraft({ createSpec: {}, answers: {}, parentAgentId: '', draft, models, agentIds: ['main', 'ops'] });
    expect(out.createSpec).toMatchObject({ agentId: 'deal_sourcer', name: '交易寻源', model: 'openai/gpt-4o' });
    expect(out.parentAgentId).toBe('main');
    expect(out.answers).toMatchObject({ scenarioTemplate: '投资研究', customNotes: '', forbidden: ['不要编造未知事实'] });
    expect(out.answers.responseStyle).toBe('专业直接，默认简洁'); // the draft's fields only
  });

  it.each([
    ['keeps what the user filled', { agentId: 'mine', name: '我的', model: 'openai/gpt-4o' }, ' ops ', models, { agentId: 'mine', name: '我的', model: 'openai/gpt-4o' }, 'ops'],
    ['an empty model is taken from the list only', { model: '' }, '', models, { model: 'anthropic/claude' }, 'main'],
    ['a model outside the list is left out', { model: '' }, '', ['openai/gpt-4o'], { model: '' }, 'main'],
    ['without a model list any model goes', { model: '' }, '', [], { model: 'anthropic/claude' }, 'main'],
  ])('%s', (_, spec, parent, list, expectedSpec, expectedParent) => {
    const out = m.mergeDraft({ createSpec: spec, answers: {}, parentAgentId: parent, draft, models: list, agentIds: ['main'] });
    expect(out.createSpec).toMatchObject(expectedSpec);
    expect(out.parentAgentId).toBe(expectedParent);
  });

  it('a parent that is not an existing agent stays empty', () => {
    const out = m.mergeDraft({ draft: { parentAgentId: 'ghost' }, agentIds: ['main'] });
    expect(out.parentAgentId).toBe('');
  });
});

describe('generation', () => {
  const wantSub = { needsSubAgent: '需要一个专职子 Agent', subAgentId: 'dd', subAgentName: 'DD', subAgentModel: 'p/m' };
  const reply = () => ({
    target: { files: { 'IDENTITY.md': '# Ops', 'AGENTS.md': 'rules', 'TOOLS.md': '  ' } },
    subAgent: { enabled: false, agentId: ' sub ', files: { 'SOUL.md': 'sub soul' } },
  });

  it('completes the target and drops an unwanted sub-agent', () => {
    const gen = m.normalizeGeneration(reply(), { agentId: 'ops', answers: m.defaultAnswers() });
    expect(gen.target).toMatchObject({ agentId: 'ops', displayName: 'ops' });
    expect(gen.target.files).toEqual({ 'IDENTITY.md': '# Ops', 'AGENTS.md': 'rules', 'SOUL.md': placeholder('SOUL.md'), 'TOOLS.md': placeholder('TOOLS.md') });
    expect(gen.subAgent).toEqual({ enabled: false });
    expect(m.buildGeneratedTargets(gen, { mode: 'configure', agentId: 'ops' }).map((x) => x.key)).toEqual(['primary']);
  });

  it('completes a wanted sub-agent from the answers', () => {
    const gen = m.normalizeGeneration({ target: { displayName: 'T' } }, { createSpec: { agentId: 'new', name: 'New' }, answers: wantSub });
    expect(gen.target).toMatchObject({ agentId: 'new', displayName: 'T' });
    expect(gen.subAgent).toMatchObject({ enabled: true, agentId: 'dd', displayName: 'DD', model: 'p/m' });
    expect(Object.keys(gen.subAgent.files).sort()).toEqual(['AGENTS.md', 'IDENTITY.md', 'SOUL.md', 'TOOLS.md']);
    expect(gen.subAgent.parentUpdates).toEqual({ 'AGENTS.md': placeholder('AGENTS.md') });

    const kept = m.normalizeGeneration({ ...reply(), subAgent: { agentId: ' sub ', parentUpdates: { 'AGENTS.md': 'hand over' } } }, { answers: wantSub });
    expect(kept.subAgent).toMatchObject({ enabled: true, agentId: 'sub', parentUpdates: { 'AGENTS.md': 'hand over' } });
    expect(kept.target).toMatchObject({ agentId: '', displayName: 'Agent' });
  });

  it('configure mode with a sub-agent writes primary, sub-agent and the parent’s AGENTS.md', () => {
    const gen = m.normalizeGeneration(
      { target: { files: { 'SOUL.md': 's' } }, subAgent: { parentUpdates: { 'AGENTS.md': 'hand over' } } },
      { agentId: 'ops', answers: wantSub },
    );
    const targets = m.buildGeneratedTargets(gen, { mode: 'configure', agentId: 'ops' });
    expect(targets.map((x) => x.key)).toEqual(['primary', 'subagent', 'parent']);
    expect(targets[0]).toMatchObject({ label: 'ops', agentId: 'ops', createSpec: null });
    expect(targets[1]).toMatchObject({ label: 'DD', agentId: null, createSpec: { agentId: 'dd', name: 'DD', model: 'p/m' } });
    expect(targets[2]).toEqual({
      key: 'parent',
      label: t('comp_agent_wizard.label_parent', { id: 'ops' }),
      agentId: 'ops',
      createSpec: null,
      files: { 'AGENTS.md': 'hand over' },
    });
  });

  it.each([
    ['create mode with a sub-agent and a parent leaves the parent alone', 'create', wantSub, ['primary', 'subagent']],
    ['create mode without a sub-agent', 'create', noSubAgent(), ['primary']],
    ['configure mode without a sub-agent', 'configure', noSubAgent(), ['primary']],
  ])('%s', (_, mode, answers, keys) => {
    const spec = { agentId: ' fresh ', name: 'Fresh', model: 'p/m', workspaceMode: 'auto_new', workspace: '/ignored' };
    const gen = m.normalizeGeneration({ target: {} }, { createSpec: spec, agentId: 'main', answers });
    const targets = m.buildGeneratedTargets(gen, { mode, agentId: 'main', createSpec: spec });
    expect(targets.map((x) => x.key)).toEqual(keys);
    if (mode === 'create') {
      expect(targets[0]).toMatchObject({ agentId: null, createSpec: { agentId: 'fresh', name: 'Fresh', model: 'p/m', workspaceMode: 'auto_new' } });
      expect(targets[0].createSpec).not.toHaveProperty('workspace');
    } else {
      expect(targets[0]).toMatchObject({ agentId: 'fresh', createSpec: null });
    }
  });

  it('a target without files gives no target; labels fall back', () => {
    expect(m.buildGeneratedTargets({ target: { files: {} }, subAgent: { enabled: true, files: { 'SOUL.md': 'x' } } }, { mode: 'create' })).toEqual([
      { key: 'subagent', label: t('comp_agent_wizard.label_subagent'), agentId: null, createSpec: { agentId: '', name: '', model: '' }, files: { 'SOUL.md': 'x' } },
    ]);
    expect(m.buildGeneratedTargets({ target: { files: { 'SOUL.md': 'x' } } }, { mode: 'create' })[0].label).toBe(t('comp_agent_wizard.label_primary'));
  });
});

function noSubAgent() {
  return { needsSubAgent: '不需要，单 Agent 即可' };
}

describe('local preview and write summary', () => {
  const targets = [
    { key: 'primary', label: '', agentId: null, createSpec: { agentId: 'fresh', name: 'Fresh', workspaceMode: 'auto_new' }, files: { 'SOUL.md': '# Soul\nline\n', 'TOOLS.md': 5 } },
    { agentId: null, createSpec: { agentId: 'dd', workspaceMode: 'custom', workspace: '/w' }, files: { 'AGENTS.md': `${'字'.repeat(170)}` } },
  ];

  it('previews every file as created, counting pieces between line breaks', () => {
    const preview = m.buildLocalPreview(targets);
    expect(preview[0]).toEqual({
      key: 'primary',
      label: 'Fresh',
      agentId: 'fresh',
      workspace: '~/.openclaw/agents/fresh/workspace',
      exists: false,
      diffs: {
        'SOUL.md': { status: 'created', currentExcerpt: null, nextExcerpt: '# Soul line', currentLines: null, nextLines: 3 },
        'TOOLS.md': { status: 'created', currentExcerpt: null, nextExcerpt: '', currentLines: null, nextLines: 1 },
      },
    });
    expect(preview[1]).toMatchObject({ key: 'target', label: 'dd', agentId: 'dd', workspace: '/w' });
    expect(preview[1].diffs['AGENTS.md'].nextExcerpt).toBe(`${'字'.repeat(160)}...`);
  });

  it('sums up a backend preview with the generated contents', () => {
    const previewTargets = [
      {
        key: 'primary',
        label: 'Ops',
        workspace: '/ws/ops',
        exists: true,
        diffs: { 'SOUL.md': { status: 'updated', nextExcerpt: 'x' }, 'TOOLS.md': { status: 'created', nextExcerpt: '### From excerpt' }, 'AGENTS.md': {} },
        backupPlan: { root: '', files: ['SOUL.md'] },
      },
      { key: 'parent', agentId: 'main', workspace: '/ws/main', diffs: { 'AGENTS.md': { status: 'unchanged' } }, backupPlan: { root: '/backups', files: [] } },
    ];
    const generated = [
      { key: 'parent', files: { 'AGENTS.md': '\n\n  ## Hand-over rules  \nmore' } },
      { key: 'primary', files: { 'SOUL.md': `#   ${'a'.repeat(80)}`, 'TOOLS.md': '   \n', 'AGENTS.md': 'plain' } },
    ];
    const summary = m.buildWriteSummary(previewTargets, generated);
    expect(summary).toMatchObject({ totalFiles: 4, createdFiles: 1, updatedFiles: 2, backupRoot: '/backups' });
    expect(summary.targets[0]).toEqual({
      key: 'primary',
      label: 'Ops',
      workspace: '/ws/ops',
      exists: true,
      backupFiles: ['SOUL.md'],
      backupRoot: '',
      fileChanges: [
        { name: 'SOUL.md', status: 'updated', summary: `${'a'.repeat(72)}...` },
        { name: 'TOOLS.md', status: 'created', summary: 'From excerpt' },
        { name: 'AGENTS.md', status: 'updated', summary: 'plain' },
      ],
    });
    expect(summary.targets[1]).toMatchObject({ label: 'main', exists: true, fileChanges: [{ name: 'AGENTS.md', status: 'unchanged', summary: 'Hand-over rules' }] });
    expect(m.buildWriteSummary([{ key: 'x', exists: false, diffs: {} }], [])).toMatchObject({
      targets: [{ label: 'Agent', exists: false, backupFiles: [], backupRoot: '' }],
      totalFiles: 0,
      backupRoot: '',
    });
  });
});

describe('preferences', () => {
  it('merges into assistant.agentConfigWizard of the settings as they stand at the write', async () => {
    let settings = { nodePath: '/n', assistant: { other: 1, agentConfigWizard: { lastSourceScope: 'core_only', lastModelQualityHint: 'weak' } } };
    await load(panelSettingsAnswers(() => settings, (next) => (settings = next)));
    expect(await m.readWizardPreferences()).toEqual({ lastSourceScope: 'core_only', lastModelQualityHint: 'weak' });

    // Someone else changes the settings in between: their change stays.
    settings = { ...settings, networkProxy: { url: 'http://p' } };
    expect(await m.writeWizardPreferences({ questionnaireDefaults: { scenarioTemplate: '旅行规划' } })).toBe(true);
    expect(settings).toEqual({
      nodePath: '/n',
      networkProxy: { url: 'http://p' },
      assistant: {
        other: 1,
        agentConfigWizard: { lastSourceScope: 'core_only', lastModelQualityHint: 'weak', questionnaireDefaults: { scenarioTemplate: '旅行规划' } },
      },
    });
  });

  it('creates the branch when it is missing', async () => {
    let settings = { assistant: 'junk' };
    await load(panelSettingsAnswers(() => settings, (next) => (settings = next)));
    await m.writeWizardPreferences({ lastSourceScope: 'core_and_common' });
    expect(settings).toEqual({ assistant: { agentConfigWizard: { lastSourceScope: 'core_and_common' } } });
  });

  it('never writes over settings it could not read, and only logs a failed write', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await load({ read_panel_config: () => Promise.reject('读取失败'), write_panel_config: null });
    expect(await m.readWizardPreferences()).toEqual({});
    expect(await m.writeWizardPreferences({ lastSourceScope: 'x' })).toBe(false);
    expect(backend.count('write_panel_config')).toBe(0);

    await load({ read_panel_config: {}, write_panel_config: () => Promise.reject('写入失败') });
    expect(await m.writeWizardPreferences({ lastSourceScope: 'x' })).toBe(false);
    expect(warn).toHaveBeenCalled();
  });
});
