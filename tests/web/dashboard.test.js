// @vitest-environment jsdom
// The dashboard: one load at a time, reloads on gateway changes at most every 5 s, what it writes
// back to openclaw.json (and what it leaves alone), the log lines, the session colours, the
// control-UI address, the restart poll, and the defaults of calls that fail.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const GATEWAY = 'ai.openclaw.gateway';

const VERSION = {
  current: '2026.4.12',
  latest: '2026.4.14',
  recommended: '2026.4.12',
  update_available: false,
  latest_update_available: true,
  is_recommended: true,
  ahead_of_recommended: false,
  source: 'official',
};

const CONFIG = {
  gateway: { mode: 'local', port: 28789, auth: { token: 'tok' } },
  agents: { defaults: { model: { primary: 'prov/model-a' }, maxConcurrent: 8 } },
  models: { providers: { a: { models: [{ id: '1' }, { id: '2' }] }, b: { models: [{ id: '3' }] } } },
  tools: { profile: 'coding', sessions: { visibility: 'tree' } },
};

const row = (running, pid = null, label = GATEWAY) => ({ label, running, pid, ownership: running ? 'owned' : 'stopped' });

// The answers of a healthy machine; list_agents and list_configured_platforms are left out, as in
// a build without those areas (the fake backend refuses them as the dispatcher does).
const ANSWERS = {
  get_services_status: [row(true, 4321)],
  get_version_info: VERSION,
  read_openclaw_config: CONFIG,
  read_mcp_config: { mcpServers: { fs: {}, web: {} } },
  list_backups: [
    { name: 'openclaw-20260412-093005.json', size: 10, created_at: 1_775_986_205 },
    { name: 'older.json', size: 10, created_at: 1_700_000_000 },
  ],
  get_status_summary: { runtimeVersion: '2026.4.12' },
  read_log_tail: '',
  write_openclaw_config: null,
};

let backend;
let dash;
let page;
let ws;
let gatewayListeners;

function stubWs(over = {}) {
  const listeners = new Set();
  return {
    connected: false,
    gatewayReady: false,
    serverVersion: null,
    getConnectionInfo: () => ({ reconnectState: 'idle', reconnectAttempts: 0 }),
    onStatusChange: (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    emitStatus: (status) => listeners.forEach((fn) => fn(status)),
    ...over,
  };
}

async function open(answers = {}) {
  document.body.innerHTML = '';
  backend = installFakeBackend({ ...ANSWERS, ...answers });
  await freshI18n();
  gatewayListeners = new Set();
  vi.doMock('../../web/shell/ws-client.js', () => ({ wsClient: ws }));
  vi.doMock('../../web/shell/app-state.js', async (importOriginal) => ({
    ...(await importOriginal()),
    onGatewayChange: (fn) => {
      gatewayListeners.add(fn);
      return () => gatewayListeners.delete(fn);
    },
  }));
  dash = await import('../../web/pages/dashboard.js');
  page = dash.render();
  document.body.appendChild(page);
}

const $ = (selector) => page.querySelector(selector);
const loaded = () => expect.poll(() => $('#dashboard-overview-container .dash-ov-grid')).not.toBeNull();
const toasts = (kind) => [...document.querySelectorAll(`.toast.${kind} .toast-message`)].map((el) => el.textContent);
const changeGateway = () => gatewayListeners.forEach((fn) => fn(true, false));

beforeEach(() => {
  useChineseLocale();
  ws = stubWs();
});

afterEach(() => {
  dash?.cleanup();
  vi.useRealTimers();
  vi.doUnmock('../../web/shell/ws-client.js');
  vi.doUnmock('../../web/shell/app-state.js');
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('loading', () => {
  it('draws every part, and calls that fail fall back to their defaults', async () => {
    await open({ read_log_tail: '2026-04-12 10:00:00 INFO ready' });
    await loaded();
    const cards = [...page.querySelectorAll('#stat-cards .stat-card')].map((card) => card.textContent);
    expect(cards).toEqual([
      'Gateway运行中PID: 4321',
      '版本 · 官方版2026.4.12已是推荐稳定版 2026.4.12 · 最新上游 2026.4.14',
      'Agent 舰队0 个默认: main',
      '模型池32 个服务商',
      '基础服务1/1存活率 100%',
      'Control UI原生面板点击在浏览器中打开',
    ]);
    const overview = [...page.querySelectorAll('.dash-ov-card')].map((card) => card.querySelector('.dash-ov-value').textContent);
    expect(overview.slice(1, 3)).toEqual(['prov/model-a', '2']);
    expect(overview[4]).toBe('0');
    expect(overview[5]).toBe('2026.4.12');
    expect($('.dash-ov-card').textContent).toContain('端口 28789 · PID 4321');
    expect(page.querySelector('.dash-channels')).toBeNull();
    expect($('#recent-logs .dash-log-level').textContent).toBe('INFO');
    expect(toasts('error')).toEqual([]);
  });

  it('announces only the services and version failures, and still draws the page', async () => {
    await open({ get_services_status: () => Promise.reject('boom'), get_version_info: () => Promise.reject('down') });
    await loaded();
    expect(toasts('error')).toEqual(['服务状态加载失败', '版本信息加载失败']);
    expect($('#stat-cards').textContent).toContain('0/0');
    expect($('#stat-cards .stat-card:nth-child(2) .stat-card-value').textContent).toBe('版本信息未获取');
  });

  it('with no readable openclaw.json: nothing written, the default port, no primary model, concurrency 4', async () => {
    await open({ read_openclaw_config: () => Promise.reject('读取失败') });
    await loaded();
    expect(backend.count('write_openclaw_config')).toBe(0);
    const [gateway, primary] = page.querySelectorAll('.dash-ov-card');
    expect(gateway.textContent).toContain('端口 18789');
    expect(primary.querySelector('.dash-ov-value').textContent).toBe('未设置');
    expect(primary.querySelector('.dash-ov-meta').textContent).toBe('并发上限 4');
  });

  it('runs one load at a time: a load asked for while one runs is dropped', async () => {
    let release;
    await open({ get_services_status: () => new Promise((resolve) => (release = resolve)) });
    await expect.poll(() => typeof release).toBe('function');
    await dash.load();
    await dash.load();
    expect(backend.count('get_services_status')).toBe(1);
    expect(backend.count('read_openclaw_config')).toBe(1);
    backend.set('get_services_status', [row(true)]);
    release([row(true)]);
    await loaded();
    await expect.poll(() => $('#recent-logs').textContent).toBe('暂无日志');
    (await import('../../web/shell/api.js')).invalidate();
    await dash.load();
    expect(backend.count('get_services_status')).toBe(2);
  });

  it('reloads on a gateway change at most once in 5 s', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    await open();
    await vi.advanceTimersByTimeAsync(10_000);
    const loads = () => backend.count('get_services_status');
    expect(loads()).toBe(1);
    changeGateway();
    await vi.advanceTimersByTimeAsync(4_900);
    expect(loads()).toBe(2);
    changeGateway(); // 4.9 s after the last change-triggered reload: ignored
    await vi.advanceTimersByTimeAsync(200);
    expect(loads()).toBe(2);
    changeGateway(); // 5.1 s after it
    await vi.advanceTimersByTimeAsync(0);
    expect(loads()).toBe(3);
  });

  it('stops listening to gateway changes when the page is left', async () => {
    await open();
    await loaded();
    expect(gatewayListeners.size).toBe(1);
    dash.cleanup();
    expect(gatewayListeners.size).toBe(0);
  });
});

describe('normalising openclaw.json', () => {
  it.each([
    ['an empty document', {}, { gateway: { mode: 'local' } }],
    ['a gateway that is not an object', { gateway: 'x' }, { gateway: { mode: 'local' } }],
    ['an empty mode', { gateway: { mode: '', port: 1 } }, { gateway: { mode: 'local', port: 1 } }],
    ['a null mode', { gateway: { mode: null } }, { gateway: { mode: 'local' } }],
    ['a top-level mode with a value', { gateway: { mode: 'local' }, mode: 'local' }, { gateway: { mode: 'local' } }],
    ['a top-level mode of true', { gateway: { mode: 'local' }, mode: true }, { gateway: { mode: 'local' } }],
  ])('%s is changed', async (_, config, expected) => {
    await freshI18n();
    const { normaliseConfig } = await import('../../web/pages/dashboard.js');
    const doc = structuredClone(config);
    expect(normaliseConfig(doc)).toBe(true);
    expect(doc).toEqual(expected);
  });

  it.each([
    ['a remote mode', { gateway: { mode: 'remote' } }],
    ['a top-level mode of false', { gateway: { mode: 'local' }, mode: false }],
    ['a top-level mode of 0', { gateway: { mode: 'local' }, mode: 0 }],
    ['a top-level mode of ""', { gateway: { mode: 'local' }, mode: '' }],
    ['a top-level mode of null', { gateway: { mode: 'local' }, mode: null }],
    ['a tool profile other than full', { gateway: { mode: 'local' }, tools: { profile: 'coding' } }],
    ['no tool settings at all', { gateway: { mode: 'local' } }],
    ['full tools without a session visibility', { gateway: { mode: 'local' }, tools: { profile: 'full' } }],
    ['not an object', null],
    ['a list', []],
  ])('%s is left as it is', async (_, config) => {
    await freshI18n();
    const { normaliseConfig } = await import('../../web/pages/dashboard.js');
    const doc = structuredClone(config);
    expect(normaliseConfig(doc)).toBe(false);
    expect(doc).toEqual(config);
  });

  it('writes the file once when the gateway mode is missing, keeping the tool settings', async () => {
    const config = { gateway: { port: 28789 }, tools: { profile: 'coding', sessions: { visibility: 'tree' } } };
    await open({ read_openclaw_config: config });
    await loaded();
    await expect.poll(() => backend.count('write_openclaw_config')).toBe(1);
    const written = backend.calls.find((call) => call.cmd === 'write_openclaw_config').args.config;
    expect(written).toEqual({ gateway: { port: 28789, mode: 'local' }, tools: { profile: 'coding', sessions: { visibility: 'tree' } } });
  });

  it('writes nothing when only the tool profile differs from "full"', async () => {
    await open();
    await loaded();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.count('write_openclaw_config')).toBe(0);
  });
});

describe('the log box', () => {
  it.each([
    ['2026-04-12 10:00:00 INFO started', { time: '2026-04-12 10:00:00', level: 'INFO', message: 'started' }],
    ['2026-04-12T10:00:00.123 [warning] slow disk', { time: '2026-04-12 10:00:00', level: 'WARN', message: 'slow disk' }],
    ['[2026/04/12 23:59:59] ERROR: boom', { time: '2026/04/12 23:59:59', level: 'ERROR', message: 'boom' }],
    ['（2026-04-12 10:00:00）（fatal）died', { time: '2026-04-12 10:00:00', level: 'FATAL', message: 'died' }],
    ['ERROR: no time here', { time: null, level: 'ERROR', message: 'no time here' }],
    ['[debug] details', { time: null, level: 'DEBUG', message: 'details' }],
    ['trace） deep', { time: null, level: 'TRACE', message: 'deep' }],
    ['INFORMATION is not a level', { plain: 'INFORMATION is not a level' }],
    ['2026-04-12 10:00:00 INFORMATIONAL', { plain: '2026-04-12 10:00:00 INFORMATIONAL' }],
    ['2026-04-12T10:00:00.123Z [gateway] listening', { plain: '2026-04-12T10:00:00.123Z [gateway] listening' }],
    ['INFO without a closer', { plain: 'INFO without a closer' }],
    ['12-04-2026 10:00 INFO short date', { plain: '12-04-2026 10:00 INFO short date' }],
  ])('%j', async (line, expected) => {
    await freshI18n();
    const { parseLogLine } = await import('../../web/pages/dashboard.js');
    expect(parseLogLine(line)).toEqual(expected);
  });

  it('shows lines that parse with a coloured level, others plain, everything as text', async () => {
    const tail = [
      '2026-04-12 10:00:00 ERROR <img src=x onerror=alert(1)>',
      'WARN: careful',
      '\u001b[90m2026-04-12 10:00:01\u001b[39m \u001b[36mINFO\u001b[39m terminal colours',
      '<script>alert(1)</script>',
      '',
    ].join('\n');
    await open({ read_log_tail: `\n${tail}\n\n` });
    await expect.poll(() => page.querySelectorAll('#recent-logs .dash-log-line').length).toBe(4);
    expect(page.querySelector('#recent-logs img, #recent-logs script')).toBeNull();
    const levels = [...page.querySelectorAll('#recent-logs .dash-log-level')].map((el) => [el.textContent, el.className]);
    expect(levels).toEqual([
      ['ERROR', 'dash-log-level tone-red'],
      ['WARN', 'dash-log-level tone-amber'],
      ['INFO', 'dash-log-level tone-blue'],
    ]);
    const lines = page.querySelectorAll('#recent-logs .dash-log-line');
    expect(lines[2].textContent).toBe('2026-04-12 10:00:01INFOterminal colours');
    expect(lines[3].textContent).toBe('<script>alert(1)</script>');
  });

  it('says there are no logs for an empty tail', async () => {
    await open({ read_log_tail: '  \n ' });
    await expect.poll(() => $('#recent-logs').textContent).toBe('暂无日志');
  });
});

describe('sessions and the WebSocket', () => {
  it.each([
    [100, 'red'],
    [85, 'red'],
    [80.5, 'red'],
    [80, 'amber'],
    [60, 'amber'],
    [50, 'green'],
    [0, 'green'],
  ])('%d %% used is %s', async (percent, tone) => {
    await freshI18n();
    const { usageTone } = await import('../../web/pages/dashboard.js');
    expect(usageTone(percent)).toBe(tone);
  });

  it('shows the recent sessions with their use, and no section without recent sessions', async () => {
    const summary = {
      runtimeVersion: '2026.4.12',
      sessions: {
        count: 7,
        defaults: { model: 'prov/model-a', contextTokens: 200_000 },
        recent: [
          { key: 'agent:main:main', model: 'm1', flags: ['fast'], totalTokens: 170_000, contextTokens: 200_000, remainingTokens: 30_000, percentUsed: 85 },
          { key: 'agent:ops:x', model: 'm2', totalTokens: 0, percentUsed: 60 },
          { key: '', percentUsed: 140 },
          { key: 'agent:main:<b>', percentUsed: 10 },
          { key: 'five' },
          { key: 'six (not shown)' },
        ],
      },
    };
    await open({ get_status_summary: summary });
    await loaded();
    const sessions = [...page.querySelectorAll('.dash-session')];
    expect(sessions).toHaveLength(5);
    const shown = sessions.map((el) => ({
      key: el.querySelector('.dash-session-key').textContent,
      tone: el.querySelector('.dash-bar-fill').className,
      width: el.querySelector('.dash-bar-fill').style.width,
      usage: el.querySelector('.dash-session-usage').textContent,
    }));
    expect(shown.slice(0, 4)).toEqual([
      { key: 'main', tone: 'dash-bar-fill tone-red', width: '85%', usage: '170k / 200k · 剩余 30k · 85%' },
      { key: 'agent:ops:x', tone: 'dash-bar-fill tone-amber', width: '60%', usage: '0 / — · 剩余 — · 60%' },
      { key: '—', tone: 'dash-bar-fill tone-red', width: '100%', usage: '0 / — · 剩余 — · 100%' },
      { key: '<b>', tone: 'dash-bar-fill tone-green', width: '10%', usage: '0 / — · 剩余 — · 10%' },
    ]);
    expect($('.dash-sessions-facts').textContent).toBe('7 个默认模型 prov/model-a上下文 200k');
    expect([...sessions[0].querySelectorAll('.dash-chip')].map((el) => el.textContent)).toEqual(['m1', 'fast']);

    dash.cleanup();
    await open({ get_status_summary: { runtimeVersion: '2026.4.12', sessions: { count: 3 } } });
    await loaded();
    expect(page.querySelector('.dash-sessions')).toBeNull();
  });

  it.each([
    ['ready', { gatewayReady: true, connected: true, serverVersion: '2026.4.12' }, 'WebSocket已连接Gateway 2026.4.12'],
    ['open, handshake not done', { connected: true }, 'WebSocket握手中…'],
    ['waiting to reconnect', { getConnectionInfo: () => ({ reconnectState: 'scheduled', reconnectAttempts: 3 }) }, 'WebSocket重连中…#3'],
    ['closed', {}, 'WebSocket已断开'],
  ])('the WebSocket section when %s', async (_, over, text) => {
    ws = stubWs(over);
    await open();
    await loaded();
    expect($('#dash-ws').textContent).toBe(text);
  });

  it('redraws the WebSocket section when the connection reports a change', async () => {
    await open();
    await loaded();
    expect($('#dash-ws').textContent).toBe('WebSocket已断开');
    Object.assign(ws, { connected: true, gatewayReady: true, serverVersion: '2026.4.12' });
    ws.emitStatus('ready');
    expect($('#dash-ws').textContent).toBe('WebSocket已连接Gateway 2026.4.12');
  });

  it('shows one chip per configured channel', async () => {
    await open({
      list_configured_platforms: [
        { id: 'telegram', enabled: true, accounts: [] },
        { id: 'feishu', enabled: false, accounts: [] },
        { id: '<x>', accounts: [] },
      ],
    });
    await loaded();
    const chips = [...page.querySelectorAll('.dash-channel')].map((el) => [el.textContent, el.querySelector('.dash-dot').className]);
    expect(chips).toEqual([
      ['telegram', 'dash-dot tone-green'],
      ['feishu', 'dash-dot tone-grey'],
      ['<x>', 'dash-dot tone-green'],
    ]);
    expect($('.dash-channels .dash-section-title').textContent).toBe('连接渠道 3');
  });
});

describe('the control UI', () => {
  const browserAt = (href) => ({ desktop: false, location: new URL(href) });

  it.each([
    ['a token with & and =', CONFIG_WITH({ port: 28789, auth: { token: 'a&b=c d' } }), { desktop: true }, 'http://127.0.0.1:28789/?token=a%26b%3Dc%20d'],
    ['no token', CONFIG_WITH({}), { desktop: true }, 'http://127.0.0.1:18789/'],
    ['a token kept as a reference', CONFIG_WITH({ auth: { token: { $env: 'GW' } } }), { desktop: true }, 'http://127.0.0.1:18789/'],
    ['a port out of range', CONFIG_WITH({ port: 70_000 }), { desktop: true }, 'http://127.0.0.1:18789/'],
    ['a plain browser over HTTPS', CONFIG_WITH({ auth: { token: 't' } }), browserAt('https://panel.example:8443/#/dashboard'), 'https://panel.example:18789/?token=t'],
    ['no configuration', null, { desktop: true }, 'http://127.0.0.1:18789/'],
  ])('address with %s', async (_, config, options, url) => {
    await freshI18n();
    const { controlUiUrl } = await import('../../web/pages/dashboard.js');
    expect(controlUiUrl(config, options)).toBe(url);
  });

  it('opens the address in the system browser, and a failure never shows the token', async () => {
    const token = 's3cr&t=1';
    await open({
      read_openclaw_config: CONFIG_WITH({ mode: 'local', port: 28789, auth: { token } }),
      'plugin:opener|open_url': ({ url }) => {
        throw `failed to open \`${url}\`: no browser`;
      },
    });
    await loaded();
    $('#card-control-ui').click();
    await expect.poll(() => toasts('error')).toHaveLength(1);
    const opened = backend.calls.find((call) => call.cmd === 'plugin:opener|open_url');
    expect(opened.args).toEqual({ url: 'http://127.0.0.1:28789/?token=s3cr%26t%3D1' });
    expect(toasts('error')[0]).toBe('打开 Control UI 失败: failed to open `http://127.0.0.1:28789/?token=***`: no browser');
  });
});

function CONFIG_WITH(gateway) {
  return { gateway };
}

describe('restarting the gateway', () => {
  it('follows the restart until the gateway row runs; a failed look does not end it', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    const looks = [() => Promise.reject('busy'), () => [row(false)], () => [row(false, null, 'other'), row(true, 4242)]];
    let restarting = false;
    await open({
      restart_service: () => {
        restarting = true;
        return null;
      },
      get_services_status: () => (restarting ? (looks.shift() ?? (() => [row(true, 4242)]))() : [row(true, 1)]),
    });
    await vi.advanceTimersByTimeAsync(100);
    const button = $('#btn-restart-gw');
    button.click();
    await vi.advanceTimersByTimeAsync(1_600);
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('重启中... 1s');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(toasts('success')).toEqual(['Gateway 已重启 (PID: 4242)']);
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe('重启 Gateway');
    const polls = backend.count('get_services_status');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backend.count('get_services_status')).toBe(polls);
  });

  it('gives up after 30 s with a warning', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    await open({ restart_service: null, get_services_status: [row(false)] });
    await vi.advanceTimersByTimeAsync(100);
    $('#btn-restart-gw').click();
    await vi.advanceTimersByTimeAsync(28_000);
    expect(toasts('warning')).toEqual([]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(toasts('warning')).toEqual(['重启超时，Gateway 可能仍在启动中']);
    expect($('#btn-restart-gw').disabled).toBe(false);
  });

  it('says so when the restart itself is refused', async () => {
    await open({ restart_service: () => Promise.reject('外部 Gateway 无法重启') });
    await loaded();
    $('#btn-restart-gw').click();
    await expect.poll(() => toasts('error')).toEqual(['重启失败: 外部 Gateway 无法重启']);
    expect($('#btn-restart-gw').disabled).toBe(false);
  });
});
