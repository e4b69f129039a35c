// @vitest-environment jsdom
// The research page over a scripted double of the research engine's service (no such engine
// exists in this build, so the double is the only peer possible): the failure state without a
// service, every event kind and events of other runtimes, approvals and questions, the thread
// switch refused while waiting, the 30 s send lock, and saving an export.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let backend;
let page;
let service;
let root;

const READY = {
  supported: true,
  installed: true,
  bridgeRunning: true,
  bridgeReady: true,
  config: { provider: 'openai', model: 'gpt-4o', openai_api_key: 'sk-test' },
  sessions: [],
  logTail: [],
};

function scriptedService(answers = {}) {
  const listeners = new Map();
  const calls = [];
  const double = {
    calls,
    answers,
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    emit: (event, payload) => listeners.get(event)?.(payload),
  };
  for (const op of service.OPERATIONS) {
    double[op] = async (...args) => {
      calls.push([op, ...args]);
      const answer = double.answers[op];
      if (answer instanceof Error) throw answer;
      return typeof answer === 'function' ? answer(...args) : structuredClone(answer ?? null);
    };
  }
  return double;
}

async function load() {
  backend = installFakeBackend({ list_agents: [] });
  await freshI18n();
  service = await import('../../web/pages/kelvoran/service.js');
  page = await import('../../web/pages/kelvoran.js');
}

async function open(double, hash = '#/research') {
  window.location.hash = hash;
  service.setKelvoranService(double);
  root = document.createElement('div');
  document.body.replaceChildren(root);
  root.append(page.render());
  await vi.waitFor(() => expect(root.querySelector('.kv-readiness').dataset.state).toBeTruthy());
  await new Promise((r) => setTimeout(r, 0));
}

const toasts = () => [...document.querySelectorAll('.toast .toast-message')].map((n) => n.textContent);
const entries = () => [...root.querySelectorAll('.kv-entry')].map((n) => ({ cls: n.className, text: n.querySelector('.kv-entry-body').textContent }));
const send = async (text) => {
  root.querySelector('.kv-composer-input').value = text;
  root.querySelector('.kv-send').click();
  await vi.waitFor(() => expect(root.querySelector('.kv-send').disabled).toBe(true));
};
const ev = (double, body) => double.emit('kelvoran-event', { sessionId: page.researchRuntimeId(), ...body });
const engine = (double, event) => ev(double, { kind: 'event', event });

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  await load();
});

afterEach(() => {
  page.cleanup();
  page.resetResearchPage();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe('without the engine service', () => {
  it('shows the install state with the missing-service text and reports a failed install', async () => {
    await open(null);
    const box = root.querySelector('.kv-readiness');
    expect(box.dataset.state).toBe('not_installed');
    expect(box.querySelector('.kv-badge').textContent).toBe('需要安装');
    expect(box.querySelector('.kv-readiness-msg').textContent).toBe('此版本不包含 Corvenna-Research 研究引擎，相关操作无法执行。');
    expect(toasts()).toEqual([]); // the start-up fetch is silent
    box.querySelector('[data-action="install"]').click();
    await vi.waitFor(() => expect(toasts()).toContain('安装失败: 此版本不包含 Corvenna-Research 研究引擎，相关操作无法执行。'));
    expect(entries().at(-1).cls).toContain('kv-entry-error');
    // sending is refused while not ready
    root.querySelector('.kv-composer-input').value = 'x';
    await page.sendTask('x');
    expect(toasts()).toContain('Corvenna-Research bridge 尚未就绪，请先安装、配置并启动 Bridge');
  });

  it('opens the settings tab from the query and keeps the debug box', async () => {
    await open(null, '#/research?tab=settings');
    expect(root.querySelector('.kv-panel-settings').hidden).toBe(false);
    expect(root.querySelector('.kv-panel-chat').hidden).toBe(true);
    expect(root.querySelector('.kv-debug-body').textContent).toContain('installed');
  });
});

describe('readiness actions', () => {
  it('starts the bridge at once when stopped, and asks for the missing fields instead when incomplete', async () => {
    const double = scriptedService({ getKelvoranStatus: { ...READY, bridgeReady: false, bridgeRunning: false }, startKelvoranBridge: READY });
    await open(double);
    await vi.waitFor(() => expect(double.calls.map((c) => c[0])).toContain('startKelvoranBridge'));
    await vi.waitFor(() => expect(root.querySelector('.kv-readiness').dataset.state).toBe('ready'));

    page.cleanup();
    page.resetResearchPage();
    const incomplete = scriptedService({ getKelvoranStatus: { ...READY, bridgeReady: false, bridgeRunning: false, config: { provider: 'openai', model: '' } } });
    await open(incomplete);
    expect(root.querySelector('.kv-readiness').dataset.state).toBe('needs_config');
    root.querySelector('[data-action="configure"]').click();
    const dialog = document.querySelector('.kv-config-dialog');
    expect(dialog.querySelector('.kv-config-missing').textContent).toBe('还缺：模型、OpenAI API Key');
  });
});

describe('a task over the double', () => {
  it('streams every event kind into the timeline and ignores events of other runtimes', async () => {
    const double = scriptedService({ getKelvoranStatus: READY, listKelvoranSessions: { sessions: [{ thread_id: 't-1', preview: '<b>old</b>' }] } });
    await open(double);
    await vi.waitFor(() => expect(root.querySelector('[data-thread="t-1"]')).not.toBeNull());
    expect(root.querySelector('[data-thread="t-1"] .kv-thread-title').textContent).toBe('<b>old</b>');

    await send('研究一下');
    const sent = double.calls.find((c) => c[0] === 'sendKelvoranMessage');
    expect(sent).toEqual(['sendKelvoranMessage', page.researchRuntimeId(), '研究一下', null, null]);

    const before = entries().length;
    double.emit('kelvoran-event', { sessionId: 'kelvoran-other', kind: 'event', event: { type: 'text', content: 'not mine' } });
    expect(entries().length).toBe(before);

    ev(double, { kind: 'bridge', type: 'ready', threadId: 't-9', workspaceDir: '/work/w' });
    engine(double, { type: 'thinking', content: 'hmm ' });
    engine(double, { type: 'thinking', content: 'more' });
    engine(double, { type: 'tool_call', name: 'search', args: { q: '<script>x</script>' } });
    engine(double, { type: 'tool_result', name: 'search', content: '<img src=x onerror=alert(1)>', success: false });
    engine(double, { type: 'subagent_researcher', subagent: 'web_researcher', content: 'found it' });
    engine(double, { type: 'text', content: '## Result\n\n' });
    engine(double, { type: 'text', content: 'All **good**.' });
    engine(double, { type: 'usage_stats', input_tokens: 12, output_tokens: 34 });
    engine(double, { type: 'mystery', x: 1 });
    ev(double, { kind: 'log', stream: 'stderr', message: 'warn line' });
    engine(double, { type: 'done', response: 'ignored because assistant text exists' });

    const kinds = entries().map((e) => e.cls.split(' ')[1]);
    expect(kinds.slice(before)).toEqual([
      'kv-entry-thinking',
      'kv-entry-tool_call',
      'kv-entry-tool_result',
      'kv-entry-subagent',
      'kv-entry-assistant',
      'kv-entry-usage',
      'kv-entry-system',
      'kv-entry-system',
    ]);
    const list = entries().slice(before);
    expect(list[0].text).toBe('hmm more');
    expect(list[1].text).toContain('<script>x</script>');
    expect(list[2].text).toBe('<img src=x onerror=alert(1)>');
    expect(root.querySelector('.kv-timeline img, .kv-timeline script')).toBeNull();
    expect(root.querySelector('.kv-entry-assistant strong').textContent).toBe('good');
    expect(list[5].text).toBe('输入 12 tokens · 输出 34 tokens');
    expect(list[6].text).toBe('{"type":"mystery","x":1}');
    expect(page.getResearchState().taskOutput).toBe('## Result\n\nAll **good**.');
    expect(page.getResearchState().threadId).toBe('t-9');
    expect(localStorage.getItem('fendrilo-kelvoran-workspace-dir')).toBe('/work/w');
    expect(page.getResearchState().status.lastError).toBe('warn line');
    expect(root.querySelector('.kv-ring').textContent).toContain('web_researcher');
    expect(root.querySelector('.kv-export').hidden).toBe(false);
    expect(root.querySelector('.kv-send').disabled).toBe(false);

    // the next task goes on the adopted thread and directory, with the overlay when it is on
    page.getResearchState().persona.overlayEnabled = true;
    await send('next');
    const second = double.calls.filter((c) => c[0] === 'sendKelvoranMessage')[1];
    expect(second[3]).toBe('t-9');
    expect(second[4]).toBe('/work/w');
    expect(second[2]).toMatch(/^## Corvenna-Research 协调者行为规范\n[\s\S]*\n\n用户任务：\nnext$/);
  });

  it('without assistant text the output is the sub-agents’ text, else the response', async () => {
    const double = scriptedService({ getKelvoranStatus: READY });
    await open(double);
    await send('a');
    engine(double, { type: 'subagent_writer', name: 'w1', content: 'part one' });
    engine(double, { type: 'subagent_writer', name: 'w2', content: 'part two' });
    engine(double, { type: 'done', response: 'resp' });
    expect(page.getResearchState().taskOutput).toBe('part one\n\npart two');
    await send('b');
    engine(double, { type: 'done', response: 'only the response' });
    expect(page.getResearchState().taskOutput).toBe('only the response');
  });

  it('an error event ends sending and adds an error entry; a failed send is reported', async () => {
    const double = scriptedService({ getKelvoranStatus: READY });
    await open(double);
    await send('a');
    ev(double, { kind: 'error', message: 'bridge crashed' });
    expect(entries().at(-1)).toMatchObject({ text: 'bridge crashed' });
    expect(root.querySelector('.kv-send').disabled).toBe(false);
    double.answers.sendKelvoranMessage = new Error('pipe closed');
    await page.sendTask('b');
    expect(toasts()).toContain('发送失败: pipe closed');
    expect(entries().at(-1).text).toBe('发送失败: pipe closed');
  });
});

describe('approvals and questions', () => {
  async function paused(event) {
    const double = scriptedService({ getKelvoranStatus: READY });
    await open(double);
    await send('go');
    ev(double, { kind: 'event', threadId: 't-2', event });
    ev(double, { kind: 'result', paused: true });
    return double;
  }
  const resumes = (double) => double.calls.filter((c) => c[0] === 'resumeKelvoranInterrupt');

  it('offers reject only where every review config allows it', async () => {
    const double = await paused({
      type: 'interrupt',
      action_requests: [{ name: 'delete_files', args: { path: '/tmp/x' } }],
      review_configs: [{ action_name: 'delete_files', allowed_decisions: ['approve'] }],
    });
    const panel = root.querySelector('.kv-approval');
    expect(panel.hidden).toBe(false);
    expect(panel.querySelector('[data-action="reject"]').hidden).toBe(true);
    panel.querySelector('[data-action="reject"]').click();
    expect(toasts()).toContain('当前审批配置不支持 reject 决策');
    expect(resumes(double)).toEqual([]);
    panel.querySelector('[data-action="approve"]').click();
    await vi.waitFor(() => expect(resumes(double)).toHaveLength(1));
    expect(resumes(double)[0]).toEqual(['resumeKelvoranInterrupt', page.researchRuntimeId(), 't-2', { decisions: [{ type: 'approve' }] }, null]);
    expect(panel.hidden).toBe(true);
  });

  it('rejects with the fixed message when allowed', async () => {
    const double = await paused({ type: 'interrupt', action_requests: [{ name: 'a' }, { name: 'b' }] });
    root.querySelector('.kv-approval [data-action="reject"]').click();
    await vi.waitFor(() => expect(resumes(double)).toHaveLength(1));
    expect(resumes(double)[0][3].decisions).toEqual([
      { type: 'reject', message: 'Rejected in Tavlin UI.' },
      { type: 'reject', message: 'Rejected in Tavlin UI.' },
    ]);
  });

  it('requires required answers, allows optional blanks, and refuses a thread switch meanwhile', async () => {
    const double = await paused({ type: 'ask_user', questions: [{ question: 'Scope?' }, { question: 'Deadline?', required: false }] });
    const panel = root.querySelector('.kv-questions');
    expect(panel.hidden).toBe(false);

    root.querySelector('[data-action="new-thread"]').click();
    expect(toasts()).toContain('当前线程仍在等待审批或补充回答，先处理完当前交互再切换线程。');
    expect(page.getResearchState().threadId).toBe('t-2');

    panel.querySelector('[data-action="answer"]').click();
    expect(toasts()).toContain('请先回答第 1 个问题');
    expect(resumes(double)).toEqual([]);

    const [scope] = panel.querySelectorAll('.kv-question-input');
    scope.value = 'everything';
    panel.querySelector('[data-action="answer"]').click();
    await vi.waitFor(() => expect(resumes(double)).toHaveLength(1));
    expect(resumes(double)[0][3]).toEqual({ answers: ['everything', ''], status: 'answered' });
  });

  it('a new task drops what was pending, with a notice', async () => {
    const double = await paused({ type: 'ask_user', questions: ['Why?'] });
    await send('fresh task');
    expect(toasts()).toContain('上一轮交互（审批/补充回答）已跳过，开始新任务。');
    expect(root.querySelector('.kv-questions').hidden).toBe(true);
    expect(double.calls.filter((c) => c[0] === 'sendKelvoranMessage')).toHaveLength(2);
  });
});

describe('the send lock', () => {
  it('is released after 30 s without events, and not when an event came', async () => {
    const double = scriptedService({ getKelvoranStatus: READY });
    await open(double);
    vi.useFakeTimers();
    await page.sendTask('quiet');
    expect(root.querySelector('.kv-send').disabled).toBe(true);
    vi.advanceTimersByTime(29_999);
    expect(root.querySelector('.kv-send').disabled).toBe(true);
    vi.advanceTimersByTime(1);
    expect(root.querySelector('.kv-send').disabled).toBe(false);
    expect(entries().at(-1).text).toBe('Corvenna-Research 30 秒内未返回事件，已自动解除发送锁定。如果 bridge 仍在运行，后续事件到达后会正常显示。');

    await page.sendTask('busy');
    engine(double, { type: 'thinking', content: '…' });
    vi.advanceTimersByTime(60_000);
    expect(root.querySelector('.kv-send').disabled).toBe(true);
  });
});

describe('export saving', () => {
  async function finished(folder) {
    const double = scriptedService({ getKelvoranStatus: READY });
    await open(double);
    await send('a');
    engine(double, { type: 'text', content: '# Report\n\n- one' });
    engine(double, { type: 'done' });
    page.getResearchState().exportFolder = folder;
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    backend.set('assistant_write_file', 'ok');
    backend.set('assistant_exec', '(命令已执行，退出码: 0)');
  }

  it('an unsafe folder falls back to the download with nothing written', async () => {
    await finished("/home/u/it's");
    root.querySelector('[data-format="html"]').click();
    await vi.waitFor(() => expect(URL.createObjectURL).toHaveBeenCalled());
    expect(backend.count('assistant_write_file')).toBe(0);
    expect(backend.count('assistant_exec')).toBe(0);
    const name = `Corvenna Research 报告_${new Date().toISOString().slice(0, 10)}.html`;
    await vi.waitFor(() => expect(toasts()).toEqual(expect.arrayContaining(['文件路径包含不安全字符', `${name} 下载中`])));
  });

  it('a safe folder gets the .b64 file and the decode command', async () => {
    await finished('/home/u/Desktop/');
    root.querySelector('[data-format="html"]').click();
    await vi.waitFor(() => expect(backend.count('assistant_exec')).toBe(1));
    const write = backend.calls.find((c) => c.cmd === 'assistant_write_file').args;
    const exec = backend.calls.find((c) => c.cmd === 'assistant_exec').args;
    const target = write.path.replace(/\.b64$/, '');
    expect(target).toMatch(/^\/home\/u\/Desktop\/Corvenna Research 报告_\d{4}-\d{2}-\d{2}\.html$/);
    const html = new TextDecoder().decode(Uint8Array.from(atob(write.content), (c) => c.charCodeAt(0)));
    expect(html).toContain('<h1>Report</h1>');
    expect(exec).toEqual({ command: `sh -c 'base64 -d "$0" > "$1" && rm "$0"' '${target}.b64' '${target}'`, cwd: null });
    await vi.waitFor(() => expect(toasts()).toContain(`已保存到 ${target}`));
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });

  it('a failed decode falls back to the download', async () => {
    await finished('/home/u/Desktop');
    backend.set('assistant_exec', 'base64: invalid input\n(退出码: 1)');
    root.querySelector('[data-format="html"]').click();
    await vi.waitFor(() => expect(URL.createObjectURL).toHaveBeenCalled());
  });
});

describe('persona editor', () => {
  it('keeps imported markup as text and persists edits', async () => {
    await open(null, '#/research?tab=settings');
    const file = root.querySelector('.kv-persona-file');
    const pack = { type: 'kelvoran-persona-pack', version: 1, persona: { name: '<img src=x onerror=alert(1)>', levels: { rigor: 12 } } };
    Object.defineProperty(file, 'files', { value: [new File([JSON.stringify(pack)], 'p.json')], configurable: true });
    file.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => expect(root.querySelector('[data-persona="name"]').value).toBe('<img src=x onerror=alert(1)>'));
    expect(root.querySelector('.kv-persona img')).toBeNull();
    expect(root.querySelector('[data-level="rigor"]').value).toBe('5');
    const stored = JSON.parse(localStorage.getItem('fendrilo-kelvoran-persona:tavlin-zazezedez'));
    expect(stored.source).toBe('imported');

    const range = root.querySelector('[data-level="initiative"]');
    range.value = '1';
    range.dispatchEvent(new Event('input', { bubbles: true }));
    expect(JSON.parse(localStorage.getItem('fendrilo-kelvoran-persona:tavlin-zazezedez')).levels.initiative).toBe(1);
    expect(range.closest('.kv-level').querySelector('.kv-level-rule').textContent).toBe('严格只做被明确要求的事，任何额外步骤先询问。');
  });
});
