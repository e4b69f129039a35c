// Export of a finished task's output: the Markdown read into blocks, written as DOCX or PPTX with
// the document-writer packages (loaded only here, only when exporting) or as one self-contained
// HTML page, then saved into the chosen folder through the assistant's file and shell commands,
// or offered as a browser download.
import { escapeMarkup } from '../../shared/escape.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { UNSAFE_PATH, decodeCommand, exportFileName, isoDate, joinFolder } from './logic.js';

const k = (key, params) => t(`pages.kelvoran.${key}`, params);
export const HEADER_TEXT = 'Corvenna Research';
export const AUTHOR = 'Tavlin';

// ---------------------------------------------------------------------------------------------
// Markdown to blocks: headings 1-4, lists, tables, rules, paragraphs; inline bold and italics.

export function parseInline(text) {
  const runs = [];
  const re = /(\*\*|__)(.+?)\1|(\*|_)(?!\s)(.+?)\3/g;
  let last = 0;
  let m;
  while ((m = re.exec(text))) {
    if (m.index > last) runs.push({ text: text.slice(last, m.index) });
    if (m[2] !== undefined) runs.push({ text: m[2], bold: true });
    else runs.push({ text: m[4], italic: true });
    last = re.lastIndex;
  }
  if (last < text.length) runs.push({ text: text.slice(last) });
  return runs.map((r) => ({ ...r, text: r.text.replace(/`([^`]*)`/g, '$1') }));
}

const tableCells = (line) =>
  line
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((c) => c.trim());

export function parseMarkdown(markdown) {
  const lines = String(markdown ?? '').replace(/\r\n?/g, '\n').split('\n');
  const blocks = [];
  let para = [];
  const flush = () => {
    if (para.length) blocks.push({ type: 'paragraph', text: para.join(' ') });
    para = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const trimmed = line.trim();
    if (!trimmed) {
      flush();
      continue;
    }
    if (/^```/.test(trimmed)) {
      flush();
      const code = [];
      for (i++; i < lines.length && !/^```/.test(lines[i].trim()); i++) code.push(lines[i]);
      blocks.push({ type: 'code', text: code.join('\n') });
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(trimmed);
    if (heading) {
      flush();
      blocks.push({ type: 'heading', level: Math.min(4, heading[1].length), text: heading[2].replace(/\s+#+$/, '') });
      continue;
    }
    if (/^([-*_])(\s*\1){2,}$/.test(trimmed)) {
      flush();
      blocks.push({ type: 'rule' });
      continue;
    }
    if (trimmed.startsWith('|') && i + 1 < lines.length && /^\|?\s*:?-{2,}/.test(lines[i + 1].trim())) {
      flush();
      const rows = [tableCells(trimmed)];
      for (i += 2; i < lines.length && lines[i].trim().startsWith('|'); i++) rows.push(tableCells(lines[i]));
      i--;
      blocks.push({ type: 'table', rows });
      continue;
    }
    const item = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/.exec(line);
    if (item) {
      flush();
      const ordered = /\d/.test(item[2]);
      const prev = blocks[blocks.length - 1];
      const entry = { text: item[3], level: Math.min(2, Math.floor(item[1].length / 2)) };
      if (prev?.type === 'list' && prev.ordered === ordered) prev.items.push(entry);
      else blocks.push({ type: 'list', ordered, items: [entry] });
      continue;
    }
    para.push(trimmed);
  }
  flush();
  return blocks;
}

// ---------------------------------------------------------------------------------------------
// HTML: the output is escaped first, then converted.

function inlineHtml(text) {
  return parseInline(text)
    .map((r) => {
      const body = escapeMarkup(r.text);
      if (r.bold) return `<strong>${body}</strong>`;
      if (r.italic) return `<em>${body}</em>`;
      return body;
    })
    .join('');
}

export function buildHtml(markdown, { title, now = new Date() } = {}) {
  const body = parseMarkdown(markdown)
    .map((b) => {
      switch (b.type) {
        case 'heading':
          return `<h${b.level}>${inlineHtml(b.text)}</h${b.level}>`;
        case 'rule':
          return '<hr>';
        case 'code':
          return `<pre><code>${escapeMarkup(b.text)}</code></pre>`;
        case 'list': {
          const tag = b.ordered ? 'ol' : 'ul';
          return `<${tag}>${b.items.map((it) => `<li>${inlineHtml(it.text)}</li>`).join('')}</${tag}>`;
        }
        case 'table': {
          const [head, ...rows] = b.rows;
          const th = head.map((c) => `<th>${inlineHtml(c)}</th>`).join('');
          const tr = rows.map((r) => `<tr>${r.map((c) => `<td>${inlineHtml(c)}</td>`).join('')}</tr>`).join('');
          return `<table><thead><tr>${th}</tr></thead><tbody>${tr}</tbody></table>`;
        }
        default:
          return `<p>${inlineHtml(b.text)}</p>`;
      }
    })
    .join('\n');
  const footer = escapeMarkup(k('export_html_footer', { date: isoDate(now) }));
  return `<!doctype html>
<html><head><meta charset="utf-8"><meta name="author" content="${AUTHOR}">
<title>${escapeMarkup(title)}</title>
<style>
body{font:15px/1.65 system-ui,-apple-system,"Segoe UI","Noto Sans CJK SC",sans-serif;max-width:860px;margin:0 auto;padding:32px 24px;color:#1f2430;background:#fff}
header{color:#6b7280;font-size:12px;letter-spacing:.08em;text-transform:uppercase;border-bottom:1px solid #e5e7eb;padding-bottom:8px;margin-bottom:24px}
h1,h2,h3,h4{line-height:1.3;margin:1.4em 0 .5em}table{border-collapse:collapse;width:100%;margin:12px 0}
th,td{border:1px solid #d1d5db;padding:6px 10px;text-align:left}th{background:#f3f4f6}
pre{background:#f6f8fa;padding:12px;border-radius:6px;overflow:auto}hr{border:0;border-top:1px solid #e5e7eb;margin:24px 0}
footer{margin-top:40px;color:#9ca3af;font-size:12px;border-top:1px solid #e5e7eb;padding-top:8px}
</style></head>
<body><header>${HEADER_TEXT}</header>
<main>
${body}
</main>
<footer>${footer}</footer></body></html>
`;
}

// ---------------------------------------------------------------------------------------------
// DOCX

export async function buildDocx(markdown, { title, now = new Date() } = {}) {
  const docx = await import('docx');
  const { Document, Packer, Paragraph, TextRun, HeadingLevel, Header, Table, TableRow, TableCell, WidthType, LevelFormat, AlignmentType, BorderStyle } = docx;
  const runs = (text, extra = {}) => parseInline(text).map((r) => new TextRun({ text: r.text, bold: r.bold || extra.bold, italics: r.italic }));
  const headingLevels = [HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3, HeadingLevel.HEADING_4];
  const children = [];
  let listCount = 0;
  for (const b of parseMarkdown(markdown)) {
    if (b.type === 'heading') children.push(new Paragraph({ heading: headingLevels[b.level - 1], children: runs(b.text) }));
    else if (b.type === 'rule')
      children.push(new Paragraph({ border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: 'BBBBBB', space: 1 } }, children: [] }));
    else if (b.type === 'list') {
      listCount += 1;
      for (const it of b.items) {
        children.push(
          new Paragraph({
            children: runs(it.text),
            ...(b.ordered ? { numbering: { reference: 'report-numbers', level: it.level, instance: listCount } } : { bullet: { level: it.level } }),
          }),
        );
      }
    } else if (b.type === 'table') {
      const width = Math.max(...b.rows.map((r) => r.length));
      children.push(
        new Table({
          width: { size: 100, type: WidthType.PERCENTAGE },
          rows: b.rows.map(
            (r, i) =>
              new TableRow({
                tableHeader: i === 0,
                children: Array.from({ length: width }, (_, c) => new TableCell({ children: [new Paragraph({ children: runs(r[c] ?? '', { bold: i === 0 }) })] })),
              }),
          ),
        }),
      );
    } else if (b.type === 'code') {
      for (const line of b.text.split('\n')) children.push(new Paragraph({ children: [new TextRun({ text: line, font: 'Courier New' })] }));
    } else children.push(new Paragraph({ children: runs(b.text) }));
  }
  const doc = new Document({
    creator: AUTHOR,
    lastModifiedBy: AUTHOR,
    title,
    description: k('export_html_footer', { date: isoDate(now) }),
    numbering: {
      config: [
        {
          reference: 'report-numbers',
          levels: [0, 1, 2].map((level) => ({
            level,
            format: LevelFormat.DECIMAL,
            text: `%${level + 1}.`,
            alignment: AlignmentType.START,
            style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
          })),
        },
      ],
    },
    sections: [
      {
        headers: { default: new Header({ children: [new Paragraph({ children: [new TextRun({ text: HEADER_TEXT, color: '888888', size: 18 })] })] }) },
        children,
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}

// ---------------------------------------------------------------------------------------------
// PPTX: a title slide, then one slide per heading of levels 1 and 2 (long sections continue).

const plain = (text) => parseInline(text).map((r) => r.text).join('');

export async function buildPptx(markdown, { title, now = new Date() } = {}) {
  const { default: PptxGenJS } = await import('pptxgenjs');
  const pptx = new PptxGenJS();
  pptx.layout = 'LAYOUT_WIDE';
  pptx.author = AUTHOR;
  pptx.company = AUTHOR;
  pptx.title = title;
  const header = (slide) =>
    slide.addText(HEADER_TEXT, { x: 0.4, y: 0.15, w: 8, h: 0.35, fontSize: 11, color: '888888' });
  const cover = pptx.addSlide();
  header(cover);
  cover.addText(title, { x: 0.6, y: 2.4, w: 12, h: 1.2, fontSize: 36, bold: true, color: '1F2430' });
  cover.addText(k('export_html_footer', { date: isoDate(now) }), { x: 0.6, y: 3.7, w: 12, h: 0.5, fontSize: 16, color: '6B7280' });

  const sections = [];
  let cur = { title: title, items: [] };
  for (const b of parseMarkdown(markdown)) {
    if (b.type === 'heading' && b.level <= 2) {
      if (cur.items.length || cur !== sections[0]) sections.push(cur);
      cur = { title: plain(b.text), items: [] };
    } else cur.items.push(b);
  }
  sections.push(cur);
  const LINE = 0.42;
  const BOTTOM = 7.1;
  for (const section of sections) {
    if (!section.items.length && section.title === title) continue;
    let slide = null;
    let text = [];
    let lines = 0;
    let y = 1.3;
    const open = () => {
      slide = pptx.addSlide();
      header(slide);
      slide.addText(section.title, { x: 0.5, y: 0.5, w: 12.3, h: 0.7, fontSize: 26, bold: true, color: '1F2430' });
      y = 1.3;
    };
    const flushText = () => {
      if (!text.length) return;
      const h = Math.max(0.5, lines * LINE);
      slide.addText(text, { x: 0.6, y, w: 12.1, h, fontSize: 16, color: '333333', valign: 'top' });
      y += h + 0.1;
      text = [];
      lines = 0;
    };
    // Room for `need` more inches on this slide, else a fresh slide of the same section.
    const room = (need) => {
      if (y + lines * LINE + need <= BOTTOM) return;
      flushText();
      if (y + need > BOTTOM && y > 1.3) open();
    };
    open();
    for (const b of section.items) {
      if (b.type === 'rule') continue;
      if (b.type === 'table') {
        const h = b.rows.length * 0.4;
        room(h);
        flushText();
        slide.addTable(
          b.rows.map((r, i) => r.map((c) => ({ text: plain(c), options: { bold: i === 0, fill: i === 0 ? { color: 'EEF1F5' } : undefined } }))),
          { x: 0.6, y, w: 12.1, fontSize: 13, border: { type: 'solid', color: 'CCCCCC', pt: 0.75 } },
        );
        y += h + 0.2;
        continue;
      }
      if (b.type === 'list') {
        for (const it of b.items) {
          room(LINE);
          text.push({ text: plain(it.text), options: { bullet: b.ordered ? { type: 'number' } : true, indentLevel: it.level, breakLine: true } });
          lines += 1;
        }
      } else if (b.type === 'heading') {
        room(LINE);
        text.push({ text: plain(b.text), options: { bold: true, fontSize: 18, breakLine: true } });
        lines += 1;
      } else {
        const need = Math.max(1, Math.ceil(b.text.length / 90));
        room(need * LINE);
        const runs = parseInline(b.text);
        runs.forEach((r, i) => text.push({ text: r.text, options: { bold: r.bold, italic: r.italic, breakLine: i === runs.length - 1 } }));
        lines += need;
      }
    }
    flushText();
  }
  const out = await pptx.write({ outputType: 'uint8array' });
  return out instanceof Uint8Array ? out : new Uint8Array(out);
}

// ---------------------------------------------------------------------------------------------
// Saving

export const MIME = {
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  html: 'text/html;charset=utf-8',
};

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function downloadBytes(bytes, name, mime) {
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
}

// Writes the bytes to <folder>/<name>: refused before anything is written when the path holds
// an unsafe character. Resolves with {saved: path} or {refused | failed: reason}.
export async function saveToFolder(bytes, folder, name) {
  const target = joinFolder(folder, name);
  if (UNSAFE_PATH.test(target)) return { refused: k('toast_export_unsafe_path') };
  const b64Path = `${target}.b64`;
  try {
    await api.assistantWriteFile(b64Path, toBase64(bytes));
    const result = await api.assistantExec(decodeCommand(b64Path, target), null);
    // The command answers with an exit-code note "(…: N)" on its last line when it ends non-zero
    // or prints nothing; any error output also means the file is not there.
    const text = typeof result === 'string' ? result : '';
    const code = /:\s*(-?\d+)\)\s*$/.exec(text.trim().split('\n').pop() ?? '');
    if (text.includes('[stderr]') || (code && code[1] !== '0')) return { failed: text.trim() };
    return { saved: target };
  } catch (err) {
    return { failed: typeof err === 'string' ? err : err?.message ?? String(err) };
  }
}

export async function buildExport(format, markdown, now = new Date()) {
  const title = k('export_report_title');
  const name = exportFileName(title, format, now);
  let bytes;
  if (format === 'docx') bytes = await buildDocx(markdown, { title, now });
  else if (format === 'pptx') bytes = await buildPptx(markdown, { title, now });
  else bytes = new TextEncoder().encode(buildHtml(markdown, { title, now }));
  return { name, bytes, mime: MIME[format] };
}
