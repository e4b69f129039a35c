// The live chat's message model: text clean-up, content of every payload shape, the merge of
// streamed pieces, display messages with their render mode, history clean-up, grouping and the
// history signature.
import { describe, expect, it } from 'vitest';
import {
  chooseRenderMode,
  extractMessageContent,
  groupMessages,
  historySignature,
  mergeMessageParts,
  mergeStreamPayload,
  normalizeHistory,
  normalizeMessage,
  safeMediaUrl,
  stripMessageText,
  stripUserEnvelope,
  textHash,
} from '../../../web/pages/chat/message-model.js';

const textPart = (text) => ({ type: 'text', text });
// What the gateway (openclaw 2026.4.12) streams: every delta carries the whole text so far.
const gatewayDelta = (text, extra = {}) => ({
  runId: 'run-1',
  sessionKey: 'agent:main:main',
  seq: 1,
  state: 'delta',
  message: { role: 'assistant', content: [textPart(text)], timestamp: 1 },
  ...extra,
});

describe('stripMessageText', () => {
  it.each([
    ['a think block in the middle', 'Before <think> plan it </think> after', 'Before  after', 'plan it'],
    ['tag names in any case, blanks in the brackets, lines inside', 'A< THINKING >x\ny</ thinking >B', 'AB', 'x\ny'],
    ['two blocks', '<think>one</think>text<thinking>two</thinking>', 'text', 'one\n\ntwo'],
    ['an unclosed block stays text', 'Hi <think>partial', 'Hi <think>partial', ''],
    ['a block closed by the other tag name stays text', '<think>a</thinking>b', '<think>a</thinking>b', ''],
    [
      'the sender metadata with its JSON block',
      'Conversation info (untrusted metadata):\n```json\n{"sender":"x"}\n```\n\nHello',
      'Hello',
      '',
    ],
    ['the queue marker', '[Queued messages while agent was busy]\n\n---\nQueued #12\nnext one', 'next one', ''],
    ['blanks at the ends only', '  a  b  ', 'a  b', ''],
    ['a non-text', 42, '', ''],
  ])('%s', (name, input, text, thinking) => {
    expect(stripMessageText(input)).toEqual({ text, thinking });
  });
});

describe('extractMessageContent', () => {
  it.each([
    ['a text', 'hi <think>t</think>', { text: 'hi', thinking: 't' }],
    ['null', null, { text: '' }],
    ['a number', 7, { text: '' }],
    ['a gateway delta (content array in the message)', gatewayDelta('Hel'), { text: 'Hel' }],
    ['a history entry with text content', { role: 'user', content: 'question' }, { text: 'question' }],
    ['the message text field', { message: { text: 'from text' } }, { text: 'from text' }],
    ['the message delta before the payload text', { message: { delta: 'md' }, text: 'pt' }, { text: 'md' }],
    ['output_text of the payload', { message: { text: '' }, output_text: 'out' }, { text: 'out' }],
  ])('%s', (name, payload, expected) => {
    expect(extractMessageContent(payload)).toMatchObject(expected);
  });

  it('reads every kind of item of a content array', () => {
    const content = extractMessageContent({
      message: {
        content: [
          { type: 'thinking', thinking: 'first thought' },
          textPart('line one'),
          textPart('line two <think>inline</think>'),
          { type: 'image', data: 'AAA', mimeType: 'image/jpeg' },
          { type: 'image', source: { type: 'base64', media_type: 'image/gif', data: 'BBB' } },
          { type: 'image', source: { url: 'https://h/s.png' } },
          { type: 'image', url: 'https://h/u.png', omitted: true },
          { type: 'image_url', image_url: { url: 'https://h/iu.png' } },
          { type: 'video', url: 'https://h/v.webm' },
          { type: 'voice', data: 'VVV', duration: 3 },
          { type: 'document', url: 'https://h/d.pdf', fileName: 'd.pdf', size: 10 },
          { type: 'file', data: 'FFF' },
          { type: 'unknown', text: 'ignored' },
          'not an object',
        ],
      },
    });
    expect(content.text).toBe('line one\nline two');
    expect(content.thinking).toBe('first thought\n\ninline');
    expect(content.images).toEqual([
      { mediaType: 'image/jpeg', data: 'AAA' },
      { mediaType: 'image/gif', data: 'BBB' },
      { url: 'https://h/s.png', mediaType: 'image/png' },
      { url: 'https://h/iu.png', mediaType: 'image/png' },
    ]);
    expect(content.videos).toEqual([{ url: 'https://h/v.webm', mediaType: 'video/mp4' }]);
    expect(content.audios).toEqual([{ data: 'VVV', mediaType: 'audio/mpeg', duration: 3 }]);
    expect(content.files).toEqual([
      { url: 'https://h/d.pdf', name: 'd.pdf', mimeType: '', size: 10, data: undefined },
      { url: '', name: '', mimeType: '', size: undefined, data: 'FFF' },
    ]);
  });

  it('sorts media URLs by extension, from the message and from the payload', () => {
    const content = extractMessageContent({
      message: {
        content: 'see attached',
        mediaUrls: ['https://h/a.MP4?sig=1', 'https://h/b.flac', 'https://h/c.JPEG', 'https://h/dir/report.pdf?x=.png', 'https://h/'],
      },
      mediaUrl: 'https://h/e.webp',
    });
    expect(content.text).toBe('see attached');
    expect(content.videos).toEqual([{ url: 'https://h/a.MP4?sig=1', mediaType: 'video/mp4' }]);
    expect(content.audios).toEqual([{ url: 'https://h/b.flac', mediaType: 'audio/mpeg' }]);
    expect(content.images).toEqual([
      { url: 'https://h/c.JPEG', mediaType: 'image/png' },
      { url: 'https://h/e.webp', mediaType: 'image/png' },
    ]);
    expect(content.files).toEqual([
      { url: 'https://h/dir/report.pdf?x=.png', name: 'report.pdf', mimeType: '' },
      { url: 'https://h/', name: '', mimeType: '' },
    ]);
  });
});

describe('media addresses from the gateway', () => {
  it.each([
    ['https://h/a.png', 'https://h/a.png'],
    ['HTTP://h/a.png', 'HTTP://h/a.png'],
    ['data:image/png;base64,AAA', 'data:image/png;base64,AAA'],
    ['blob:tavlin://localhost/1', 'blob:tavlin://localhost/1'],
    ['/Users/me/.openclaw/media/a.png', '/Users/me/.openclaw/media/a.png'],
    ['C:\\media\\a.png', 'C:\\media\\a.png'],
    ['relative/a.png', 'relative/a.png'],
    ['javascript:alert(1)', ''],
    [' JavaScript:alert(1)', ''],
    ['java\tscript:alert(1)', ''],
    ['vbscript:msgbox', ''],
    [42, ''],
  ])('%j → %j', (url, safe) => {
    expect(safeMediaUrl(url)).toBe(safe);
  });

  it('never passes a script address on as media', () => {
    const content = extractMessageContent({
      mediaUrls: ['javascript:alert(1)//a.png', 'https://h/ok.png'],
      content: [
        { type: 'image', url: 'javascript:alert(2)' },
        { type: 'image_url', image_url: { url: 'vbscript:x' } },
        { type: 'video', url: 'javascript:alert(3)' },
        { type: 'audio', url: 'javascript:alert(4)' },
        { type: 'file', url: 'javascript:alert(5)', name: 'x.txt' },
      ],
    });
    expect(content.images).toEqual([{ url: 'https://h/ok.png', mediaType: 'image/png' }]);
    expect(content.videos).toEqual([]);
    expect(content.audios).toEqual([]);
    expect(content.files).toEqual([{ url: '', name: 'x.txt', mimeType: '', size: undefined, data: undefined }]);
  });
});

describe('mergeStreamPayload', () => {
  it.each([
    ['a delta piece continues the shown text', { state: 'delta', delta: ' world' }, 'Hello', 'Hello world'],
    ['textDelta of the message', { state: 'delta', message: { textDelta: '!' } }, 'Hi', 'Hi!'],
    ['a whole text that continues the shown one replaces it', gatewayDelta('Hello world'), 'Hello', 'Hello world'],
    ['a whole text that does not continue it is appended', gatewayDelta('chunk'), 'Hello ', 'Hello chunk'],
    ['the first whole text', gatewayDelta('Hi'), '', 'Hi'],
    ['a delta without any text keeps the shown text', { state: 'delta', message: { content: [] } }, 'Hi', 'Hi'],
    ['a final without a message keeps the streamed text', { runId: 'r', state: 'final' }, 'Hello world', 'Hello world'],
    ['a final with the whole text', { state: 'final', message: { content: [textPart('Done.')] } }, 'Do', 'Done.'],
    ['a final with only a delta', { state: 'final', delta: ' end' }, 'the', 'the end'],
    ['a final whose message holds only a delta', { state: 'final', message: { delta: ' end' } }, 'the', 'the end'],
    ['an aborted run without text', { state: 'aborted' }, 'partial', 'partial'],
    ['another state with a whole text', { state: 'error', message: { content: 'x' } }, 'y', 'x'],
    ['a delta with a complete think block is stripped', { state: 'delta', delta: '<think>hmm</think>ok' }, 'A', 'Aok'],
    ['a delta with an open think tag is kept as it is', { state: 'delta', delta: ' <think>hm' }, 'A', 'A <think>hm'],
    ['a piece after an open think tag is appended', { state: 'delta', message: { content: 'c' } }, '<think>ab', '<think>abc'],
  ])('%s', (name, payload, soFar, text) => {
    expect(mergeStreamPayload(payload, soFar).text).toBe(text);
  });

  it('follows whole texts through a think block that closes mid-stream', () => {
    let shown = '';
    const seen = [];
    for (const whole of ['Sure. <think>let me', 'Sure. <think>let me see</think> Here', 'Sure. <think>let me see</think> Here it is.']) {
      const merged = mergeStreamPayload(gatewayDelta(whole), shown);
      shown = merged.text;
      seen.push([shown, merged.thinking]);
    }
    expect(seen).toEqual([
      ['Sure. <think>let me', ''],
      ['Sure.  Here', 'let me see'],
      ['Sure.  Here it is.', 'let me see'],
    ]);
  });

  it('takes thinking, usage, run id and media, each media item once', () => {
    const merged = mergeStreamPayload(
      {
        runId: 'run-9',
        state: 'final',
        usage: { input_tokens: 3 },
        mediaUrls: ['https://h/a.png', 'https://h/b.png'],
        message: { content: [{ type: 'thinking', thinking: 'why' }, textPart('answer')], mediaUrl: 'https://h/a.png' },
      },
      '',
    );
    expect(merged).toMatchObject({ runId: 'run-9', text: 'answer', thinking: 'why', usage: { input_tokens: 3 }, hasContent: true });
    expect(merged.images.map((i) => i.url)).toEqual(['https://h/a.png', 'https://h/b.png']);
  });

  it('thinking of a delta piece, the usage of the message, and media without text count as content', () => {
    expect(mergeStreamPayload({ state: 'delta', delta: '<think>plan</think>' }, '')).toMatchObject({ text: '', thinking: 'plan', hasContent: false });
    const final = mergeStreamPayload({ state: 'final', message: { content: [], usage: { totalTokens: 5 }, mediaUrl: 'https://h/x.mp3' } }, '');
    expect(final).toMatchObject({ text: '', usage: { totalTokens: 5 }, hasContent: true });
    expect(final.audios).toHaveLength(1);
  });
});

describe('mergeMessageParts', () => {
  const current = { text: 'old', thinking: 'old thought', images: [{ url: 'a' }], videos: [], audios: [], files: [], usage: { n: 1 } };

  it.each([
    ['an empty update keeps everything', {}, { text: 'old', thinking: 'old thought', images: [{ url: 'a' }], usage: { n: 1 }, hasContent: true }],
    ['non-empty parts replace', { text: 'new', images: [{ url: 'b' }] }, { text: 'new', thinking: 'old thought', images: [{ url: 'b' }] }],
    ['an empty list keeps the current one', { images: [] }, { images: [{ url: 'a' }] }],
    ['the usage of the update wins', { usage: { n: 2 } }, { usage: { n: 2 } }],
  ])('%s', (name, update, expected) => {
    expect(mergeMessageParts(current, update)).toMatchObject(expected);
  });

  it('without text or media there is no content', () => {
    expect(mergeMessageParts({}, { thinking: 'only thinking' })).toMatchObject({ hasContent: false, usage: null, files: [] });
  });
});

describe('render mode', () => {
  const paragraphs = (total) => {
    const first = 'a'.repeat(100);
    return `${first}\n\n${'b'.repeat(total - first.length - 2)}`;
  };

  it.each([
    ['an empty text', '', [], 'final', 'plain'],
    ['a short text', 'Hello there', [], 'final', 'plain'],
    ['an attachment', 'x', [{ category: 'image' }], 'final', 'rich'],
    ['a fenced code block', 'look:\n```js\nx()\n```', [], 'final', 'rich'],
    ['a heading', 'intro\n## Steps', [], 'final', 'rich'],
    ['a hash without a blank', '#hashtag', [], 'final', 'plain'],
    ['a level-4 heading', '#### deep', [], 'final', 'plain'],
    ['three bullet lines', '- a\n  * b\n- c', [], 'final', 'rich'],
    ['three numbered lines', '1. a\n2. b\n10. c', [], 'final', 'rich'],
    ['two short list lines', '- a\n- b', [], 'final', 'plain'],
    ['a table', '| a | b |\n| --- | :-: |\n| 1 | 2 |', [], 'final', 'rich'],
    ['pipes without a separator row', 'a | b | c', [], 'final', 'plain'],
    ['221 characters in two paragraphs', paragraphs(221), [], 'final', 'rich'],
    ['the same text while streaming', paragraphs(221), [], 'streaming', 'plain'],
    ['220 characters in two paragraphs', paragraphs(220), [], 'final', 'plain'],
    ['221 characters in one paragraph', 'c'.repeat(221), [], 'final', 'plain'],
    ['a long text with two list lines', `${'d'.repeat(230)}\n- x\n- y`, [], 'final', 'rich'],
  ])('%s → %s', (name, text, attachments, streamState, mode) => {
    expect(chooseRenderMode(text, attachments, streamState)).toBe(mode);
    expect(normalizeMessage({ role: 'assistant', text, attachments, streamState }).renderMode).toBe(mode);
  });
});

describe('normalizeMessage', () => {
  it.each([
    ['user', {}, 'user', 'message'],
    ['assistant', {}, 'assistant', 'message'],
    ['toolResult', {}, 'system', 'tool'],
    ['tool_result', {}, 'system', 'tool'],
    ['assistant', { kind: 'tool' }, 'assistant', 'tool'],
    ['developer', {}, 'system', 'message'],
    [undefined, {}, 'system', 'message'],
  ])('role %s', (role, extra, wantRole, wantKind) => {
    const message = normalizeMessage({ role, ...extra });
    expect([message.role, message.kind]).toEqual([wantRole, wantKind]);
  });

  it.each([
    [1_700_000_000_000, 1_700_000_000_000],
    [0, 5],
    [-3, 5],
    [Number.NaN, 5],
    [Number.POSITIVE_INFINITY, 5],
    ['1700000000000', 5],
    [undefined, 5],
  ])('timestamp %s', (timestamp, expected) => {
    expect(normalizeMessage({ role: 'user', timestamp }, 5).timestamp).toBe(expected);
  });

  it('tags media by category before the own attachments and fills the defaults', () => {
    const message = normalizeMessage({
      role: 'assistant',
      text: 'x',
      images: [{ url: 'i' }],
      audios: [{ url: 'a' }],
      files: [{ name: 'f' }],
      attachments: [{ category: 'image', data: 'own' }],
    });
    expect(message.attachments).toEqual([
      { url: 'i', category: 'image' },
      { url: 'a', category: 'audio' },
      { name: 'f', category: 'file' },
      { category: 'image', data: 'own' },
    ]);
    expect(message).toMatchObject({ id: '', thinking: '', streamState: 'final', groupPosition: 'single', meta: {} });
  });
});

describe('normalizeHistory', () => {
  // chat.history of the real gateway after "/fast on" and "/fast off": assistant entries only,
  // no id of their own, the gateway's id in __openclaw.
  const gatewayHistory = [
    {
      role: 'assistant',
      content: [textPart('⚙️ Fast mode enabled.')],
      timestamp: 1797506532679,
      model: 'gateway-injected',
      __openclaw: { id: '3c0bae55', seq: 1 },
    },
    {
      role: 'assistant',
      content: [textPart('⚙️ Fast mode disabled.')],
      timestamp: 1797506532706,
      __openclaw: { id: 'f595ac02', seq: 2 },
    },
  ];

  it('reads the gateway history with its entry ids', () => {
    expect(normalizeHistory(gatewayHistory).map((m) => [m.id, m.role, m.text, m.timestamp])).toEqual([
      ['3c0bae55', 'assistant', '⚙️ Fast mode enabled.', 1797506532679],
      ['f595ac02', 'assistant', '⚙️ Fast mode disabled.', 1797506532706],
    ]);
  });

  it.each([
    ['system notes and the envelope time', 'System: [2026-12-17 12:26:36 UTC] Fast mode enabled.\n\n\n[Thu 2026-12-17 12:26 UTC] look <b>x</b>', 'look <b>x</b>'],
    ['two notes', 'System: [2026-12-17 12:21:04 UTC] Model switched.\nSystem: [2026-12-17 12:21:05 UTC] Fast mode enabled.\n\n[Thu 2026-12-17 12:21 UTC] Tell me\nslowly', 'Tell me\nslowly'],
    ['the sender block', 'Sender (untrusted metadata):\n```json\n{"label": "ui"}\n```\n\n[Thu 2026-12-17 12:30 UTC] hi', 'hi'],
    ['no envelope: left as written', 'System: [x] my own words', 'System: [x] my own words'],
    ['an envelope-like text later in the message', 'see [Thu 2026-12-17 12:30 UTC] there', 'see [Thu 2026-12-17 12:30 UTC] there'],
  ])('a user entry shows the user\'s own text: %s', (what, stored, shown) => {
    expect(stripUserEnvelope(stored)).toBe(shown);
    const [message] = normalizeHistory([{ role: 'user', content: [textPart(stored)], timestamp: 5, __openclaw: { id: 'u' } }]);
    expect(message.text).toBe(shown);
    const [reply] = normalizeHistory([{ role: 'assistant', content: [textPart(stored)], timestamp: 5 }]);
    expect(reply.text).toBe(stored.trim());
  });

  it('shows a stopped run once although the gateway keeps it as the reply so far and as the aborted reply', () => {
    const messages = normalizeHistory([
      { role: 'user', content: [textPart('Tell me slowly')], timestamp: 10, __openclaw: { id: 'u' } },
      { role: 'assistant', content: [textPart('The')], stopReason: 'stop', timestamp: 30, __openclaw: { id: 'a' } },
      { role: 'assistant', content: [textPart('The ')], stopReason: 'aborted', timestamp: 20, __openclaw: { id: 'b' } },
      { role: 'assistant', content: [textPart('Other')], stopReason: 'aborted', timestamp: 40, __openclaw: { id: 'c' } },
    ]);
    expect(messages.map((m) => [m.id, m.text])).toEqual([['u', 'Tell me slowly'], ['a', 'The'], ['c', 'Other']]);
  });

  it('keeps user, assistant and tool results, skips other roles, and makes ids', () => {
    const messages = normalizeHistory(
      [
        { role: 'system', content: 'You are a bot', timestamp: 1 },
        { role: 'user', content: 'hi', timestamp: 2, runId: 'run-a' },
        { message: { role: 'assistant', content: [textPart('hello')] }, timestamp: 3, id: 'msg-b' },
        { role: 'toolResult', content: [textPart('ls output')], timestamp: 4 },
        { role: 'tool_result', content: 'more output' },
        { role: 'developer', content: 'hidden' },
      ],
      99,
    );
    expect(messages.map((m) => [m.id, m.role, m.kind, m.text, m.timestamp])).toEqual([
      ['run-a', 'user', 'message', 'hi', 2],
      ['msg-b', 'assistant', 'message', 'hello', 3],
      ['toolResult-4-3', 'assistant', 'tool', 'ls output', 4],
      ['tool_result-na-4', 'assistant', 'tool', 'more output', 99],
    ]);
  });

  it('drops empty messages and repeats, comparing attachments too', () => {
    const image = (url) => ({ type: 'image', url });
    const messages = normalizeHistory([
      { role: 'assistant', content: [{ type: 'thinking', thinking: 'only thinking' }], timestamp: 1 },
      { role: 'assistant', content: '', timestamp: 1 },
      { role: 'user', content: 'same', timestamp: 5 },
      { role: 'user', content: 'same', timestamp: 5 },
      { role: 'user', content: 'same', timestamp: 6 },
      { role: 'user', content: [textPart('pic'), image('https://h/1.png')], timestamp: 7 },
      { role: 'user', content: [textPart('pic'), image('https://h/1.png')], timestamp: 7 },
      { role: 'user', content: [textPart('pic'), image('https://h/2.png')], timestamp: 7 },
    ]);
    expect(messages.map((m) => [m.text, m.timestamp, m.attachments.map((a) => a.url)])).toEqual([
      ['same', 5, []],
      ['same', 6, []],
      ['pic', 7, ['https://h/1.png']],
      ['pic', 7, ['https://h/2.png']],
    ]);
  });
});

describe('groupMessages', () => {
  const MIN = 60_000;
  const msg = (id, role, minute) => normalizeMessage({ id, role, text: id, timestamp: 1_000_000 + minute * MIN });

  it.each([
    ['a user message and a reply 10 minutes later', [msg('u', 'user', 0), msg('a', 'assistant', 10)], [['u'], ['a']]],
    ['two assistant messages 4 minutes apart', [msg('a1', 'assistant', 0), msg('a2', 'assistant', 4)], [['a1', 'a2']]],
    ['two assistant messages exactly 5 minutes apart', [msg('a1', 'assistant', 0), msg('a2', 'assistant', 5)], [['a1', 'a2']]],
    ['two assistant messages 6 minutes apart', [msg('a1', 'assistant', 0), msg('a2', 'assistant', 6)], [['a1'], ['a2']]],
    ['system lines never join', [msg('s1', 'system', 0), msg('s2', 'system', 1)], [['s1'], ['s2']]],
    ['a gap is measured from the last message of the group', [msg('u1', 'user', 0), msg('u2', 'user', 4), msg('u3', 'user', 8)], [['u1', 'u2', 'u3']]],
  ])('%s', (name, messages, expected) => {
    expect(groupMessages(messages).map((g) => g.messages.map((m) => m.id))).toEqual(expected);
  });

  it('gives a group the id of its first message (or its place) and the time of its newest', () => {
    const groups = groupMessages([
      { ...msg('', 'user', 0) },
      { ...msg('b', 'assistant', 1) },
      { ...msg('c', 'assistant', 3) },
    ]);
    expect(groups.map((g) => [g.id, g.role, g.timestamp])).toEqual([
      ['group-1', 'user', 1_000_000],
      ['b', 'assistant', 1_000_000 + 3 * MIN],
    ]);
  });
});

describe('historySignature', () => {
  it.each([
    ['', '1505'],
    ['a', '2b5c4'],
    ['hello', 'a9cede7'],
    ['你好', '620a18'],
    ['The quick brown fox jumps over the lazy dog', 'b679b80a'],
  ])('hash of %j', (text, hash) => {
    expect(textHash(text)).toBe(hash);
  });

  it('lists role, kind, time, length, hash and media count of each message', () => {
    expect(
      historySignature([
        { role: 'user', kind: 'message', timestamp: 1000, text: 'hi', attachments: [{ category: 'image' }] },
        { role: 'assistant', timestamp: 2000, text: '', images: [{}], files: [{}] },
      ]),
    ).toBe('user:message:1000:2:596f04:1|assistant:message:2000:0:1505:2');
  });

  it('changes with any shown change and stays for the same history', () => {
    const history = normalizeHistory([
      { role: 'user', content: 'question', timestamp: 1 },
      { role: 'assistant', content: 'answer', timestamp: 2 },
    ]);
    const same = normalizeHistory([
      { role: 'user', content: 'question', timestamp: 1 },
      { role: 'assistant', content: 'answer', timestamp: 2 },
    ]);
    const edited = normalizeHistory([
      { role: 'user', content: 'question', timestamp: 1 },
      { role: 'assistant', content: 'answeR', timestamp: 2 },
    ]);
    expect(historySignature(same)).toBe(historySignature(history));
    expect(historySignature(edited)).not.toBe(historySignature(history));
    expect(historySignature(history.slice(0, 1))).not.toBe(historySignature(history));
    expect(historySignature([])).toBe('');
  });
});
