// The models page as a new user meets it, over the headless door in a fresh home whose
// openclaw.json the setup step created: providers added with and without a preset at a fake
// provider on loopback, its model list fetched, a model tested, dragged, made primary and deleted;
// openclaw.json is then checked as OpenClaw would read it. Screenshots of the page and the
// add-provider dialog in both themes at the usual and the smallest window size go to
// build/screenshots.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeProvider } from '../fakes/provider/server.js';
import { SHOT_SIZES, freePort, shotDir as shotsDir, startSession, toastsShown } from './harness.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const UI_FIELDS = ['latency', 'lastTestAt', 'testStatus', 'testError'];
const API_KEY = 'sk-e2e-not-a-real-key';

let session;
let provider;
let bin;

beforeAll(async () => {
  provider = await startFakeProvider();
  // OpenClaw installed (a stand-in program), and a service manager that is not there: the page's
  // gateway restart fails as on a bare machine, without asking the machine's own systemctl.
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-bin-'));
  for (const tool of ['openclaw', 'systemctl']) symlinkSync(join(repo, 'tests/fakes', tool), join(bin, tool));
  session = await startSession({ env: { PATH: `${bin}:${process.env.PATH}` } });
  mkdirSync(shotsDir, { recursive: true });
  const created = await session.call('init_openclaw_config', {});
  expect(created.ok, created.error).toBe(true);
  // The restarts expect no gateway: this home's gateway port is one of its own, where none runs.
  // At the usual port, any gateway on the machine (another test's, a user's) would count as running.
  const config = readConfig();
  config.gateway.port = await freePort();
  writeFileSync(configFile(), JSON.stringify(config, null, 2));
});

afterAll(async () => {
  await session?.close();
  await provider?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const configFile = () => join(session.home, '.openclaw', 'openclaw.json');
const readConfig = () => JSON.parse(readFileSync(configFile(), 'utf8'));

async function openModels() {
  const { page, base } = session;
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto('about:blank');
  await page.goto(`${base}/#/models`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForSelector('.models-page #providers-list :is(.provider-section, .models-empty-providers)');
  return page;
}

// Waits for a toast with exactly this text (any kind), and gives its kind.
async function toastSeen(page, text) {
  const toast = page.locator('.toast', { has: page.locator('.toast-message', { hasText: text }) }).last();
  try {
    await toast.waitFor({ timeout: 15_000 });
  } catch (err) {
    throw new Error(`no toast "${text}"; toasts shown: ${JSON.stringify(await toastsShown(page))}`, { cause: err });
  }
  return (await toast.getAttribute('class')).replace('toast ', '');
}

// Waits until openclaw.json satisfies `check` (the page writes 300 ms after a change).
async function fileShows(check) {
  const started = performance.now();
  for (;;) {
    try {
      const config = readConfig();
      if (check(config)) return config;
    } catch {
      // mid-write or not there yet
    }
    if (performance.now() - started > 10_000) throw new Error(`openclaw.json never matched: ${readFileSync(configFile(), 'utf8')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Gateway restarts the page has announced so far ("配置已保存，正在重启 Gateway...").
const RESTART_ASKED = '配置已保存，正在重启 Gateway...';
const RESTART_ANSWERS = ['配置已生效，Gateway 已重启', '配置已保存，但 Gateway 重启失败'];
const restartsAsked = async (page) => (await toastsShown(page)).filter((t) => t.includes(RESTART_ASKED)).length;

// Waits until a restart announced after the count `since` was taken has come, and every restart has
// said how it went; gives the last answer ("class: text"). Those toasts come a moment after the
// write and stack down the top corner: a click aimed at a control there while one is still to
// come can land on the toast instead.
async function restartsDone(page, since) {
  const started = performance.now();
  for (;;) {
    const shown = await toastsShown(page);
    const asked = shown.filter((t) => t.includes(RESTART_ASKED)).length;
    const answers = shown.filter((t) => RESTART_ANSWERS.some((a) => t.includes(a)));
    if (asked > since && asked === answers.length) return answers.at(-1);
    if (performance.now() - started > 15_000) throw new Error(`no gateway restart ended; toasts shown: ${JSON.stringify(shown)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function dialogClosed(page) {
  await page.waitForSelector('.modal-overlay', { state: 'detached' });
}

const card = (page, full) => page.locator(`.model-card[data-full="${full}"]`);
const shownIds = (page, key) =>
  page.$$eval(`[data-provider="${key}"] .model-card:not([hidden])`, (cards) => cards.map((c) => c.dataset.modelId));

async function setTheme(page, id) {
  await page.click('#btn-theme-menu');
  await page.click(`.sidebar-theme-option[data-theme-preset="${id}"]`);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, id);
  await page.mouse.move(1, 1);
}

async function shoot(page, name) {
  for (const [width, height] of SHOT_SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(shotsDir, `models-${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 700 });
}

describe('the models page for a new user', () => {
  it('starts empty, with no primary', async () => {
    const page = await openModels();
    expect(await page.textContent('.models-empty-providers')).toBe('暂无服务商，点击「+ 添加服务商」开始配置');
    expect(await page.textContent('#default-model-bar')).toContain('主模型：未配置');
    expect(await page.isDisabled('#btn-undo')).toBe(true);
  });

  it('adds a provider by hand at the fake provider, its key masked, and fetches its models', async () => {
    const page = session.page;
    await page.click('#btn-add-provider');
    const dialog = page.locator('.models-dialog');
    await dialog.locator('[data-name="key"]').fill('fakeai');
    // Pasted with the endpoint path, as people do.
    await dialog.locator('[data-name="baseUrl"]').fill(`${provider.url}/v1/chat/completions`);
    const key = dialog.locator('[data-name="apiKey"]');
    await key.fill(API_KEY);
    expect(await key.getAttribute('type')).toBe('password');
    await dialog.locator('[data-action="toggle-secret"]').click();
    expect(await key.getAttribute('type')).toBe('text');
    await dialog.locator('[data-dialog="confirm"]').click();
    expect(await toastSeen(page, '已添加服务商: fakeai')).toBe('success');
    await dialogClosed(page);

    const saved = await fileShows((c) => c.models?.providers?.fakeai);
    expect(saved.models.providers.fakeai).toEqual({
      baseUrl: `${provider.url}/v1`,
      apiKey: API_KEY,
      api: 'openai-completions',
      models: [],
    });

    provider.clear();
    await page.click('[data-provider="fakeai"] [data-action="fetch-models"]');
    const list = page.locator('.models-dialog');
    await list.waitFor();
    expect(await list.locator('.modal-title').textContent()).toBe('远程模型列表 — fakeai (3 个)');
    const listCall = provider.records().find((r) => r.method === 'GET');
    expect(listCall.path).toBe('/v1/models');
    expect(listCall.headers.authorization).toBe(`Bearer ${API_KEY}`);
    await list.locator('.remote-select-all').click();
    expect(await list.locator('.remote-count').textContent()).toBe('已选 3 个');
    const before = await restartsAsked(page);
    await list.locator('[data-dialog="confirm"]').click();
    expect(await toastSeen(page, '已添加 3 个模型')).toBe('success');
    await dialogClosed(page);
    expect(await shownIds(page, 'fakeai')).toEqual(['fake-chat', 'fake-reasoning', 'fake-think']);
    await restartsDone(page, before);
  });

  it('tests a model: a success toast with the reply and a latency badge', async () => {
    const page = session.page;
    provider.clear();
    await card(page, 'fakeai/fake-chat').locator('[data-action="test"]').click();
    const toast = page.locator('.toast-message', { hasText: 'fake-chat 连通正常' }).last();
    await toast.waitFor();
    expect(await toast.textContent()).toMatch(/^fake-chat 连通正常 \(\d+\.\ds\): "Hello from the fake provider"$/);
    expect(await card(page, 'fakeai/fake-chat').locator('.model-latency').textContent()).toMatch(/^\d+\.\ds$/);
    expect(await card(page, 'fakeai/fake-chat').locator('.model-detail').textContent()).toBe('刚刚测试');
    const sent = provider.records().find((r) => r.method === 'POST');
    expect(sent.path).toBe('/v1/chat/completions');
    expect(sent.headers.authorization).toBe(`Bearer ${API_KEY}`);
    expect(sent.json).toMatchObject({ model: 'fake-chat', messages: [{ role: 'user', content: 'Hi' }] });
  });

  it('adds a provider from a preset at the fake provider, with its default model', async () => {
    const page = session.page;
    await page.click('#btn-add-provider');
    const dialog = page.locator('.models-dialog');
    await dialog.locator('[data-preset="moonshot"]').click();
    expect(await dialog.locator('[data-name="key"]').inputValue()).toBe('moonshot');
    expect(await dialog.locator('[data-name="key"]').getAttribute('readonly')).not.toBeNull();
    expect(await dialog.locator('.preset-choice-btn').count()).toBe(3);
    expect(await page.evaluate(() => document.activeElement?.dataset.name)).toBe('apiKey');
    await dialog.locator('[data-name="baseUrl"]').fill(`${provider.url}/v1`);
    await dialog.locator('[data-name="apiKey"]').fill('sk-moon');
    await dialog.locator('[data-dialog="confirm"]').click();
    expect(await toastSeen(page, '已添加服务商: moonshot，并补充 1 个默认模型')).toBe('success');
    await dialogClosed(page);
    expect(await shownIds(page, 'moonshot')).toEqual(['kimi-k2.5']);

    // Quick-add of a model the preset table knows and the provider lacks: none left for moonshot,
    // so the manual form opens.
    await page.click('[data-provider="moonshot"] [data-action="add-model"]');
    await page.fill('.modal [name="id"]', 'moon-extra');
    const before = await restartsAsked(page);
    await page.click('.modal [data-action="confirm"]');
    expect(await toastSeen(page, '已添加模型: moon-extra')).toBe('success');
    await dialogClosed(page);
    await fileShows((c) => c.models.providers.moonshot?.models?.length === 2);
    await restartsDone(page, before);
  });

  it('narrows the list by search, counting what it hides', async () => {
    const page = session.page;
    await page.fill('#model-search', 'KIMI');
    expect(await shownIds(page, 'moonshot')).toEqual(['kimi-k2.5']);
    expect(await shownIds(page, 'fakeai')).toEqual([]);
    expect(await page.textContent('[data-provider="fakeai"] .models-hidden-count')).toBe('已隐藏 3 个不匹配的模型');
    await page.fill('#model-search', '');
    expect(await shownIds(page, 'fakeai')).toEqual(['fake-chat', 'fake-reasoning', 'fake-think']);
    expect(await page.isVisible('[data-provider="fakeai"] .models-hidden-count')).toBe(false);
  });

  it('reorders by dragging the handle', async () => {
    const page = session.page;
    const handle = card(page, 'fakeai/fake-think').locator('.model-drag-handle');
    const target = await card(page, 'fakeai/fake-chat').boundingBox();
    const from = await handle.boundingBox();
    const before = await restartsAsked(page);
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, target.y + 4, { steps: 8 });
    await page.mouse.up();
    expect(await shownIds(page, 'fakeai')).toEqual(['fake-think', 'fake-chat', 'fake-reasoning']);
    await fileShows((c) => c.models.providers.fakeai.models[0].id === 'fake-think');
    await restartsDone(page, before);
  });

  it('sets the primary, then deleting it hands the primary to the first model', async () => {
    const page = session.page;
    const before = await restartsAsked(page);
    await card(page, 'fakeai/fake-chat').locator('[data-action="set-primary"]').click();
    expect(await toastSeen(page, '已设为主模型')).toBe('success');
    // Without a service manager and with no gateway running there is nothing to restart: the
    // gateway reads the saved file when it starts.
    expect(await restartsDone(page, before)).toBe('toast success: ✓配置已生效，Gateway 已重启');
    const withPrimary = await fileShows((c) => c.agents?.defaults?.model?.primary === 'fakeai/fake-chat');
    expect(withPrimary.agents.defaults.model.fallbacks).toEqual([
      'fakeai/fake-think',
      'fakeai/fake-reasoning',
      'moonshot/kimi-k2.5',
      'moonshot/moon-extra',
    ]);
    expect(await card(page, 'fakeai/fake-chat').getAttribute('class')).toContain('model-primary');

    await card(page, 'fakeai/fake-chat').locator('[data-action="delete-model"]').click();
    await page.click('.modal [data-action="confirm"]');
    expect(await toastSeen(page, '已删除 fake-chat')).toBe('info');
    expect(await toastSeen(page, '主模型已自动切换为 fakeai/fake-think')).toBe('info');
    await fileShows((c) => c.agents.defaults.model.primary === 'fakeai/fake-think');
    expect(await page.textContent('#default-model-bar')).toContain('主模型：fakeai/fake-think');
  });

  it('leaves openclaw.json without interface-only fields and with a name on every model', async () => {
    const config = readConfig();
    const models = Object.values(config.models.providers).flatMap((p) => p.models);
    expect(models.length).toBe(4);
    for (const model of models) {
      expect(typeof model).toBe('object');
      expect(typeof model.name, JSON.stringify(model)).toBe('string');
      for (const field of UI_FIELDS) expect(model, field).not.toHaveProperty(field);
    }
    expect(config.models.mode).toBe('replace');
    expect(config.gateway.auth.token).toMatch(/^[0-9a-f]{64}$/);
    // The marks of the test live only while the page is open: a fresh visit shows none.
    const page = await openModels();
    expect(await page.locator('.model-latency, .badge-error').count()).toBe(0);
  });

  it('looks right in both themes, at both window sizes', async () => {
    const page = session.page;
    await card(page, 'fakeai/fake-think').locator('[data-action="test"]').click();
    await page.locator('.model-latency').first().waitFor();
    await page.waitForTimeout(3500); // let the toasts go
    for (const theme of ['light', 'dark']) {
      await setTheme(page, theme);
      await shoot(page, `page-${theme}`);
      await page.$eval('#model-search', (el) => el.scrollIntoView({ block: 'start' }));
      await shoot(page, `cards-${theme}`);
      await page.$eval('#content', (el) => el.scrollTo(0, 0));
      await page.click('#btn-add-provider');
      await page.click('.models-dialog [data-preset="aliyun"]');
      await shoot(page, `add-provider-${theme}`);
      await page.keyboard.press('Escape');
      await dialogClosed(page);
    }
    await setTheme(page, 'light');
  });
});
