// The MCP page over the headless door, each case in a fresh home where OpenClaw is set up (the fake
// `openclaw` program on the search path, openclaw.json in place, no mcp.json yet), used as a new
// user would: a template saved, a server switched
// off and on, a file holding a list. What the page wrote is read back from mcp.json itself.
// Screenshots of the page in both themes at the usual and the smallest window size.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, setTheme, shotDir, startSession } from './harness.js';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');


let session;
let bin;

// The program OpenClaw, and a service manager that is not there, first on the search path.
beforeAll(() => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-bin-'));
  for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(fakes, tool), join(bin, tool));
});

afterAll(() => {
  if (bin) rmSync(bin, { recursive: true, force: true });
});

afterEach(async () => {
  await session?.close();
  session = null;
});

async function openMcp({ mcpJson } = {}) {
  session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
  const dir = join(session.home, '.openclaw');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'openclaw.json'), JSON.stringify({ gateway: { port: 18789 } }));
  if (mcpJson !== undefined) writeFileSync(join(dir, 'mcp.json'), mcpJson);
  const { page, base } = session;
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(`${base}/#/mcp`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForSelector('.mcp-page #mcp-list-container :is(.mcp-grid, .mcp-empty-guide, .mcp-empty)');
  return page;
}

const mcpFile = () => join(session.home, '.openclaw', 'mcp.json');
const readMcp = () => JSON.parse(readFileSync(mcpFile(), 'utf8'));
async function saveTemplate(page, id) {
  await page.click('#btn-mcp-from-template');
  await page.click(`.mcp-template-card [data-use-template="${id}"]`);
  await page.waitForSelector('#mcp-field-json');
  await page.click('#btn-mcp-save');
  await page.waitForSelector('.toast.success');
  await page.waitForSelector('.modal-overlay', { state: 'detached' });
}

describe('the MCP page', () => {
  it('a missing mcp.json shows the empty guide; a template saves as written', async () => {
    const page = await openMcp();
    expect(existsSync(mcpFile())).toBe(false);
    await page.waitForSelector('.mcp-empty-guide');
    expect(await page.locator('.mcp-empty-guide').textContent()).toContain('还没有配置 MCP Server');

    await page.click('#btn-mcp-empty-template');
    expect(await page.locator('.mcp-template-card .mcp-template-label').allTextContents()).toEqual([
      'Filesystem',
      'GitHub',
      'Fetch',
      'Memory (Knowledge Graph)',
      'SQLite',
      'Puppeteer',
    ]);
    await page.click('.mcp-template-card [data-use-template="github"]');
    expect(await page.inputValue('#mcp-field-name')).toBe('github');
    expect(JSON.parse(await page.inputValue('#mcp-field-json'))).toEqual({
      command: 'npx',
      args: ['-y', '@modelcontextprotocol/server-github'],
      env: { GITHUB_PERSONAL_ACCESS_TOKEN: '' },
    });
    await page.click('#btn-mcp-save');
    await expectToast(page, 'success', 'MCP 配置已保存');

    expect(readMcp()).toEqual({
      mcpServers: {
        github: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-github'], env: { GITHUB_PERSONAL_ACCESS_TOKEN: '' } },
      },
    });
    const card = page.locator('.mcp-server-card[data-name="github"]');
    expect(await card.locator('.mcp-command').textContent()).toBe('npx -y @modelcontextprotocol/server-github');
    expect(await card.locator('.mcp-env-chip').allTextContents()).toEqual(['GITHUB_PERSONAL_ACCESS_TOKEN']);

    // The editor refuses a bad name and a definition without command, and writes nothing. The
    // saved editor leaves first: while it fades out, its fields still answer the same selectors.
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    await page.click('#btn-mcp-new');
    await page.fill('#mcp-field-name', 'my server');
    await page.click('#btn-mcp-save');
    await expectToast(page, 'warning', '名称只能包含字母、数字、下划线、连字符');
    await page.fill('#mcp-field-name', '  my-server  ');
    await page.fill('#mcp-field-json', '{"args": []}');
    await page.click('#btn-mcp-save');
    await expectToast(page, 'error', 'JSON 必须包含 command 字段');
    expect(Object.keys(readMcp().mcpServers)).toEqual(['github']);
    await page.fill('#mcp-field-json', '{"command": "uvx", "args": ["tool"]}');
    await page.click('#btn-mcp-save');
    await page.waitForSelector('.mcp-server-card[data-name="my-server"]');
    expect(readMcp().mcpServers['my-server']).toEqual({ command: 'uvx', args: ['tool'] });

    // Screenshots with two servers, one switched off; then the editor and the picker.
    await page.locator('.mcp-server-card[data-name="my-server"] .toggle-slider').click();
    await page.waitForSelector('.mcp-server-card[data-name="my-server"].is-disabled');
    mkdirSync(shotDir, { recursive: true });
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
      for (const [width, height] of SHOT_SIZES) {
        await page.setViewportSize({ width, height });
        await page.mouse.move(1, height - 1);
        await page.waitForTimeout(350);
        await page.screenshot({ path: join(shotDir, `mcp-${theme}-${width}x${height}.png`) });
      }
      await page.setViewportSize({ width: 1100, height: 700 });
      await page.click('.mcp-server-card[data-name="github"] [data-action="edit"]');
      await page.waitForSelector('#mcp-field-json');
      await page.waitForTimeout(350);
      await page.screenshot({ path: join(shotDir, `mcp-editor-${theme}-1100x700.png`) });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal-overlay', { state: 'detached' });
      await page.click('#btn-mcp-from-template');
      await page.waitForSelector('.mcp-template-grid');
      await page.waitForTimeout(350);
      await page.screenshot({ path: join(shotDir, `mcp-templates-${theme}-1100x700.png`) });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal-overlay', { state: 'detached' });
    }
  });

  it('switching off writes "disabled": true and dims the card; on again removes the member; other members stay', async () => {
    const doc = {
      mcpServers: { fetch: { command: 'uvx', args: ['mcp-server-fetch'], timeout: 30 } },
      version: 2,
    };
    const page = await openMcp({ mcpJson: JSON.stringify(doc) });
    const card = page.locator('.mcp-server-card[data-name="fetch"]');
    const box = card.locator('input[data-action="toggle"]');
    expect(await box.isChecked()).toBe(true);

    await card.locator('.toggle-slider').click(); // the switch as drawn; the box itself is hidden
    await expectToast(page, 'success', '已禁用「fetch」');
    await page.waitForSelector('.mcp-server-card[data-name="fetch"].is-disabled');
    expect(readMcp()).toEqual({
      mcpServers: { fetch: { command: 'uvx', args: ['mcp-server-fetch'], timeout: 30, disabled: true } },
      version: 2,
    });
    expect(await card.evaluate((el) => getComputedStyle(el).opacity)).toBe('0.6');
    expect(await card.locator('.mcp-toggle-text').textContent()).toBe('已禁用');

    await card.locator('.toggle-slider').click();
    await page.waitForSelector('.mcp-server-card[data-name="fetch"]:not(.is-disabled)');
    const after = readMcp();
    expect(Object.hasOwn(after.mcpServers.fetch, 'disabled')).toBe(false);
    expect(after).toEqual(doc);

    // Deleting asks first; the other top-level member still stays.
    await card.locator('[data-action="delete"]').click();
    await page.click('.modal [data-action="confirm"]');
    await page.waitForSelector('.mcp-empty-guide');
    await expectToast(page, 'success', '已删除 MCP Server「fetch」');
    expect(readMcp()).toEqual({ mcpServers: {}, version: 2 });
  });

  it('a file holding a list shows the empty guide, and the first save writes an object with only mcpServers', async () => {
    const page = await openMcp({ mcpJson: '[{"command":"npx"}]' });
    await page.waitForSelector('.mcp-empty-guide');
    mkdirSync(shotDir, { recursive: true });
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.mouse.move(1, height - 1);
      await page.waitForTimeout(350);
      await page.screenshot({ path: join(shotDir, `mcp-empty-light-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1100, height: 700 });
    await saveTemplate(page, 'fetch');
    expect(readMcp()).toEqual({ mcpServers: { fetch: { command: 'uvx', args: ['mcp-server-fetch'], env: {} } } });
    expect(await page.locator('.mcp-server-card').count()).toBe(1);
  });
});
