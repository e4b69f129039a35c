// @vitest-environment jsdom
// The assistant's settings record, the home-directory lookup, persona agents and loading, the
// provider import and the system prompt, over a fake file tree served by the assistant's tools.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const KEY = 'tavlin-community-assistant:tavlin-community';
let s;
let backend;

// A file tree: path -> text for files, path -> null for directories.
function serveTree(tree, { home = '/home/u', info } = {}) {
  const listing = (dir) => {
    if (tree[dir] !== null) throw `读取目录失败 ${dir}: No such file or directory`;
    const prefix = `${dir}/`;
    const names = new Set();
    for (const path of Object.keys(tree)) {
      if (path.startsWith(prefix)) names.add(path.slice(prefix.length).split('/')[0]);
    }
    return [...names]
      .map((n) => (tree[prefix + n] === null ? `[DIR]  ${n}/` : `[FILE] ${n} (${tree[prefix + n].length} bytes)`))
      .join('\n');
  };
  backend.set('assistant_system_info', info ?? `OS: linux\nArch: x86_64\nHome: ${home}\nHostname: h`);
  backend.set('assistant_list_dir', ({ path }) => listing(path));
  backend.set('assistant_read_file', ({ path }) => {
    if (typeof tree[path] !== 'string') throw `读取文件失败 ${path}: No such file or directory`;
    return tree[path];
  });
}

function dirs(...paths) {
  return Object.fromEntries(paths.map((p) => [p, null]));
}

beforeEach(async () => {
  useChineseLocale();
  backend = installFakeBackend({});
  await freshI18n();
  s = await import('../../web/shared/assistant-settings.js');
});

describe('settings record', () => {
  it.each([
    ['nothing stored', null, {}],
    ['unreadable JSON', '{nope', {}],
    ['no tools object', JSON.stringify({ model: 'm' }), { model: 'm' }],
    ['temperature 0 and an unknown preset', JSON.stringify({ temperature: 0, promptPreset: 'invest' }), {}],
  ])('%s gives the defaults', (_n, raw, extra) => {
    if (raw !== null) localStorage.setItem(KEY, raw);
    expect(s.loadAssistantSettings()).toEqual({
      baseUrl: '',
      apiKey: '',
      model: '',
      apiType: 'openai-completions',
      temperature: 0.7,
      mode: 'execute',
      tools: { terminal: false, fileOps: false, webSearch: false },
      autoRounds: 8,
      assistantName: 'Dorvik',
      assistantPersonality: '专业、严谨、高效。善于提炼关键信息并给出结构化建议。',
      promptPreset: 'default',
      soulSource: 'default',
      knowledgeFiles: [],
      ...extra,
    });
  });

  it('keeps stored values and reads a tools object as on unless false', () => {
    localStorage.setItem(
      KEY,
      JSON.stringify({
        apiType: 'anthropic',
        temperature: 1.2,
        mode: 'plan',
        tools: { terminal: false },
        autoRounds: 0,
        soulSource: 'openclaw:work',
        knowledgeFiles: [{ name: 'a', content: 'x', enabled: false }, { name: 'b', content: 'y', enabled: 'no' }, 'junk'],
      }),
    );
    expect(s.loadAssistantSettings()).toMatchObject({
      apiType: 'anthropic-messages',
      temperature: 1.2,
      mode: 'plan',
      tools: { terminal: false, fileOps: true, webSearch: true },
      autoRounds: 0,
      soulSource: 'openclaw:work',
      knowledgeFiles: [{ name: 'a', content: 'x', enabled: false }, { name: 'b', content: 'y', enabled: true }],
    });
  });

  it.each([
    ['openai-responses', 'openai-completions'],
    ['ollama', 'openai-completions'],
    [' anthropic-messages ', 'anthropic-messages'],
    ['google-gemini', 'google-gemini'],
    ['', 'openai-completions'],
  ])('API type %j is stored as %s', (given, want) => {
    expect(s.saveAssistantSettings({ apiType: given }).apiType).toBe(want);
    expect(JSON.parse(localStorage.getItem(KEY)).apiType).toBe(want);
  });

  it('saves the whole record, with a temperature of 0 as 0.7, and finds records under the older keys', () => {
    s.saveAssistantSettings({ temperature: '0', model: 'gpt', apiKey: 'sk-1' });
    expect(JSON.parse(localStorage.getItem(KEY))).toMatchObject({ temperature: 0.7, model: 'gpt', apiKey: 'sk-1', mode: 'execute' });
    localStorage.clear();
    localStorage.setItem('brisvonta-assistant', JSON.stringify({ model: 'legacy' }));
    expect(s.loadAssistantSettings().model).toBe('legacy');
    expect(localStorage.getItem(KEY)).toBe(JSON.stringify({ model: 'legacy' }));
  });
});

describe('home directory', () => {
  it.each([
    ['OS: linux\nHome: /home/u\nHostname: h', '/home/u'],
    ['主目录：C:\\Users\\王 \nOS: windows', 'C:\\Users\\王'],
    ['主目录: /root', '/root'],
    ['Home:    /srv/x  \r\nShell: bash', '/srv/x'],
    ['Home:\nOS: linux', null],
    ['nothing here', null],
  ])('%j gives %j', (text, want) => {
    expect(s.parseHomeDir(text)).toBe(want);
  });
});

describe('persona agents and loading', () => {
  const W = '/home/u/.openclaw/workspace';

  it('lists the main workspace and every agent but main, marking missing workspaces', async () => {
    serveTree({
      ...dirs('/home/u/.openclaw', W, '/home/u/.openclaw/agents', '/home/u/.openclaw/agents/main', '/home/u/.openclaw/agents/work', '/home/u/.openclaw/agents/work/workspace', '/home/u/.openclaw/agents/bare'),
    });
    expect(await s.scanPersonaAgents()).toEqual([
      { id: 'default', label: '默认 (主工作区)', hasWorkspace: true },
      { id: 'work', label: 'work', hasWorkspace: true },
      { id: 'bare', label: 'bare', hasWorkspace: false },
    ]);
  });

  it('gives an empty list without a home directory', async () => {
    serveTree({}, { info: 'OS: linux' });
    expect(await s.scanPersonaAgents()).toEqual([]);
  });

  it('reads the six files and the last three dated memory files, cutting nothing itself', async () => {
    serveTree({
      ...dirs('/home/u/.openclaw', W, `${W}/memory`),
      [`${W}/IDENTITY.md`]: '- **Name:** Nova',
      [`${W}/SOUL.md`]: 'soul',
      [`${W}/AGENTS.md`]: 'a'.repeat(5000),
      [`${W}/memory/2026-01-01.md`]: 'one',
      [`${W}/memory/2026-01-02.md`]: 'two',
      [`${W}/memory/2026-01-03.md`]: '',
      [`${W}/memory/2026-01-04.md`]: 'four',
      [`${W}/memory/notes.md`]: 'undated',
    });
    const persona = await s.loadPersona('main');
    expect(persona).toMatchObject({ agentId: 'main', identity: '- **Name:** Nova', soul: 'soul', user: null, tools: null, memory: null });
    expect(persona.agents).toHaveLength(5000);
    expect(persona.recentMemories).toEqual([
      { date: '2026-01-02.md', content: 'two' },
      { date: '2026-01-04.md', content: 'four' },
    ]);
    expect(s.getLoadedPersona()).toBe(persona);
  });

  it('fails without a workspace and clears the loaded persona', async () => {
    serveTree({ ...dirs('/home/u/.openclaw', W), [`${W}/SOUL.md`]: 's' });
    await s.loadPersona('default');
    expect(s.getLoadedPersona()).not.toBeNull();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await s.loadPersona('ghost')).toBeNull();
    expect(s.getLoadedPersona()).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[soul] 加载失败:', expect.objectContaining({ message: 'Agent workspace 不存在: ghost' }));
  });

  it.each([
    ['- **Name:** Nova', 'Nova'],
    ['- **Name:** _(pick something you like)_', null],
    ['名字：小白', '小白'],
    ['- **名称:** 阿福', '阿福'],
    ['名称：（待填写）', null],
    [`**Name:** ${'x'.repeat(30)}`, null],
    ['no name line', null],
  ])('IDENTITY.md %j names the assistant %j', (text, want) => {
    expect(s.identityName(text)).toBe(want);
  });
});

describe('provider import', () => {
  const root = '/home/u/.openclaw';
  it('takes every agent provider with a base URL, then global ones not found yet', async () => {
    serveTree({
      ...dirs(root, `${root}/agents`, `${root}/agents/main`, `${root}/agents/main/agent`, `${root}/agents/work`, `${root}/agents/broken`),
      [`${root}/agents/main/agent/models.json`]: JSON.stringify({
        providers: {
          deepseek: { baseUrl: 'https://api.deepseek.com/v1', apiKey: 'k1', api: 'openai-completions', models: [{ id: 'deepseek-chat' }, { name: 'named' }] },
          nourl: { apiKey: 'x' },
        },
      }),
      [`${root}/agents/broken/agent/models.json`]: '{not json',
      [`${root}/openclaw.json`]: JSON.stringify({
        models: {
          providers: {
            deepseek: { baseUrl: 'https://elsewhere', apiKey: 'k2' },
            claude: { baseUrl: 'https://api.anthropic.com', api: 'anthropic-messages' },
          },
        },
      }),
    });
    expect(await s.importOpenClawProviders()).toEqual([
      { source: 'Agent: main', name: 'deepseek', baseUrl: 'https://api.deepseek.com/v1', apiKey: 'k1', apiType: 'openai-completions', models: ['deepseek-chat', 'named'] },
      { source: '全局配置', name: 'claude', baseUrl: 'https://api.anthropic.com', apiKey: '', apiType: 'anthropic-messages', models: [] },
    ]);
  });

  it('leaves no imported key in the request log or the console', async () => {
    serveTree({
      ...dirs(root, `${root}/agents`, `${root}/agents/main`, `${root}/agents/main/agent`),
      [`${root}/agents/main/agent/models.json`]: JSON.stringify({ providers: { p: { baseUrl: 'https://x', apiKey: 'sk-imported-secret' } } }),
    });
    const logged = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) vi.spyOn(console, level).mockImplementation((...a) => logged.push(a));
    s.saveAssistantSettings({ apiKey: 'sk-stored-secret' });
    expect((await s.importOpenClawProviders())[0].apiKey).toBe('sk-imported-secret');
    const { getRequestLogs } = await import('../../web/shell/api.js');
    const seen = JSON.stringify([getRequestLogs(), logged]);
    expect(getRequestLogs().length).toBeGreaterThan(0);
    expect(seen).not.toContain('secret');
  });

  it('fails without a home directory and finds nothing in an empty tree', async () => {
    serveTree({}, { info: 'OS: linux' });
    await expect(s.importOpenClawProviders()).rejects.toThrow('无法获取主目录路径');
    serveTree({});
    expect(await s.importOpenClawProviders()).toEqual([]);
  });
});

describe('system prompt', () => {
  const settings = (extra = {}) => ({ assistantName: '小D', assistantPersonality: '冷静', ...extra });

  it('default persona, then mode, skill cards and the built-in knowledge, in that order', () => {
    const prompt = s.buildSystemPrompt({ settings: settings(), mode: 'execute', persona: null });
    expect(prompt.startsWith('你是「小D」，Tavlin Zazezedez 内置的 AI 助手。\n\n## 你的性格\n冷静\n\n## 通用工作原则\n- 使用中文回复')).toBe(true);
    const order = ['## 协作方式', '## 当前模式：执行模式', '### 可用工具', '## 内置技能卡片', '# OpenClaw 知识库（内置参考）'].map((h) => prompt.indexOf(h));
    expect(order.every((at, i) => at > 0 && (i === 0 || at > order[i - 1]))).toBe(true);
    expect(prompt).toContain('- 回答保持专业、直接，不要编造不存在的数据或引用\n\n## 当前模式：执行模式\n\n### 可用工具');
    expect(prompt).toContain('- **检查 OpenClaw 配置**（读取并分析 openclaw.json，检查配置是否正确）');
    expect(prompt).not.toContain('## 用户自定义知识库');
    const knowledge = prompt.slice(prompt.indexOf('# OpenClaw 知识库'));
    const sections = ['一、架构概览', '二、目录结构', '三、CLI 常用命令', '四、配置文件', '五、多 Agent 路由', '六、模型配置', '七、认证', '八、安装', '九、后台服务', '十、渠道配置', '十一、故障排查'];
    const at = sections.map((h) => knowledge.indexOf(`## ${h}`));
    expect(at.every((v, i) => v > 0 && (i === 0 || v > at[i - 1]))).toBe(true);
  });

  it.each([
    ['chat', ['## 当前模式：聊天模式\n你处于纯聊天模式'], ['### 可用工具']],
    ['plan', ['## 当前模式：规划模式\n**你处于规划模式**', '- **文件**: read_file、list_directory（只读，write_file 已禁用）', '- 执行破坏性操作前先告知用户'], ['write_file、list_directory\n']],
    ['execute', ['- **文件**: read_file、write_file、list_directory', '- 执行破坏性操作前先告知用户'], ['**你处于']],
    ['unlimited', ['## 当前模式：无限模式\n**你处于无限模式**', '- 主动使用工具，不要只建议用户手动操作\n\n## 内置技能卡片'], ['执行破坏性操作前先告知用户']],
    ['bogus', ['## 当前模式：执行模式'], []],
  ])('mode %s', (mode, present, absent) => {
    const prompt = s.buildSystemPrompt({ settings: settings(), mode, persona: null });
    for (const text of present) expect(prompt).toContain(text);
    for (const text of absent) expect(prompt).not.toContain(text);
  });

  it('an OpenClaw persona in its order with the cuts', () => {
    const persona = {
      identity: 'ID',
      soul: 'SOUL',
      user: null,
      agents: `${'a'.repeat(3999)}b${'c'.repeat(1000)}`,
      tools: 'TOOLS',
      memory: `${'x'.repeat(2000)}${'m'.repeat(3000)}`,
      recentMemories: [{ date: '2026-01-02.md', content: `${'d'.repeat(800)}e` }, { date: '2026-01-03.md', content: 'short' }],
    };
    const prompt = s.buildSystemPrompt({ settings: settings({ soulSource: 'openclaw:work' }), mode: 'chat', persona });
    const head = `# 你的身份\nID\n\n# 灵魂\nSOUL\n\n# 操作规则\n${'a'.repeat(3999)}b\n\n[...已截断]\n\n# 工具笔记\nTOOLS\n\n# 长期记忆\n${'m'.repeat(3000)}\n\n# 最近记忆\n## 2026-01-02.md\n${'d'.repeat(800)}...\n\n## 2026-01-03.md\nshort\n\n\n# Tavlin Zazezedez 工具能力\n你同时是 Tavlin Zazezedez 内置助手，拥有以下额外能力：\n- 执行终端命令、读写文件、浏览目录`;
    expect(prompt.startsWith(head)).toBe(true);
    expect(prompt).not.toContain('# 你的用户');
    expect(prompt).not.toContain('你是「小D」');
  });

  it('uses the default persona when the source names an agent but none is loaded', () => {
    const prompt = s.buildSystemPrompt({ settings: settings({ soulSource: 'openclaw:work' }), persona: null });
    expect(prompt.startsWith('你是「小D」')).toBe(true);
  });

  it('adds the enabled knowledge entries with content, cut at 5,000 characters', () => {
    const prompt = s.buildSystemPrompt({
      settings: settings({
        knowledgeFiles: [
          { name: 'off', content: 'hidden', enabled: false },
          { name: 'empty', content: '' },
          { name: 'API', content: 'k'.repeat(5001) },
        ],
      }),
      persona: null,
    });
    expect(prompt.endsWith(`\n\n## 用户自定义知识库\n以下是用户提供的参考知识，回答问题时请优先参考这些内容：\n\n### API\n${'k'.repeat(5000)}\n\n[...内容已截断]`)).toBe(true);
    expect(prompt).not.toContain('### off');
    expect(prompt).not.toContain('### empty');
  });

  it('reads the saved settings and the loaded persona when called bare', async () => {
    s.saveAssistantSettings({ assistantName: '存的', mode: 'chat' });
    expect(s.buildSystemPrompt().startsWith('你是「存的」')).toBe(true);
    expect(s.buildSystemPrompt()).toContain('## 当前模式：聊天模式');
  });
});
