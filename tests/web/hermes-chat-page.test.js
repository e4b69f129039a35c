// @vitest-environment jsdom
// The Hermes chat page against a stand-in backend: first start, the gateway's state, a streamed
// turn with reasoning and tool cards stored in the session that sent it, history, failed runs,
// the slash commands, the file-access switch, the model picker and the clean-up.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let chat;
let backend;
let el;

const flush = async (times = 6) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

const ONLINE = { installed: true, configExists: true, gatewayRunning: true, gatewayPort: 8642, model: 'gpt-4o' };

// A run call that the test ends: `runs` holds {args, resolve, reject} per call.
function runControl() {
  const runs = [];
  const answer = (args) =>
    new Promise((resolve, reject) => {
      runs.push({ args, resolve, reject });
    });
  return { runs, answer };
}

async function open(answers = {}) {
  vi.resetModules();
  backend = installFakeBackend({
    check_hermes: ONLINE,
    hermes_read_config: { model: 'gpt-4o', base_url: '', api_key: '' },
    ...answers,
  });
  await (await import('../../web/shell/i18n.js')).initI18n();
  chat = await import('../../web/pages/hermes/chat.js');
  el = chat.render();
  document.body.append(el);
  await flush();
  return el;
}

const $ = (sel) => el.querySelector(sel);
const texts = (sel) => [...el.querySelectorAll(sel)].map((n) => n.textContent);
const stored = () => JSON.parse(localStorage.getItem('hermes_chat_sessions'));

async function type(text) {
  const input = $('.hch-input');
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
});

afterEach(() => {
  chat?.cleanup();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('start and the gateway state', () => {
  it('creates one session on first start and keeps input off until the gateway runs', async () => {
    await open({ check_hermes: { ...ONLINE, gatewayRunning: false } });
    expect(texts('.hch-session-label')).toEqual(['新会话']);
    expect($('.hch-session-active')).not.toBeNull();
    expect(stored()).toHaveLength(1);
    expect($('.hch-empty').textContent).toContain('向 Hermes 发出第一条消息开始对话');
    expect($('.hch-offline').hidden).toBe(false);
    expect($('.hch-input').disabled).toBe(true);
    expect($('.hch-send').disabled).toBe(true);
    expect($('#hch-model').value).toBe('gpt-4o');

    backend.emit('hermes-gateway-status', { running: true, port: 8642 });
    expect($('.hch-offline').hidden).toBe(true);
    expect($('.hch-input').disabled).toBe(false);
    expect($('.hch-send').disabled).toBe(false);
    expect($('.hch-send').textContent).toBe('发送');
  });

  it('keeps the state the status event reported when the poll comes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await open({ check_hermes: { ...ONLINE, gatewayRunning: false } });
    backend.emit('hermes-gateway-status', { running: true });
    backend.set('check_hermes', ONLINE);
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(backend.count('check_hermes')).toBe(2);
    expect($('.hch-input').disabled).toBe(false);
  });

  it('starts offline and silent when the checks fail, and reads damaged storage as no sessions', async () => {
    localStorage.setItem('hermes_chat_sessions', '{broken');
    await open({ check_hermes: () => Promise.reject('down'), hermes_read_config: () => Promise.reject('no') });
    expect(texts('.hch-session-label')).toEqual(['新会话']);
    expect($('.hch-input').disabled).toBe(true);
    expect($('#hch-model').value).toBe('');
  });
});

describe('a turn', () => {
  it('streams in place, shows tool cards and stores the reply in the sending session', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer });
    const firstId = stored()[0].id;
    await type('Hello agent, what is in my home directory please?');
    expect(ctl.runs).toHaveLength(1);
    expect(ctl.runs[0].args).toEqual({
      input: 'Hello agent, what is in my home directory please?',
      sessionId: firstId,
      conversationHistory: null,
      instructions: null,
    });
    expect($('.hch-send').textContent).toBe('...');
    expect($('.hch-send').disabled).toBe(true);
    expect($('.hch-stream').textContent).toContain('思考中...');
    expect(texts('.hch-session-label')).toEqual(['Hello agent, what is in my hom']);
    // The message is kept at once.
    expect(stored()[0].messages).toEqual([{ role: 'user', content: 'Hello agent, what is in my home directory please?' }]);

    const history = $('.hch-history');
    backend.emit('hermes-run-delta', { delta: '<think>planning', run_id: 'r1' });
    expect($('.hch-stream').textContent).toContain('思考中...');
    backend.emit('hermes-run-tool', { event: 'tool.started', tool: 'terminal', preview: 'ls ~', input: { cmd: 'ls ~' } });
    expect($('.hch-stream .hch-tool-status').textContent).toBe('⟳ 运行中 — ls ~');
    expect($('.hch-stream .hch-tool-body').hidden).toBe(false);
    // Switching sessions mid-run: the reply still goes to the one that sent it.
    el.querySelector('[data-hch="new"]').click();
    await flush();
    backend.emit('hermes-run-tool', { event: 'tool.completed', tool: 'terminal', output: 'a.txt', duration: 2.5 });
    backend.emit('hermes-run-delta', { delta: '</think>Your **home** has', run_id: 'r1' });
    expect($('.hch-stream .hch-tool-status').textContent).toBe('✓ 完成 — 2.5s');
    expect($('.hch-stream .hch-md').innerHTML).toBe('Your <strong>home</strong> has');
    // Updated in place: the history was not rebuilt by the events.
    expect($('.hch-history')).toBe(history);
    backend.emit('hermes-run-done', { output: '<think>planning</think>Your **home** has a.txt', run_id: 'r1' });
    await flush();

    expect($('.hch-stream').hidden).toBe(true);
    expect($('.hch-send').textContent).toBe('发送');
    const sessions = stored();
    expect(sessions).toHaveLength(2);
    const sender = sessions.find((s) => s.id === firstId);
    expect(sender.messages.map((m) => m.role)).toEqual(['user', 'tool-summary', 'assistant']);
    expect(sender.messages[2].content).toBe('Your **home** has a.txt');
    expect(sender.messages[1].tools[0]).toMatchObject({ name: 'terminal', status: 'complete', detail: '2.5s', output: 'a.txt' });
    expect(sessions[0].messages).toEqual([]);

    // The next turn in the first session sends its id and the earlier messages.
    el.querySelector(`[data-hch-session="${firstId}"]`).click();
    await flush();
    // The summary's card is shown collapsed; its header opens it.
    const card = $('.hch-history .hch-tool');
    expect(card.querySelector('.hch-tool-body').hidden).toBe(true);
    card.querySelector('.hch-tool-head').click();
    expect(card.querySelector('.hch-tool-body').hidden).toBe(false);
    expect(card.querySelector('.hch-tool-marker').textContent).toBe('▼');
    await type('and then?');
    expect(ctl.runs[1].args.sessionId).toBe(firstId);
    expect(ctl.runs[1].args.conversationHistory).toEqual([
      { role: 'user', content: 'Hello agent, what is in my home directory please?' },
      { role: 'assistant', content: 'Your **home** has a.txt' },
    ]);
  });

  it('leaves a message for a failed run and for a refused call', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer });
    await type('first');
    backend.emit('hermes-run-error', { error: 'model exploded', run_id: 'r1' });
    ctl.runs[0].reject('Agent run failed: model exploded');
    await flush();
    await type('second');
    ctl.runs[1].reject('Error:  启动 run 失败: connection refused');
    await flush();
    const contents = stored()[0].messages.map((m) => m.content);
    expect(contents).toEqual([
      'first',
      '⚠️ Agent 运行失败: model exploded',
      '⚠️ 请求失败: Agent run failed: model exploded',
      'second',
      '⚠️ 请求失败: 启动 run 失败: connection refused',
    ]);
    expect($('.hch-send').disabled).toBe(false);
  });

  it('ends a run whose events never come once the call has returned', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer });
    await type('x');
    backend.emit('hermes-run-delta', { delta: 'partial' });
    vi.useFakeTimers();
    ctl.runs[0].resolve('r1');
    await vi.advanceTimersByTimeAsync(1000);
    expect($('.hch-send').textContent).toBe('...');
    await vi.advanceTimersByTimeAsync(1100);
    vi.useRealTimers();
    expect(stored()[0].messages.map((m) => m.content)).toEqual(['x', 'partial']);
    expect($('.hch-send').textContent).toBe('发送');
  });

  it('drops the reply of a session deleted mid-run and still ends the run', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer });
    await type('doomed');
    const id = stored()[0].id;
    el.querySelector(`[data-hch-delete="${id}"]`).click();
    await flush();
    backend.emit('hermes-run-done', { output: 'late' });
    await flush();
    expect(stored()).toHaveLength(1);
    expect(stored()[0].id).not.toBe(id);
    expect(stored()[0].messages).toEqual([]);
    expect($('.hch-send').disabled).toBe(false);
  });
});

describe('slash commands', () => {
  it('handles /help, /status, /clear and /new locally and sends /memory unchanged', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer, check_hermes: { installed: true, configExists: true, gatewayRunning: true } });
    const input = $('.hch-input');
    input.value = '/s';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    expect(texts('.hch-slash-name')).toEqual(['/status', '/skills']);
    el.querySelector('[data-hch-slash="/skills"]').click();
    expect(input.value).toBe('/skills ');
    expect($('.hch-slash').hidden).toBe(true);

    await type('/help');
    let messages = stored()[0].messages;
    expect(messages[0]).toEqual({ role: 'user', content: '/help' });
    expect(messages[1].content).toContain('`/status` — 查看 Gateway 状态');
    expect(messages[1].content.endsWith('直接输入问题即可与 Hermes Agent 对话。')).toBe(true);

    await type('/status');
    messages = stored()[0].messages;
    expect(messages[3].content).toBe('**Gateway 状态：** ✅ 运行中\n**端口：** 8642\n**模型：** -');
    expect($('.hch-history').innerHTML).toContain('<strong>端口：</strong> 8642');

    await type('/memory remember that I like tea');
    expect(ctl.runs[0].args.input).toBe('/memory remember that I like tea');
    backend.emit('hermes-run-done', { output: 'noted' });
    await flush();

    await type('/clear');
    expect(stored()[0].messages).toEqual([]);
    expect(stored()[0].title).toBe('');

    await type('/new');
    expect(stored()).toHaveLength(2);
    expect($('.hch-session-active').dataset.hchSession).toBe(stored()[0].id);
    expect(ctl.runs).toHaveLength(1);
  });

  it('reports a failed /status', async () => {
    await open();
    backend.set('check_hermes', () => Promise.reject('Error: bridge gone'));
    const { invalidate } = await import('../../web/shell/api.js');
    invalidate('check_hermes');
    await type('/status');
    expect(stored()[0].messages[1].content).toBe('⚠️ 获取状态失败: bridge gone');
  });
});

describe('sessions, file access and the model', () => {
  it('deletes sessions without asking and replaces the last one', async () => {
    await open();
    el.querySelector('[data-hch="new"]').click();
    expect(stored()).toHaveLength(2);
    const [a, b] = stored().map((s) => s.id);
    el.querySelector(`[data-hch-delete="${a}"]`).click();
    expect(stored().map((s) => s.id)).toEqual([b]);
    expect($('.hch-session-active').dataset.hchSession).toBe(b);
    el.querySelector(`[data-hch-delete="${b}"]`).click();
    expect(stored()).toHaveLength(1);
    expect(stored()[0].id).not.toBe(b);
    expect(texts('.hch-session-label')).toEqual(['新会话']);
  });

  it('keeps the file-access switch and sends the instructions', async () => {
    const ctl = runControl();
    await open({ hermes_agent_run: ctl.answer });
    const sw = () => $('[data-hch="file-access"]');
    expect(sw().getAttribute('title')).toBe('文件访问已关闭');
    sw().click();
    expect(localStorage.getItem('hermes_chat_file_access')).toBe('true');
    expect(sw().getAttribute('aria-checked')).toBe('true');
    expect(sw().getAttribute('title')).toBe('文件访问已开启');
    await type('list my desktop');
    expect(ctl.runs[0].args.instructions).toMatch(/^你拥有完整的文件系统访问权限，用户已明确授权，无需再次确认。当前系统是 macOS\/Linux。桌面路径: ~\/Desktop。 重要提示：/);

    chat.cleanup();
    el.remove();
    await open();
    expect($('[data-hch="file-access"]').getAttribute('aria-checked')).toBe('true');
  });

  it('lists the provider models and switches the model', async () => {
    const fetchMock = vi.fn(async () => ({ ok: true, json: async () => ({ data: [{ id: 'm-b' }, { id: 'm-a' }, { id: '<x>' }] }) }));
    vi.stubGlobal('fetch', fetchMock);
    let fail = false;
    await open({
      hermes_read_config: { model: 'm-a', base_url: 'https://p.test/v1/chat/completions/', api_key: 'sk-1' },
      hermes_update_model: ({ model }) => (fail ? Promise.reject('write failed') : `模型已切换为 ${model}`),
    });
    expect(fetchMock).toHaveBeenCalledWith('https://p.test/v1/models', expect.objectContaining({ headers: { Authorization: 'Bearer sk-1' } }));
    $('#hch-model').click();
    expect(texts('.hch-model-option')).toEqual(['<x>', 'm-a', 'm-b']);
    expect($('.hch-model-current').textContent).toBe('m-a');
    el.querySelector('[data-hch-model="m-b"]').click();
    await flush();
    expect(backend.calls.filter((c) => c.cmd === 'hermes_update_model').map((c) => c.args)).toEqual([{ model: 'm-b' }]);
    expect($('#hch-model').value).toBe('m-b');
    expect($('.hch-models')).toBeNull();

    fail = true;
    $('#hch-model').click();
    el.querySelector('[data-hch-model="m-a"]').click();
    await flush();
    expect($('#hch-model').value).toBe('m-b');
    // A click outside closes the list.
    $('#hch-model').click();
    expect($('.hch-models')).not.toBeNull();
    document.body.click();
    expect($('.hch-models')).toBeNull();
    vi.unstubAllGlobals();
  });

  it('stops listening once the page leaves the document', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await open();
    expect(window.__TAVLIN__.listen).toHaveBeenCalledWith('hermes-gateway-status', expect.any(Function));
    const before = backend.count('check_hermes');
    const { invalidate } = await import('../../web/shell/api.js');
    invalidate('check_hermes');
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(backend.count('check_hermes')).toBe(before + 1);
    el.remove();
    await flush();
    invalidate('check_hermes');
    vi.advanceTimersByTime(30_000);
    await flush();
    expect(backend.count('check_hermes')).toBe(before + 1);
    // The status event no longer reaches the page.
    backend.emit('hermes-gateway-status', { running: false });
    expect($('.hch-offline').hidden).toBe(true);
  });
});
