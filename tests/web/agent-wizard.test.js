// @vitest-environment jsdom
// The advanced wizard's rules and modal: the create-spec and sub-agent checks in their order, the
// steps of each mode, the draft button, model values entering as text, and closing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let w;

beforeEach(async () => {
  installFakeBackend({
    read_panel_config: {},
    read_openclaw_config: { models: { providers: { openai: { models: [{ id: 'gpt-5' }] } } } },
  });
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await (await import('../../web/shell/i18n.js')).initI18n();
  w = await import('../../web/pages/agents/wizard.js');
});
afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
});

describe('checks', () => {
  it.each([
    [{ agentId: '' }, '', '请先填写新 Agent ID，或用 prompt 让 AI 帮你起草'],
    [{ agentId: 'Travel' }, '', 'Agent ID 只能包含小写字母、数字、下划线和连字符'],
    [{ agentId: 'a b' }, '', 'Agent ID 只能包含小写字母、数字、下划线和连字符'],
    [{ agentId: 'trip', workspaceMode: 'custom', workspace: ' ' }, '', '已切换为自定义工作区，请先填写工作区路径'],
    [{ agentId: 'ops' }, 'ops', '父 Agent 不能与新 Agent ID 相同'],
    [{ agentId: 'trip', workspaceMode: 'custom', workspace: '/x' }, 'ops', null],
  ])('create spec %j with parent %j', (spec, parent, want) => {
    expect(w.createSpecProblem(spec, { parentAgentId: parent })).toBe(want);
  });

  it.each([
    [{ needsSubAgent: '不需要，单 Agent 即可' }, null],
    [{ needsSubAgent: '需要一个专职子 Agent', subAgentId: 'x', subAgentName: '' }, '已选择创建子 Agent，请先补全子 Agent ID 和展示名'],
    [{ needsSubAgent: '需要一个专职子 Agent', subAgentId: 'Ops Helper', subAgentName: 'n' }, '子 Agent ID 只能包含小写字母、数字、下划线和连字符'],
    [{ needsSubAgent: '需要一个专职子 Agent', subAgentId: 'ops', subAgentName: 'n' }, '子 Agent ID 不能与当前主 Agent ID 相同'],
    [{ needsSubAgent: '需要一个专职子 Agent', subAgentId: 'ops_helper', subAgentName: 'n' }, null],
  ])('sub-agent %j', (answers, want) => {
    expect(w.subAgentProblem(answers, 'ops')).toBe(want);
  });
});

describe('the modal', () => {
  const settle = () => vi.waitFor(() => expect(document.querySelector('.agent-wizard .aw-busy')).toBeNull());

  it('opens create mode on its first of three steps, the draft button waiting for a description', async () => {
    const handle = w.openAdvancedWizard({ mode: 'create', availableAgents: [{ id: 'main' }, { id: '<ops>' }] });
    await settle();
    expect(document.querySelector('.aw-title').textContent).toBe('Agent 高级向导');
    expect(document.querySelector('.aw-step-badge').textContent).toBe('步骤 1 / 3');
    expect([...document.querySelectorAll('.aw-step')].map((el) => el.textContent)).toEqual(['1. 创建信息', '2. 问答', '3. 预览']);
    expect(document.querySelector('[data-act="draft"]').disabled).toBe(true);
    const input = document.querySelector('[data-spec="draftPrompt"]');
    input.value = '做个旅行助手';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(document.querySelector('[data-act="draft"]').disabled).toBe(false);
    // Agent ids from the list enter the choices as text.
    expect([...document.querySelectorAll('[data-spec="parentAgentId"] option')].map((o) => o.textContent)).toEqual(['独立 Agent', 'main', '<ops>']);
    expect(document.querySelector('[data-spec="model"]').value).toBe('openai/gpt-5');
    handle.close();
    handle.close();
    expect(document.querySelector('.agent-wizard-overlay')).toBeNull();
  });

  it('opens configure mode on four steps; Escape closes it', async () => {
    w.openAdvancedWizard({ mode: 'configure', agent: { id: 'ops', workspace: '/w/<ops>' }, availableAgents: [{ id: 'ops' }] });
    await settle();
    expect(document.querySelector('.aw-step-badge').textContent).toBe('步骤 1 / 4');
    expect(document.querySelector('.aw-target-line').textContent).toBe('ops · /w/<ops>');
    expect(document.querySelector('[data-act="analyse"]').disabled).toBe(false);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.agent-wizard-overlay')).toBeNull();
  });

  it('without an agent the analyse button is disabled and the card says why', async () => {
    w.openAdvancedWizard({ mode: 'configure', agent: null });
    await settle();
    expect(document.querySelector('[data-act="analyse"]').disabled).toBe(true);
    expect(document.querySelector('.aw-card .aw-muted').textContent).toBe(
      '当前没有可配置的目标 Agent。请从 Agent 列表中选中一个现有 Agent 后再进入 AI 配置。',
    );
  });
});

// The questionnaire's values stay the stored and sent data; the page shows their labels. A
// reader outside zh-CN sees no Chinese on the questions step.
describe('option labels', () => {
  const han = /\p{Script=Han}/u;
  const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  const settle = () => vi.waitFor(() => expect(document.querySelector('.agent-wizard .aw-busy')).toBeNull());

  it.each([
    ['en', 'Travel planning', 'Investment research analyst', 'Professional and direct, brief by default'],
    ['ar', 'تخطيط السفر', 'مساعد تحليل أبحاث الاستثمار', 'مهني ومباشر، موجز افتراضيًا'],
  ])('in %s the cards, chips and banner show labels while the model gets the Chinese values', async (code, travel, role, style) => {
    const i18n = await import('../../web/shell/i18n.js');
    await i18n.setLocale(code);
    const { getAssistantStorageKeys } = await import('../../web/shared/assistant-runtime.js');
    localStorage.setItem(getAssistantStorageKeys().settings, JSON.stringify({ baseUrl: 'http://127.0.0.1:9', model: 'gpt-5', apiKey: 'k' }));
    const bodies = [];
    vi.stubGlobal('fetch', async (url, init) => {
      bodies.push(JSON.parse(init.body));
      return new Response(JSON.stringify({ choices: [{ message: { content: '{}' } }] }), { status: 200 });
    });
    try {
      w.openAdvancedWizard({ mode: 'create', availableAgents: [] });
      await settle();
      const id = document.querySelector('[data-spec="agentId"]');
      id.value = 'trip';
      id.dispatchEvent(new Event('input', { bubbles: true }));
      click(document.querySelector('.aw-footer [data-act="continue"]') ?? document.querySelector('[data-act="continue"]'));
      await vi.waitFor(() => expect(document.querySelector('[data-q="scenarioTemplate"]')).not.toBeNull());
      click(document.querySelector('[data-q="scenarioTemplate"][data-index="2"]'));
      click(document.querySelector('[data-q="primaryRole"][data-index="1"]'));
      const selected = document.querySelector('[data-q="scenarioTemplate"].selected .aw-choice-title');
      expect(selected.textContent).toBe(travel);
      expect(document.querySelector('[data-q="primaryRole"].selected .aw-choice-title').textContent).toBe(role);
      const chips = document.querySelector('[data-live="chips"]').textContent;
      expect(chips).toContain(travel);
      expect(chips).toContain(role);
      expect(chips).toContain(style);
      expect(document.querySelector('[data-live="scenario"] .aw-banner-meta').textContent).toContain(travel);
      // Advanced section included: nothing on the step is Chinese.
      expect(document.querySelector('.agent-wizard-overlay').textContent).not.toMatch(han);

      click(document.querySelector('[data-act="generate"]'));
      await vi.waitFor(() => expect(bodies).toHaveLength(1));
      const user = bodies[0].messages.find((m) => m.role === 'user').content;
      expect(user).toContain('业务场景：旅行规划');
      expect(user).toMatch(/"scenarioTemplate": ?"旅行规划"/);
      expect(user).toMatch(/"primaryRole": ?"投研分析助手"/);
      expect(user).not.toContain(travel);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('gives every vocabulary value its own value as the zh-CN label, and a typed value itself', async () => {
    const config = await import('../../web/shared/agent-config.js');
    const lists = {
      scenarioTemplate: config.SCENARIO_TEMPLATES, primaryRole: config.PRIMARY_ROLES, identityAdjustment: config.IDENTITY_ADJUSTMENTS,
      targetAudience: config.TARGET_AUDIENCES, thinkingStyle: config.THINKING_STYLES, responseStyle: config.RESPONSE_STYLES,
      detailLevel: config.DETAIL_LEVELS, forbidden: config.FORBIDDEN_OPTIONS, skillPreferences: config.SKILL_PREFERENCE_OPTIONS,
      sopPreference: config.SOP_PREFERENCES, needsSubAgent: config.SUB_AGENT_NEEDS, agentType: config.AGENT_TYPES,
      subAgentType: config.SUB_AGENT_TYPES, collaborationMode: config.COLLABORATION_MODES, inheritStrategy: config.INHERIT_STRATEGIES,
    };
    const pairs = Object.entries(lists).flatMap(([id, values]) => values.map((value) => [id, value]));
    expect(pairs).toHaveLength(76);
    for (const [id, value] of pairs) {
      expect(config.optionKey(id, value), `${id} ${value}`).toMatch(/^[a-z_]+$/);
      expect(config.optionLabel(id, value)).toBe(value);
    }
    expect(config.OPTION_LABEL_KEYS).toHaveLength(77);
    expect(config.optionLabel('primaryRole', '我自己写的角色')).toBe('我自己写的角色');
    expect(config.optionLabel('unknownQuestion', 'x')).toBe('x');
    expect(config.optionLabel('subAgentType', '研究型子Agent')).toBe('研究型子 Agent');

    await (await import('../../web/shell/i18n.js')).setLocale('en');
    expect(config.optionLabel('subAgentType', '研究型子Agent')).toBe('Research sub-agent');
    expect(config.optionLabel('forbidden', ['不要编造未知事实', 'mine'])).toEqual(["Don't make up unknown facts", 'mine']);
    expect(config.scenarioDisplay({ scenarioTemplate: '自定义' })).toBe('Custom business scenario');
    expect(config.scenarioDisplay({ scenarioTemplate: '自定义', customScenario: ' 家装 ' })).toBe('家装');
    expect(config.scenarioDisplay({})).toBe('General office work');
    expect(config.scenarioLabel({ scenarioTemplate: '自定义' })).toBe('自定义业务场景');
  });
});
