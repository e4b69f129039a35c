// The live chat's message model: every shape a message reaches the page in (history entries of
// chat.history, streamed `chat` events carrying a delta, a whole message or both, and the page's
// own outgoing text) becomes one display message {id, role, kind, timestamp, text, thinking,
// attachments, renderMode, streamState, groupPosition, meta}. Also the merge of streamed pieces
// into the reply being shown, the grouping of consecutive messages and the signature that tells
// whether a reloaded history differs from the one on screen. Pure functions; nothing here touches
// the page or the gateway.

export const GROUP_GAP_MS = 300_000;
export const LONG_TEXT_CHARS = 220;
// The name of a file whose message gives none: empty, the page shows its own word for a file.
export const FILE_FALLBACK_NAME = '';

const MEDIA_LISTS = ['images', 'videos', 'audios', 'files'];
const CATEGORY_OF_LIST = { images: 'image', videos: 'video', audios: 'audio', files: 'file' };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const nonEmptyText = (value) => typeof value === 'string' && value !== '';

export function emptyContent() {
  return { text: '', thinking: '', images: [], videos: [], audios: [], files: [] };
}

// ---------------------------------------------------------------------------------------------
// Text clean-up

// A think block: an opening tag named think or thinking (any case, blanks inside the brackets),
// its content over any number of lines, and the matching end tag.
const THINK_BLOCK_RE = /<\s*(think|thinking)\s*>([\s\S]*?)<\s*\/\s*\1\s*>/gi;
// The gateway's note about the sender, put in front of messages from some channels.
const CONVERSATION_INFO_RE = /Conversation info \(untrusted metadata\):[ \t]*\r?\n?[ \t]*```[^\n]*\n[\s\S]*?```/gi;
// The marker in front of messages that waited while the agent was busy.
const QUEUED_MARKER_RE = /\[Queued messages while agent was busy\]\s*---\s*Queued\s*#\s*\d+/gi;

export function hasCompleteThinkBlock(text) {
  return typeof text === 'string' && new RegExp(THINK_BLOCK_RE.source, 'i').test(text);
}

// {text, thinking}: think blocks moved out into `thinking` (each trimmed, joined by a blank line),
// the gateway's metadata and queue markers removed, the rest trimmed at its ends only.
export function stripMessageText(value) {
  const source = typeof value === 'string' ? value : '';
  const thoughts = [];
  let text = source.replace(THINK_BLOCK_RE, (whole, tag, inner) => {
    const thought = inner.trim();
    if (thought) thoughts.push(thought);
    return '';
  });
  text = text.replace(CONVERSATION_INFO_RE, '').replace(QUEUED_MARKER_RE, '');
  return { text: text.trim(), thinking: thoughts.join('\n\n') };
}

// What the gateway keeps around a user's own text in its history: the system notes it handed to
// the agent with the message ("System: [<time>] Fast mode enabled."), the sender block, and the
// envelope time ("[Thu 2026-12-17 12:20 UTC] "). Only removed when the envelope time is there.
const SENDER_BLOCK_RE = /Sender \(untrusted metadata\):[ \t]*\r?\n?[ \t]*```[^\n]*\n[\s\S]*?```\s*/gi;
const USER_ENVELOPE_RE =
  /^(?:System: \[[^\]\n]*\][^\n]*\n+)*\[(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}-\d{2}-\d{2} \d{2}:\d{2}(?::\d{2})?(?: [^\]\n]+)?\] ?/;

// The user's own text of a user entry of the gateway's history.
export function stripUserEnvelope(value) {
  const text = typeof value === 'string' ? value : '';
  const withoutSender = text.replace(SENDER_BLOCK_RE, '').trimStart();
  return USER_ENVELOPE_RE.test(withoutSender) ? withoutSender.replace(USER_ENVELOPE_RE, '').trim() : text;
}

// ---------------------------------------------------------------------------------------------
// Media

// Addresses a message may load media from or link to: web addresses, inline data, object URLs,
// local files and plain paths. Anything else (javascript:, vbscript:, ...) is dropped, so a
// message can never put a script address into the page.
const ALLOWED_SCHEMES = new Set(['http', 'https', 'data', 'blob', 'file']);

export function safeMediaUrl(value) {
  if (typeof value !== 'string') return '';
  const url = value.trim();
  // Control characters and blanks before the colon would hide a scheme from this check.
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(url.replace(/[\x00-\x20]/g, ''))?.[1];
  if (!scheme) return url;
  // One letter is a Windows drive ("C:\\...").
  return scheme.length === 1 || ALLOWED_SCHEMES.has(scheme.toLowerCase()) ? url : '';
}

const VIDEO_EXTENSIONS = new Set(['mp4', 'webm', 'mov', 'mkv']);
const AUDIO_EXTENSIONS = new Set(['mp3', 'wav', 'ogg', 'm4a', 'aac', 'flac']);
const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'heic', 'svg']);

// The media named by `mediaUrls` (or the single `mediaUrl`) of an object, sorted by extension.
export function mediaFromUrls(source) {
  const media = { images: [], videos: [], audios: [], files: [] };
  if (!isObject(source)) return media;
  const urls = Array.isArray(source.mediaUrls) ? source.mediaUrls : nonEmptyText(source.mediaUrl) ? [source.mediaUrl] : [];
  for (const raw of urls) {
    const url = safeMediaUrl(raw);
    if (!url) continue;
    const path = url.split('?')[0];
    const ext = (/\.([^./]+)$/.exec(path)?.[1] ?? '').toLowerCase();
    if (VIDEO_EXTENSIONS.has(ext)) media.videos.push({ url, mediaType: 'video/mp4' });
    else if (AUDIO_EXTENSIONS.has(ext)) media.audios.push({ url, mediaType: 'audio/mpeg' });
    else if (IMAGE_EXTENSIONS.has(ext)) media.images.push({ url, mediaType: 'image/png' });
    else {
      const name = path.split('/').pop() || FILE_FALLBACK_NAME;
      media.files.push({ url, name, mimeType: '' });
    }
  }
  return media;
}

function appendMedia(target, media) {
  for (const list of MEDIA_LISTS) target[list].push(...media[list]);
}

// One item of a content array as media, or null when it is none (or carries nothing to show).
function mediaItem(item) {
  switch (item.type) {
    case 'image': {
      if (item.omitted) return null;
      if (item.data) return ['images', { mediaType: item.mimeType || 'image/png', data: item.data }];
      const source = isObject(item.source) ? item.source : null;
      if (source?.type === 'base64' && source.data) {
        return ['images', { mediaType: source.media_type || 'image/png', data: source.data }];
      }
      const url = safeMediaUrl(item.url || source?.url);
      if (url) return ['images', { url, mediaType: item.mimeType || source?.media_type || 'image/png' }];
      return null;
    }
    case 'image_url': {
      const url = safeMediaUrl(isObject(item.image_url) ? item.image_url.url : item.image_url);
      return url ? ['images', { url, mediaType: 'image/png' }] : null;
    }
    case 'video': {
      const mediaType = item.mimeType || 'video/mp4';
      if (item.data) return ['videos', { data: item.data, mediaType }];
      const url = safeMediaUrl(item.url);
      return url ? ['videos', { url, mediaType }] : null;
    }
    case 'audio':
    case 'voice': {
      const mediaType = item.mimeType || 'audio/mpeg';
      const url = safeMediaUrl(item.url);
      const base = item.data ? { data: item.data } : url ? { url } : null;
      return base ? ['audios', { ...base, mediaType, duration: item.duration }] : null;
    }
    case 'file':
    case 'document':
      return [
        'files',
        {
          url: safeMediaUrl(item.url),
          name: item.fileName || item.name || FILE_FALLBACK_NAME,
          mimeType: item.mimeType || '',
          size: item.size,
          data: item.data,
        },
      ];
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Extraction

// {text, thinking, images, videos, audios, files} of a payload: a text, a history entry, a chat
// event payload or a message object.
export function extractMessageContent(payload) {
  const content = emptyContent();
  if (typeof payload === 'string') return { ...content, ...stripMessageText(payload) };
  if (!isObject(payload)) return content;

  const message = isObject(payload.message) ? payload.message : payload;
  const body = message.content;
  if (typeof body === 'string') {
    Object.assign(content, stripMessageText(body));
  } else if (Array.isArray(body)) {
    const texts = [];
    const thoughts = [];
    for (const item of body) {
      if (!isObject(item)) continue;
      if (item.type === 'thinking' && typeof item.thinking === 'string') {
        thoughts.push(item.thinking.trim());
      } else if (item.type === 'text' && typeof item.text === 'string') {
        texts.push(item.text);
      } else {
        const media = mediaItem(item);
        if (media) content[media[0]].push(media[1]);
      }
    }
    const stripped = stripMessageText(texts.join('\n'));
    content.text = stripped.text;
    content.thinking = [...thoughts, stripped.thinking].filter(Boolean).join('\n\n');
  } else {
    const candidates = [message.text, message.delta, message.output_text, payload.text, payload.delta, payload.output_text];
    Object.assign(content, stripMessageText(candidates.find(nonEmptyText) ?? ''));
  }
  appendMedia(content, mediaFromUrls(message));
  if (message !== payload) appendMedia(content, mediaFromUrls(payload));
  return content;
}

// ---------------------------------------------------------------------------------------------
// Streaming

function mediaIdentity(item, isFile) {
  const base = item?.url || item?.data || JSON.stringify(item);
  return isFile ? `${base}\u0000${item?.name ?? ''}` : base;
}

function uniqueMedia(items, isFile) {
  const seen = new Set();
  const out = [];
  for (const item of items) {
    const id = mediaIdentity(item, isFile);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(item);
  }
  return out;
}

const OPEN_THINK_TAG_RE = /<\s*(think|thinking)\s*>/gi;

// The text before a think block that is still open (the whole text when none is open): what a
// reader sees of a reply that is thinking.
export function visibleStreamText(text) {
  const source = typeof text === 'string' ? text : '';
  let cut = source.length;
  for (const m of source.matchAll(OPEN_THINK_TAG_RE)) {
    const rest = source.slice(m.index);
    if (!new RegExp(THINK_BLOCK_RE.source, 'i').test(rest)) {
      cut = m.index;
      break;
    }
  }
  return source.slice(0, cut);
}

const anyMedia = (parts) => MEDIA_LISTS.some((list) => Array.isArray(parts[list]) && parts[list].length > 0);

// Merges one `chat` event payload with the text shown so far. A gateway may stream pieces in
// `delta` (appended) or the whole text so far in its message (which replaces the shown text when
// it continues it); a final payload without text keeps what was streamed.
export function mergeStreamPayload(payload, textSoFar = '') {
  const p = isObject(payload) ? payload : {};
  const message = isObject(p.message) ? p.message : null;
  // The whole text comes from the message and the payload without their delta fields (pieces,
  // not the whole text) and, for the payload, without its message.
  const withoutPieces = ({ delta, textDelta, ...whole }) => whole;
  const fromMessage = message ? extractMessageContent(withoutPieces(message)) : emptyContent();
  const { message: omitted, ...ownFields } = p;
  const fromPayload = extractMessageContent(withoutPieces(ownFields));
  const full = fromMessage.text || fromPayload.text;

  const rawDelta = [p.delta, p.textDelta, message?.delta, message?.textDelta].find(nonEmptyText) ?? '';
  let delta = rawDelta;
  let deltaThinking = '';
  if (hasCompleteThinkBlock(rawDelta)) {
    const stripped = stripMessageText(rawDelta);
    delta = stripped.text;
    deltaThinking = stripped.thinking;
  }

  const shown = typeof textSoFar === 'string' ? textSoFar : String(textSoFar ?? '');
  let text;
  if (p.state === 'delta') {
    if (delta) text = shown + delta;
    else if (shown) {
      // A whole text continues the shown one when it starts with it; or, when the think block
      // that was still open in the shown text has now closed (and moved out of the text), when
      // it starts with what was shown before that block.
      const closedThinking = fromMessage.text ? fromMessage.thinking : fromPayload.thinking;
      const continues =
        full && (full.startsWith(shown) || (closedThinking && full.startsWith(visibleStreamText(shown))));
      text = continues ? full : full ? shown + full : shown;
    }
    else text = full;
  } else {
    // "final" and every other state: the whole text, else the shown text with its last piece.
    text = full || (delta ? shown + delta : shown);
  }

  const merged = {
    state: p.state,
    runId: p.runId || '',
    text,
    thinking: fromMessage.thinking || fromPayload.thinking || deltaThinking,
    usage: p.usage ?? message?.usage ?? null,
  };
  for (const list of MEDIA_LISTS) {
    merged[list] = uniqueMedia([...fromMessage[list], ...fromPayload[list]], list === 'files');
  }
  merged.hasContent = !!text || anyMedia(merged);
  return merged;
}

// The parts of the reply being shown, updated: each piece of the update that has something
// replaces the current one.
export function mergeMessageParts(current = {}, update = {}) {
  const cur = isObject(current) ? current : {};
  const upd = isObject(update) ? update : {};
  const merged = {
    text: upd.text || cur.text || '',
    thinking: upd.thinking || cur.thinking || '',
  };
  for (const list of MEDIA_LISTS) {
    const next = Array.isArray(upd[list]) && upd[list].length > 0 ? upd[list] : cur[list];
    merged[list] = Array.isArray(next) ? next : [];
  }
  merged.usage = upd.usage ?? cur.usage ?? null;
  merged.hasContent = !!merged.text || anyMedia(merged);
  return merged;
}

// ---------------------------------------------------------------------------------------------
// Display messages

const LIST_LINE_RE = /^[ \t]*(?:[-*]|\d+\.)[ \t]/gm;
const HEADING_LINE_RE = /^#{1,3} /m;
const TABLE_ROW_RE = /\|[^|\n]*\S[^|\n]*\|/;
const TABLE_SEPARATOR_RE = /^(?=[^\n]*-)(?=[^\n]*\|)[ \t|:-]+$/m;

// "plain" while streaming; "rich" when the text needs the Markdown renderer to read well.
export function chooseRenderMode(text, attachments = [], streamState = 'final') {
  if (streamState === 'streaming') return 'plain';
  if (Array.isArray(attachments) && attachments.length > 0) return 'rich';
  const body = typeof text === 'string' ? text : '';
  if (!body) return 'plain';
  if (body.includes('```') || HEADING_LINE_RE.test(body)) return 'rich';
  const listLines = (body.match(LIST_LINE_RE) ?? []).length;
  if (listLines >= 3) return 'rich';
  if (TABLE_SEPARATOR_RE.test(body) && body.split('\n').some((line) => TABLE_ROW_RE.test(line))) return 'rich';
  if (body.length > LONG_TEXT_CHARS) {
    const paragraphs = body.split(/\n[ \t]*\n/).filter((part) => part.trim()).length;
    if (paragraphs >= 2 || listLines >= 2) return 'rich';
  }
  return 'plain';
}

export function normalizeMessage(fields = {}, now = Date.now()) {
  const input = isObject(fields) ? fields : {};
  const rawRole = input.role;
  const role = rawRole === 'user' || rawRole === 'assistant' ? rawRole : 'system';
  const kind = input.kind === 'tool' || rawRole === 'toolResult' || rawRole === 'tool_result' ? 'tool' : 'message';
  const ts = Number(input.timestamp);
  const text = typeof input.text === 'string' ? input.text : '';
  const attachments = [];
  for (const list of MEDIA_LISTS) {
    if (!Array.isArray(input[list])) continue;
    for (const item of input[list]) attachments.push({ ...item, category: CATEGORY_OF_LIST[list] });
  }
  if (Array.isArray(input.attachments)) attachments.push(...input.attachments);
  const streamState = input.streamState || 'final';
  return {
    id: input.id || '',
    role,
    kind,
    timestamp: typeof input.timestamp === 'number' && Number.isFinite(ts) && ts > 0 ? ts : now,
    text,
    thinking: typeof input.thinking === 'string' ? input.thinking : '',
    attachments,
    renderMode: input.renderMode || chooseRenderMode(text, attachments, streamState),
    streamState,
    groupPosition: input.groupPosition || 'single',
    meta: isObject(input.meta) ? input.meta : {},
  };
}

const HISTORY_ROLES = {
  user: { role: 'user', kind: 'message' },
  assistant: { role: 'assistant', kind: 'message' },
  toolResult: { role: 'assistant', kind: 'tool' },
  tool_result: { role: 'assistant', kind: 'tool' },
};

// The id of a history entry: its run id or id, else the id the gateway keeps in its own entry
// metadata (chat.history entries carry no id of their own), else one made of role, time and place.
export function historyEntryId(entry, index) {
  if (!isObject(entry)) return '';
  const own = entry.runId || entry.id || (isObject(entry.__openclaw) ? entry.__openclaw.id : '');
  if (own) return String(own);
  const role = entry.role || entry.message?.role || '';
  return `${role}-${entry.timestamp || 'na'}-${index}`;
}

function attachmentIdentity(item) {
  const a = isObject(item) ? item : {};
  return `${a.category ?? ''}:${a.url || a.data || a.name || a.fileName || ''}`;
}

// Display messages of chat.history entries: user, assistant and tool results (shown as assistant
// messages of kind "tool"); other roles are left out, and so are empty messages and repeats.
export function normalizeHistory(entries, now = Date.now()) {
  const out = [];
  const seen = new Set();
  (Array.isArray(entries) ? entries : []).forEach((entry, i) => {
    if (!isObject(entry)) return;
    const rawRole = entry.role || (isObject(entry.message) ? entry.message.role : undefined);
    const mapped = HISTORY_ROLES[rawRole];
    if (!mapped || !Object.hasOwn(HISTORY_ROLES, rawRole)) return;
    const content = extractMessageContent(entry);
    if (mapped.role === 'user') content.text = stripUserEnvelope(content.text);
    const timestamp = entry.timestamp ?? (isObject(entry.message) ? entry.message.timestamp : undefined);
    const message = normalizeMessage(
      { ...content, id: historyEntryId(entry, i), role: mapped.role, kind: mapped.kind, timestamp },
      now,
    );
    if (!message.text && message.attachments.length === 0) return;
    // A stopped run is kept twice by the gateway: as the reply so far and as the aborted reply.
    const previous = out[out.length - 1];
    if (entry.stopReason === 'aborted' && previous?.role === message.role && previous.kind === message.kind && previous.text === message.text) return;
    const key = [
      message.role,
      message.kind,
      message.text,
      message.attachments.map(attachmentIdentity).join('\u0001'),
      message.timestamp,
    ].join('\u0000');
    if (seen.has(key)) return;
    seen.add(key);
    out.push(message);
  });
  return out;
}

// Consecutive user (or assistant) messages at most five minutes apart share one group.
export function groupMessages(messages) {
  const groups = [];
  for (const message of Array.isArray(messages) ? messages : []) {
    if (!isObject(message)) continue;
    const group = groups[groups.length - 1];
    const last = group?.messages[group.messages.length - 1];
    const joins =
      last &&
      last.role === message.role &&
      (message.role === 'user' || message.role === 'assistant') &&
      Math.abs(Number(message.timestamp) - Number(last.timestamp)) <= GROUP_GAP_MS;
    if (joins) {
      group.messages.push(message);
      group.timestamp = Math.max(Number(group.timestamp), Number(message.timestamp));
      continue;
    }
    groups.push({
      id: message.id || `group-${groups.length + 1}`,
      role: message.role,
      kind: message.kind,
      timestamp: message.timestamp,
      messages: [message],
    });
  }
  return groups;
}

// djb2 with XOR over UTF-16 code units, as an unsigned hexadecimal number.
export function textHash(text) {
  const s = typeof text === 'string' ? text : '';
  let h = 5381;
  for (let i = 0; i < s.length; i += 1) h = Math.imul(h, 33) ^ s.charCodeAt(i);
  return (h >>> 0).toString(16);
}

const countOf = (list) => (Array.isArray(list) ? list.length : 0);

// A short text that changes whenever a message is added, removed or changed in what it shows.
export function historySignature(messages) {
  return (Array.isArray(messages) ? messages : [])
    .map((m) => {
      const message = isObject(m) ? m : {};
      const text = typeof message.text === 'string' ? message.text : '';
      const media = MEDIA_LISTS.reduce((sum, list) => sum + countOf(message[list]), 0) + countOf(message.attachments);
      return [message.role, message.kind || 'message', String(message.timestamp), text.length, textHash(text), media].join(':');
    })
    .join('|');
}
