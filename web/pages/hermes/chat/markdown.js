// The two small Markdown converters of the Hermes pages: the chat's, for the agent's replies, and
// the skills page's, for a skill file. Both escape the text first, so markup in the input comes out
// as text; code is set aside before the inline rules run, so nothing inside it is reformatted; a
// link is made only for http and https addresses, with its quotes escaped in the attribute.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeBasic = (text) => text.replace(/[&<>]/g, (c) => ESCAPES[c]);
const escapeAll = (text) => text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
const escapeQuotes = (text) => text.replace(/["']/g, (c) => ESCAPES[c]);

// Placeholders for code set aside: a private-use character the input cannot bring in (it is
// removed from the input first) and the slot's number.
const MARK = '\uE000';
const stripMarks = (text) => text.replace(/\uE000/g, '');

function setAside(slots, html) {
  slots.push(html);
  return `${MARK}${slots.length - 1}${MARK}`;
}

function restore(text, slots) {
  return text.replace(/\uE000(\d+)\uE000/g, (_, n) => slots[Number(n)] ?? '');
}

function fences(text, slots) {
  return text.replace(/```([\w+#.-]*)[^\S\n]*\n([\s\S]*?)```\n?/g, (_, lang, code) =>
    setAside(slots, `<pre class="code-block"><code class="lang-${escapeQuotes(lang)}">${code.replace(/\n$/, '')}</code></pre>`),
  );
}

function inlineCode(text, slots) {
  return text.replace(/`([^`\n]+)`/g, (_, code) => setAside(slots, `<code>${code}</code>`));
}

function emphasis(text) {
  return text.replace(/\*\*([^*\n]+?)\*\*/g, '<strong>$1</strong>').replace(/\*([^*\n]+?)\*/g, '<em>$1</em>');
}

// [label](url): a link opened in a new window, only for http and https; other links stay text.
// The url is already escaped for "&", "<" and ">"; its quotes are escaped here.
function links(text) {
  return text.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (whole, label, url) => {
    if (!/^https?:\/\//i.test(url)) return whole;
    return `<a href="${escapeQuotes(url)}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  });
}

// The chat's converter: escape, fenced code, inline code, bold, italic, links, line breaks.
export function renderChatMarkdown(text) {
  const slots = [];
  let html = escapeBasic(stripMarks(String(text ?? '').replace(/\r\n?/g, '\n')));
  html = fences(html, slots);
  html = inlineCode(html, slots);
  html = emphasis(html);
  html = links(html);
  html = html.replace(/\n/g, '<br>');
  return restore(html, slots);
}

// The skills page's converter: escape, fenced code, inline code, bold, italics, headings one level
// smaller (### → h4, ## → h3, # → h2), links, line breaks.
export function renderSkillMarkdown(text) {
  const slots = [];
  let html = escapeAll(stripMarks(String(text ?? '').replace(/\r\n?/g, '\n')));
  html = fences(html, slots);
  html = inlineCode(html, slots);
  html = emphasis(html);
  html = html
    .replace(/^### (.*)$\n?/gm, '<h4>$1</h4>')
    .replace(/^## (.*)$\n?/gm, '<h3>$1</h3>')
    .replace(/^# (.*)$\n?/gm, '<h2>$1</h2>');
  // Quotes are already entities here: links are matched on the escaped text.
  html = html.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (whole, label, url) => {
    if (!/^https?:\/\//i.test(url)) return whole;
    return `<a href="${url}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  });
  html = html.replace(/\n/g, '<br>');
  return restore(html, slots);
}
