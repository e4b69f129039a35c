// The assistant's saved conversations: one JSON array in local storage, the last 50 kept, image
// data left out (images live in the backend's image store and are found again by `dbId`), the
// oldest dropped when the storage is full, and the saves of a running reply deferred.
import { getAssistantStorageKeys } from '../../shared/assistant-runtime.js';

export const MAX_SESSIONS = 50;
export const HISTORY_LIMIT = 30;
export const TITLE_LIMIT = 30;
export const DEFERRED_SAVE_MS = 500;
export const IMAGE_PLACEHOLDER_URL = '[image]';

const isImageData = (value) => typeof value === 'string' && value.startsWith('data:image/');

function defaultStorage() {
  try {
    return globalThis.window?.localStorage ?? null;
  } catch {
    return null;
  }
}

function randomBase36(count) {
  let out = '';
  while (out.length < count) out += Math.random().toString(36).slice(2);
  return out.slice(0, count);
}

export function newSessionId() {
  try {
    const uuid = globalThis.crypto?.randomUUID?.();
    if (uuid) return uuid;
  } catch {
    // the time-based form below
  }
  return `${Date.now().toString(36)}${randomBase36(8)}`;
}

export function createSession(title, now = Date.now()) {
  return { id: newSessionId(), title, messages: [], createdAt: now, updatedAt: now };
}

// The stored sessions; a missing or unreadable value counts as none.
export function readSessions(storage = defaultStorage()) {
  try {
    const raw = storage?.getItem(getAssistantStorageKeys().sessions);
    if (!raw) return [];
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((s) => s && typeof s === 'object' && typeof s.id === 'string') : [];
  } catch {
    return [];
  }
}

// The stored form: image data left out (`dataUrl`), image addresses written as "[image]" (`url`).
export function serializeSessions(list) {
  return JSON.stringify(list, (key, value) => {
    if (key === 'dataUrl' && isImageData(value)) return undefined;
    if (key === 'url' && isImageData(value)) return IMAGE_PLACEHOLDER_URL;
    return value;
  });
}

export function isQuotaError(error) {
  if (!error) return false;
  const name = String(error.name ?? '');
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED' || error.code === 22 || error.code === 1014 || /quota/i.test(String(error.message ?? ''));
}

// Writes the last 50 sessions; when the storage is full, drops the oldest one and tries again
// until it fits or one session is left. Returns the sessions that remain (the caller keeps them).
export function writeSessions(list, storage = defaultStorage()) {
  let kept = list.slice(-MAX_SESSIONS);
  if (!storage) return kept;
  const key = getAssistantStorageKeys().sessions;
  for (;;) {
    try {
      storage.setItem(key, serializeSessions(kept));
      return kept;
    } catch (error) {
      if (!isQuotaError(error) || kept.length <= 1) {
        console.warn('[assistant] 会话保存失败:', error);
        return kept;
      }
      kept = kept.slice(1);
    }
  }
}

function firstLine(text) {
  return String(text ?? '')
    .split('\n')
    .map((line) => line.trim())
    .find((line) => line !== '') ?? '';
}

function textOf(message) {
  if (typeof message?._text === 'string' && message._text.trim()) return message._text;
  if (typeof message?.content === 'string' && message.content.trim()) return message.content;
  if (Array.isArray(message?.content)) {
    const part = message.content.find((p) => p?.type === 'text' && typeof p.text === 'string' && p.text.trim());
    if (part) return part.text;
  }
  return '';
}

// The title a new session takes from its first user message; `imageTitle` stands for a message
// of images only.
export function titleFromMessage(message, imageTitle) {
  const line = firstLine(textOf(message)) || imageTitle;
  const chars = Array.from(line);
  return chars.length > TITLE_LIMIT ? `${chars.slice(0, TITLE_LIMIT).join('')}...` : line;
}

// Sets the title when it is still the new-session title and a user message exists.
export function applyTitle(session, newTitle, imageTitle) {
  if (session.title !== newTitle) return false;
  const first = session.messages.find((m) => m?.role === 'user');
  if (!first) return false;
  session.title = titleFromMessage(first, imageTitle);
  return true;
}

const hasContent = (m) => (Array.isArray(m.content) ? m.content.length > 0 : typeof m.content === 'string' && m.content !== '');

// The messages that go to the model: user messages and assistant messages with content, the last
// 30, each as `role` and `content` only.
export function historyMessages(messages) {
  return (Array.isArray(messages) ? messages : [])
    .filter((m) => m && (m.role === 'user' || (m.role === 'assistant' && hasContent(m))))
    .slice(-HISTORY_LIMIT);
}

// The history in the form sent to the model. Image parts whose address was stored as "[image]"
// get their data back, from the message's own images or through `loadImage(dbId)`; a part whose
// image cannot be found is left out, and a message left with nothing is not sent.
export async function historyForModel(messages, loadImage) {
  const out = [];
  for (const m of historyMessages(messages)) {
    if (!Array.isArray(m.content)) {
      out.push({ role: m.role, content: m.content });
      continue;
    }
    const images = Array.isArray(m._images) ? m._images : [];
    let index = 0;
    const parts = [];
    for (const part of m.content) {
      if (part?.type !== 'image_url') {
        parts.push(part);
        continue;
      }
      const own = images[index++];
      let url = part.image_url?.url;
      if (!isImageData(url)) {
        url = isImageData(own?.dataUrl) ? own.dataUrl : null;
        if (!url && own?.dbId && loadImage) {
          try {
            url = await loadImage(own.dbId);
          } catch {
            url = null;
          }
        }
      }
      if (isImageData(url)) parts.push({ ...part, image_url: { ...part.image_url, url } });
    }
    if (parts.length) out.push({ role: m.role, content: parts });
  }
  return out;
}

// A save that can wait: `schedule` writes 500 ms after the latest call, `flush` writes at once
// when something is waiting, `cancel` forgets it.
export function createDeferredSave(write, delay = DEFERRED_SAVE_MS) {
  let timer = null;
  return {
    schedule() {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        write();
      }, delay);
    },
    flush() {
      if (timer === null) return false;
      clearTimeout(timer);
      timer = null;
      write();
      return true;
    },
    pending: () => timer !== null,
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
