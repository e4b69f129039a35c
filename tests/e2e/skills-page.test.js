// The skills page over the headless door: skills seeded in the OpenClaw directory (one ready, one
// missing its packages, one dangling link, one whose name and description hold markup), the fake
// `openclaw` for the agents and the fake `brew` on the search path, and a loopback hub that records
// every request. Groups and summary, the filter, a detail, a dependency install and the reload, an
// uninstall after the confirm, the store from the hub, a local search that asks the hub nothing,
// and a store install that lands in the skills root. Screenshots of both tabs, a detail and the
// empty list in zh-CN, en and ar, both themes, both window sizes.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, setTheme, shotDir, startSession } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// A zip of stored entries.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBuf = Buffer.from(name);
    const data = Buffer.from(text);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc32(data), 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc32(data), 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const MARKUP_NAME = '<img src=x onerror=alert(1)>';
const HUB_SKILLS = [
  { slug: 'hub-weather', displayName: 'Hub Weather', summary: 'Forecasts from the hub', version: '1.2.0', author: 'hub', tags: ['climate'] },
  { slug: 'pdf-kit', display_name: 'PDF Kit', description: 'Merge and split files', tags: ['documents'] },
  { slug: 'ready-skill', display_name: 'Ready Skill', summary: 'Already on this machine' },
];

let session;
let bin;
let hub;
let brewLog;
const hubRequests = [];

const skillsRoot = () => join(session.home, '.openclaw/skills');

function seedSkills(root) {
  mkdirSync(join(root, 'ready-skill'), { recursive: true });
  writeFileSync(join(root, 'ready-skill/SKILL.md'), '---\nname: ready-skill\ndescription: Reads the weather aloud\n---\n# Ready\n');
  writeFileSync(join(root, 'ready-skill/package.json'), JSON.stringify({ homepage: 'https://example.org/ready' }));
  mkdirSync(join(root, 'needs-deps'));
  writeFileSync(join(root, 'needs-deps/SKILL.md'), '---\ndescription: Converts tables with jq\n---\n');
  writeFileSync(join(root, 'needs-deps/package.json'), JSON.stringify({ dependencies: { 'left-pad': '^1.0.0' } }));
  symlinkSync(join(root, 'nowhere'), join(root, 'dangling'));
  mkdirSync(join(root, MARKUP_NAME));
  writeFileSync(join(root, MARKUP_NAME, 'SKILL.md'), '---\ndescription: "<script>alert(2)</script> & <b>bold</b>"\n---\n');
  writeFileSync(join(root, MARKUP_NAME, 'package.json'), JSON.stringify({ homepage: 'javascript:alert(3)' }));
}

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-skills-'));
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  symlinkSync(join(repo, 'tests/fakes/skill-installers/brew'), join(bin, 'brew'));
  brewLog = join(bin, 'brew.log');
  const archive = zip({ 'hub-weather/SKILL.md': '---\nname: hub-weather\ndescription: Forecasts from the hub\n---\n# Hub\n' });
  hub = createServer((req, res) => {
    hubRequests.push(req.url);
    if (req.url === '/skills.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ skills: HUB_SKILLS }));
    } else if (req.url === '/skills/hub-weather.zip') {
      res.writeHead(200, { 'Content-Type': 'application/zip' });
      res.end(archive);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => hub.listen(0, '127.0.0.1', done));
  const base = `http://127.0.0.1:${hub.address().port}`;
  session = await startSession({
    env: {
      PATH: `${bin}:/usr/bin:/bin`,
      FAKE_INSTALLER_LOG: brewLog,
      FAKE_INSTALLER_STDOUT: '==> Pouring jq\n',
      TAVLIN_VOVOROZO_ARCHIVE_BASE: base,
      TAVLIN_VOVOROZO_API_BASE: `${base}/api/v1`,
    },
  });
  mkdirSync(shotDir, { recursive: true });
  const oc = join(session.home, '.openclaw');
  mkdirSync(oc, { recursive: true });
  writeFileSync(
    join(oc, 'openclaw.json'),
    JSON.stringify({ agents: { list: [{ id: 'main', default: true }, { id: 'ops', workspace: join(session.home, 'ops-ws') }] } }),
  );
  seedSkills(skillsRoot());
}, 60_000);

afterAll(async () => {
  await session?.close();
  await new Promise((done) => (hub ? hub.close(done) : done()));
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const card = (page, name) => page.locator('.skill-card').filter({ has: page.locator('.skill-name', { hasText: name }) });
const loaded = (page) => page.waitForSelector('.skills-summary, .skills-empty, .skills-error', { timeout: 20_000 });

// `focus`, when given, is scrolled into view at each size.
async function shoot(page, name, focus) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    if (focus) await page.locator(focus).scrollIntoViewIfNeeded();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shotDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('the skills page', () => {
  it('shows the seeded skills in groups with the summary, the agents and markup as text', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'skills');
    await loaded(page);
    expect(await page.textContent('.skills-summary')).toBe('共 4 个 Skills: 2 可用 / 2 缺依赖 / 0 已禁用');
    const groups = await page.locator('.skills-group').evaluateAll((els) =>
      els.map((g) => [g.dataset.group, [...g.querySelectorAll('.skill-name')].map((n) => n.textContent)]),
    );
    expect(groups).toEqual([
      ['eligible', [MARKUP_NAME, 'ready-skill']],
      ['missing', ['dangling', 'needs-deps']],
    ]);
    const markup = card(page, MARKUP_NAME);
    expect(await markup.locator('.skill-desc').textContent()).toBe('<script>alert(2)</script> & <b>bold</b>');
    expect(await markup.locator('img, script, b').count()).toBe(0);
    expect(await markup.locator('span.skill-homepage').textContent()).toBe('javascript:alert(3)');
    expect(await page.locator('a[href^="javascript"]').count()).toBe(0);
    expect(await card(page, 'ready-skill').locator('a.skill-homepage').getAttribute('href')).toBe('https://example.org/ready');
    expect(await card(page, 'ready-skill').locator('.skill-source').textContent()).toBe('OpenClaw 自定义');
    await page.waitForSelector('.skills-agent-select');
    expect(await page.locator('.skills-agent-select option').allTextContents()).toEqual(['main (默认)', 'ops']);
  });

  it('filters the cards', async () => {
    const { page } = session;
    await page.fill('.skills-filter', 'WEATHER');
    const visible = () => page.locator('.skill-card:visible .skill-name').allTextContents();
    expect(await visible()).toEqual(['ready-skill']);
    await page.fill('.skills-filter', '');
    expect(await visible()).toHaveLength(4);
  });

  it('shows a detail from skills_info', async () => {
    const { page } = session;
    await card(page, 'needs-deps').locator('[data-action="detail"]').click();
    await page.waitForSelector('.skill-detail');
    expect(await page.textContent('.skill-detail-name')).toBe('needs-deps');
    expect(await page.textContent('.skill-detail .skill-meta')).toBe(
      `来源: OpenClaw 自定义 · 路径: ${join(skillsRoot(), 'needs-deps')}`,
    );
    expect(await page.textContent('.skill-detail .skill-desc')).toBe('Converts tables with jq');
  });

  it('installs a dependency through brew and loads the list again', async () => {
    const { page } = session;
    // The local scan offers no install options; the engine's list does. Add one to the list the
    // backend answers until brew has run.
    let lists = 0;
    await page.route('**/__api/skills_list', async (route) => {
      lists += 1;
      const response = await route.fetch();
      const body = await response.json();
      if (!existsSync(brewLog)) {
        const skill = body.skills.find((s) => s.name === 'needs-deps');
        skill.missing.bins = ['jq'];
        skill.install = [{ id: 'brew', kind: 'brew', formula: 'jq', bins: ['jq'], label: 'Install jq (brew)' }];
      }
      await route.fulfill({ response, json: body });
    });
    await page.click('[data-action="refresh"]');
    const button = card(page, 'needs-deps').locator('[data-action="install-dep"]');
    await button.waitFor();
    const before = lists;
    await button.click();
    await expectToast(page, 'success', 'needs-deps 安装成功');
    const calls = readFileSync(brewLog, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    expect(calls.map((c) => [c.program, c.argv])).toEqual([['brew', ['install', 'jq']]]);
    await expect.poll(() => lists).toBe(before + 1);
    await card(page, 'needs-deps').locator('[data-action="install-dep"]').waitFor({ state: 'detached' });
    await page.unrouteAll({ behavior: 'wait' });
  });

  it('uninstalls a skill after the confirm', async () => {
    const { page } = session;
    const target = card(page, MARKUP_NAME);
    page.once('dialog', (dialog) => dialog.dismiss());
    await target.locator('[data-action="uninstall"]').click();
    expect(await target.count()).toBe(1);
    let asked = '';
    page.once('dialog', (dialog) => {
      asked = dialog.message();
      dialog.accept();
    });
    await target.locator('[data-action="uninstall"]').click();
    await expectToast(page, 'success', `${MARKUP_NAME} 已卸载`);
    expect(asked).toBe(`确认卸载 Skill「${MARKUP_NAME}」？此操作不可撤销。`);
    await target.waitFor({ state: 'detached' });
    expect(existsSync(join(skillsRoot(), MARKUP_NAME))).toBe(false);
    expect(await page.textContent('.skills-summary')).toBe('共 3 个 Skills: 1 可用 / 2 缺依赖 / 0 已禁用');
  });

  it('loads the store from the hub, searches it locally and installs into the skills root', async () => {
    const { page } = session;
    await page.click('.tab[data-tab="store"]');
    await page.waitForSelector('.store-item');
    expect(await page.locator('.store-item').evaluateAll((els) => els.map((e) => e.dataset.slug))).toEqual([
      'hub-weather',
      'pdf-kit',
      'ready-skill',
    ]);
    expect(await page.locator('.store-item[data-slug="ready-skill"] .store-installed').count()).toBe(1);
    expect(await page.textContent('.store-item[data-slug="hub-weather"] .store-item-meta')).toBe('v1.2.0 · hub');

    const asked = hubRequests.length;
    await page.fill('.skills-store-search', 'documents');
    await page.press('.skills-store-search', 'Enter');
    await expect.poll(() => page.locator('.store-item').count()).toBe(1);
    expect(await page.getAttribute('.store-item', 'data-slug')).toBe('pdf-kit');
    await page.fill('.skills-store-search', '');
    await page.click('[data-action="store-search"]');
    await expect.poll(() => page.locator('.store-item').count()).toBe(3);
    expect(hubRequests.slice(asked)).toEqual([]);

    const install = page.locator('.store-item[data-slug="hub-weather"] [data-action="store-install"]');
    await install.click();
    await expectToast(page, 'success', 'hub-weather 安装成功');
    expect(await install.textContent()).toBe('已安装');
    expect(await install.isDisabled()).toBe(true);
    expect(readFileSync(join(skillsRoot(), 'hub-weather/SKILL.md'), 'utf8')).toContain('Forecasts from the hub');
    await page.click('.tab[data-tab="installed"]');
    await card(page, 'hub-weather').waitFor();
  });

  it('screenshots of both tabs, a detail and the empty list', async () => {
    const { page } = session;
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.evaluate((l) => localStorage.setItem('tavlin-community-locale', l), locale);
      for (const theme of ['light', 'dark']) {
        await openRoute(session, 'skills');
        await loaded(page);
        await setTheme(page, theme);
        await page.mouse.move(1, 1);
        await shoot(page, `skills-installed-${locale}-${theme}`);
        await card(page, 'needs-deps').locator('[data-action="detail"]').click();
        await page.waitForSelector('.skill-detail');
        await page.waitForTimeout(400);
        await shoot(page, `skills-detail-${locale}-${theme}`, '.skill-detail');
        await page.click('.tab[data-tab="store"]');
        await page.waitForSelector('.store-item');
        await page.mouse.move(1, 1);
        await shoot(page, `skills-store-${locale}-${theme}`);
      }
    }
    const away = join(session.home, 'skills-away');
    renameSync(skillsRoot(), away);
    try {
      for (const locale of ['zh-CN', 'en', 'ar']) {
        await page.evaluate((l) => localStorage.setItem('tavlin-community-locale', l), locale);
        for (const theme of ['light', 'dark']) {
          await openRoute(session, 'skills');
          await page.waitForSelector('.skills-empty');
          await setTheme(page, theme);
          await page.mouse.move(1, 1);
          await shoot(page, `skills-empty-${locale}-${theme}`);
        }
      }
    } finally {
      renameSync(away, skillsRoot());
      await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
      await setTheme(page, 'light');
    }
  }, 240_000);
});
