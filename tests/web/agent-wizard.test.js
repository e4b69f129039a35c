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
