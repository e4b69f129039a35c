// @vitest-environment jsdom
// The agents page over a fake backend: default agent and display name, model choices and their
// fallback, the id rule before any call, the identity call only when there is something to set,
// the edit sending a model only when it changed, values drawn as text, the detection grid and
// the backup toast.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let agents;
let backend;

const CONFIG = {
  models: {
    providers: {
      openai: { models: ['gpt-5', { id: 'gpt-5-mini' }, { name: 'no id' }] },
      local: { models: [{ id: 'qwen' }] },
      empty: {},
    },
  },
};

const LIST = [
  { id: 'main', isDefault: false, identityName: 'Main, Second', model: 'openai/gpt-5', workspace: '/w/main' },
  { id: 'ops', isDefault: true, identityName: '<b>Ops</b>', identityEmoji: '🛠', model: 'other/x' },
  { id: 'writer', identityName: '', workspace: '/w/writer' },
];

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  backend = installFakeBackend({
    list_agents: LIST,
    detect_agents: [
      { id: 'claude', label: 'Claude Code', description: 'd1', installed: true, version: '1.2.3', path: '/usr/bin/claude' },
      { id: 'codex', label: 'Codex', description: 'd2', installed: false, installUrl: 'https://example.test/codex' },
      { id: 'qwen', label: 'Qwen', description: 'd3', installed: true, version: null, path: null },
    ],
    read_openclaw_config: CONFIG,
    add_agent: () => LIST,
    update_agent_identity: () => '已更新',
    update_agent_model: () => '已更新',
    delete_agent: () => '已删除',
    backup_agent: () => '/tmp/x/agent-ops-20260101-000000.zip',
  });
  await freshI18n();
  agents = await import('../../web/pages/agents.js');
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const callsOf = (cmd) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function show() {
  const page = agents.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelectorAll('.agent-card[data-agent]').length).toBe(3));
  return page;
}

async function fillDialog(values) {
  await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
  for (const [name, value] of Object.entries(values)) {
    document.querySelector(`.modal-overlay [name="${name}"]`).value = value;
  }
  document.querySelector('.modal-overlay [data-action="confirm"]').click();
}

describe('derived values', () => {
  it.each([
    [{ id: 'main', isDefault: false }, true],
    [{ id: 'ops', isDefault: true }, true],
    [{ id: 'ops' }, false],
    [{ id: 'Main' }, false],
  ])('default agent %j → %s', (agent, yes) => {
    expect(agents.isDefaultAgent(agent)).toBe(yes);
  });

  it.each([
    [{ identityName: ' Ada , Bob' }, 'Ada'],
    [{ identityName: '' }, ''],
    [{}, ''],
    [{ identityName: 'Solo' }, 'Solo'],
  ])('display name %j → %j', (agent, name) => {
    expect(agents.displayName(agent)).toBe(name);
  });

  it('builds model choices in provider order, skipping entries without an id', () => {
    expect(agents.modelChoices(CONFIG).map((c) => c.value)).toEqual(['openai/gpt-5', 'openai/gpt-5-mini', 'local/qwen']);
    expect(agents.modelChoices({})).toEqual([]);
    expect(agents.modelChoices({ models: { providers: [] } })).toEqual([]);
  });

  it.each([
    ['', '请输入 Agent ID'],
    ['   ', '请输入 Agent ID'],
    ['Translator', 'Agent ID 只能包含小写字母、数字、下划线和连字符'],
    ['a b', 'Agent ID 只能包含小写字母、数字、下划线和连字符'],
    [' ok_1-x ', null],
  ])('id %j', (id, problem) => {
    expect(agents.agentIdProblem(id)).toBe(problem);
  });
});

describe('list', () => {
  it('marks default agents, hides their delete button and draws values as text', async () => {
    const page = await show();
    const card = (id) => page.querySelector(`.agent-card[data-agent="${id}"]`);
    expect(card('main').querySelector('.agent-badge').textContent).toBe('默认');
    expect(card('main').querySelector('[data-action="delete"]')).toBeNull();
    expect(card('ops').querySelector('[data-action="delete"]')).toBeNull();
    expect(card('writer').querySelector('.agent-badge')).toBeNull();
    expect(card('writer').querySelector('[data-action="delete"]')).not.toBeNull();
    expect(card('main').querySelector('.agent-row-value').textContent).toBe('Main');
    expect(card('ops').querySelector('.agent-row-value').textContent).toBe('<b>Ops</b>');
    expect(card('ops').querySelector('.agent-row-value b')).toBeNull();
    const writer = [...card('writer').querySelectorAll('.agent-row-value')].map((el) => el.textContent);
    expect(writer).toEqual(['无描述', '未设置', '/w/writer']);
  });

  it('shows the detection summary and cards', async () => {
    const page = await show();
    await vi.waitFor(() => expect(page.querySelectorAll('.cli-card').length).toBe(3));
    expect(page.querySelector('.cli-detect-summary').textContent).toBe('已检测到 2 / 3 个 CLI Agent');
    const cards = [...page.querySelectorAll('.cli-card')];
    expect(cards[0].querySelector('.cli-card-path').title).toBe('/usr/bin/claude');
    expect(cards[1].querySelector('a').getAttribute('href')).toBe('https://example.test/codex');
    expect(cards[1].querySelector('a').textContent).toBe('查看安装指引 →');
    expect(cards[2].querySelector('.cli-card-version').textContent).toBe('已安装（版本未知）');
    // A known program is described from the tables, not with the backend's text.
    expect(cards[0].querySelector('.cli-card-desc').textContent).toBe('Anthropic 官方 CLI,Claude 4.5/4.6 驱动');
  });

  it('describes known programs in the chosen language and others with the backend text', async () => {
    localStorage.setItem('tavlin-community-locale', 'en');
    await freshI18n();
    const { cliDescription } = await import('../../web/pages/agents.js');
    const cases = [
      [{ id: 'codex', description: 'OpenAI 开源 CLI Agent' }, "OpenAI's open-source CLI agent"],
      [{ id: 'newtool', description: 'Something new' }, 'Something new'],
      [{ id: 'constructor', description: 'kept' }, 'kept'],
      [{ id: '../codex', description: 'odd id' }, 'odd id'],
      [{ description: undefined }, ''],
    ];
    for (const [item, text] of cases) expect(cliDescription(item)).toBe(text);
  });
});

describe('create', () => {
  it('refuses a bad id before any command runs', async () => {
    const page = await show();
    page.querySelector('[data-head="add"]').click();
    await fillDialog({ id: 'Translator' });
    await vi.waitFor(() => expect(toasts('warning')).toContain('Agent ID 只能包含小写字母、数字、下划线和连字符'));
    expect(callsOf('add_agent')).toEqual([]);
  });

  it('makes no identity call for an empty name and emoji, and reloads the list', async () => {
    const page = await show();
    const before = callsOf('list_agents').length;
    page.querySelector('[data-head="add"]').click();
    await fillDialog({ id: ' scout ', workspace: '  ' });
    await vi.waitFor(() => expect(toasts('success')).toContain('Agent 已创建'));
    expect(callsOf('add_agent')).toEqual([{ name: 'scout', model: 'openai/gpt-5', workspace: null }]);
    expect(callsOf('update_agent_identity')).toEqual([]);
    await vi.waitFor(() => expect(callsOf('list_agents').length).toBe(before + 1));
  });

  it('names the new agent when a name or emoji is given', async () => {
    const page = await show();
    page.querySelector('[data-head="add"]').click();
    await fillDialog({ id: 'scout', emoji: '🔭', model: 'local/qwen', workspace: '/w/s' });
    await vi.waitFor(() => expect(toasts('success')).toContain('Agent 已创建'));
    expect(callsOf('add_agent')).toEqual([{ name: 'scout', model: 'local/qwen', workspace: '/w/s' }]);
    expect(callsOf('update_agent_identity')).toEqual([{ id: 'scout', name: null, emoji: '🔭' }]);
  });

  it('offers only the fallback model when the configuration cannot be read', async () => {
    backend.set('read_openclaw_config', () => {
      throw '读取配置失败';
    });
    const page = await show();
    page.querySelector('[data-head="add"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay select')).not.toBeNull());
    expect([...document.querySelectorAll('.modal-overlay select option')].map((o) => o.value)).toEqual([
      'newapi/claude-opus-4-6',
    ]);
  });

  it('keeps "+ New Agent" busy while the CLI creates the agent; clicks meanwhile start nothing', async () => {
    let finish;
    backend.set('add_agent', () => new Promise((resolve) => (finish = () => resolve(LIST))));
    const page = await show();
    const button = page.querySelector('[data-head="add"]');
    button.click();
    button.click();
    await fillDialog({ id: 'scout' });
    await vi.waitFor(() => expect(callsOf('add_agent')).toHaveLength(1));
    expect(button.disabled).toBe(true);
    expect(button.classList.contains('btn-loading')).toBe(true);
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(document.querySelector('.modal-overlay')).toBeNull();
    expect(callsOf('read_openclaw_config')).toHaveLength(1);
    finish();
    await vi.waitFor(() => expect(toasts('success')).toContain('Agent 已创建'));
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(button.classList.contains('btn-loading')).toBe(false);
  });

  it('a delete keeps its button busy until the CLI answers', async () => {
    let finish;
    backend.set('delete_agent', () => new Promise((resolve) => (finish = () => resolve('已删除'))));
    const page = await show();
    const button = page.querySelector('.agent-card[data-agent="writer"] [data-action="delete"]');
    button.click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(callsOf('delete_agent')).toHaveLength(1));
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    finish();
    await vi.waitFor(() => expect(toasts('success')).toContain('Agent 已删除'));
  });

  it('opens nothing without any model', async () => {
    backend.set('read_openclaw_config', {});
    const page = await show();
    page.querySelector('[data-head="add"]').click();
    await vi.waitFor(() => expect(toasts('warning')).toContain('请先在模型配置页面添加模型'));
    expect(document.querySelector('.modal-overlay')).toBeNull();
  });
});

describe('edit', () => {
  it('sends the model only when it changed', async () => {
    const page = await show();
    page.querySelector('.agent-card[data-agent="main"] [data-action="edit"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [name="name"]')).not.toBeNull());
    expect(document.querySelector('.modal-overlay [name="name"]').value).toBe('Main');
    expect(document.querySelector('.modal-overlay [name="model"]').value).toBe('openai/gpt-5');
    await fillDialog({});
    await vi.waitFor(() => expect(toasts('success')).toContain('已更新'));
    expect(callsOf('update_agent_identity')).toEqual([{ id: 'main', name: 'Main', emoji: null }]);
    expect(callsOf('update_agent_model')).toEqual([]);
  });

  it('preselects the first choice for an unknown model, so confirming sets it', async () => {
    const page = await show();
    page.querySelector('.agent-card[data-agent="ops"] [data-action="edit"]').click();
    await fillDialog({ name: 'Ops Team' });
    await vi.waitFor(() => expect(toasts('success')).toContain('已更新'));
    expect(callsOf('update_agent_model')).toEqual([{ id: 'ops', model: 'openai/gpt-5' }]);
    const card = page.querySelector('.agent-card[data-agent="ops"]');
    expect([...card.querySelectorAll('.agent-row-value')].slice(0, 2).map((el) => el.textContent)).toEqual([
      'Ops Team',
      'openai/gpt-5',
    ]);
  });

  it('has no model field when the configuration cannot be read', async () => {
    backend.set('read_openclaw_config', () => {
      throw 'x';
    });
    const page = await show();
    page.querySelector('.agent-card[data-agent="writer"] [data-action="edit"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [name="workspace"]')).not.toBeNull());
    expect(document.querySelector('.modal-overlay [name="model"]')).toBeNull();
  });
});

describe('actions', () => {
  it('backs up, opens the folder and names the archive even when opening fails', async () => {
    const invoke = window.__TAVLIN__.invoke;
    window.__TAVLIN__.invoke = vi.fn(async (cmd, args) => {
      if (cmd === 'plugin:opener|open_url') throw 'refused';
      return invoke(cmd, args);
    });
    const page = await show();
    page.querySelector('.agent-card[data-agent="ops"] [data-action="backup"]').click();
    await vi.waitFor(() => expect(toasts('success')).toContain('备份完成: agent-ops-20260101-000000.zip'));
    expect(toasts('info')).toContain('正在备份 Agent「ops」...');
    expect(window.__TAVLIN__.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: '/tmp/x' });
  });

  it('deletes after confirmation and reloads', async () => {
    const page = await show();
    page.querySelector('.agent-card[data-agent="writer"] [data-action="delete"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay [data-action="confirm"]')).not.toBeNull());
    expect(document.querySelector('.modal-overlay .modal-message').textContent).toBe('确定要删除 Agent「writer」吗？');
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(toasts('success')).toContain('Agent 已删除'));
    expect(callsOf('delete_agent')).toEqual([{ id: 'writer' }]);
  });

  it('asks before configuring by chat, then opens the chat for that agent', async () => {
    const page = await show();
    page.querySelector('.agent-card[data-agent="writer"] [data-action="chat"]').click();
    await vi.waitFor(() => expect(document.querySelector('.modal-overlay .modal-message')).not.toBeNull());
    expect(document.querySelector('.modal-overlay .modal-message').textContent).toContain('Agent「writer」');
    document.querySelector('.modal-overlay [data-action="confirm"]').click();
    await vi.waitFor(() => expect(document.querySelector('.agent-chat-root .ac-title')?.textContent).toBe('聊天调整 writer'));
    document.querySelector('.agent-chat-root [data-act="close"]').click();
    expect(document.querySelector('.agent-chat-root')).toBeNull();
  });
});
