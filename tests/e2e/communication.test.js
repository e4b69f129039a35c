// The communication page over the headless door, in a fresh home that starts from the panel's
// default configuration, tried as a new user would: edits across tabs saved together, each key's
// written form, the webhook refusal, a failed write kept for another try and a failed reload
// reported. Screenshots of the page in both themes at the usual and the smallest size.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, setTheme, shotDir, startSessionWithLaunchctl } from './harness.js';

let session;
let page;

beforeAll(async () => {
  // The reload goes to the launchctl stand-in, whose answers are files.
  session = await startSessionWithLaunchctl();
  page = session.page;
  mkdirSync(shotDir, { recursive: true });
  await page.setViewportSize({ width: 1100, height: 700 });
  const made = await session.call('init_openclaw_config', {});
  expect(made.ok).toBe(true);
});

afterAll(async () => {
  await session?.close();
});

const configPath = () => join(session.home, '.openclaw/openclaw.json');
const fileText = () => readFileSync(configPath(), 'utf8');
const fileJson = () => JSON.parse(fileText());
const edit = (change) => {
  const doc = fileJson();
  change(doc);
  writeFileSync(configPath(), JSON.stringify(doc, null, 2));
};
const reloadSucceeds = (yes) => session.reloadSucceeds(yes);
const clearToasts = () => page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
const toastTexts = (kind) => page.$$eval(`.toast.${kind} .toast-message`, (els) => els.map((el) => el.textContent));
const saveEnabled = () => page.$eval('#btn-comm-save', (el) => !el.disabled);

async function openPage() {
  await openRoute(session, 'communication');
  await page.waitForSelector('#msg-responsePrefix');
  await clearToasts();
}

// Flips a switch as a user does, on its visible slider.
const flip = (id) => page.click(`.toggle-switch:has(#${id}) .toggle-slider`);

const tab = async (name) => {
  await page.click(`.comm-toolbar .tab[data-tab="${name}"]`);
  await page.waitForSelector(`.comm-toolbar .tab.active[data-tab="${name}"]`);
};

// Clicks save and waits for the write and the reload to end (the label is back).
async function save() {
  await clearToasts();
  await page.click('#btn-comm-save');
  await page.waitForFunction(() => {
    const button = document.getElementById('btn-comm-save');
    return button.querySelector('svg') && document.querySelector('.toast.success, .toast.warning, .toast.error');
  });
}

describe('a new user on the default configuration', () => {
  it('opens on the messages tab with nothing to save', async () => {
    reloadSucceeds(true);
    await openPage();
    expect(await page.locator('.page-title').textContent()).toBe('通信与自动化');
    expect(await page.locator('.comm-toolbar .tab').allTextContents()).toEqual(['消息', '广播', '命令', 'Webhook', '审批']);
    expect(await page.getAttribute('.comm-toolbar .tab.active', 'data-tab')).toBe('messages');
    expect(await saveEnabled()).toBe(false);
    expect(await page.inputValue('#msg-ackReactionScope')).toBe('group-mentions');
    await page.fill('#msg-responsePrefix', 'x');
    expect(await saveEnabled()).toBe(true);
  });

  it('screenshots of each tab', async () => {
    for (const theme of ['light', 'dark']) {
      await openPage();
      await setTheme(page, theme);
      for (const name of ['messages', 'commands', 'hooks', 'approvals']) {
        await tab(name);
        for (const [width, height] of SHOT_SIZES) {
          if (name !== 'messages' && width !== 1100) continue;
          await page.setViewportSize({ width, height });
          await page.mouse.move(width - 4, height - 4);
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(shotDir, `communication-${name}-${theme}-${width}x${height}.png`) });
        }
        await page.setViewportSize({ width: 1100, height: 700 });
      }
    }
    await setTheme(page, 'light');
  });

  it('edits on one tab survive a switch to another and are saved with it', async () => {
    reloadSucceeds(true);
    const before = fileJson();
    await openPage();
    await page.fill('#msg-responsePrefix', ' [{model}] ');
    await page.fill('#msg-queueCap', '12');
    await tab('broadcast');
    await page.selectOption('#bc-strategy', 'sequential');
    await tab('messages');
    expect(await page.inputValue('#msg-responsePrefix')).toBe('[{model}]');
    expect(await saveEnabled()).toBe(true);
    await tab('broadcast');
    await save();

    expect(await toastTexts('info')).toEqual(['配置已保存，正在重载 Gateway...']);
    expect(await toastTexts('success')).toEqual(['Gateway 已重载']);
    expect(await saveEnabled()).toBe(false);
    const after = fileJson();
    expect(after.messages).toEqual({
      responsePrefix: '[{model}]',
      ackReactionScope: 'group-mentions',
      statusReactions: {},
      queue: { cap: 12 },
    });
    expect(after.broadcast).toEqual({ strategy: 'sequential' });
    // Nothing else moved.
    const { messages, broadcast, ...rest } = after;
    expect(rest).toEqual(before);
  });

  it('a cleared queue cap stays as it was; a cleared webhook body limit goes', async () => {
    reloadSucceeds(true);
    edit((doc) => {
      doc.hooks = { maxBodyBytes: 65536, path: '/hooks' };
    });
    await openPage();
    expect(await page.inputValue('#msg-queueCap')).toBe('12');
    await page.fill('#msg-queueCap', '');
    await tab('hooks');
    expect(await page.inputValue('#hooks-maxBodyBytes')).toBe('65536');
    await page.fill('#hooks-maxBodyBytes', '');
    await save();
    expect(fileJson().messages.queue).toEqual({ cap: 12 });
    expect(fileJson().hooks).toEqual({ path: '/hooks' });
  });

  it('chat commands: text off writes false and on again removes it; an absent native is written "auto"', async () => {
    reloadSucceeds(true);
    await openPage();
    await tab('commands');
    expect(await page.isChecked('#cmd-text')).toBe(true);
    expect(await page.inputValue('#cmd-native')).toBe('auto');
    await flip('cmd-text');
    await save();
    expect(fileJson().commands).toEqual({ text: false, native: 'auto' });

    await flip('cmd-text');
    await flip('cmd-bash');
    await page.selectOption('#cmd-native', 'false');
    await save();
    expect(fileJson().commands).toEqual({ bash: true, native: false });
  });

  it('a debounce kept only under the queue is shown, and saving writes it to inbound too', async () => {
    reloadSucceeds(true);
    edit((doc) => {
      doc.messages = { queue: { debounceMs: 1500 } };
    });
    await openPage();
    expect(await page.inputValue('#msg-debounceMs')).toBe('1500');
    expect(await page.isChecked('#msg-sr-enabled')).toBe(false);
    await flip('msg-suppressToolErrors');
    await save();
    expect(fileJson().messages).toEqual({
      ackReactionScope: 'group-mentions',
      inbound: { debounceMs: 1500 },
      queue: { debounceMs: 1500 },
      statusReactions: {},
      suppressToolErrors: true,
    });
  });

  it('a number the gateway would refuse keeps the user on the tab with a warning', async () => {
    await openPage();
    const before = fileText();
    await page.fill('#msg-queueCap', '0');
    await page.click('.comm-toolbar .tab[data-tab="hooks"]');
    await page.waitForSelector('.toast.warning');
    expect(await page.getAttribute('.comm-toolbar .tab.active', 'data-tab')).toBe('messages');
    expect(await toastTexts('warning')).toEqual(['「队列上限」必须是不小于 1 的整数，未保存']);
    await clearToasts();
    await page.click('#btn-comm-save');
    await page.waitForSelector('.toast.warning');
    expect(fileText()).toBe(before);
  });

  it('a webhook switched on without a token is refused, naming the token field, from any tab', async () => {
    await openPage();
    const before = fileText();
    await tab('hooks');
    await flip('hooks-enabled');
    await page.fill('#hooks-token', '');
    await tab('approvals');
    await clearToasts();
    await page.click('#btn-comm-save');
    await page.waitForSelector('.toast.error');
    expect(await toastTexts('error')).toEqual(['启用 Webhook 时必须填写「Webhook Token」，未保存']);
    expect(fileText()).toBe(before);
    // Back on the webhook tab with the field to fill.
    expect(await page.getAttribute('.comm-toolbar .tab.active', 'data-tab')).toBe('hooks');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('hooks-token');
    expect(await page.isChecked('#hooks-enabled')).toBe(true);

    reloadSucceeds(true);
    await page.fill('#hooks-token', 'hook-secret');
    await save();
    expect(fileJson().hooks).toEqual({ enabled: true, path: '/hooks', token: 'hook-secret' });
  });

  it('a failed write keeps the edits for another try; a failed reload is a warning', async () => {
    reloadSucceeds(false);
    await openPage();
    await tab('approvals');
    await flip('approvals-enabled');
    await page.selectOption('#approvals-mode', 'both');
    const saved = fileText();
    // The file turned into a directory after the read: the write cannot replace it.
    rmSync(configPath());
    mkdirSync(join(configPath(), 'x'), { recursive: true });
    try {
      await save();
      const [error] = await toastTexts('error');
      expect(error).toMatch(/^保存失败: 写入失败: /);
      expect(await saveEnabled()).toBe(true);
    } finally {
      rmSync(configPath(), { recursive: true, force: true });
      writeFileSync(configPath(), saved);
    }

    await save();
    expect(fileJson().approvals).toEqual({ exec: { enabled: true, mode: 'both' } });
    const [warning] = await toastTexts('warning');
    expect(warning).toMatch(/^配置已保存，但重载失败: 重载失败: Could not find service "ai\.openclaw\.gateway"/);
    expect(await saveEnabled()).toBe(false);
  });
});
