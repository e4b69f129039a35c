// @vitest-environment jsdom
// Transport (desktop bridge and web deploy HTTP), result cache, request log, error classifier,
// backend reachability and withTimeout.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const NO_WEB_BACKEND = '后端服务未运行，该功能需要 Web 部署模式';

function response(body, { status = 200, type = 'application/json' } = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return new Response(text, { status, headers: { 'Content-Type': type } });
}

// A fresh module per test: the mode is decided when the module loads.
async function loadApi({ bridge } = {}) {
  if (bridge) window.__TAVLIN__ = bridge;
  else delete window.__TAVLIN__;
  vi.resetModules();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await (await import('../../web/shell/i18n.js')).initI18n();
  return import('../../web/shell/api.js');
}

function fakeBridge(handler = async () => null) {
  return { invoke: vi.fn(handler), listen: vi.fn(), convertFileSrc: (p) => p };
}

beforeEach(() => {
  globalThis.fetch = vi.fn(async () => response(null));
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVLIN__;
  delete window.__tavlin_zazezedez_show_login;
  delete globalThis.fetch;
});

describe('desktop transport', () => {
  it('calls the bridge with the command and its argument object', async () => {
    const bridge = fakeBridge(async () => ({ lines: ['a'] }));
    const { api } = await loadApi({ bridge });

    await expect(api.readLogTail('gateway', 5)).resolves.toEqual({ lines: ['a'] });
    expect(bridge.invoke).toHaveBeenCalledWith('read_log_tail', { logName: 'gateway', lines: 5 });
    expect(fetch).not.toHaveBeenCalled();
  });

  it('passes the backend failure text on unchanged', async () => {
    const bridge = fakeBridge(async () => {
      throw '读取配置失败: Permission denied';
    });
    const { api } = await loadApi({ bridge });

    await expect(api.readPanelConfig()).rejects.toBe('读取配置失败: Permission denied');
  });

  it('sends the web-only commands over HTTP, where the window answers with its entry page', async () => {
    const bridge = fakeBridge();
    const { api } = await loadApi({ bridge });
    fetch.mockResolvedValue(response('<!doctype html>', { type: 'text/html; charset=utf-8' }));

    await expect(api.instanceList()).rejects.toThrow(NO_WEB_BACKEND);
    expect(fetch).toHaveBeenCalledWith('/__api/instance_list', expect.objectContaining({ method: 'POST' }));
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('does not open the login screen on a 401 in the desktop window', async () => {
    window.__tavlin_zazezedez_show_login = vi.fn();
    const { api } = await loadApi({ bridge: fakeBridge() });
    fetch.mockResolvedValue(response({ error: 'x' }, { status: 401 }));

    await expect(api.instanceHealthAll()).rejects.toThrow('需要登录');
    expect(window.__tavlin_zazezedez_show_login).not.toHaveBeenCalled();
  });
});

describe('web deploy transport', () => {
  it('posts JSON to /__api/<command> and resolves with the JSON body', async () => {
    const { api } = await loadApi();
    fetch.mockResolvedValue(response({ ok: 1 }));

    await expect(api.setNpmRegistry('https://r.example')).resolves.toEqual({ ok: 1 });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/__api/set_npm_registry');
    expect(init.method).toBe('POST');
    expect(init.headers['Content-Type']).toBe('application/json');
    expect(init.body).toBe('{"registry":"https://r.example"}');
  });

  it('opens the login screen without waiting and fails with "需要登录" on 401', async () => {
    let settle;
    window.__tavlin_zazezedez_show_login = vi.fn(() => new Promise((r) => (settle = r)));
    const { api } = await loadApi();
    fetch.mockResolvedValue(response({ error: 'auth' }, { status: 401 }));

    await expect(api.listAgents()).rejects.toThrow('需要登录');
    expect(window.__tavlin_zazezedez_show_login).toHaveBeenCalledOnce();
    settle();
  });

  it.each([
    ['text/html', 200],
    ['text/html; charset=utf-8', 500],
    ['text/plain', 500],
    ['TEXT/PLAIN', 404],
  ])('reads a %s answer (status %i) as a missing web backend', async (type, status) => {
    const { api } = await loadApi();
    fetch.mockResolvedValue(response('Internal Server Error', { status, type }));

    await expect(api.getOpenclawDir()).rejects.toThrow(NO_WEB_BACKEND);
  });

  it.each([
    [{ error: '端口被占用' }, '端口被占用'],
    [{ message: 'no error field' }, 'HTTP 500'],
    ['not json', 'HTTP 500'],
  ])('fails a JSON error answer %j with %s', async (body, text) => {
    const { api } = await loadApi();
    fetch.mockResolvedValue(response(body, { status: 500 }));

    await expect(api.doctorCheck()).rejects.toThrow(text);
  });

  it('fails with "请求超时 (60s)" when no answer comes within 60 s', async () => {
    vi.useFakeTimers();
    const { api } = await loadApi();
    fetch.mockImplementation(
      (url, init) =>
        new Promise((_, reject) =>
          init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        ),
    );

    const call = api.doctorFix();
    const outcome = expect(call).rejects.toThrow('请求超时 (60s)');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(fetch.mock.calls[0][1].signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
  });

  it('passes a network failure on unchanged', async () => {
    const { api } = await loadApi();
    const failure = new TypeError('Failed to fetch');
    fetch.mockRejectedValue(failure);

    await expect(api.doctorFix()).rejects.toBe(failure);
  });

  it('resolves pickFolder with null without asking anything', async () => {
    const { api } = await loadApi();
    await expect(api.pickFolder('选一个')).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('folder picker in the desktop window', () => {
  it('opens the native directory picker with the default title', async () => {
    const bridge = fakeBridge(async () => '/home/u/project');
    const { api } = await loadApi({ bridge });

    await expect(api.pickFolder()).resolves.toBe('/home/u/project');
    expect(bridge.invoke).toHaveBeenCalledWith(
      'plugin:dialog|open',
      expect.objectContaining({ directory: true, multiple: false, title: '选择文件夹' }),
    );
  });

  it('resolves with null when the user cancels', async () => {
    const { api } = await loadApi({ bridge: fakeBridge(async () => null) });
    await expect(api.pickFolder('项目目录')).resolves.toBeNull();
  });
});

describe('result cache', () => {
  let backend;
  let mod;

  beforeEach(async () => {
    backend = fakeBridge(async (cmd, args) => ({ cmd, args, n: backend.invoke.mock.calls.length }));
    mod = await loadApi({ bridge: backend });
  });

  const sent = (command) => backend.invoke.mock.calls.filter(([c]) => c === command).length;

  it('answers a repeated read within its lifetime once, logging the hit as cached with duration "-"', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const first = await mod.api.readLogTail('gateway', 5);
    vi.advanceTimersByTime(4_999);
    const second = await mod.api.readLogTail('gateway', 5);

    expect(sent('read_log_tail')).toBe(1);
    expect(second).toBe(first);
    const last = mod.getRequestLogs().at(-1);
    expect(last).toMatchObject({ cmd: 'read_log_tail', cached: true, duration: '-' });
    expect(last.args).toBe('{"logName":"gateway","lines":5}');
  });

  it('shares one key between a left-out line count and 100, but not with null', async () => {
    await mod.api.readLogTail('gateway');
    await mod.api.readLogTail('gateway', 100);
    expect(sent('read_log_tail')).toBe(1);
    await mod.api.readLogTail('gateway', null);
    expect(sent('read_log_tail')).toBe(2);
  });

  it('never stores a failure', async () => {
    backend.invoke.mockRejectedValueOnce('list failed');
    await expect(mod.api.listAgents()).rejects.toBe('list failed');
    await expect(mod.api.listAgents()).resolves.toMatchObject({ cmd: 'list_agents' });
    await mod.api.listAgents();
    expect(sent('list_agents')).toBe(2);
  });

  it('drops every path and agent of a prefix, and everything without a prefix', async () => {
    await mod.api.readMemoryFile('a.md');
    await mod.api.readMemoryFile('b.md', 'agent-1');
    await mod.api.listAgents();

    mod.invalidate('read_memory_file');
    await mod.api.readMemoryFile('a.md');
    await mod.api.readMemoryFile('b.md', 'agent-1');
    await mod.api.listAgents();
    expect(sent('read_memory_file')).toBe(4);
    expect(sent('list_agents')).toBe(1);

    mod.invalidate();
    await mod.api.listAgents();
    await mod.api.readMemoryFile('a.md');
    expect(sent('list_agents')).toBe(2);
    expect(sent('read_memory_file')).toBe(5);
  });

  it('drops a prefix that also begins longer command names', async () => {
    await mod.api.checkNode();
    mod.invalidate('check_no');
    await mod.api.checkNode();
    expect(sent('check_node')).toBe(2);
  });

  it('identical reads asked while one runs share that run; a failed run is not kept', async () => {
    const runs = [];
    const bridge = fakeBridge((cmd) => new Promise((resolve, reject) => runs.push({ cmd, resolve, reject })));
    const { api } = await loadApi({ bridge });
    const first = api.listAgents();
    const second = api.listAgents();
    const other = api.getStatusSummary();
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(runs.map((r) => r.cmd)).toEqual(['list_agents', 'get_status_summary']);
    runs[0].resolve([{ id: 'main' }]);
    expect(await first).toEqual([{ id: 'main' }]);
    expect(await second).toBe(await first);
    runs[1].reject('boom');
    await expect(other).rejects.toBe('boom');
    const again = api.getStatusSummary();
    await vi.waitFor(() => expect(runs).toHaveLength(3));
    runs[2].resolve({ ok: true });
    expect(await again).toEqual({ ok: true });
  });

  it('a change while a read runs ends the sharing: later callers get a fresh run, the old answer is not kept', async () => {
    const runs = [];
    const bridge = fakeBridge((cmd) => new Promise((resolve) => runs.push({ cmd, resolve })));
    const { api, invalidate } = await loadApi({ bridge });
    const before = api.listAgents();
    invalidate('list_agents');
    const after = api.listAgents();
    await vi.waitFor(() => expect(runs).toHaveLength(2));
    runs[1].resolve(['new']);
    expect(await after).toEqual(['new']);
    runs[0].resolve(['old']);
    expect(await before).toEqual(['old']);
    expect(await api.listAgents()).toEqual(['new']);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(runs).toHaveLength(2);
  });

  describe('saveCustomNodePath', () => {
    it('drops the node and service checks after success and refreshes the search path', async () => {
      await mod.api.checkNode();
      await mod.api.getServicesStatus();
      await mod.api.checkGit();

      await expect(mod.api.saveCustomNodePath('/opt/node/bin')).resolves.toMatchObject({
        cmd: 'save_custom_node_path',
        args: { nodeDir: '/opt/node/bin' },
      });
      expect(sent('invalidate_path_cache')).toBe(1);
      await mod.api.checkNode();
      await mod.api.getServicesStatus();
      await mod.api.checkGit();
      expect([sent('check_node'), sent('get_services_status'), sent('check_git')]).toEqual([2, 2, 1]);
    });

    it('ignores a failing path refresh', async () => {
      backend.invoke.mockImplementation(async (cmd) => {
        if (cmd === 'invalidate_path_cache') throw 'busy';
        return null;
      });
      await expect(mod.api.saveCustomNodePath('/n')).resolves.toBeNull();
    });

    it('drops nothing when storing the directory fails', async () => {
      await mod.api.checkNode();
      backend.invoke.mockRejectedValueOnce('写入配置失败: disk full');
      await expect(mod.api.saveCustomNodePath('/n')).rejects.toBe('写入配置失败: disk full');
      await mod.api.checkNode();
      expect(sent('check_node')).toBe(1);
      expect(sent('invalidate_path_cache')).toBe(0);
    });
  });
});

describe('request log', () => {
  it('keeps the last 100 successful calls and no failures', async () => {
    let fail = false;
    const mod = await loadApi({
      bridge: fakeBridge(async () => {
        if (fail) throw 'nope';
        return 1;
      }),
    });
    for (let i = 0; i < 101; i += 1) await mod.api.deleteBackup(`b${i}`);
    fail = true;
    await expect(mod.api.deleteBackup('bad')).rejects.toBe('nope');

    const log = mod.getRequestLogs();
    expect(log).toHaveLength(100);
    expect(log[0].args).toBe('{"name":"b1"}');
    expect(log.at(-1).args).toBe('{"name":"b100"}');
  });

  it('records time of day, command, arguments and duration', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const mod = await loadApi({
      bridge: fakeBridge(async () => {
        vi.advanceTimersByTime(42);
        return null;
      }),
    });
    await mod.api.restoreBackup('snap');
    const [entry] = mod.getRequestLogs();
    expect(entry).toMatchObject({ cmd: 'restore_backup', args: '{"name":"snap"}', duration: '42ms', cached: false });
    expect(entry.time).toMatch(/^\d{2}:\d{2}:\d{2}\.\d{3}$/);
    expect(typeof entry.timestamp).toBe('number');
  });

  it('shows "-" for a call that took no measurable time, and empties on request', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    const mod = await loadApi({ bridge: fakeBridge() });
    await mod.api.checkPairingStatus();
    expect(mod.getRequestLogs()[0].duration).toBe('-');
    mod.getRequestLogs().length = 0; // a copy
    expect(mod.getRequestLogs()).toHaveLength(1);
    mod.clearRequestLogs();
    expect(mod.getRequestLogs()).toEqual([]);
  });

  it.each([
    ['writePanelConfig', [{ config: { accessPassword: 'hunter2-hash', mustChangePassword: true, ignoreRisk: false } }]],
    ['configureHermes', ['openai', 'sk-live-hunter2', 'gpt', 'https://api.example']],
    ['createConnectFrame', ['nonce-1', 'gw-hunter2']],
    ['testModel', ['https://api.example', 'sk-hunter2', 'm1']],
    [
      'writeOpenclawConfig',
      [{ gateway: { auth: { token: 'tok-hunter2' } }, models: { providers: { x: { apiKey: 'k-hunter2', maxTokens: 4096 } } } }],
    ],
    ['writeEnvFile', ['/home/u/.openclaw/.env', 'OPENAI_API_KEY=sk-hunter2\nLOG_LEVEL=debug\n']],
    ['testProxy', ['http://alice:hunter2@proxy.local:8080']],
    ['hermesApiProxy', [{ method: 'GET', path: '/v1/models', headers: { Authorization: 'Bearer hunter2' } }]],
    ['saveMessagingPlatform', ['feishu', { appId: 'cli_1', appSecret: 'hunter2' }]],
    ['verifyBotToken', ['telegram', { botToken: '123:hunter2' }]],
  ])('keeps the secrets of %s out of the log', async (method, values) => {
    const bridge = fakeBridge();
    const mod = await loadApi({ bridge });
    if (method === 'writePanelConfig') await mod.api.writePanelConfig(values[0].config);
    else await mod.api[method](...values);

    const sentArgs = JSON.stringify(bridge.invoke.mock.calls[0][1]);
    expect(sentArgs).toContain('hunter2'); // the backend gets the real value
    const logged = mod.getRequestLogs()[0].args;
    expect(logged).not.toContain('hunter2');
    expect(() => JSON.parse(logged)).not.toThrow();
  });

  it('keeps what is not secret readable', async () => {
    const mod = await loadApi({ bridge: fakeBridge() });
    await mod.api.writePanelConfig({ accessPassword: 'h', mustChangePassword: true, engineMode: 'hermes' });
    await mod.api.writeEnvFile('/e', 'OPENAI_API_KEY=sk-1\nLOG_LEVEL=debug');
    await mod.api.writeOpenclawConfig({ models: { maxTokens: 4096 } });

    const [panel, env, config] = mod.getRequestLogs().map((e) => JSON.parse(e.args));
    expect(panel.config).toEqual({ accessPassword: '***', mustChangePassword: true, engineMode: 'hermes' });
    expect(env.config).toBe('OPENAI_API_KEY=***\nLOG_LEVEL=debug');
    expect(config.config.models.maxTokens).toBe(4096);
  });
});

describe('classifyBackendError', () => {
  let classify;
  beforeEach(async () => {
    ({ classifyBackendError: classify } = await loadApi());
  });

  const UNSUPPORTED = '当前运行环境不支持所需命令';
  const UNAVAILABLE = '当前后端或实例暂不可用';

  it.each([
    ['Command kb_wiki_tree not found', 'unsupported_runtime', UNSUPPORTED],
    ['  command FOO not found  ', 'unsupported_runtime', UNSUPPORTED],
    [new Error('未实现的命令：calibrate_openclaw_config'), 'unsupported_runtime', UNSUPPORTED],
    ['未实现的命令: x', 'unsupported_runtime', UNSUPPORTED],
    [new Error(NO_WEB_BACKEND), 'backend_unavailable', UNAVAILABLE],
    ['需要登录', 'backend_unavailable', UNAVAILABLE],
    ['请求超时 (60s)', 'unknown', '请求超时 (60s)'],
    [new TypeError('Failed to fetch'), 'backend_unavailable', UNAVAILABLE],
    ['HTTP 502', 'backend_unavailable', UNAVAILABLE],
    ['upstream answered 503 Service Unavailable', 'backend_unavailable', UNAVAILABLE],
    ['HTTP 504', 'backend_unavailable', UNAVAILABLE],
    ['connect ECONNREFUSED 127.0.0.1:18789', 'backend_unavailable', UNAVAILABLE],
    ['Operation timed out', 'backend_unavailable', UNAVAILABLE],
    ['HTTP 500', 'unknown', 'HTTP 500'],
    [{ error: '配置 JSON 损坏且无备份: x' }, 'unknown', '配置 JSON 损坏且无备份: x'],
    [{ message: 'Command x not found', error: 'other' }, 'unsupported_runtime', UNSUPPORTED],
    [{ code: 7 }, 'unknown', '{"code":7}'],
    ['Command  not found', 'unknown', 'Command  not found'],
  ])('%o → %s', (value, kind, message) => {
    const result = classify(value);
    expect(result.kind).toBe(kind);
    expect(result.message).toBe(message);
    if (typeof value === 'string') expect(result.debugReason).toBe(value.trim());
  });

  it.each([null, undefined, '', '   ', new Error('')])('reads %o as an unknown empty failure', (value) => {
    const result = classify(value);
    if (value instanceof Error) expect(result).toEqual({ kind: 'unknown', message: 'Error', debugReason: 'Error' });
    else expect(result).toEqual({ kind: 'unknown', message: '', debugReason: '' });
  });

  it('survives an object that cannot be serialised', () => {
    const loop = {};
    loop.self = loop;
    expect(classify(loop)).toEqual({ kind: 'unknown', message: '[object Object]', debugReason: '[object Object]' });
  });
});

describe('withTimeout', () => {
  let withTimeout;
  beforeEach(async () => {
    vi.useFakeTimers();
    ({ withTimeout } = await loadApi());
  });

  it('settles like the promise when it wins', async () => {
    await expect(withTimeout(Promise.resolve(7), 1000)).resolves.toBe(7);
    const failure = new Error('own');
    await expect(withTimeout(Promise.reject(failure), 1000)).rejects.toBe(failure);
  });

  it.each([
    ['页面渲染超时', 15_000, '页面渲染超时'],
    [undefined, 1_500, '超时(1.5s)'],
  ])('rejects with %s after the time runs out', async (message, ms, text) => {
    const outcome = expect(withTimeout(new Promise(() => {}), ms, message)).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(ms);
    await outcome;
  });
});

describe('backend reachability', () => {
  it('is online at once in the desktop window without asking', async () => {
    const mod = await loadApi({ bridge: fakeBridge() });
    expect(mod.isBackendOnline()).toBeNull();
    await expect(mod.checkBackendHealth()).resolves.toBe(true);
    expect(mod.isBackendOnline()).toBe(true);
    expect(fetch).not.toHaveBeenCalled();
  });

  it('asks /__api/health in the web deploy mode and tells listeners only about changes', async () => {
    const mod = await loadApi();
    const seen = [];
    mod.onBackendStatusChange(() => {
      throw new Error('broken listener');
    });
    const remove = mod.onBackendStatusChange((online) => seen.push(online));

    fetch.mockResolvedValue(response({ ok: true }));
    await expect(mod.checkBackendHealth()).resolves.toBe(true);
    expect(fetch).toHaveBeenCalledWith('/__api/health', expect.objectContaining({ method: 'POST', body: '{}' }));
    await mod.checkBackendHealth();
    fetch.mockResolvedValue(response({}, { status: 503 }));
    await expect(mod.checkBackendHealth()).resolves.toBe(false);
    fetch.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(mod.checkBackendHealth()).resolves.toBe(false);
    remove();
    fetch.mockResolvedValue(response({}));
    await mod.checkBackendHealth();

    expect(seen).toEqual([true, false]);
    expect(mod.isBackendOnline()).toBe(true);
  });
});
