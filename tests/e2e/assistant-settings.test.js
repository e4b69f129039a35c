// The floating assistant button in the panel over the headless door (shown per route, dragged and
// remembered across a reload, handing a page context over), and the assistant's settings dialog
// with its four tabs against the real commands: providers imported from files the panel itself
// wrote, a persona loaded from a seeded workspace, and the test and model-list buttons against a
// loopback fake provider. The dialog is driven from the page's own modules, served from web/ on
// the door's origin. Screenshots in both themes at the usual and the smallest size.
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, setTheme, shotDir, startSessionWithLaunchctl } from './harness.js';
import { openHarness, servePageSources } from './page-sources.js';

// A provider on loopback: a model list and one chat completion, with CORS for the page's origin.
function startFakeProvider() {
  const seen = [];
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'authorization, content-type',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? '' });
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      if (req.url.endsWith('/models')) res.end(JSON.stringify({ data: [{ id: 'zeta-1' }, { id: 'alpha-2' }, { id: '' }] }));
      else res.end(JSON.stringify({ choices: [{ message: { content: '你好，我在。' } }] }));
    });
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () =>
      done({ url: `http://127.0.0.1:${server.address().port}/v1`, seen, close: () => new Promise((r) => server.close(r)) }),
    ),
  );
}

let session;
let page;
let provider;

function seedHome(home) {
  const oc = join(home, '.openclaw');
  const ws = join(oc, 'workspace');
  mkdirSync(join(ws, 'memory'), { recursive: true });
  writeFileSync(join(ws, 'IDENTITY.md'), '# IDENTITY\n\n- **Name:** Nova <b>\n');
  writeFileSync(join(ws, 'SOUL.md'), '# SOUL\n\nCalm and precise.\n');
  writeFileSync(join(ws, 'AGENTS.md'), 'x'.repeat(4500));
  for (const day of ['2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04']) writeFileSync(join(ws, 'memory', `${day}.md`), `notes of ${day}`);
  mkdirSync(join(oc, 'agents', 'main', 'agent'), { recursive: true });
  writeFileSync(join(oc, 'agents', 'main', 'agent', 'models.json'), '{"providers":{}}');
  mkdirSync(join(oc, 'agents', 'work', 'workspace'), { recursive: true });
  mkdirSync(join(oc, 'agents', 'empty'), { recursive: true });
}

const inPage = (source) => page.evaluate(`(async () => { ${source} })()`);

async function openDialog({ locale = 'zh-CN', theme = 'light', width = 1100, height = 700 } = {}) {
  await page.setViewportSize({ width, height });
  await openHarness(page, session.base, { locale, theme });
  await inPage(`
    const dialog = await import('/dev/shared/assistant-settings-dialog.js');
    window.__saved = null;
    dialog.openSettingsDialog({ onSaved: (r) => { window.__saved = r; } });
  `);
  await page.waitForSelector('.ast-settings');
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
}

// Waits for the entry animations and transitions (everything but endless spinners) to end.
const settle = () =>
  inPage(`await Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {})));`);

const tab = (name) => page.click(`.ast-set-tab[data-tab="${name}"]`);

beforeAll(async () => {
  provider = await startFakeProvider();
  // The stand-in `openclaw` on the search path counts OpenClaw as set up, so no page is sent to /setup.
  session = await startSessionWithLaunchctl();
  page = session.page;
  seedHome(session.home);
  const written = await session.call('write_openclaw_config', {
    config: {
      gateway: { mode: 'local', port: 18789 },
      models: {
        mode: 'replace',
        providers: {
          'fake-llm': { baseUrl: provider.url, apiKey: 'sk-fake', api: 'openai-completions', models: [{ id: 'alpha-2', name: 'Alpha' }] },
        },
      },
    },
  });
  expect(written.ok).toBe(true);
  await servePageSources(session.context, session.base);
  // The provider is another loopback port: Chromium asks before a page reaches one.
  await session.context.grantPermissions(['local-network-access'], { origin: session.base });
  mkdirSync(shotDir, { recursive: true });
}, 60_000);

afterAll(async () => {
  await session?.close();
  await provider?.close();
});

describe('floating button', () => {
  const fabVisible = () => page.$eval('.ai-fab', (el) => !el.hidden && getComputedStyle(el).display !== 'none');

  it('is shown on the pages and hidden on /assistant and /chat', async () => {
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'overview');
    await page.waitForSelector('.ai-fab', { state: 'attached', timeout: 10_000 });
    for (const [route, shown] of [['services', true], ['assistant', false], ['gateway', true], ['chat', false], ['overview', true]]) {
      await page.evaluate((r) => {
        window.location.hash = `#/${r}`;
      }, route);
      await page.waitForFunction(([r]) => window.location.hash === `#/${r}`, [route]);
      expect(await fabVisible(), route).toBe(shown);
    }
  }, 30_000);

  it('is dragged to the left edge and stays there after a reload', async () => {
    const box = await page.locator('.ai-fab').boundingBox();
    await page.mouse.move(box.x + 24, box.y + 24);
    await page.mouse.down();
    await page.mouse.move(box.x - 300, box.y - 150, { steps: 8 });
    await page.mouse.move(200, 300, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.ai-fab').style.left === '24px');
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tavlin-community-fab-pos')));
    expect(stored.side).toBe('left');
    expect(stored.top).toBeGreaterThanOrEqual(8);
    await page.reload();
    await page.waitForSelector('.ai-fab', { state: 'attached', timeout: 10_000 });
    const after = await page.locator('.ai-fab').boundingBox();
    expect(Math.round(after.x)).toBe(24);
    expect(Math.round(after.y)).toBe(stored.top);
    expect(await page.evaluate(() => window.location.hash)).toBe('#/overview');
  }, 30_000);

  it('hands the services context over when clicked', async () => {
    // The prompt is caught as it is stored: the assistant page takes it out of the storage once
    // it has loaded, which on a busy machine can happen before the test looks.
    await page.evaluate(() => {
      sessionStorage.clear();
      window.__handedOver = null;
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (this === window.sessionStorage && key === 'assistant-auto-prompt') window.__handedOver = String(value);
        return setItem.call(this, key, value);
      };
      window.location.hash = '#/services';
    });
    await page.click('.ai-fab');
    await page.waitForFunction(() => window.location.hash === '#/assistant');
    const prompt = await page.evaluate(() => window.__handedOver);
    expect(prompt).toMatch(/^以下是当前页面的上下文信息，请根据情况提供帮助：\n\n## 服务状态\n- Gateway: /);
  }, 30_000);

  it('is captured in both themes at both sizes', async () => {
    await page.evaluate(() => localStorage.removeItem('tavlin-community-fab-pos'));
    for (const theme of ['light', 'dark']) {
      for (const [width, height] of SHOT_SIZES) {
        await page.setViewportSize({ width, height });
        await openRoute(session, 'overview');
        await page.waitForSelector('.ai-fab', { state: 'attached', timeout: 10_000 });
        await setTheme(page, theme);
        await page.screenshot({ path: join(shotDir, `ai-fab-${theme}-${width}x${height}.png`) });
      }
    }
  }, 60_000);
});

describe('settings dialog', () => {
  it('imports the providers the panel wrote and tests and lists models on the fake provider', async () => {
    await openDialog();
    expect(await page.textContent('.modal-title')).toBe('Dorvik — 设置');
    await page.click('#ast-btn-import');
    await page.waitForSelector('.ast-import-row');
    expect(await page.textContent('#ast-api-result')).toContain('检测到 1 个服务商，点击选择：');
    const row = await page.textContent('.ast-import-row');
    expect(row).toContain('fake-llm');
    expect(row).toContain('Agent: main');
    expect(row).toContain('模型: alpha-2');
    await page.click('.ast-import-row');
    expect(await page.inputValue('#ast-base-url')).toBe(provider.url);
    expect(await page.inputValue('#ast-api-key')).toBe('sk-fake');
    expect(await page.inputValue('#ast-model')).toBe('alpha-2');
    expect(await page.textContent('#ast-api-result')).toBe('✓ 已导入「fake-llm」的配置（1 个模型）');

    await page.click('#ast-btn-fetch');
    await page.waitForFunction(() => document.querySelectorAll('.ast-model-item').length === 2);
    expect(await page.$$eval('.ast-model-item', (els) => els.map((e) => e.dataset.model))).toEqual(['alpha-2', 'zeta-1']);
    await page.click('.ast-model-item[data-model="zeta-1"]');
    expect(await page.inputValue('#ast-model')).toBe('zeta-1');

    await page.click('#ast-btn-test');
    await page.waitForSelector('.ast-test-reply');
    expect(await page.textContent('.ast-test-reply')).toBe('「你好，我在。」');
    expect(provider.seen.some((r) => r.url === '/v1/chat/completions' && r.auth === 'Bearer sk-fake')).toBe(true);

    await page.fill('#ast-temperature', '0');
    await page.click('#ast-settings-save');
    await page.waitForFunction(() => window.__saved);
    const saved = await page.evaluate(() => JSON.parse(localStorage.getItem('tavlin-community-assistant:tavlin-community')));
    expect(saved).toMatchObject({ baseUrl: provider.url, apiKey: 'sk-fake', model: 'zeta-1', temperature: 0.7, soulSource: 'default' });
    expect(saved.tools).toEqual({ terminal: false, fileOps: false, webSearch: false });
  }, 60_000);

  it('loads the persona of the main workspace through the real commands', async () => {
    await openDialog();
    await tab('persona');
    await page.check('input[name="ast-soul-source"][value="openclaw"]');
    await page.waitForFunction(() => document.querySelectorAll('#ast-soul-agent option').length === 3);
    const options = await page.$$eval('#ast-soul-agent option', (els) => els.map((o) => [o.value, o.textContent, o.disabled]));
    expect(options[0]).toEqual(['default', '默认 (主工作区)', false]);
    expect(options.slice(1).sort()).toEqual([
      ['empty', 'empty (无 workspace)', true],
      ['work', 'work', false],
    ]);
    await page.click('#ast-btn-load-soul');
    await page.waitForSelector('.ast-soul-card');
    const card = await page.textContent('.ast-soul-card');
    expect(card).toContain('已加载 3/6 个文件');
    expect(card).toContain('memory/每日记忆日志3 个文件');
    await page.screenshot({ path: join(shotDir, 'assistant-settings-persona-loaded.png') });
    await page.click('#ast-settings-save');
    await page.waitForFunction(() => window.__saved);
    const saved = await page.evaluate(() => window.__saved);
    expect(saved.settings.soulSource).toBe('openclaw:default');
    expect(saved.name).toBe('Nova <b>');
    const prompt = await inPage(`
      const s = await import('/dev/shared/assistant-settings.js');
      return s.buildSystemPrompt();
    `);
    expect(prompt.startsWith('# 你的身份\n# IDENTITY')).toBe(true);
    expect(prompt).toContain(`${'x'.repeat(4000)}\n\n[...已截断]`);
    expect(prompt).toContain('## 2026-01-02.md\nnotes of 2026-01-02');
    expect(prompt).not.toContain('2026-01-01.md');
    // Names and persona texts enter the page as text.
    expect(await page.$('.modal b')).toBeNull();
  }, 60_000);

  it('keeps knowledge entries only on save', async () => {
    await openDialog();
    await tab('knowledge');
    expect(await page.textContent('.ast-kb-empty')).toBe('点击「添加」按钮添加知识文件');
    await page.click('#ast-kb-add');
    await page.fill('#ast-kb-name', '<img src=x onerror=alert(1)>');
    await page.fill('#ast-kb-content', 'line 1\nline 2');
    await page.click('#ast-kb-save');
    expect(await page.textContent('.ast-kb-name')).toBe('<img src=x onerror=alert(1)>');
    expect(await page.textContent('.ast-kb-summary')).toBe('共 1 个知识文件（1 个启用，13 B），保存后生效。');
    await page.keyboard.press('Escape');
    await openDialog();
    await tab('knowledge');
    expect(await page.$('.ast-kb-item')).toBeNull();
  }, 60_000);

  it('is captured on every tab in both themes, both sizes and three languages', async () => {
    for (const locale of ['zh-CN', 'en', 'ar']) {
      for (const theme of ['light', 'dark']) {
        for (const [width, height] of SHOT_SIZES) {
          await openDialog({ locale, theme, width, height });
          for (const name of ['api', 'tools', 'persona', 'knowledge']) {
            await tab(name);
            await settle();
            await page.screenshot({ path: join(shotDir, `assistant-settings-${name}-${locale}-${theme}-${width}x${height}.png`) });
          }
        }
      }
    }
  }, 180_000);
});
