// The Hermes chat's decisions without the page: stored sessions, labels and history, the run's
// instructions, the agent's reasoning blocks, tool cards built from run events, the slash menu and
// the model list request. Pure functions; texts a user reads come in through `t`.

export const SESSIONS_KEY = 'hermes_chat_sessions';
export const FILE_ACCESS_KEY = 'hermes_chat_file_access';
export const TITLE_CHARS = 30;
export const DEFAULT_PORT = 8642;
export const EMPTY_REPLY = '(empty)';

// ---------------------------------------------------------------------------------------------
// Sessions

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// The current time in milliseconds in base 36, then six random base-36 characters.
export function newSessionId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 6; i += 1) tail += BASE36[Math.floor(random() * 36) % 36];
  return `${now.toString(36)}${tail}`;
}

export function newSession(now = Date.now(), random = Math.random) {
  return { id: newSessionId(now, random), title: '', messages: [], createdAt: now };
}

// The stored sessions; text that does not parse, or is not a list, reads as none. Entries that are
// not sessions are left out so that one damaged entry does not take the others with it.
export function parseSessions(text) {
  if (typeof text !== 'string' || text === '') return [];
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((s) => s && typeof s === 'object' && typeof s.id === 'string')
    .map((s) => ({
      ...s,
      title: typeof s.title === 'string' ? s.title : '',
      messages: Array.isArray(s.messages) ? s.messages.filter((m) => m && typeof m === 'object') : [],
    }));
}

// The first `n` characters (code points, so an emoji is never cut in half).
export function firstChars(text, n = TITLE_CHARS) {
  return Array.from(String(text ?? '')).slice(0, n).join('');
}

// The row label: the title, else the start of the first user message, else the fallback text.
export function sessionLabel(session, fallback) {
  if (session?.title) return session.title;
  const first = (session?.messages ?? []).find((m) => m.role === 'user' && typeof m.content === 'string' && m.content);
  if (first) return firstChars(first.content);
  return fallback;
}

// The earlier turns of a session for the run: user and assistant messages except the last message
// (the one being sent), as {role, content}; null when there are none.
export function buildHistory(messages) {
  const earlier = (messages ?? []).slice(0, -1);
  const turns = earlier
    .filter((m) => (m.role === 'user' || m.role === 'assistant') && typeof m.content === 'string')
    .map((m) => ({ role: m.role, content: m.content }));
  return turns.length > 0 ? turns : null;
}

// ---------------------------------------------------------------------------------------------
// Instructions for a run with file access

export function isWindowsClient(nav = globalThis.navigator ?? {}) {
  return String(nav.platform ?? '').startsWith('Win') || /windows/i.test(String(nav.userAgent ?? ''));
}

// `texts`: {intro, windows, posix, terminal}, the four pieces of the instruction text.
export function buildInstructions(fileAccess, texts, nav) {
  if (!fileAccess) return null;
  const system = isWindowsClient(nav) ? texts.windows : texts.posix;
  return `${texts.intro}${system} ${texts.terminal}`;
}

export function readFileAccess(value) {
  return value === 'true';
}

// ---------------------------------------------------------------------------------------------
// Reasoning blocks

const REASONING_TAGS = 'think|thinking|reasoning|thought|REASONING_SCRATCHPAD';
const COMPLETE_BLOCK = new RegExp(`<(${REASONING_TAGS})\\b[^>]*>[\\s\\S]*?<\\/\\1\\s*>`, 'gi');
const UNFINISHED_BLOCK = new RegExp(`<(?:${REASONING_TAGS})\\b[^>]*>[\\s\\S]*$`, 'i');
const STRAY_TAG = new RegExp(`<\\/?(?:${REASONING_TAGS})\\b[^>]*>`, 'gi');

// The text without the agent's reasoning: complete blocks, then an unfinished block to the end,
// then any tag of those names left over. Letter case is ignored; attributes are allowed.
export function stripReasoning(text) {
  const source = String(text ?? '');
  if (!source.includes('<')) return source;
  return source.replace(COMPLETE_BLOCK, '').replace(UNFINISHED_BLOCK, '').replace(STRAY_TAG, '');
}

// What a finished run stores: the reply without reasoning, trimmed, or "(empty)".
export function finalReply(payload, rawText, visibleText) {
  const output = payload && typeof payload.output === 'string' && payload.output !== '' ? payload.output : '';
  const reply = output || rawText || visibleText || '';
  const content = stripReasoning(reply).trim();
  return content === '' ? EMPTY_REPLY : content;
}

// ---------------------------------------------------------------------------------------------
// Tool cards

const ICONS = [
  ['web_search', '🔍'],
  ['browse', '🌐'],
  ['web_browse', '🌐'],
  ['google', '🔍'],
  ['code', '💻'],
  ['execute_code', '💻'],
  ['run_code', '💻'],
  ['python', '🐍'],
  ['terminal', '⌨️'],
  ['shell', '⌨️'],
  ['bash', '⌨️'],
  ['command', '⌨️'],
  ['file', '📁'],
  ['read_file', '📁'],
  ['write_file', '📝'],
  ['memory', '🧠'],
  ['recall', '🧠'],
];

// The first icon of the list whose key occurs in the lower-cased name; 🔧 otherwise.
export function toolIcon(name) {
  const lower = String(name ?? '').toLowerCase();
  return ICONS.find(([key]) => lower.includes(key))?.[1] ?? '🔧';
}

export const isNonEmpty = (v) => v !== undefined && v !== null && v !== '';

function firstNonEmpty(payload, keys) {
  for (const key of keys) if (isNonEmpty(payload[key])) return payload[key];
  return null;
}

function textOf(value) {
  if (typeof value === 'string' && value !== '') return value;
  return null;
}

// The payload without the named members and without empty ones; null when nothing is left.
function rest(payload, drop) {
  const out = {};
  for (const [key, value] of Object.entries(payload)) {
    if (drop.includes(key) || !isNonEmpty(value)) continue;
    out[key] = value;
  }
  return Object.keys(out).length > 0 ? out : null;
}

const toolNameOf = (p) => textOf(p.tool) ?? textOf(p.tool_name) ?? textOf(p.name) ?? 'tool';
const noteOf = (p) => textOf(p.preview) ?? textOf(p.detail) ?? textOf(p.message) ?? '';
const asErrorText = (value) => (typeof value === 'string' ? value : JSON.stringify(value));

// The live cards after one `hermes-run-tool` payload (a new array; cards are copied when changed).
// A card's `detail` is the note shown after its status: a progress note, or the duration of a
// completed call ("2.5s"); empty when there is nothing to add to the status.
// `texts.unknownError` names an error the event did not describe.
export function applyToolEvent(cards, payload, texts = {}) {
  if (!payload || typeof payload !== 'object') return cards;
  const name = toolNameOf(payload);
  const note = noteOf(payload);
  const index = cards.findIndex((c) => c.name === name && c.status === 'active');
  const update = (change) => cards.map((c, i) => (i === index ? { ...c, ...change } : c));
  switch (payload.event) {
    case 'tool.started':
      return [
        ...cards,
        {
          name,
          status: 'active',
          detail: note,
          input: firstNonEmpty(payload, ['input', 'args', 'arguments', 'parameters', 'params', 'data']),
          output: null,
          error: null,
          _raw: rest(payload, ['event', 'tool', 'tool_name', 'name']),
          _rawCompleted: null,
        },
      ];
    case 'tool.completed': {
      if (index < 0) return cards;
      const failed = isNonEmpty(payload.error);
      const card = cards[index];
      return update({
        status: failed ? 'error' : 'complete',
        detail: !failed && isNonEmpty(payload.duration) ? `${payload.duration}s` : '',
        output: firstNonEmpty(payload, ['output', 'result', 'content', 'data', 'response']),
        error: failed ? asErrorText(payload.error) : null,
        input: isNonEmpty(card.input) ? card.input : firstNonEmpty(payload, ['input', 'args', 'arguments', 'parameters', 'params']),
        _rawCompleted: rest(payload, ['event', 'tool', 'tool_name', 'name', 'error', 'duration']),
      });
    }
    case 'tool.error':
      if (index < 0) return cards;
      return update({
        status: 'error',
        detail: note,
        error: isNonEmpty(payload.error) ? asErrorText(payload.error) : note || texts.unknownError || 'unknown error',
      });
    case 'tool.progress':
      if (index < 0 || note === '') return cards;
      return update({ detail: note });
    default:
      return cards;
  }
}

// A value of a card's details as shown: JSON indented by two spaces; a string that parses as JSON
// is shown re-indented, any other string as it is.
export function formatDetailValue(value) {
  if (typeof value === 'string') {
    try {
      const parsed = JSON.parse(value);
      if (parsed !== null && typeof parsed === 'object') return JSON.stringify(parsed, null, 2);
    } catch {
      // not JSON: shown as it is
    }
    return value;
  }
  return JSON.stringify(value, null, 2) ?? String(value);
}

// The detail sections of a card, in order: [kind, value]. "raw" only when the others are empty.
export function cardSections(card) {
  const sections = [];
  if (isNonEmpty(card.input)) sections.push(['input', card.input]);
  if (isNonEmpty(card.error)) sections.push(['error', card.error]);
  if (isNonEmpty(card.output)) sections.push(['output', card.output]);
  if (sections.length === 0) {
    const raw = card._raw ?? card._rawCompleted;
    if (isNonEmpty(raw)) sections.push(['raw', raw]);
  }
  return sections;
}

// ---------------------------------------------------------------------------------------------
// Slash commands

export const SLASH_COMMANDS = Object.freeze([
  { name: '/help', key: 'chatCmdHelp' },
  { name: '/status', key: 'chatCmdStatus' },
  { name: '/memory', key: 'chatCmdMemory' },
  { name: '/skills', key: 'chatCmdSkills' },
  { name: '/clear', key: 'chatCmdClear' },
  { name: '/new', key: 'chatCmdNew' },
]);

// The menu's entries for the input, or null when the menu is not shown (the text must begin with
// "/" and hold no blank).
export function slashMatches(input) {
  const text = String(input ?? '');
  if (!text.startsWith('/') || /\s/.test(text)) return null;
  return SLASH_COMMANDS.filter((c) => c.name.includes(text));
}

// What the trimmed input asks for: "help", "status", "clear", "new", or "send" (everything else,
// "/memory …" and "/skills" included, goes to the agent as it is).
export function commandOf(text) {
  switch (String(text ?? '').trim()) {
    case '/help':
      return 'help';
    case '/status':
      return 'status';
    case '/clear':
      return 'clear';
    case '/new':
      return 'new';
    default:
      return 'send';
  }
}

// The /status reply from a `check_hermes` result.
export function statusReply(status, t) {
  const running = status?.gatewayRunning === true;
  const port = isNonEmpty(status?.gatewayPort) ? status.gatewayPort : DEFAULT_PORT;
  const model = isNonEmpty(status?.model) ? status.model : '-';
  return t('pages.engine.chatStatusReply', {
    status: t(running ? 'pages.engine.chatStatusRunning' : 'pages.engine.chatStatusStopped'),
    port: String(port),
    model: String(model),
  });
}

// A failed call's text for the chat: without a leading "Error:" and the blanks after it.
export function failureText(err) {
  const text = typeof err === 'string' ? err : (err?.message ?? String(err));
  return text.replace(/^Error:\s*/, '');
}

// ---------------------------------------------------------------------------------------------
// Model list

// The provider base for its model list: no trailing slashes, and one endpoint path less.
export function modelsBase(baseUrl) {
  let base = String(baseUrl ?? '').replace(/\/+$/, '');
  const m = /\/(?:chat\/completions|completions|responses|messages|models)\/?$/.exec(base);
  if (m) base = base.slice(0, m.index);
  return base;
}

// The ids of a `/models` reply, empty ones dropped, sorted.
export function modelIds(body) {
  const data = Array.isArray(body?.data) ? body.data : [];
  return data
    .map((m) => m?.id)
    .filter((id) => typeof id === 'string' && id !== '')
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const MODELS_TIMEOUT_MS = 8000;

// The provider's model list straight from the page; any failure gives an empty list.
export async function fetchModels(baseUrl, apiKey, fetchImpl = globalThis.fetch) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MODELS_TIMEOUT_MS);
  try {
    const res = await fetchImpl(`${modelsBase(baseUrl)}/models`, {
      method: 'GET',
      headers: { Authorization: `Bearer ${apiKey}` },
      signal: controller.signal,
    });
    if (!res.ok) return [];
    return modelIds(await res.json());
  } catch {
    return [];
  } finally {
    clearTimeout(timer);
  }
}
