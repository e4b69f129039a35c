// Markdown for message bubbles, memory files and the preview panel: our own small renderer with
// fenced code blocks and a syntax highlighter ("full" mode), or paragraphs and headings only
// ("plain" mode).
//
// Safety: every character of the input is HTML-escaped before any markup is added; only the
// renderer's own tags reach the page, and the markup carries no inline event handlers. The two
// behaviours that need script — the copy button of code blocks and the note under an image that
// fails to load — are served by delegated document listeners installed when this module loads.
//
// Local images: an absolute path is turned into a loadable address with the desktop bridge's
// `window.__TAVLIN__.convertFileSrc(path)` only when it lies inside the folder set with
// `setAssistantImagesDir` (the doctor assistant's `images/` folder in the panel runtime
// directory). Until that is set, in the web deploy mode, or for any other path, the address stays
// as written.
import { escapeMarkup } from './escape.js';
import { t } from '../shell/i18n.js';
import { copyToClipboard } from './input-helpers.js';
import '../styles/markdown.css';

// Private-use characters that mark places inside the renderer's working text. Input characters in
// this range are turned into numeric character references first, so they can never pose as marks.
const RESERVED_CHARS = /[\uE000-\uE01F]/g;
const SLOT_OPEN = '\uE000';
const SLOT_CLOSE = '\uE001';
const HL_CLOSE = '\uE01F';
const HL_CLASSES = ['hl-number', 'hl-comment', 'hl-string', 'hl-type', 'hl-func', 'hl-keyword'];
const hlOpen = (n) => String.fromCharCode(0xe010 + n);

const KEYWORDS = new Set(
  ('const let var function return if else for while do switch case break continue new this class ' +
    'extends import export from default try catch finally throw async await yield of in typeof ' +
    'instanceof void delete true false null undefined static get set super with debugger def print ' +
    'self elif lambda pass raise except None True False fn pub mut impl struct enum match use mod ' +
    'crate trait int string bool float double char byte long short unsigned package main fmt go ' +
    'chan defer select type interface map range').split(' '),
);

function escapeText(text) {
  return escapeMarkup(text).replace(RESERVED_CHARS, (ch) => `&#x${ch.charCodeAt(0).toString(16).toUpperCase()};`);
}

// Reverses escapeMarkup (and the references made for reserved characters) for one address.
function unescapeText(text) {
  return text.replace(/&(amp|lt|gt|quot|#39|#x[0-9A-F]+);/g, (whole, name) => {
    switch (name) {
      case 'amp': return '&';
      case 'lt': return '<';
      case 'gt': return '>';
      case 'quot': return '"';
      case '#39': return "'";
      default: return String.fromCharCode(parseInt(name.slice(2), 16));
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Local image paths

let assistantImagesDir = '';

// Sets the folder whose images may be loaded through the desktop bridge (an absolute path; ""
// turns the conversion off). The page that knows the panel runtime directory calls this.
export function setAssistantImagesDir(path) {
  assistantImagesDir = normalizePath(String(path ?? '').trim()).replace(/\/+$/, '');
}

export function getAssistantImagesDir() {
  return assistantImagesDir;
}

function normalizePath(path) {
  return path.replace(/\\/g, '/').replace(/\/{2,}/g, '/');
}

function isAbsolutePath(address) {
  return /^[A-Za-z]:[\\/]/.test(address) || /^\/[^/]/.test(address);
}

function insideAssistantImages(address) {
  if (!assistantImagesDir) return false;
  const path = normalizePath(address);
  if (path.split('/').some((seg) => seg === '..' || seg === '.')) return false;
  const driveLetters = /^[A-Za-z]:/.test(assistantImagesDir);
  const dir = driveLetters ? assistantImagesDir.toLowerCase() : assistantImagesDir;
  const candidate = driveLetters ? path.toLowerCase() : path;
  return candidate.length > dir.length + 1 && candidate.startsWith(`${dir}/`);
}

// The address an image is loaded from: absolute paths inside the assistant's image folder go
// through the bridge's conversion; everything else (and any failure) stays unchanged.
export function convertImageSrc(address) {
  const src = String(address ?? '');
  if (!src || /^(https?|data|blob):/i.test(src)) return src;
  if (!isAbsolutePath(src) || !insideAssistantImages(src)) return src;
  const bridge = globalThis.window?.__TAVLIN__;
  if (!bridge || typeof bridge.convertFileSrc !== 'function') return src;
  try {
    const converted = bridge.convertFileSrc(src);
    return typeof converted === 'string' && converted ? converted : src;
  } catch {
    return src;
  }
}

// ---------------------------------------------------------------------------------------------
// Inline formatting

// Pieces of finished markup are parked in slots while the rest of the line is formatted, so that
// later steps (emphasis above all) never reach into a code span or an address.
function createSlots() {
  const parts = [];
  return {
    put(markup) {
      parts.push(markup);
      return `${SLOT_OPEN}${parts.length - 1}${SLOT_CLOSE}`;
    },
    restore(text) {
      let out = text;
      // Slots may hold other slots (a link text with a code span), so repeat until none is left.
      for (let i = 0; i < 8 && out.includes(SLOT_OPEN); i += 1) {
        out = out.replace(/\uE000(\d+)\uE001/g, (whole, n) => parts[Number(n)] ?? '');
      }
      return out;
    },
  };
}

function applyEmphasis(text) {
  return text
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/__(.+?)__/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/_(.+?)_/g, '<em>$1</em>');
}

// `text` and `address` are already escaped; they go into the markup as they are.
function linkMarkup(text, address) {
  const trimmed = address.trim();
  const href = /^(https?|mailto):/i.test(trimmed) ? trimmed : '#';
  return `<a href="${href}" target="_blank" rel="noopener">${applyEmphasis(text)}</a>`;
}

// Script addresses never reach `src`; such an image fails to load and shows its note.
const SCRIPT_ADDRESS_RE = /^[\s\x00-\x1f]*(javascript|vbscript):/i;

function imageMarkup(alt, address) {
  const written = unescapeText(address);
  const src = SCRIPT_ADDRESS_RE.test(written) ? '' : escapeText(convertImageSrc(written));
  return `<img class="msg-img" src="${src}" alt="${alt}" data-md-src="${address}">`;
}

const IMAGE_RE = /!\[([^\]\n]*)\]\(([^)\n]*)\)/g;
const LINK_RE = /\[([^\]\n]+)\]\(([^)\n]*)\)/g;

function inlineFull(line) {
  const slots = createSlots();
  let text = escapeText(line);
  text = text.replace(/`([^`\n]+)`/g, (whole, code) => slots.put(`<code>${code}</code>`));
  text = text.replace(IMAGE_RE, (whole, alt, address) => slots.put(imageMarkup(alt, address)));
  text = text.replace(LINK_RE, (whole, label, address) => slots.put(linkMarkup(label, address)));
  return slots.restore(applyEmphasis(text));
}

function inlinePlain(line) {
  const slots = createSlots();
  let text = escapeText(line);
  text = text.replace(LINK_RE, (whole, label, address) => slots.put(linkMarkup(label, address)));
  return slots.restore(applyEmphasis(text));
}

// ---------------------------------------------------------------------------------------------
// Highlighter

// Each pass wraps its matches in the marks of one class; later passes also see (and may run
// inside) the matches of earlier ones, so a keyword inside a comment gets its own span.
const HL_PASSES = [
  [/\b\d+(?:\.\d+)?\b/g, 0],
  [/\/\/.*$|(?<!&)#.*$/gm, 1],
  [/\/\*[\s\S]*?\*\//g, 1],
  [/&quot;.*?&quot;|&#x27;.*?&#x27;|`[\s\S]*?`/g, 2],
  [/\b[A-Z][A-Za-z0-9_]*\b/g, 3, (word) => !KEYWORDS.has(word)],
  [/\b[A-Za-z_][A-Za-z0-9_]*(?=\s*\()/g, 4, (word) => !KEYWORDS.has(word)],
  [/\b[A-Za-z_][A-Za-z0-9_]*\b/g, 5, (word) => KEYWORDS.has(word)],
];

export function highlightCode(code) {
  let text = escapeText(code).replace(/&#39;/g, '&#x27;');
  for (const [re, cls, accept] of HL_PASSES) {
    text = text.replace(re, (match) => (accept && !accept(match) ? match : `${hlOpen(cls)}${match}${HL_CLOSE}`));
  }
  return text.replace(/[\uE010-\uE015]/g, (ch) => `<span class="${HL_CLASSES[ch.charCodeAt(0) - 0xe010]}">`)
    .replace(/\uE01F/g, '</span>');
}

function codeBlockMarkup(lang, code) {
  const language = escapeText(lang);
  const label = language ? `<span class="code-lang">${language}</span>` : '';
  const codeClass = language ? ` class="language-${language}"` : '';
  return (
    `<pre data-lang="${language}">${label}<button type="button" class="code-copy-btn">Copy</button>` +
    `<code${codeClass}>${highlightCode(code)}</code></pre>`
  );
}

// ---------------------------------------------------------------------------------------------
// Block structure

const FENCE_OPEN_RE = /^```(\w*)$/;
const HEADING_RE = /^(#{1,3})\s+(.+)$/;
const UL_ITEM_RE = /^\s*[-*]\s+(.+)$/;
const OL_ITEM_RE = /^\s*\d+\.\s+(.+)$/;

// The text as a sequence of lines and fenced code blocks.
function splitBlocks(text) {
  const items = [];
  let rest = text;
  for (;;) {
    const nl = rest.indexOf('\n');
    const line = nl < 0 ? rest : rest.slice(0, nl);
    const fence = nl < 0 ? null : FENCE_OPEN_RE.exec(line);
    const close = fence ? rest.indexOf('```', nl + 1) : -1;
    if (fence && close >= 0) {
      items.push({ code: rest.slice(nl + 1, close).trimEnd(), lang: fence[1] });
      rest = rest.slice(close + 3);
      const end = rest.indexOf('\n');
      const tail = end < 0 ? rest : rest.slice(0, end);
      if (tail === '') {
        if (end < 0) break;
        rest = rest.slice(end + 1);
      }
      continue;
    }
    items.push({ line });
    if (nl < 0) break;
    rest = rest.slice(nl + 1);
  }
  return items;
}

function renderFull(text) {
  const out = [];
  let openList = '';
  const closeList = () => {
    if (openList) out.push(`</${openList}>`);
    openList = '';
  };
  const listItem = (kind, body) => {
    if (openList !== kind) {
      closeList();
      out.push(`<${kind}>`);
      openList = kind;
    }
    out.push(`<li>${inlineFull(body)}</li>`);
  };

  for (const item of splitBlocks(text)) {
    if (item.code !== undefined) {
      closeList();
      out.push(codeBlockMarkup(item.lang, item.code));
      continue;
    }
    const { line } = item;
    let m;
    if ((m = HEADING_RE.exec(line))) {
      closeList();
      const level = m[1].length;
      out.push(`<h${level}>${inlineFull(m[2])}</h${level}>`);
    } else if ((m = UL_ITEM_RE.exec(line))) {
      listItem('ul', m[1]);
    } else if ((m = OL_ITEM_RE.exec(line))) {
      listItem('ol', m[1]);
    } else if (/^\s*$/.test(line)) {
      closeList();
      out.push('');
    } else {
      closeList();
      out.push(`<p>${inlineFull(line)}</p>`);
    }
  }
  closeList();
  return out.join('\n');
}

function renderPlain(text) {
  const out = [];
  for (const raw of text.split(/\n{2,}/)) {
    const block = raw.trim();
    if (!block) continue;
    const m = block.includes('\n') ? null : HEADING_RE.exec(block);
    if (m) {
      const level = m[1].length;
      out.push(`<h${level}>${inlinePlain(m[2])}</h${level}>`);
    } else {
      out.push(`<p>${inlinePlain(block).replace(/\n/g, '<br>')}</p>`);
    }
  }
  return out.join('\n');
}

// HTML for `text`. Options: `mode` "plain" for paragraphs and headings only; any other value
// (default "default") for the full renderer.
export function renderMarkdown(text, options = {}) {
  if (text === undefined || text === null || text === '') return '';
  const source = String(text).replace(/\r\n?/g, '\n');
  return options?.mode === 'plain' ? renderPlain(source) : renderFull(source);
}

// ---------------------------------------------------------------------------------------------
// Page behaviour of rendered markup

const COPY_FEEDBACK_MS = 1500;
const feedbackTimers = new WeakMap();

// Copies the code of the block around `button` and shows "✓" (or "✗") on it for a moment.
export function copyCode(button) {
  const code = button?.closest?.('pre')?.querySelector('code');
  if (!button || !code) return Promise.resolve(false);
  const show = (mark) => {
    button.textContent = mark;
    clearTimeout(feedbackTimers.get(button));
    feedbackTimers.set(button, setTimeout(() => {
      button.textContent = 'Copy';
    }, COPY_FEEDBACK_MS));
  };
  return copyToClipboard(code.textContent).then(
    () => {
      show('✓');
      return true;
    },
    () => {
      show('✗');
      return false;
    },
  );
}

function onCodeCopyClick(event) {
  const button = event.target?.closest?.('pre > .code-copy-btn');
  if (!button) return;
  event.preventDefault();
  window.__copyCode(button);
}

// `error` does not bubble, so one capturing listener on the document sees every image.
function onImageError(event) {
  const img = event.target;
  if (!(img instanceof Element) || img.tagName !== 'IMG' || !img.classList.contains('msg-img')) return;
  img.style.display = 'none';
  const next = img.nextElementSibling;
  if (next && next.classList.contains('msg-img-error')) return;
  const note = img.ownerDocument.createElement('span');
  note.className = 'msg-img-error';
  note.textContent = t('comp.markdown.image_failed', { src: img.getAttribute('data-md-src') ?? img.getAttribute('src') ?? '' });
  img.after(note);
}

// Installed once per document, even when the module is evaluated again (tests reload modules).
const LISTENERS_INSTALLED = Symbol.for('tavlin.markdown.listeners');

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  window.__copyCode = copyCode;
  if (!document[LISTENERS_INSTALLED]) {
    document[LISTENERS_INSTALLED] = true;
    document.addEventListener('click', onCodeCopyClick, true);
    document.addEventListener('error', onImageError, true);
  }
}
