// @vitest-environment jsdom
// The exported documents of a fixture report, read back by independent readers: the DOCX with
// Debian's python3-docx, the PPTX unzipped by Python's zipfile with its slide XML checked, the
// HTML for its escaping and footer. The writers are loaded lazily, as the page loads them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const REPORT = `# Market Overview

Intro with **bold words** and *leaning words*.

## Findings

- First finding
- Second finding

1. Step one
2. Step two

| Vendor | Price |
| --- | --- |
| Acme | 10 |
| Globex | 12 |

---

### Details

#### Fine print

Closing paragraph.
`;

let X;
let dir;
const now = new Date(2026, 2, 4, 10, 0, 0);

beforeAll(async () => {
  useChineseLocale();
  await freshI18n();
  X = await import('../../web/pages/kelvoran/export.js');
  dir = mkdtempSync(join(tmpdir(), 'kelvoran-export-'));
});

afterAll(() => rmSync(dir, { recursive: true, force: true }));

const python = (script, file) => JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }));

describe('DOCX', () => {
  it('carries headings, lists, the table, the header text and the author', async () => {
    const bytes = await X.buildDocx(REPORT, { title: 'Corvenna Research 报告', now });
    const file = join(dir, 'r.docx');
    writeFileSync(file, bytes);
    const read = python(
      `import docx, json, sys
d = docx.Document(sys.argv[1])
print(json.dumps({
  "paras": [[p.style.name, p.text, [r.bold for r in p.runs], [r.italic for r in p.runs], p._p.pPr is not None and p._p.pPr.numPr is not None] for p in d.paragraphs],
  "tables": [[[c.text for c in row.cells] for row in t.rows] for t in d.tables],
  "header": [p.text for p in d.sections[0].header.paragraphs],
  "author": d.core_properties.author,
  "title": d.core_properties.title,
}))`,
      file,
    );
    const byText = Object.fromEntries(read.paras.map((p) => [p[1], p]));
    expect(byText['Market Overview'][0]).toBe('Heading 1');
    expect(byText.Findings[0]).toBe('Heading 2');
    expect(byText.Details[0]).toBe('Heading 3');
    expect(byText['Fine print'][0]).toBe('Heading 4');
    const intro = byText['Intro with bold words and leaning words.'];
    expect(intro[2]).toEqual([null, true, null, null, null]);
    expect(intro[3]).toEqual([null, null, null, true, null]);
    for (const item of ['First finding', 'Second finding', 'Step one', 'Step two']) expect(byText[item][4]).toBe(true);
    expect(byText['Closing paragraph.'][4]).toBe(false);
    expect(read.tables).toEqual([
      [
        ['Vendor', 'Price'],
        ['Acme', '10'],
        ['Globex', '12'],
      ],
    ]);
    expect(read.header).toEqual(['Corvenna Research']);
    expect(read.author).toBe('Tavlin');
    expect(read.title).toBe('Corvenna Research 报告');
  });
});

describe('PPTX', () => {
  it('has a title slide and section slides with the list and table texts', async () => {
    const bytes = await X.buildPptx(REPORT, { title: 'Corvenna Research 报告', now });
    const file = join(dir, 'r.pptx');
    writeFileSync(file, bytes);
    const read = python(
      `import zipfile, json, sys, re
z = zipfile.ZipFile(sys.argv[1])
names = sorted(n for n in z.namelist() if re.match(r"ppt/slides/slide\\d+\\.xml$", n))
names.sort(key=lambda n: int(re.search(r"(\\d+)", n.split("/")[-1]).group(1)))
slides = [z.read(n).decode("utf8") for n in names]
print(json.dumps({
  "texts": [re.findall(r"<a:t>([^<]*)</a:t>", s) for s in slides],
  "bullets": [len(re.findall(r"<a:buChar|<a:buAutoNum", s)) for s in slides],
  "tables": [s.count("<a:tbl>") for s in slides],
  "core": z.read("docProps/core.xml").decode("utf8"),
}))`,
      file,
    );
    const [cover, overview, ...rest] = read.texts;
    expect(cover).toEqual(['Corvenna Research', 'Corvenna Research 报告', '由 Tavlin 生成 · 2026-03-04']);
    expect(overview).toEqual(['Corvenna Research', 'Market Overview', 'Intro with ', 'bold words', ' and ', 'leaning words', '.']);
    expect(rest[0].slice(0, 2)).toEqual(['Corvenna Research', 'Findings']);
    for (const slide of rest) expect(slide[0]).toBe('Corvenna Research');
    const later = rest.flat();
    for (const text of ['First finding', 'Second finding', 'Step one', 'Step two', 'Vendor', 'Acme', 'Globex', '12', 'Details', 'Fine print', 'Closing paragraph.']) {
      expect(later).toContain(text);
    }
    expect(later.indexOf('Step two')).toBeLessThan(later.indexOf('Vendor'));
    expect(later.indexOf('Globex')).toBeLessThan(later.indexOf('Closing paragraph.'));
    expect(read.bullets.slice(2).reduce((a, b) => a + b, 0)).toBeGreaterThanOrEqual(4);
    expect(read.tables.slice(2).reduce((a, b) => a + b, 0)).toBe(1);
    expect(read.core).toContain('<dc:creator>Tavlin</dc:creator>');
  });
});

describe('HTML', () => {
  it('escapes the output before converting it and carries the footer', () => {
    const html = X.buildHtml('# T <script>alert(1)</script>\n\nSee **<img src=x onerror=alert(1)>** & more', { title: 'Corvenna Research 报告', now });
    expect(html).toContain('<h1>T &lt;script&gt;alert(1)&lt;/script&gt;</h1>');
    expect(html).toContain('<strong>&lt;img src=x onerror=alert(1)&gt;</strong> &amp; more');
    expect(html).not.toMatch(/<script|<img/);
    expect(html).toContain('<footer>由 Tavlin 生成 · 2026-03-04</footer>');
    expect(html).toContain('<header>Corvenna Research</header>');
  });
});
