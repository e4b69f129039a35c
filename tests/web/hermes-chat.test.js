// @vitest-environment jsdom
// The Hermes chat's decisions without the page: reasoning removal, tool cards from run events, the
// icon table, session titles and labels, history, the instructions by client platform, the slash
// commands and both Markdown converters.
import { describe, expect, it } from 'vitest';
import {
  applyToolEvent,
  buildHistory,
  buildInstructions,
  cardSections,
  commandOf,
  failureText,
  finalReply,
  firstChars,
  formatDetailValue,
  modelIds,
  modelsBase,
  newSessionId,
  parseSessions,
  sessionLabel,
  slashMatches,
  statusReply,
  stripReasoning,
  toolIcon,
} from '../../web/pages/hermes/chat/logic.js';
import { renderChatMarkdown, renderSkillMarkdown } from '../../web/pages/hermes/chat/markdown.js';

describe('reasoning removal', () => {
  it('drops reasoning blocks, unfinished blocks and stray tags', () => {
    const cases = [
      ['<think>plan</think>Hello', 'Hello'],
      ['<thinking>a\nb</thinking>Hi', 'Hi'],
      ['<reasoning>x</reasoning>A<thought>y</thought>B', 'AB'],
      ['<REASONING_SCRATCHPAD>s</REASONING_SCRATCHPAD>ok', 'ok'],
      ['<reasoning_scratchpad>s</REASONING_SCRATCHPAD>ok', 'ok'],
      ['<THINK>a</Think>upper', 'upper'],
      ['<think type="deep" n=1>a</think>attrs', 'attrs'],
      ['Hello <think>still going', 'Hello '],
      ['<think>', ''],
      ['done</think> after', 'done after'],
      ['a <think>x</think> b <think>y', 'a  b '],
      // A closing tag of another name does not end the block.
      ['<think>x</thought>y</think>z', 'z'],
      // Other tags and look-alike names stay.
      ['<b>bold</b> <thinker>t</thinker> <thoughts>u</thoughts>', '<b>bold</b> <thinker>t</thinker> <thoughts>u</thoughts>'],
      ['plain text', 'plain text'],
    ];
    for (const [input, want] of cases) expect(stripReasoning(input), input).toBe(want);
  });

  it('shows nothing while a block is open and only the greeting once it closes', () => {
    let raw = '<think>planning the';
    expect(stripReasoning(raw)).toBe('');
    raw += ' answer</think>Hi there';
    expect(stripReasoning(raw)).toBe('Hi there');
  });

  it('stores the reply without reasoning, trimmed, or "(empty)"', () => {
    expect(finalReply({ output: '<think>x</think>  Answer \n' }, 'raw', 'vis')).toBe('Answer');
    expect(finalReply({ output: '' }, '<think>r</think>from deltas', '')).toBe('from deltas');
    expect(finalReply({}, '', 'visible')).toBe('visible');
    expect(finalReply({ output: '<think>only thinking</think>' }, '', '')).toBe('(empty)');
    expect(finalReply(null, '', '')).toBe('(empty)');
  });
});

describe('tool cards', () => {
  const texts = { unknownError: 'UNKNOWN' };
  const apply = (events) => events.reduce((cards, e) => applyToolEvent(cards, e, texts), []);

  it('starts a card with its note, input and the rest of the event', () => {
    const [card] = apply([
      { event: 'tool.started', tool_name: 'terminal', preview: 'ls -la', args: { cmd: 'ls' }, data: 'd', extra: '', n: null, id: 7 },
    ]);
    expect(card).toEqual({
      name: 'terminal',
      status: 'active',
      detail: 'ls -la',
      input: { cmd: 'ls' },
      output: null,
      error: null,
      _raw: { preview: 'ls -la', args: { cmd: 'ls' }, data: 'd', id: 7 },
      _rawCompleted: null,
    });
    // Name and note fall back in order; nothing left over gives no raw part.
    const [bare] = apply([{ event: 'tool.started' }]);
    expect(bare).toMatchObject({ name: 'tool', detail: '', input: null, _raw: null });
    const [named] = apply([{ event: 'tool.started', name: 'n', message: 'm', detail: 'd' }]);
    expect(named).toMatchObject({ name: 'n', detail: 'd' });
  });

  it('completes the first active card of that name only', () => {
    const cards = apply([
      { event: 'tool.started', tool: 'terminal', input: 'a' },
      { event: 'tool.started', tool: 'terminal', input: 'b' },
      { event: 'tool.completed', tool: 'terminal', output: 'out-a', duration: 2.5 },
    ]);
    expect(cards.map((c) => c.status)).toEqual(['complete', 'active']);
    expect(cards[0]).toMatchObject({ detail: '2.5s', output: 'out-a', error: null, _rawCompleted: { output: 'out-a' } });
    const next = applyToolEvent(cards, { event: 'tool.completed', tool: 'terminal', result: 'out-b' }, texts);
    expect(next.map((c) => c.status)).toEqual(['complete', 'complete']);
    expect(next[1]).toMatchObject({ detail: '', output: 'out-b' });
    // A completion without a matching active card changes nothing.
    expect(applyToolEvent(next, { event: 'tool.completed', tool: 'terminal' }, texts)).toEqual(next);
  });

  it('marks a completion with an error as failed and fills a missing input', () => {
    const [card] = apply([
      { event: 'tool.started', tool: 'web_search' },
      { event: 'tool.completed', tool: 'web_search', error: { code: 5 }, duration: 1, params: { q: 'x' }, response: '' },
    ]);
    expect(card).toMatchObject({ status: 'error', detail: '', error: '{"code":5}', input: { q: 'x' }, output: null });
    expect(card._rawCompleted).toEqual({ params: { q: 'x' } });
  });

  it('handles tool.error and tool.progress on the first active card', () => {
    const cards = apply([
      { event: 'tool.started', tool: 'a' },
      { event: 'tool.progress', tool: 'a', preview: '50%' },
      { event: 'tool.progress', tool: 'a' },
    ]);
    expect(cards[0].detail).toBe('50%');
    const cases = [
      [{ event: 'tool.error', tool: 'a', error: 'boom' }, { status: 'error', detail: '', error: 'boom' }],
      [{ event: 'tool.error', tool: 'a', message: 'timed out' }, { status: 'error', detail: 'timed out', error: 'timed out' }],
      [{ event: 'tool.error', tool: 'a' }, { status: 'error', detail: '', error: 'UNKNOWN' }],
    ];
    for (const [event, want] of cases) expect(applyToolEvent(cards, event, texts)[0]).toMatchObject(want);
    expect(applyToolEvent(cards, { event: 'tool.other', tool: 'a' }, texts)).toBe(cards);
  });

  it('shows details in order, the raw part only when the others are empty', () => {
    expect(cardSections({ input: 'i', error: 'e', output: 'o', _raw: { x: 1 } }).map(([k]) => k)).toEqual(['input', 'error', 'output']);
    expect(cardSections({ input: null, error: null, output: null, _raw: null, _rawCompleted: { y: 2 } })).toEqual([['raw', { y: 2 }]]);
    expect(cardSections({ input: '', error: null, output: null, _raw: null, _rawCompleted: null })).toEqual([]);
    expect(formatDetailValue({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(formatDetailValue('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(formatDetailValue('plain <b>')).toBe('plain <b>');
  });

  it('picks the first icon of the table that the name holds', () => {
    const cases = [
      ['web_search', '🔍'],
      ['Browse_Page', '🌐'],
      ['google_lookup', '🔍'],
      ['execute_code', '💻'],
      ['python_repl', '🐍'],
      ['TERMINAL', '⌨️'],
      ['bash', '⌨️'],
      ['write_file', '📁'],
      ['read_file', '📁'],
      ['memory_store', '🧠'],
      ['recall', '🧠'],
      ['unknown', '🔧'],
      ['', '🔧'],
    ];
    for (const [name, icon] of cases) expect(toolIcon(name), name).toBe(icon);
  });
});

describe('sessions', () => {
  it('makes ids of the time in base 36 and six random characters', () => {
    const id = newSessionId(1_700_000_000_000, () => 0.5);
    expect(id).toBe(`${(1_700_000_000_000).toString(36)}iiiiii`);
    expect(newSessionId()).toMatch(/^[0-9a-z]{14,}$/);
  });

  it('reads stored sessions, damaged text as none', () => {
    expect(parseSessions('not json')).toEqual([]);
    expect(parseSessions('{"id":"x"}')).toEqual([]);
    expect(parseSessions('[{"id":"a","messages":null},7,{"title":"no id"}]')).toEqual([{ id: 'a', title: '', messages: [] }]);
  });

  it('labels a session by title, first user message or the fallback', () => {
    const long = '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十多余';
    expect(sessionLabel({ title: 'T', messages: [{ role: 'user', content: 'x' }] }, 'New')).toBe('T');
    expect(sessionLabel({ title: '', messages: [{ role: 'assistant', content: 'a' }, { role: 'user', content: long }] }, 'New')).toBe(long.slice(0, 30));
    expect(sessionLabel({ title: '', messages: [] }, 'New')).toBe('New');
    // Thirty characters, never half an emoji.
    expect(firstChars('😀'.repeat(31))).toBe('😀'.repeat(30));
  });

  it('builds the history from earlier user and assistant turns', () => {
    const messages = [
      { role: 'user', content: 'q1' },
      { role: 'tool-summary', tools: [] },
      { role: 'assistant', content: 'a1' },
      { role: 'user', content: 'q2' },
    ];
    expect(buildHistory(messages)).toEqual([
      { role: 'user', content: 'q1' },
      { role: 'assistant', content: 'a1' },
    ]);
    expect(buildHistory([{ role: 'user', content: 'only' }])).toBeNull();
  });

  it('adds the file-access instructions for the client platform', () => {
    const texts = { intro: 'I.', windows: 'W.', posix: 'P.', terminal: 'T.' };
    expect(buildInstructions(false, texts, { platform: 'Win32' })).toBeNull();
    const cases = [
      [{ platform: 'Win32', userAgent: '' }, 'I.W. T.'],
      [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (WINDOWS NT 10.0)' }, 'I.W. T.'],
      [{ platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh)' }, 'I.P. T.'],
      [{ platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux)' }, 'I.P. T.'],
      [{}, 'I.P. T.'],
    ];
    for (const [nav, want] of cases) expect(buildInstructions(true, texts, nav)).toBe(want);
  });
});

describe('slash commands', () => {
  it('lists matching commands while the text is one word after "/"', () => {
    expect(slashMatches('/').map((c) => c.name)).toEqual(['/help', '/status', '/memory', '/skills', '/clear', '/new']);
    expect(slashMatches('/s').map((c) => c.name)).toEqual(['/status', '/skills']);
    expect(slashMatches('/me').map((c) => c.name)).toEqual(['/memory']);
    expect(slashMatches('/zzz')).toEqual([]);
    expect(slashMatches('/memory add')).toBeNull();
    expect(slashMatches('hello')).toBeNull();
  });

  it('handles four commands locally and sends everything else', () => {
    const cases = [
      ['/help', 'help'],
      ['  /status ', 'status'],
      ['/clear', 'clear'],
      ['/new', 'new'],
      ['/memory', 'send'],
      ['/memory remember my name is Ada', 'send'],
      ['/skills', 'send'],
      ['/help me', 'send'],
      ['/HELP', 'send'],
    ];
    for (const [text, want] of cases) expect(commandOf(text), text).toBe(want);
  });

  it('writes the status reply with the default port and model', () => {
    const t = (key, p) => (p ? `${key}|${p.status}|${p.port}|${p.model}` : key);
    expect(statusReply({ gatewayRunning: true, gatewayPort: 9000, model: 'm' }, t)).toBe(
      'pages.engine.chatStatusReply|pages.engine.chatStatusRunning|9000|m',
    );
    expect(statusReply({ gatewayRunning: false }, t)).toBe('pages.engine.chatStatusReply|pages.engine.chatStatusStopped|8642|-');
  });

  it('drops a leading "Error:" from a failure', () => {
    expect(failureText('Error:   refused')).toBe('refused');
    expect(failureText(new Error('plain'))).toBe('plain');
    expect(failureText('x Error: y')).toBe('x Error: y');
  });
});

describe('model list', () => {
  it('finds the base and the ids', () => {
    const cases = [
      ['https://p.test/v1/', 'https://p.test/v1'],
      ['https://p.test/v1/chat/completions', 'https://p.test/v1'],
      ['https://p.test/v1/models//', 'https://p.test/v1'],
      ['https://p.test/v1/messages', 'https://p.test/v1'],
    ];
    for (const [raw, base] of cases) expect(modelsBase(raw)).toBe(base);
    expect(modelIds({ data: [{ id: 'b' }, { id: '' }, {}, { id: 'a' }, { id: 3 }] })).toEqual(['a', 'b']);
    expect(modelIds(null)).toEqual([]);
  });
});

describe('Markdown converters', () => {
  const cases = [
    ['**b** and *i* and `c`', '<strong>b</strong> and <em>i</em> and <code>c</code>'],
    ['a\nb', 'a<br>b'],
    ['[site](https://x.test/?a=1&b=2)', '<a href="https://x.test/?a=1&amp;b=2" target="_blank" rel="noopener noreferrer">site</a>'],
    ['[bad](javascript:alert(1))', '[bad](javascript:alert(1))'],
    ['[mail](mailto:a@b.c)', '[mail](mailto:a@b.c)'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['```js\nlet a = 1 < 2; **no**\n```\nafter', '<pre class="code-block"><code class="lang-js">let a = 1 &lt; 2; **no**</code></pre>after'],
    ['`*not italic*`', '<code>*not italic*</code>'],
  ];

  it('converts the chat reply in order, escaping what comes in', () => {
    for (const [input, want] of cases) expect(renderChatMarkdown(input), input).toBe(want);
    // Quotes in a link's address cannot leave the attribute.
    const html = renderChatMarkdown('[x](https://a.test/"onmouseover="alert(1))');
    const box = document.createElement('div');
    box.innerHTML = html;
    const link = box.querySelector('a');
    expect(link.getAttribute('href')).toBe('https://a.test/"onmouseover="alert(1');
    expect(link.getAttributeNames().sort()).toEqual(['href', 'rel', 'target']);
  });

  it('converts a skill file with smaller headings', () => {
    expect(renderSkillMarkdown('# Title\n## Sub\n### Small\ntext')).toBe('<h2>Title</h2><h3>Sub</h3><h4>Small</h4>text');
    expect(renderSkillMarkdown('[x](javascript:alert(1))')).toBe('[x](javascript:alert(1))');
    expect(renderSkillMarkdown('<script>alert("x")</script>')).toBe('&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;');
    const box = document.createElement('div');
    box.innerHTML = renderSkillMarkdown('see [docs](https://d.test/a\'b"c) and ```sh\nrm -rf "$HOME"\n```');
    expect(box.querySelector('a').getAttribute('href')).toBe('https://d.test/a\'b"c');
    expect(box.querySelector('a').getAttributeNames().sort()).toEqual(['href', 'rel', 'target']);
    expect(box.querySelector('pre code.lang-sh').textContent).toBe('rm -rf "$HOME"');
  });
});
