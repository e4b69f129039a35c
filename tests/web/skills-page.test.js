// @vitest-environment jsdom
// The skills page over a fake backend and a stand-in gateway client: the agent selector and the
// agent sent with every call, the later of two list loads winning, the groups and their summary,
// the gateway detail and its fallback, the store's installed marks, its local search and its
// search chain, the actions, and command values shown as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let skillsPage;
let backend;
let ws;

const entry = (name, extra = {}) => ({
  name,
  description: `${name} description`,
  emoji: '🧩',
  eligible: true,
  disabled: false,
  blockedByAllowlist: false,
  source: 'OpenClaw 自定义',
  bundled: false,
  filePath: `/skills/${name}`,
  homepage: null,
  missing: { bins: [], anyBins: [], env: [], config: [], os: [] },
  install: [],
  ...extra,
});

const LIST = {
  skills: [
    entry('weather', { homepage: 'https://example.com/weather' }),
    entry('gh', {
      eligible: false,
      missing: { bins: ['gh'], env: [], config: [] },
      install: [{ id: 'brew', kind: 'brew', formula: 'gh', label: 'Install gh (brew)' }],
    }),
    entry('jq-tool', { eligible: false, missing: { bins: ['jq', 'yq'], env: [], config: [] } }),
    entry('paused', { disabled: true, bundled: true }),
    entry('walled', { eligible: false, blockedByAllowlist: true, homepage: 'javascript:alert(1)' }),
  ],
};

const INDEX = [
  { slug: 'weather', display_name: 'Weather', summary: 'Forecasts', version: '1.0.0', author: 'wx', tags: ['climate'] },
  { slug: 'pdf-tools', display_name: 'PDF Tools', description: 'Merge PDFs', tags: ['documents', 'office'] },
  { slug: 'gh', name: 'GitHub' },
];

function makeWs({ connected = false, ready = false } = {}) {
  return {
    connected,
    gatewayReady: ready,
    skillsDetail: vi.fn(async () => null),
    skillsSearch: vi.fn(async () => ({ results: [] })),
  };
}

async function load({ answers = {}, wsState } = {}) {
  backend = installFakeBackend({
    list_agents: [{ id: 'main', name: 'Main', isDefault: true }, { id: 'ops', name: 'Ops' }],
    skills_list: LIST,
    skills_info: ({ name }) => ({ ...entry(name), requirements: { bins: [], env: [], config: [] } }),
    vovorozo_index: INDEX,
    vovorozo_search: [],
    ...answers,
  });
  await freshI18n();
  ws = makeWs(wsState);
  vi.doMock('../../web/shell/ws-client.js', () => ({ wsClient: ws }));
  skillsPage = await import('../../web/pages/skills.js');
}

beforeEach(() => {
  useChineseLocale();
  reduceMotion();
});

afterEach(() => {
  vi.doUnmock('../../web/shell/ws-client.js');
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const argsOf = (cmd) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function show() {
  const page = skillsPage.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('.skills-summary, .skills-empty, .skills-error')).not.toBeNull());
  return page;
}

const card = (page, name) => page.querySelector(`.skill-card[data-name="${name}"]`);

async function chooseAgent(page, id) {
  await vi.waitFor(() => expect(page.querySelector('.skills-agent-select')).not.toBeNull());
  const select = page.querySelector('.skills-agent-select');
  select.value = id;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await vi.waitFor(() => expect(page.querySelector('.skills-summary')).not.toBeNull());
}

async function openStore(page) {
  page.querySelector('.tab[data-tab="store"]').click();
  await vi.waitFor(() => expect(page.querySelector('.skills-store-results .skills-placeholder')).toBeNull());
}

async function search(page, text) {
  page.querySelector('.skills-store-search').value = text;
  page.querySelector('[data-action="store-search"]').click();
}

describe('the agent selector', () => {
  it.each([
    ['one agent', [{ id: 'main' }]],
    ['no agents', []],
    ['an answer that is not a list', { agents: [] }],
    ['a failed call', null],
  ])('is absent for %s, and calls carry a null agent', async (_, agents) => {
    const answers = agents === null ? {} : { list_agents: agents };
    await load({ answers });
    if (agents === null) backend.remove('list_agents');
    const page = await show();
    await vi.waitFor(() => expect(backend.count('list_agents')).toBe(1));
    await Promise.resolve();
    expect(page.querySelector('.skills-agent-select')).toBeNull();
    expect(argsOf('skills_list')).toEqual([{ agentId: null }]);
  });

  it('marks the default agent and sends the chosen one with every call, the main one as null', async () => {
    await load({
      answers: {
        skills_uninstall: ({ name }) => ({ name, success: true }),
        vovorozo_install: ({ slug }) => ({ success: true, slug, path: `/x/${slug}` }),
      },
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const page = await show();
    await vi.waitFor(() => expect(page.querySelector('.skills-agent-select')).not.toBeNull());
    const options = [...page.querySelectorAll('.skills-agent-select option')].map((o) => [o.value, o.textContent, o.selected]);
    expect(options).toEqual([
      ['main', 'Main (默认)', true],
      ['ops', 'Ops', false],
    ]);

    await chooseAgent(page, 'ops');
    card(page, 'weather').querySelector('[data-action="detail"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skill-detail')).not.toBeNull());
    card(page, 'weather').querySelector('[data-action="uninstall"]').click();
    await vi.waitFor(() => expect(argsOf('skills_uninstall')).toHaveLength(1));
    await openStore(page);
    page.querySelector('.store-item[data-slug="pdf-tools"] [data-action="store-install"]').click();
    await vi.waitFor(() => expect(argsOf('vovorozo_install')).toHaveLength(1));

    expect(argsOf('skills_info')).toEqual([{ name: 'weather', agentId: 'ops' }]);
    expect(argsOf('skills_uninstall')).toEqual([{ name: 'weather', agentId: 'ops' }]);
    expect(argsOf('vovorozo_install')).toEqual([{ slug: 'pdf-tools', agentId: 'ops' }]);
    expect(new Set(argsOf('skills_list').slice(1).map((a) => a.agentId))).toEqual(new Set(['ops']));

    await chooseAgent(page, 'main');
    expect(argsOf('skills_list').at(-1)).toEqual({ agentId: null });
  });

  it('keeps the chosen agent when the page is built again', async () => {
    await load();
    const first = await show();
    await chooseAgent(first, 'ops');
    first.remove();
    const second = await show();
    await vi.waitFor(() => expect(second.querySelector('.skills-agent-select')?.value).toBe('ops'));
    expect(argsOf('skills_list').at(-1)).toEqual({ agentId: 'ops' });
  });
});

describe('the installed list', () => {
  it('shows only the later of two loads, whichever answers first', async () => {
    const pending = [];
    await load({
      answers: {
        skills_list: () => new Promise((resolve) => pending.push(resolve)),
      },
    });
    const page = skillsPage.render();
    document.body.appendChild(page);
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    // A second load (the refresh of an error or empty view) while the first is still out.
    page.querySelector('.skills-installed').innerHTML = '<button data-action="refresh"></button>';
    page.querySelector('[data-action="refresh"]').click();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]({ skills: [entry('later')] });
    await vi.waitFor(() => expect(card(page, 'later')).not.toBeNull());
    pending[0]({ skills: [entry('earlier')] });
    await new Promise((r) => setTimeout(r, 20));
    expect(card(page, 'earlier')).toBeNull();
    expect(card(page, 'later')).not.toBeNull();
  });

  it('sorts entries into groups with counts, summary, badges and actions', async () => {
    await load();
    const page = await show();
    expect(page.querySelector('.skills-summary').textContent).toBe('共 5 个 Skills: 1 可用 / 2 缺依赖 / 1 已禁用');
    const groups = [...page.querySelectorAll('.skills-group')].map((g) => [
      g.dataset.group,
      g.querySelector('.skills-group-count').textContent,
      [...g.querySelectorAll('.skill-card')].map((c) => c.dataset.name),
    ]);
    expect(groups).toEqual([
      ['eligible', '(1)', ['weather']],
      ['missing', '(2)', ['gh', 'jq-tool']],
      ['disabled', '(1)', ['paused']],
      ['blocked', '(1)', ['walled']],
    ]);
    expect(page.querySelectorAll('[data-action="ai-fix"]')).toHaveLength(1);
    expect(page.querySelector('.skills-group[data-group="missing"] [data-action="ai-fix"]')).not.toBeNull();
    // A bundled skill cannot be removed; its source reads as bundled.
    expect(card(page, 'paused').querySelector('[data-action="uninstall"]')).toBeNull();
    expect(card(page, 'paused').querySelector('.skill-source').textContent).toBe('内置');
    expect(card(page, 'paused').querySelector('.badge').textContent).toBe('已禁用');
    // Install buttons only where the skill offers options; the manual hint only without them.
    const gh = card(page, 'gh');
    expect(gh.querySelector('[data-action="install-dep"]').textContent).toBe('Install gh (brew)');
    expect(gh.querySelector('.skill-hint')).toBeNull();
    expect(card(page, 'jq-tool').querySelector('.skill-hint').textContent).toBe(
      '没有自动安装方式，请手动安装: brew install jq 或 npm i -g jq / brew install yq 或 npm i -g yq',
    );
    expect(card(page, 'jq-tool').querySelector('.skill-missing').textContent).toBe('缺少命令: jq, yq');
  });

  it.each([
    ['zh-CN', 'OpenClaw 自定义', 'OpenClaw 自定义'],
    ['en', 'OpenClaw 自定义', 'OpenClaw (custom)'],
    ['ar', 'Claude 自定义', 'Claude مخصص'],
    ['en', 'some-other-source', 'some-other-source'],
  ])('names a skill root in the reader\'s language (%s, %s)', async (code, source, shown) => {
    localStorage.setItem('tavlin-community-locale', code);
    await load({ answers: { skills_list: { skills: [entry('weather', { source })], source: 'local-scan' } } });
    const page = await show();
    expect(card(page, 'weather').querySelector('.skill-source').textContent).toBe(shown);
  });

  it('links a web homepage and shows any other address as text', async () => {
    await load();
    const page = await show();
    const link = card(page, 'weather').querySelector('a.skill-homepage');
    expect(link.getAttribute('href')).toBe('https://example.com/weather');
    expect(link.getAttribute('target')).toBe('_blank');
    const walled = card(page, 'walled').querySelector('.skill-homepage');
    expect(walled.tagName).toBe('SPAN');
    expect(walled.textContent).toBe('javascript:alert(1)');
    expect(page.querySelector('a[href^="javascript"]')).toBeNull();
  });

  it('draws 300 skills a slice at a time; a filter typed meanwhile holds for the later cards too', async () => {
    const skills = Array.from({ length: 300 }, (_, n) => entry(`skill-${n}`, { description: n % 3 === 0 ? 'mail' : 'other' }));
    await load({ answers: { skills_list: { skills } } });
    const page = await show();
    expect(page.querySelectorAll('.skill-card').length).toBeLessThan(300);
    const filter = page.querySelector('.skills-filter');
    filter.value = 'mail';
    filter.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.waitFor(() => expect(page.querySelectorAll('.skill-card')).toHaveLength(300));
    const shown = [...page.querySelectorAll('.skill-card')].filter((c) => !c.hidden).map((c) => c.dataset.name);
    expect(shown).toEqual(skills.filter((s) => s.description === 'mail').map((s) => s.name));
    expect(page.querySelector('.skills-group-count').textContent).toBe('(300)');
  });

  it('filters cards by name or description, ignoring case and blanks', async () => {
    await load({ answers: { skills_list: { skills: [entry('Alpha', { description: 'Reads MAIL' }), entry('beta')] } } });
    const page = await show();
    const visible = () => [...page.querySelectorAll('.skill-card')].filter((c) => !c.hidden).map((c) => c.dataset.name);
    const filter = page.querySelector('.skills-filter');
    for (const [text, names] of [
      ['  mail ', ['Alpha']],
      ['ALP', ['Alpha']],
      ['description', ['beta']],
      ['', ['Alpha', 'beta']],
    ]) {
      filter.value = text;
      filter.dispatchEvent(new Event('input', { bubbles: true }));
      expect(visible(), text).toEqual(names);
    }
  });

  it('shows the empty state, and a failure with retry', async () => {
    await load({ answers: { skills_list: { skills: [], source: 'local-scan' } } });
    let page = await show();
    expect(page.querySelector('.skills-empty-title').textContent).toBe('未发现任何 Skills');
    expect(page.querySelector('.skills-empty-hint code').textContent).toBe('~/.openclaw/skills/');

    backend.set('skills_list', () => Promise.reject('读取 Skills 目录失败 (/x): denied'));
    page.remove();
    page = await show();
    expect(page.querySelector('.skills-error-text').textContent).toBe('加载失败: 读取 Skills 目录失败 (/x): denied');
    backend.set('skills_list', LIST);
    page.querySelector('[data-action="retry"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skills-summary')).not.toBeNull());
  });

  it('shows markup in names and descriptions as text', async () => {
    const evil = entry('<img src=x onerror=alert(1)>', { description: '<b>bold</b> & "q"', source: '<i>src</i>' });
    await load({ answers: { skills_list: { skills: [evil] } } });
    const page = await show();
    const shown = page.querySelector('.skill-card');
    expect(shown.querySelector('img, b, i')).toBeNull();
    expect(shown.querySelector('.skill-name').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(shown.querySelector('.skill-desc').textContent).toBe('<b>bold</b> & "q"');
    shown.querySelector('[data-action="detail"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skill-detail')).not.toBeNull());
    expect(page.querySelector('.skill-detail img')).toBeNull();
    expect(page.querySelector('.skill-detail-name').textContent).toBe('<img src=x onerror=alert(1)>');
  });
});

describe('the detail', () => {
  const GATEWAY_DETAIL = {
    name: 'weather',
    emoji: '☀️',
    source: 'openclaw-bundled',
    filePath: '/pkg/skills/weather/SKILL.md',
    homepage: 'https://wttr.in',
    description: 'From the gateway',
    requirements: { bins: ['curl', 'jq'], env: ['WX_KEY'] },
    missing: { bins: ['jq'], env: [] },
    install: [{ label: 'Install jq (brew)' }],
    eligible: false,
  };

  it('comes from the gateway when it is connected and ready', async () => {
    await load({ wsState: { connected: true, ready: true } });
    ws.skillsDetail.mockResolvedValue(GATEWAY_DETAIL);
    const page = await show();
    card(page, 'weather').querySelector('[data-action="detail"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skill-detail')).not.toBeNull());
    expect(ws.skillsDetail).toHaveBeenCalledWith('weather');
    expect(backend.count('skills_info')).toBe(0);
    const detail = page.querySelector('.skill-detail');
    expect(detail.querySelector('.skill-desc').textContent).toBe('From the gateway');
    const reqs = [...detail.querySelectorAll('.skill-reqs[data-kind="bins"] .skill-req')].map((r) => [r.textContent, r.dataset.ok]);
    expect(reqs).toEqual([
      ['curl', 'true'],
      ['jq', 'false'],
    ]);
    expect(detail.querySelector('.skill-reqs[data-kind="env"] .skill-req').dataset.ok).toBe('true');
    expect(detail.querySelector('.skill-install-opt').textContent).toBe('→ Install jq (brew)');
    expect(detail.querySelector('.skill-meta').textContent).toBe(
      '来源: openclaw-bundled · 路径: /pkg/skills/weather/SKILL.md · https://wttr.in',
    );
  });

  it.each([
    ['a failed gateway request', { connected: true, ready: true }, (w) => w.skillsDetail.mockRejectedValue(new Error('offline'))],
    ['an empty gateway answer', { connected: true, ready: true }, (w) => w.skillsDetail.mockResolvedValue({})],
    ['a socket open but not ready', { connected: true, ready: false }, () => {}],
  ])('falls back to skills_info after %s', async (_, wsState, arrange) => {
    await load({ wsState });
    arrange(ws);
    const page = await show();
    card(page, 'gh').querySelector('[data-action="detail"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skill-detail')).not.toBeNull());
    expect(argsOf('skills_info')).toEqual([{ name: 'gh', agentId: null }]);
    expect(page.querySelector('.skill-detail-name').textContent).toBe('gh');
    if (!wsState.ready) expect(ws.skillsDetail).not.toHaveBeenCalled();
  });

  it('shows a failed command inside the detail area', async () => {
    await load({ answers: { skills_info: ({ name }) => Promise.reject(`Skill「${name}」不存在`) } });
    const page = await show();
    card(page, 'gh').querySelector('[data-action="detail"]').click();
    await vi.waitFor(() => expect(page.querySelector('.skills-detail-area .skills-error-text')).not.toBeNull());
    expect(page.querySelector('.skills-detail-area').textContent).toBe('加载详情失败: Skill「gh」不存在');
  });
});

describe('actions', () => {
  it('installs a dependency with the option as spec, then loads again; a failure restores the button', async () => {
    let fail = true;
    await load({
      answers: {
        skills_install_dep: () => (fail ? Promise.reject('brew failed') : { output: 'ok', success: true }),
      },
    });
    const page = await show();
    const button = () => card(page, 'gh').querySelector('[data-action="install-dep"]');
    button().click();
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('安装中...');
    await vi.waitFor(() => expect(toasts('error')).toEqual(['安装失败: brew failed']));
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe('Install gh (brew)');
    expect(argsOf('skills_install_dep')).toEqual([
      { kind: 'brew', spec: { id: 'brew', kind: 'brew', formula: 'gh', label: 'Install gh (brew)' } },
    ]);

    fail = false;
    const loadsBefore = backend.count('skills_list');
    button().click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['gh 安装成功']));
    await vi.waitFor(() => expect(backend.count('skills_list')).toBe(loadsBefore + 1));
  });

  it('uninstalls only after the confirm, and a failure restores the button', async () => {
    let fail = false;
    await load({
      answers: { skills_uninstall: ({ name }) => (fail ? Promise.reject('删除失败: busy') : { name, success: true }) },
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const page = await show();
    card(page, 'weather').querySelector('[data-action="uninstall"]').click();
    expect(confirm).toHaveBeenCalledWith('确认卸载 Skill「weather」？此操作不可撤销。');
    expect(backend.count('skills_uninstall')).toBe(0);

    confirm.mockReturnValue(true);
    const loadsBefore = backend.count('skills_list');
    card(page, 'weather').querySelector('[data-action="uninstall"]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['weather 已卸载']));
    await vi.waitFor(() => expect(backend.count('skills_list')).toBe(loadsBefore + 1));

    fail = true;
    await vi.waitFor(() => expect(card(page, 'weather')).not.toBeNull());
    const button = card(page, 'weather').querySelector('[data-action="uninstall"]');
    button.click();
    await vi.waitFor(() => expect(toasts('error')).toEqual(['卸载失败: 删除失败: busy']));
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('卸载');
  });

  it('AI help opens the assistant and starts its skills card half a second later', async () => {
    await load();
    const page = await show();
    vi.useFakeTimers();
    const cardClicked = vi.fn();
    const aiCard = document.createElement('div');
    aiCard.dataset.skill = 'skills-manager';
    aiCard.addEventListener('click', cardClicked);
    page.querySelector('[data-action="ai-fix"]').click();
    expect(window.location.hash).toBe('#/assistant');
    document.body.appendChild(aiCard);
    vi.advanceTimersByTime(499);
    expect(cardClicked).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(cardClicked).toHaveBeenCalledTimes(1);
    window.location.hash = '';
  });
});

describe('the store', () => {
  it('loads the index at every tab click and marks the installed slugs of the selected agent', async () => {
    await load({
      answers: {
        skills_list: ({ agentId }) => ({ skills: agentId === 'ops' ? [entry('pdf-tools')] : [entry('weather')] }),
      },
    });
    const page = await show();
    await openStore(page);
    const marks = () =>
      Object.fromEntries(
        [...page.querySelectorAll('.store-item')].map((i) => [i.dataset.slug, i.querySelector('.store-installed') ? 'installed' : 'button']),
      );
    expect(marks()).toEqual({ weather: 'installed', 'pdf-tools': 'button', gh: 'button' });
    const weather = page.querySelector('.store-item[data-slug="weather"]');
    expect(weather.querySelector('.store-item-name').textContent).toBe('Weather');
    expect(weather.querySelector('.store-item-meta').textContent).toBe('v1.0.0 · wx');
    expect(page.querySelector('.store-item[data-slug="gh"] .store-item-name').textContent).toBe('GitHub');

    page.querySelector('.tab[data-tab="installed"]').click();
    await chooseAgent(page, 'ops');
    await openStore(page);
    expect(backend.count('vovorozo_index')).toBe(2);
    expect(marks()).toEqual({ weather: 'button', 'pdf-tools': 'installed', gh: 'button' });
  });

  it('searches the loaded index locally, tags included, without a request', async () => {
    await load({ wsState: { connected: true, ready: true } });
    const page = await show();
    await openStore(page);
    const slugs = () => [...page.querySelectorAll('.store-item')].map((i) => i.dataset.slug);
    for (const [text, expected] of [
      ['OFFICE', ['pdf-tools']],
      ['forecast', ['weather']],
      ['pdf', ['pdf-tools']],
      ['nothing-like-it', []],
      ['   ', ['weather', 'pdf-tools', 'gh']],
    ]) {
      await search(page, text);
      expect(slugs(), text).toEqual(expected);
    }
    expect(page.querySelector('.skills-store-results').textContent).not.toBe('');
    expect(backend.count('vovorozo_search')).toBe(0);
    expect(ws.skillsSearch).not.toHaveBeenCalled();
  });

  it('without an index asks the gateway with 30, then the command with 20', async () => {
    await load({
      wsState: { connected: true, ready: true },
      answers: { vovorozo_index: () => Promise.reject('拉取技能索引失败: HTTP 500 Internal Server Error') },
    });
    ws.skillsSearch.mockResolvedValue({ results: [{ slug: 'from-gateway' }] });
    const page = await show();
    await openStore(page);
    expect(page.querySelector('.skills-store-results').textContent).toBe(
      '技能商店加载失败: 拉取技能索引失败: HTTP 500 Internal Server Error',
    );

    await search(page, ' pdf tools ');
    await vi.waitFor(() => expect(page.querySelector('.store-item')).not.toBeNull());
    expect(ws.skillsSearch).toHaveBeenCalledWith('pdf tools', 30);
    expect(page.querySelector('.store-item').dataset.slug).toBe('from-gateway');
    expect(backend.count('vovorozo_search')).toBe(0);

    ws.skillsSearch.mockRejectedValue(new Error('unknown method'));
    backend.set('vovorozo_search', [{ slug: 'from-hub' }]);
    await search(page, 'pdf');
    await vi.waitFor(() => expect(page.querySelector('.store-item')?.dataset.slug).toBe('from-hub'));
    expect(argsOf('vovorozo_search')).toEqual([{ query: 'pdf', limit: 20 }]);

    backend.set('vovorozo_search', () => Promise.reject('VovorOzo 搜索失败: HTTP 503 Service Unavailable'));
    await search(page, 'pdf');
    await vi.waitFor(() =>
      expect(page.querySelector('.skills-store-results').textContent).toBe('搜索失败: VovorOzo 搜索失败: HTTP 503 Service Unavailable'),
    );
  });

  it('after an agent change, a search before the next tab click goes to the command', async () => {
    await load();
    const page = await show();
    await openStore(page);
    page.querySelector('.tab[data-tab="installed"]').click();
    await chooseAgent(page, 'ops');
    page.querySelector('.tab[data-tab="store"]').classList.add('active');
    await search(page, 'weather');
    await vi.waitFor(() => expect(argsOf('vovorozo_search')).toEqual([{ query: 'weather', limit: 20 }]));
    await vi.waitFor(() => expect(page.querySelector('.skills-store-results').textContent).toBe('没有找到技能'));
  });

  it('an empty search without an index does nothing', async () => {
    await load({ answers: { vovorozo_index: () => Promise.reject('down') } });
    const page = await show();
    await openStore(page);
    const before = page.querySelector('.skills-store-results').innerHTML;
    await search(page, '  ');
    expect(page.querySelector('.skills-store-results').innerHTML).toBe(before);
    expect(backend.count('vovorozo_search')).toBe(0);
  });

  it('installs: the button becomes the installed mark and the list loads again; a failure restores it', async () => {
    let fail = true;
    await load({
      answers: {
        vovorozo_install: ({ slug }) => (fail ? Promise.reject('下载失败: HTTP 404 Not Found') : { success: true, slug, path: '/p' }),
      },
    });
    const page = await show();
    await openStore(page);
    const button = page.querySelector('.store-item[data-slug="pdf-tools"] [data-action="store-install"]');
    button.click();
    expect(button.textContent).toBe('安装中...');
    await vi.waitFor(() => expect(toasts('error')).toEqual(['安装失败: 下载失败: HTTP 404 Not Found']));
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('安装');

    fail = false;
    const loadsBefore = backend.count('skills_list');
    button.click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['pdf-tools 安装成功']));
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('已安装');
    expect(button.classList.contains('btn-secondary')).toBe(true);
    await vi.waitFor(() => expect(backend.count('skills_list')).toBe(loadsBefore + 1));
    // A local search shows the slug as installed now.
    await search(page, 'pdf');
    expect(page.querySelector('.store-item[data-slug="pdf-tools"] .store-installed')).not.toBeNull();
  });

  it('shows store values as text', async () => {
    await load({ answers: { vovorozo_index: [{ slug: 'x<y', display_name: '<script>bad()</script>', summary: '<b>s</b>' }] } });
    const page = await show();
    await openStore(page);
    const item = page.querySelector('.store-item');
    expect(item.dataset.slug).toBe('x<y');
    expect(item.querySelector('script, b')).toBeNull();
    expect(item.querySelector('.store-item-name').textContent).toBe('<script>bad()</script>');
  });
});
