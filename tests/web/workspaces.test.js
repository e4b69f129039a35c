// @vitest-environment jsdom
// Workspace scoping of local storage, the workspace store and the sidebar switcher.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const RAW_OPS = Symbol.for('tavlin.storage.rawOps');
let ws;

// The storage's own operations, bypassing any installed mapping.
function rawStorage() {
  const ops = Storage.prototype[RAW_OPS] ?? Storage.prototype;
  return {
    get: (key) => ops.getItem.call(localStorage, key),
    set: (key, value) => ops.setItem.call(localStorage, key, value),
    keys: () => Object.keys(localStorage).sort(),
  };
}

// A page load: a fresh module over whatever storage holds, with the layer installed.
async function pageLoad({ install = true } = {}) {
  const raw = Storage.prototype[RAW_OPS];
  if (raw) Object.assign(Storage.prototype, raw); // what the previous page load installed
  vi.resetModules();
  await chineseTexts();
  ws = await import('../../web/shell/workspaces.js');
  if (install) ws.installWorkspaceStorage();
  return ws;
}

// Loads the zh-CN texts into this page load's translation module, leaving storage as it was.
async function chineseTexts() {
  const KEY = 'tavlin-community-locale';
  const before = localStorage.getItem(KEY);
  localStorage.setItem(KEY, 'zh-CN');
  await (await import('../../web/shell/i18n.js')).initI18n();
  if (before === null) localStorage.removeItem(KEY);
  else localStorage.setItem(KEY, before);
}

beforeEach(async () => {
  const raw = Storage.prototype[RAW_OPS];
  if (raw) Object.assign(Storage.prototype, raw);
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = '';
  await pageLoad();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('storage scoping', () => {
  it('reads empty storage as the one default workspace and stores keys unprefixed', () => {
    expect(ws.listWorkspaces()).toEqual([{ id: 'default', name: '默认工作区', createdAt: expect.any(Number) }]);
    expect(ws.getActiveWorkspaceId()).toBe('default');
    localStorage.setItem('tavlin-community-ui-scale', '1.1');
    expect(rawStorage().get('tavlin-community-ui-scale')).toBe('1.1');
  });

  it('prefixes per-workspace keys outside "default" and leaves the global keys alone', () => {
    const { id } = ws.createWorkspace('客户 A');
    localStorage.setItem('tavlin-community-ui-scale', '1.25');
    localStorage.setItem('tavlin-community-locale', 'en');
    localStorage.setItem('brisvonta_welcomed', '1');

    const raw = rawStorage();
    expect(raw.get(`tcws.${id}.tavlin-community-ui-scale`)).toBe('1.25');
    expect(raw.get('tavlin-community-ui-scale')).toBeNull();
    expect(raw.get('tavlin-community-locale')).toBe('en');
    expect(raw.get(`tcws.${id}.brisvonta_welcomed`)).toBe('1');
    expect(localStorage.getItem('tavlin-community-ui-scale')).toBe('1.25');
    expect(localStorage.getItem('tavlin-community-locale')).toBe('en');

    localStorage.removeItem('tavlin-community-ui-scale');
    expect(raw.get(`tcws.${id}.tavlin-community-ui-scale`)).toBeNull();
  });

  it.each([
    'tavlin-community-active-workspace',
    'tavlin-community-workspaces',
    'tavlin-community-locale',
    'tavlin-community-theme-preset',
    'tavlin-community-user-css-enabled',
  ])('keeps %s global', (key) => {
    ws.createWorkspace('x');
    expect(ws.scopedKey(key)).toBe(key);
  });

  it('gives each workspace its own values and keeps them across page loads', async () => {
    localStorage.setItem('tavlin-community-pillar-system-collapsed', '0');
    const { id } = ws.createWorkspace('研究');
    expect(localStorage.getItem('tavlin-community-pillar-system-collapsed')).toBeNull();
    localStorage.setItem('tavlin-community-pillar-system-collapsed', '1');

    await pageLoad();
    expect(ws.getActiveWorkspaceId()).toBe(id);
    expect(localStorage.getItem('tavlin-community-pillar-system-collapsed')).toBe('1');
    ws.switchWorkspace('default');
    expect(localStorage.getItem('tavlin-community-pillar-system-collapsed')).toBe('0');
  });

  it('never scopes session storage', () => {
    sessionStorage.setItem('tavlin_zazezedez_authed', '1');
    ws.createWorkspace('other');
    expect(sessionStorage.getItem('tavlin_zazezedez_authed')).toBe('1');
    sessionStorage.setItem('gw-banner-dismissed', '1');
    expect(Object.keys(sessionStorage).sort()).toEqual(['gw-banner-dismissed', 'tavlin_zazezedez_authed']);
  });

  it('leaves enumeration and the item count unmapped', () => {
    const { id } = ws.createWorkspace('x');
    localStorage.setItem('k', 'v');
    expect(Object.keys(localStorage)).toContain(`tcws.${id}.k`);
    expect(localStorage.key(localStorage.length - 1)).toBe(`tcws.${id}.k`);
  });

  it('installs once per page load', () => {
    const { id } = ws.createWorkspace('x');
    ws.installWorkspaceStorage();
    localStorage.setItem('k', 'v');
    expect(rawStorage().get(`tcws.${id}.k`)).toBe('v');
  });

  it('maps nothing before it is installed', async () => {
    rawStorage().set('tavlin-community-active-workspace', 'ws-a');
    await pageLoad({ install: false });
    expect(ws.getActiveWorkspaceId()).toBe('default');
    localStorage.setItem('k', 'v');
    expect(rawStorage().get('k')).toBe('v');
  });

  it('reads the active workspace with the unmapped storage at installation', async () => {
    rawStorage().set('tavlin-community-active-workspace', 'ws-b');
    await pageLoad();
    expect(ws.getActiveWorkspaceId()).toBe('ws-b');
    expect(ws.scopedKey('a')).toBe('tcws.ws-b.a');
  });
});

describe('workspace store', () => {
  it('makes a new workspace active at once with an id of "ws-", base-36 time and 6 random characters', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const record = ws.createWorkspace('  客户项目  ');
    expect(record).toEqual({ id: expect.stringMatching(/^ws-[0-9a-z]{8}-[0-9a-z]{6}$/), name: '客户项目', createdAt: 1_700_000_000_000 });
    expect(record.id.split('-')[1]).toBe((1_700_000_000_000).toString(36));
    expect(ws.getActiveWorkspaceId()).toBe(record.id);
    expect(rawStorage().get('tavlin-community-active-workspace')).toBe(record.id);
    expect(ws.listWorkspaces().map((w) => w.id)).toEqual(['default', record.id]);
    expect(ws.getActiveWorkspace()).toEqual(record);
  });

  it.each([
    ['', `工作区 ${new Date().toLocaleDateString()}`],
    ['   ', `工作区 ${new Date().toLocaleDateString()}`],
    [undefined, `工作区 ${new Date().toLocaleDateString()}`],
    ['x'.repeat(50), 'x'.repeat(40)],
    ['名'.repeat(41), '名'.repeat(40)],
  ])('names a workspace created as %j %s', (name, stored) => {
    expect(ws.createWorkspace(name).name).toBe(stored);
    expect(ws.getActiveWorkspace().name).toBe(stored);
  });

  it('renames by id, trimmed and cut to 40 characters', () => {
    const { id } = ws.createWorkspace('a');
    expect(ws.renameWorkspace(id, ` ${'y'.repeat(45)} `)).toBe(true);
    expect(ws.listWorkspaces().find((w) => w.id === id).name).toBe('y'.repeat(40));
    expect(ws.renameWorkspace(id, '   ')).toBe(false);
    expect(ws.renameWorkspace('ws-missing', 'b')).toBe(false);
    expect(ws.renameWorkspace('default', '主')).toBe(true);
  });

  it('deletes the active workspace: "default" becomes active and only its own keys go', () => {
    const a = ws.createWorkspace('a');
    localStorage.setItem('chat-selection', 'a1');
    localStorage.setItem('brisvonta_welcomed', '1');
    const b = ws.createWorkspace('b');
    localStorage.setItem('chat-selection', 'b1');
    ws.switchWorkspace(a.id);
    rawStorage().set('plain-key', 'p');

    expect(ws.deleteWorkspace(a.id)).toBe(true);
    expect(ws.getActiveWorkspaceId()).toBe('default');
    expect(rawStorage().get('tavlin-community-active-workspace')).toBe('default');
    expect(rawStorage().keys()).toEqual(
      ['plain-key', `tcws.${b.id}.chat-selection`, 'tavlin-community-active-workspace', 'tavlin-community-workspaces'].sort(),
    );
    expect(ws.listWorkspaces().map((w) => w.id)).toEqual(['default', b.id]);
  });

  it('deletes another workspace without changing the active one', () => {
    const a = ws.createWorkspace('a');
    const b = ws.createWorkspace('b');
    expect(ws.deleteWorkspace(a.id)).toBe(true);
    expect(ws.getActiveWorkspaceId()).toBe(b.id);
  });

  it.each([['default'], [''], ['ws-unknown']])('refuses to delete %j and removes nothing', (id) => {
    localStorage.setItem('k', 'v');
    ws.listWorkspaces();
    const before = rawStorage().keys();
    expect(ws.deleteWorkspace(id)).toBe(false);
    expect(rawStorage().keys()).toEqual(before);
  });

  it('switches only to a listed workspace', () => {
    const a = ws.createWorkspace('a');
    ws.switchWorkspace('default');
    expect(ws.switchWorkspace('ws-nope')).toBe(false);
    expect(ws.getActiveWorkspaceId()).toBe('default');
    expect(ws.switchWorkspace(a.id)).toBe(true);
    expect(ws.getActiveWorkspaceId()).toBe(a.id);
  });

  it.each([
    ['not JSON', '{oops', ['default']],
    ['not a list', '{"id":"x"}', ['default']],
    ['an empty list', '[]', ['default']],
    ['a list without "default"', '[{"id":"ws-1","name":"一","createdAt":1},{"id":2,"name":"bad"}]', ['default', 'ws-1']],
  ])('repairs a stored list that is %s', (_, stored, ids) => {
    rawStorage().set('tavlin-community-workspaces', stored);
    expect(ws.listWorkspaces().map((w) => w.id)).toEqual(ids);
    expect(JSON.parse(rawStorage().get('tavlin-community-workspaces')).map((w) => w.id)).toEqual(ids);
  });

  it('falls back to the first workspace when the active id is not listed', async () => {
    rawStorage().set('tavlin-community-active-workspace', 'ws-gone');
    await pageLoad();
    expect(ws.getActiveWorkspace().id).toBe('default');
  });

  it('clears the stored keys of one workspace and reports how many', () => {
    rawStorage().set('tcws.ws-1.a', '1');
    rawStorage().set('tcws.ws-1.b', '2');
    rawStorage().set('tcws.ws-10.a', '3');
    expect(ws.clearWorkspaceStorage('ws-1')).toBe(2);
    expect(rawStorage().keys()).toEqual(['tcws.ws-10.a']);
    expect(ws.clearWorkspaceStorage('default')).toBe(0);
    expect(ws.clearWorkspaceStorage('')).toBe(0);
  });
});

describe('older sidebar keys', () => {
  it('drops the navigation mode and moves the system zone state, once, in the active workspace', async () => {
    rawStorage().set('tavlin-community-sys-collapsed', '0');
    const { id } = ws.createWorkspace('a');
    rawStorage().set(`tcws.${id}.tavlin-community-nav-mode`, 'flyout');
    rawStorage().set(`tcws.${id}.tavlin-community-sys-collapsed`, '1');

    ws.migrateLegacySidebarKeys();
    expect(rawStorage().get(`tcws.${id}.tavlin-community-zone-system-collapsed`)).toBe('1');
    expect(rawStorage().get(`tcws.${id}.tavlin-community-sys-collapsed`)).toBeNull();
    expect(rawStorage().get(`tcws.${id}.tavlin-community-nav-mode`)).toBeNull();
    expect(rawStorage().get('tavlin-community-sys-collapsed')).toBe('0'); // another workspace's

    localStorage.setItem('tavlin-community-sys-collapsed', '0');
    ws.migrateLegacySidebarKeys();
    expect(localStorage.getItem('tavlin-community-sys-collapsed')).toBe('0');

    await pageLoad();
    ws.switchWorkspace('default');
    ws.migrateLegacySidebarKeys();
    expect(rawStorage().get('tavlin-community-zone-system-collapsed')).toBe('0');
  });
});

describe('switcher', () => {
  let sidebar;
  let ui;
  let switched;

  function mount() {
    document.body.innerHTML = `<aside id="sidebar">${ws.renderWorkspaceSwitcher()}</aside><div id="outside"></div>`;
    sidebar = document.getElementById('sidebar');
    return ws.bindWorkspaceSwitcher(sidebar, (id) => switched.push(id), ui);
  }
  const click = (selector) => document.querySelector(selector).click();
  const dropdown = () => document.getElementById('workspace-dropdown');

  beforeEach(() => {
    switched = [];
    ui = { toast: vi.fn(), showModal: vi.fn(), showConfirm: vi.fn(async () => true) };
  });

  it('speaks the language in force: the default workspace\'s name and the actions', async () => {
    ws.listWorkspaces(); // stored with the Chinese name
    ws.createWorkspace('客户');
    ws.switchWorkspace('default');
    await (await import('../../web/shell/i18n.js')).setLocale('en');
    mount();
    expect(document.querySelector('.workspace-label').textContent).toBe('Default Workspace');
    click('#btn-workspace-toggle');
    expect([...dropdown().querySelectorAll('.workspace-item-name')].map((el) => el.textContent)).toEqual([
      'Default Workspace',
      '客户',
    ]);
    expect([...dropdown().querySelectorAll('.workspace-action')].map((el) => el.textContent)).toEqual([
      '+ New workspace',
      '✏ Rename current',
      '🗑 Delete current',
    ]);
    expect(ws.createWorkspace('  ').name).toBe(`Workspace ${new Date().toLocaleDateString()}`);
  });

  it('shows the active workspace name escaped, in the button and its title', () => {
    const { id } = ws.createWorkspace('<b>"x"</b>');
    mount();
    const toggle = document.getElementById('btn-workspace-toggle');
    expect(toggle.title).toBe('<b>"x"</b>');
    expect(toggle.querySelector('.workspace-label').textContent).toBe('<b>"x"</b>');
    expect(toggle.querySelector('b')).toBeNull();
    expect(dropdown().hidden).toBe(true);
    expect(id).toMatch(/^ws-/);
  });

  it('opens the list with the active workspace checked and the default workspace locked', () => {
    ws.createWorkspace('一');
    ws.switchWorkspace('default');
    mount();
    click('#btn-workspace-toggle');
    expect(dropdown().hidden).toBe(false);
    expect(dropdown().classList.contains('workspace-dropdown-open')).toBe(true);
    const items = [...dropdown().querySelectorAll('.workspace-item')];
    expect(items.map((el) => el.querySelector('.workspace-item-name').textContent)).toEqual(['默认工作区', '一']);
    expect(items[0].classList.contains('workspace-item-active')).toBe(true);
    expect(items[0].textContent).toContain('✓');
    expect(dropdown().querySelector('[data-action="rename-workspace"]').disabled).toBe(true);
    expect(dropdown().querySelector('[data-action="delete-workspace"]').disabled).toBe(true);
    expect(dropdown().querySelector('[data-action="create-workspace"]').disabled).toBe(false);

    click('#outside');
    expect(dropdown().hidden).toBe(true);
  });

  it('switches to another workspace and hands its id on', () => {
    const { id } = ws.createWorkspace('一');
    ws.switchWorkspace('default');
    mount();
    click('#btn-workspace-toggle');
    click(`[data-workspace-id="${id}"]`);
    expect(ws.getActiveWorkspaceId()).toBe(id);
    expect(switched).toEqual([id]);
    expect(dropdown().hidden).toBe(true);
  });

  it('only closes when the active workspace is chosen', () => {
    mount();
    click('#btn-workspace-toggle');
    click('[data-workspace-id="default"]');
    expect(switched).toEqual([]);
    expect(dropdown().hidden).toBe(true);
  });

  it('says "切换失败" when the chosen workspace vanished meanwhile', () => {
    const { id } = ws.createWorkspace('一');
    ws.switchWorkspace('default');
    mount();
    click('#btn-workspace-toggle');
    ws.deleteWorkspace(id);
    click(`[data-workspace-id="${id}"]`);
    expect(ui.toast).toHaveBeenCalledWith('切换失败', 'error');
    expect(switched).toEqual([]);
  });

  it('creates a workspace from the form and switches to it after 300 ms', () => {
    vi.useFakeTimers();
    mount();
    click('#btn-workspace-toggle');
    click('[data-action="create-workspace"]');
    const [title, fields, onConfirm] = ui.showModal.mock.calls[0];
    expect(title).toBe('新建工作区');
    expect(fields).toEqual([{ name: 'name', label: '工作区名称', value: '', placeholder: '例:客户项目 · 研究专用' }]);

    onConfirm({ name: '客户 B' });
    const created = ws.getActiveWorkspace();
    expect(created.name).toBe('客户 B');
    expect(ui.toast).toHaveBeenCalledWith('已创建「客户 B」,切换中...', 'success');
    vi.advanceTimersByTime(299);
    expect(switched).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(switched).toEqual([created.id]);
  });

  it('renames the current workspace', () => {
    const { id } = ws.createWorkspace('旧名');
    mount();
    click('#btn-workspace-toggle');
    click('[data-action="rename-workspace"]');
    const [title, fields, onConfirm] = ui.showModal.mock.calls[0];
    expect(title).toBe('重命名工作区');
    expect(fields).toEqual([{ name: 'name', label: '新名称', value: '旧名' }]);
    onConfirm({ name: '新名' });
    expect(ws.getActiveWorkspace()).toMatchObject({ id, name: '新名' });
    expect(ui.toast).toHaveBeenCalledWith('已重命名', 'success');
  });

  it('deletes the current workspace after confirmation and goes to "default"', async () => {
    vi.useFakeTimers();
    const { id } = ws.createWorkspace('项目');
    mount();
    click('#btn-workspace-toggle');
    click('[data-action="delete-workspace"]');
    expect(ui.showConfirm).toHaveBeenCalledWith(
      '确认删除工作区「项目」?该工作区的所有会话、配置、缓存将被清除。此操作不可撤销。',
    );
    await vi.advanceTimersByTimeAsync(300);
    expect(ws.listWorkspaces().some((w) => w.id === id)).toBe(false);
    expect(ws.getActiveWorkspaceId()).toBe('default');
    expect(ui.toast).toHaveBeenCalledWith('已删除「项目」', 'info');
    expect(switched).toEqual(['default']);
  });

  it('keeps the workspace when the deletion is not confirmed', async () => {
    ui.showConfirm = vi.fn(async () => false);
    const { id } = ws.createWorkspace('项目');
    mount();
    click('#btn-workspace-toggle');
    click('[data-action="delete-workspace"]');
    await Promise.resolve();
    await Promise.resolve();
    expect(ws.getActiveWorkspaceId()).toBe(id);
    expect(ui.toast).not.toHaveBeenCalled();
  });

  it('drops the previous document listener on each bind', () => {
    const remove = vi.spyOn(document, 'removeEventListener');
    mount();
    mount();
    expect(remove).toHaveBeenCalledWith('click', expect.any(Function));
    click('#btn-workspace-toggle');
    click('#outside');
    expect(dropdown().hidden).toBe(true);
  });
});
