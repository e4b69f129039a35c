// Text helpers for every place where the shell or a page puts text into markup.

const MARKUP_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Any value as text that is safe inside element content and quoted attributes; absent values
// (undefined, null) become the empty text.
export function escapeMarkup(value) {
  return String(value ?? '').replace(/[&<>"']/g, (ch) => MARKUP_ENTITIES[ch]);
}

// The text unchanged when it has at most `max` characters, else its first `max` characters and
// "…". Characters are counted as code points, so a cut never splits a surrogate pair.
export function truncateText(value, max) {
  const text = String(value ?? '');
  const chars = Array.from(text);
  if (chars.length <= max) return text;
  return chars.slice(0, Math.max(0, max)).join('') + '…';
}
