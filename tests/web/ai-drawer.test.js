// @vitest-environment jsdom
// The floating assistant button (drag, snap, stored position, hint, hidden routes, click hand-over),
// the error hand-over and the four page contexts the shell registers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let drawer;

beforeEach(async () => {
  useChineseLocale();
  sessionStorage.clear();
  window.location.hash = '#/overview';
  window.innerWidth = 1000;
  window.innerHeight = 700;
  await freshI18n();
  drawer = await import('../../web/shared/ai-drawer.js');
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const fab = () => document.querySelector('.ai-fab');
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function setHash(hash) {
  window.location.hash = hash;
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

// jsdom has no layout: the button's box follows its inline left/top.
function layoutFromStyle(button) {
  vi.spyOn(button, 'getBoundingClientRect').mockImplementation(() => {
    const left = Number.parseFloat(button.style.left) || 0;
    const top = Number.parseFloat(button.style.top) || 0;
    return { left, top, right: left + 48, bottom: top + 48, width: 48, height: 48 };
  });
}

const pointer = (type, x, y, extra = {}) => new MouseEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true, ...extra });

describe('geometry', () => {
  it.each([
    [3, 3, false],
    [-3, 3, false],
    [4, 0, true],
    [0, -4, true],
  ])('a move of %i,%i is a drag: %s', (dx, dy, want) => {
    expect(drawer.isDragMove(dx, dy)).toBe(want);
  });

  it.each([
    [[-50, -50], { left: 8, top: 8 }],
    [[5000, 5000], { left: 1000 - 48 - 8, top: 700 - 48 - 8 }],
    [[300, 200], { left: 300, top: 200 }],
  ])('while dragging %j stays 8 px inside the window', ([l, t], want) => {
    expect(drawer.clampDragPosition(l, t, { width: 1000, height: 700 })).toEqual(want);
  });

  it.each([
    [[500, 300], { side: 'left', top: 300 }],
    [[501, 300], { side: 'right', top: 300 }],
    [[100, 2], { side: 'left', top: 8 }],
    [[900, 690], { side: 'right', top: 700 - 56 }],
  ])('released at %j it snaps to %j', ([l, t], want) => {
    expect(drawer.snapPosition(l, t, { width: 1000, height: 700 })).toEqual(want);
  });
});

describe('the button', () => {
  it('is created once, hidden on /assistant and /chat and shown elsewhere', () => {
    const first = drawer.initAIFab();
    expect(drawer.initAIFab()).toBe(first);
    expect(document.querySelectorAll('.ai-fab')).toHaveLength(1);
    expect(first.title).toBe('AI 助手');
    for (const [hash, hidden] of [['#/assistant', true], ['#/chat', true], ['#/services', false], ['#/chat-debug', false], ['#/assistant?x=1', true]]) {
      setHash(hash);
      expect(first.hidden, hash).toBe(hidden);
    }
  });

  it('takes a stored left position, copying an earlier product key first', () => {
    localStorage.setItem('brisvonta-fab-pos', '{"side":"left","top":300}');
    const button = drawer.initAIFab();
    expect(button.style.left).toBe('24px');
    expect(button.style.top).toBe('300px');
    expect(localStorage.getItem('tavlin-community-fab-pos')).toBe('{"side":"left","top":300}');
  });

  it('keeps the style sheet corner when nothing usable is stored', () => {
    localStorage.setItem('tavlin-community-fab-pos', 'garbage');
    const button = drawer.initAIFab();
    expect(button.style.left).toBe('');
    expect(button.style.top).toBe('');
  });

  it('shows the drag hint for 4 s the first time only', () => {
    vi.useFakeTimers();
    const button = drawer.initAIFab();
    expect(button.querySelector('.ai-fab-hint').textContent).toBe('长按可拖动');
    expect(localStorage.getItem('tavlin-community-fab-hint-shown')).toBe('1');
    vi.advanceTimersByTime(4000);
    expect(button.querySelector('.ai-fab-hint')).toBeNull();
  });

  it.each([
    ['the hint key set', { 'tavlin-community-fab-hint-shown': '1' }],
    ['only the earlier product hint key set', { 'brisvonta-fab-hint-shown': '1' }],
  ])('shows no hint with %s', (_n, items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    const button = drawer.initAIFab();
    expect(button.querySelector('.ai-fab-hint')).toBeNull();
    expect(localStorage.getItem('tavlin-community-fab-hint-shown')).toBe('1');
  });

  it('follows a drag past 4 px, snaps to the nearer side and stores it; small moves are a click', async () => {
    localStorage.setItem('tavlin-community-fab-hint-shown', '1');
    const button = drawer.initAIFab();
    layoutFromStyle(button);
    button.style.left = '900px';
    button.style.top = '600px';
    button.dispatchEvent(pointer('pointerdown', 920, 620));
    button.dispatchEvent(pointer('pointermove', 923, 617));
    expect(button.style.left).toBe('900px');
    button.dispatchEvent(pointer('pointermove', 120, 220));
    expect(button.style.left).toBe('100px');
    expect(button.style.top).toBe('200px');
    button.dispatchEvent(pointer('pointerup', 120, 220));
    expect(button.style.left).toBe('24px');
    expect(button.style.top).toBe('200px');
    expect(JSON.parse(localStorage.getItem('tavlin-community-fab-pos'))).toEqual({ side: 'left', top: 200 });
    expect(window.location.hash).toBe('#/overview');

    button.dispatchEvent(pointer('pointerdown', 40, 220));
    button.dispatchEvent(pointer('pointermove', 43, 222));
    button.dispatchEvent(pointer('pointerup', 43, 222));
    await tick();
    expect(window.location.hash).toBe('#/assistant');
  });

  it('ignores presses of other buttons', () => {
    const button = drawer.initAIFab();
    button.dispatchEvent(pointer('pointerdown', 10, 10, { button: 2 }));
    button.dispatchEvent(pointer('pointerup', 10, 10, { button: 2 }));
    expect(window.location.hash).toBe('#/overview');
  });
});

describe('a click', () => {
  it('hands the page context over as the auto prompt and opens the assistant', async () => {
    const button = drawer.initAIFab();
    button.classList.add('has-error');
    setHash('#/services');
    drawer.registerPageContext('/services', async () => ({ detail: '## 服务状态' }));
    await drawer.handleFabClick();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBe('以下是当前页面的上下文信息，请根据情况提供帮助：\n\n## 服务状态');
    expect(window.location.hash).toBe('#/assistant');
    expect(button.classList.contains('has-error')).toBe(false);
  });

  it('with an error context waiting runs no provider', async () => {
    drawer.initAIFab();
    setHash('#/services');
    sessionStorage.setItem('assistant-error-context', '{"title":"x"}');
    const provider = vi.fn(async () => ({ detail: 'd' }));
    drawer.registerPageContext('/services', provider);
    await drawer.handleFabClick();
    expect(provider).not.toHaveBeenCalled();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBeNull();
    expect(window.location.hash).toBe('#/assistant');
  });

  it('goes on without a failing provider, and without a detail sets nothing', async () => {
    drawer.initAIFab();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    setHash('#/gateway');
    drawer.registerPageContext('/gateway', async () => {
      throw new Error('boom');
    });
    await drawer.handleFabClick();
    expect(warn).toHaveBeenCalledWith('[ai-fab] 上下文收集失败:', expect.any(Error));
    expect(window.location.hash).toBe('#/assistant');
    setHash('#/setup');
    drawer.registerPageContext('/setup', async () => null);
    await drawer.handleFabClick();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBeNull();
  });

  it('does nothing on /assistant', async () => {
    drawer.initAIFab();
    setHash('#/assistant');
    const provider = vi.fn();
    drawer.registerPageContext('/assistant', provider);
    await drawer.handleFabClick();
    expect(provider).not.toHaveBeenCalled();
  });
});

describe('error hand-over', () => {
  const stored = () => JSON.parse(sessionStorage.getItem('assistant-error-context'));

  it.each([
    [3000, 3000, false],
    [3001, 3000, true],
  ])('an error of %i characters is stored as its first %i (cut: %s)', (length, kept, cut) => {
    drawer.openAIDrawerWithError({ error: 'e'.repeat(length) });
    const want = 'e'.repeat(kept) + (cut ? '\n... (截断)' : '');
    expect(stored().error).toBe(want);
  });

  it('fills the defaults and a time stamp', () => {
    const before = Date.now();
    drawer.openAIDrawerWithError({});
    expect(stored()).toMatchObject({ scene: '', title: '操作失败', hint: '', error: '' });
    expect(stored().ts).toBeGreaterThanOrEqual(before);
    drawer.openAIDrawerWithError({ scene: '安装', title: 'T', hint: 'H', error: 'E' });
    expect(stored()).toMatchObject({ scene: '安装', title: 'T', hint: 'H', error: 'E' });
  });

  it('on /assistant sends the injected event', () => {
    setHash('#/assistant');
    const seen = vi.fn();
    window.addEventListener('assistant-error-injected', seen);
    drawer.initAIFab();
    drawer.openAIDrawerWithError({ title: 't' });
    expect(seen).toHaveBeenCalledTimes(1);
    expect(fab().classList.contains('has-error')).toBe(false);
    window.removeEventListener('assistant-error-injected', seen);
  });

  it('elsewhere marks the button, or without a button shows the toast', () => {
    drawer.openAIDrawerWithError({ title: 't' });
    expect(document.querySelector('.toast-message').textContent).toBe('已保存诊断上下文，可从侧边栏进入「Dorvik」继续处理');
    document.body.innerHTML = '';
    drawer.initAIFab();
    drawer.openAIDrawerWithError({ title: 't' });
    expect(fab().classList.contains('has-error')).toBe(true);
    expect(document.querySelector('.toast')).toBeNull();
  });

  it('is importable from the shell entry too', async () => {
    const shell = await import('../../web/shell/assistant-drawer.js');
    expect(shell.openAIDrawerWithError).toBe(drawer.openAIDrawerWithError);
  });
});

describe('page contexts', () => {
  let ctx;
  const fail = () => Promise.reject(new Error('down'));
  beforeEach(async () => {
    ctx = await import('../../web/shared/ai-page-contexts.js');
  });

  it('chat-debug: states, Node.js and versions; failing commands leave their lines out', async () => {
    const sources = (api) => ({ api, isOpenclawReady: () => true, isGatewayRunning: () => false, isWsConnected: () => true });
    const full = await ctx.chatDebugContext(
      sources({
        checkNode: async () => ({ version: 'v22.14.0' }),
        getVersionInfo: async () => ({ current: '2026.4.12', recommended: '2026.4.1', ahead_of_recommended: true }),
      }),
    );
    expect(full.detail).toBe(
      [
        '## 系统诊断快照',
        '- OpenClaw: 就绪',
        '- Gateway: 未运行',
        '- WebSocket: 已连接',
        '- Node.js: v22.14.0',
        '- 版本: 当前 2026.4.12 / 推荐 2026.4.1 / 最新 ? / 当前版本高于推荐版',
      ].join('\n'),
    );
    const bare = await ctx.chatDebugContext(sources({ checkNode: fail, getVersionInfo: fail }));
    expect(bare.detail.split('\n')).toHaveLength(4);
    const unknown = await ctx.chatDebugContext(sources({ checkNode: async () => ({}), getVersionInfo: fail }));
    expect(unknown.detail).toContain('- Node.js: 未知');
  });

  it('services: gateway, then CLI and PID from the first row unless the call fails', async () => {
    const run = (getServicesStatus) => ctx.servicesContext({ api: { getServicesStatus }, isGatewayRunning: () => true });
    expect((await run(async () => [{ cli_installed: true, pid: 4242 }, { pid: 1 }])).detail).toBe(
      '## 服务状态\n- Gateway: 运行中\n- CLI: 已安装\n- PID: 4242',
    );
    expect((await run(async () => [{ cli_installed: false, pid: null }])).detail).toContain('- CLI: 未安装\n- PID: 无');
    expect((await run(fail)).detail).toBe('## 服务状态\n- Gateway: 运行中');
  });

  it('gateway: the configuration with its defaults, nothing when it cannot be read', async () => {
    const run = (readOpenclawConfig) => ctx.gatewayConfigContext({ api: { readOpenclawConfig } });
    expect((await run(async () => ({}))).detail).toBe('## Gateway 配置\n- 端口: 18789\n- 模式: local\n- Token: 未设置');
    const set = await run(async () => ({
      gateway: { port: 19001, mode: 'remote', auth: { token: 'secret' }, controlUi: { allowedOrigins: ['*'] } },
    }));
    expect(set.detail).toBe('## Gateway 配置\n- 端口: 19001\n- 模式: remote\n- Token: 已设置\n- Origins: ["*"]');
    expect(set.detail).not.toContain('secret');
    expect(await run(fail)).toBeNull();
  });

  it('setup: the fixed note', async () => {
    expect((await ctx.setupContext()).detail).toBe('用户正在进行 OpenClaw 初始安装，请帮助检查 Node.js 环境和网络状况');
  });
});
