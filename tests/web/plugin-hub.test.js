// @vitest-environment jsdom
// The plugin hub page over a fake backend: figures and cards, the search, escaping of every text
// from a row or an error, toggling (and its failure), the install message with its 100-character
// cut and detail toggle, the hand-over of a failed install to the assistant, and the 5-second
// cache of the list that a toggle or an install drops.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const drawer = vi.hoisted(() => ({ calls: [] }));
vi.mock('../../web/shell/assistant-drawer.js', () => ({
  openAIDrawerWithError: (context) => drawer.calls.push(context),
}));

const EVIL = '<img src=x onerror="alert(1)">&\'';

const row = (id, over = {}) => ({
  id,
  installed: true,
  builtin: false,
  enabled: false,
  allowed: false,
  version: null,
  description: null,
  config: null,
  ...over,
});

let hub;
let backend;
let page;
let plugins;

beforeEach(async () => {
  useChineseLocale();
  drawer.calls.length = 0;
  plugins = [
    row('feishu', { enabled: true, builtin: true, version: '2.1.0', description: 'Lark messaging' }),
    row('qqbot', { enabled: true, description: 'QQ 机器人' }),
    row(EVIL, { version: EVIL, description: EVIL }),
    row('ghost', { installed: false }),
  ];
  backend = installFakeBackend({
    list_all_plugins: () => ({ plugins: structuredClone(plugins) }),
    toggle_plugin: ({ pluginId, enabled }) => {
      const r = plugins.find((p) => p.id === pluginId);
      r.enabled = enabled;
      return { ok: true, enabled, pluginId };
    },
    install_plugin: () => ({ ok: true, output: '' }),
  });
  await freshI18n();
  hub = await import('../../web/pages/plugin-hub.js');
});

afterEach(() => {
  hub.cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const cards = () => [...page.querySelectorAll('.plugin-card')];
const cardIds = () => cards().map((c) => c.querySelector('.plugin-card-id').textContent);
const card = (id) => cards().find((c) => c.dataset.plugin === id);
const loaded = () => page.querySelector('#ph-list .plugin-placeholder') === null;

async function show() {
  page = hub.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(loaded()).toBe(true));
  return page;
}

function typeSearch(text) {
  const field = page.querySelector('#ph-search');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function install(name) {
  page.querySelector('#ph-pkg-input').value = name;
  page.querySelector('#ph-install-btn').click();
  await vi.waitFor(() => expect(page.querySelector('#ph-install-btn').disabled).toBe(false));
}

describe('the list', () => {
  it('shows figures and one card per row, with status, badges and the one toggle button', async () => {
    await show();
    expect([...page.querySelectorAll('#ph-stats .route-map-stat')].map((s) => s.textContent)).toEqual([
      '4已安装',
      '2已启用',
      '1内置',
    ]);
    expect(cardIds()).toEqual(['feishu', 'qqbot', EVIL, 'ghost']);
    const feishu = card('feishu');
    expect(feishu.classList.contains('plugin-card-inactive')).toBe(false);
    expect([...feishu.querySelectorAll('.plugin-badge')].map((b) => b.textContent)).toEqual(['内置', '版本 2.1.0']);
    expect(feishu.querySelector('.plugin-status-dot').className).toContain('plugin-status-enabled');
    expect(feishu.querySelector('.plugin-status-dot').title).toBe('已启用');
    expect(feishu.querySelector('[data-toggle-plugin]').textContent).toBe('禁用');
    expect(feishu.querySelector('[data-toggle-to]').dataset.toggleTo).toBe('false');
    const ghost = card('ghost');
    expect(ghost.classList.contains('plugin-card-inactive')).toBe(true);
    expect(ghost.querySelector('.plugin-card-status').textContent).toBe('未安装');
    expect(ghost.querySelector('.plugin-card-desc').textContent).toBe('暂无描述');
    expect(ghost.querySelector('button')).toBeNull();
    expect(card(EVIL).querySelector('.plugin-card-status').textContent).toBe('已禁用');
    expect(card(EVIL).querySelector('[data-toggle-plugin]').textContent).toBe('启用');
    expect(page.querySelector('.plugin-restart-hint').textContent).toContain('重启 Gateway');
  });

  it('puts every outside text in as text', async () => {
    await show();
    expect(page.querySelector('img')).toBeNull();
    const evil = card(EVIL);
    expect(evil.querySelector('.plugin-card-id').textContent).toBe(EVIL);
    expect(evil.querySelector('.plugin-card-desc').textContent).toBe(EVIL);
    expect(evil.querySelector('.plugin-badge-version').textContent).toBe(`版本 ${EVIL}`);
    expect(evil.querySelector('[data-toggle-plugin]').getAttribute('data-toggle-plugin')).toBe(EVIL);
  });

  it('searches id, description and version, lower case, without a command', async () => {
    await show();
    const before = backend.count('list_all_plugins');
    typeSearch('  LARK ');
    expect(cardIds()).toEqual(['feishu']);
    typeSearch('2.1');
    expect(cardIds()).toEqual(['feishu']);
    typeSearch('机器人');
    expect(cardIds()).toEqual(['qqbot']);
    typeSearch('<nothing&>');
    expect(cards()).toEqual([]);
    expect(page.querySelector('.plugin-empty-card').textContent).toBe('没有匹配「<nothing&>」的插件');
    typeSearch('');
    expect(cardIds()).toHaveLength(4);
    expect(backend.count('list_all_plugins')).toBe(before);
  });

  it('no rows: the empty card and no figures; a failure shows its text', async () => {
    plugins = [];
    await show();
    expect(page.querySelector('.plugin-empty-card').textContent).toBe('暂无可用插件');
    expect(page.querySelector('#ph-stats').innerHTML).toBe('');
    hub.cleanup();
    document.body.innerHTML = '';
    backend.set('list_all_plugins', () => {
      throw 'boom <b>';
    });
    await freshI18n();
    hub = await import('../../web/pages/plugin-hub.js');
    await show();
    expect(page.querySelector('.plugin-error').textContent).toBe('boom <b>');
  });
});

describe('toggling', () => {
  it('switches a plugin, reloads past the cache and says so', async () => {
    await show();
    // A refresh within 5 s is answered from the cache.
    page.querySelector('#ph-refresh').click();
    await vi.waitFor(() => expect(loaded()).toBe(true));
    expect(backend.count('list_all_plugins')).toBe(1);
    card(EVIL).querySelector('[data-toggle-plugin]').click();
    await vi.waitFor(() => expect(toasts('success')).toEqual(['插件状态已更新']));
    expect(backend.calls.find((c) => c.cmd === 'toggle_plugin').args).toEqual({ pluginId: EVIL, enabled: true });
    await vi.waitFor(() => expect(card(EVIL).querySelector('[data-toggle-plugin]').textContent).toBe('禁用'));
    expect(backend.count('list_all_plugins')).toBe(2);
  });

  it('a failed toggle gives the button back with its label', async () => {
    backend.set('toggle_plugin', () => {
      throw 'plugins.allow 节点格式错误';
    });
    await show();
    const button = card('qqbot').querySelector('[data-toggle-plugin]');
    button.click();
    expect(button.textContent).toBe('...');
    expect(button.disabled).toBe(true);
    await vi.waitFor(() => expect(toasts('error')).toEqual(['插件状态切换失败: plugins.allow 节点格式错误']));
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('禁用');
  });
});

describe('installing', () => {
  it('an empty name does nothing; success shows the cut output, empties the field and hides later', async () => {
    await show();
    await install('   ');
    expect(backend.count('install_plugin')).toBe(0);
    expect(page.querySelector('#ph-install-msg').hidden).toBe(true);

    const output = `${'x'.repeat(119)}<&>${'y'.repeat(20)}`;
    backend.set('install_plugin', () => ({ ok: true, output }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await install('  @acme/demo ');
    expect(backend.calls.find((c) => c.cmd === 'install_plugin').args).toEqual({ packageName: '@acme/demo' });
    const box = page.querySelector('#ph-install-msg');
    expect(box.hidden).toBe(false);
    expect(box.className).toContain('plugin-install-msg-ok');
    expect(box.textContent).toBe(`安装成功 — ${'x'.repeat(119)}<`);
    expect(page.querySelector('#ph-pkg-input').value).toBe('');
    expect(toasts('success')).toContain('安装成功');
    expect(page.querySelector('#ph-install-btn').textContent).toBe('安装');
    // The list was reloaded past the cache.
    expect(backend.count('list_all_plugins')).toBe(2);
    vi.advanceTimersByTime(5000);
    expect(box.hidden).toBe(true);
  });

  it('a silent success shows the text without a dash', async () => {
    await show();
    await install('demo');
    expect(page.querySelector('#ph-install-msg').textContent).toBe('安装成功');
  });

  it('a long failure is cut at 100 characters, its detail opens and closes, and the assistant gets it', async () => {
    const message = `安装失败: ${'e'.repeat(120)} <script>`;
    backend.set('install_plugin', () => {
      throw message;
    });
    await show();
    await install('@acme/broken');
    const box = page.querySelector('#ph-install-msg');
    expect(box.className).toContain('plugin-install-msg-err');
    expect(box.querySelector('.plugin-install-msg-text').textContent).toBe(`安装失败: ${Array.from(message).slice(0, 100).join('')}...`);
    const detail = page.querySelector('#ph-install-msg-detail');
    const link = page.querySelector('#ph-install-msg-toggle');
    expect(detail.hidden).toBe(true);
    expect(link.textContent).toBe('查看详情');
    link.click();
    expect(detail.hidden).toBe(false);
    expect(detail.textContent).toBe(message);
    expect(link.textContent).toBe('收起详情');
    link.click();
    expect(detail.hidden).toBe(true);
    expect(link.textContent).toBe('查看详情');
    expect(toasts('error')).toEqual(['安装失败']);
    expect(drawer.calls).toEqual([
      {
        scene: 'plugin-install',
        title: '安装失败: @acme/broken',
        hint: '输入插件包名,如 @openclaw/plugin-foo',
        error: message,
      },
    ]);
    expect(page.querySelector('#ph-install-btn').textContent).toBe('安装');
    expect(page.querySelector('#ph-install-btn').disabled).toBe(false);
  });

  it('a short failure (an Error) has no detail toggle; Enter in the field installs', async () => {
    backend.set('install_plugin', () => {
      throw new Error('包名不能为空');
    });
    await show();
    const field = page.querySelector('#ph-pkg-input');
    field.value = 'x';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(drawer.calls).toHaveLength(1));
    expect(page.querySelector('#ph-install-msg-toggle')).toBeNull();
    expect(page.querySelector('.plugin-install-msg-text').textContent).toBe(`安装失败: ${drawer.calls[0].error}`);
  });
});
