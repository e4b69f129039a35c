// The about page over the headless door, as a user with the Chinese edition installed meets it: the
// cards, the version picker fed by a loopback registry (recommended first, previews behind the
// switch), a switch to the official edition run by the real install job with the fake npm, a
// second job refused while one runs, and the uninstall with its own stage texts. Screenshots of
// the page, the picker and the dialogs go to build/screenshots.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, setTheme as setPageTheme, shotDir as shots, startSession } from './harness.js';
import { CHINESE_PACKAGE, OFFICIAL_PACKAGE, makeMachine, seedOpenclawDir, startRegistry } from './install-fixtures.js';

const THEMES = ['light', 'dark'];

const OFFICIAL_VERSIONS = ['2026.4.9', '2026.4.12', '2026.4.13-rc.1', '2026.4.14', '2026.4.15-beta.1'];
const CHINESE_VERSIONS = ['2026.4.9-zh.1', '2026.4.12-zh.1', '2026.4.14-zh.1'];

let machine;
let registry;
let session;
let page;
let holdFile;

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  registry = await startRegistry({ [OFFICIAL_PACKAGE]: OFFICIAL_VERSIONS, [CHINESE_PACKAGE]: CHINESE_VERSIONS });
  // A second npm job can be held back while a file exists, so that one job is still running when
  // the user starts another. Every npm call carries --registry first, so one answer catches all.
  machine = makeMachine();
  const scenario = join(machine.root, 'npm-scenario');
  mkdirSync(scenario);
  holdFile = join(machine.root, 'npm-hold');
  writeFileSync(
    join(scenario, '--registry.sh'),
    `while [ -f '${holdFile}' ]; do sleep 0.1; done\nFAKE_NPM_SCENARIO= exec '${join(machine.bin, 'npm')}' "$@"\n`,
  );
  machine.npm('install', '-g', `${CHINESE_PACKAGE}@2026.4.12-zh.1`);
  session = await startSession({ env: { ...machine.env, FAKE_NPM_SCENARIO: scenario } });
  seedOpenclawDir(session.home, { registry: registry.url, config: { gateway: { port: 18789 } } });
  page = session.page;
}, 120_000);

afterAll(async () => {
  await session?.close();
  await registry?.stop();
  machine?.cleanup();
});

// ---------------------------------------------------------------------------------------------

async function openAbout() {
  await page.goto('about:blank');
  await page.goto(`${session.base}/#/about`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForSelector('#version-cards .about-version-card', { timeout: 15_000 });
}

const setTheme = (id) => setPageTheme(page, id, { overDialog: true });

async function shoot(name) {
  for (const theme of THEMES) {
    await setTheme(theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shots, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await setTheme('light');
  await page.setViewportSize({ width: 1100, height: 700 });
}

const cards = () =>
  page.$$eval('#version-cards .stat-card', (els) =>
    els.map((el) => ({
      label: el.querySelector('.stat-card-label')?.textContent.trim(),
      value: el.querySelector('.stat-card-value')?.textContent.trim(),
      meta: el.querySelector('.stat-card-meta')?.textContent.trim(),
    })),
  );
const options = () => page.$$eval('#oc-version-select option', (els) => els.map((o) => o.textContent));
const progressText = () => page.textContent('.upgrade-modal .upgrade-progress-text');
const logText = () => page.$$eval('.upgrade-modal .upgrade-log-line', (els) => els.map((l) => l.textContent));

async function chooseEdition(edition) {
  await page.click(`input[name="oc-source"][value="${edition}"]`);
  await page.waitForFunction(() => !document.querySelector('#oc-version-select option[value=""]'));
}

// Waits until the progress dialog's stage line reads one of the given texts.
async function waitForOutcome(...texts) {
  await page.waitForFunction(
    (wanted) => wanted.includes(document.querySelector('.upgrade-modal .upgrade-progress-text')?.textContent),
    texts,
    { timeout: 30_000 },
  );
}

async function closeDialog() {
  await page.click('.upgrade-modal [data-action="close"]');
  await page.waitForSelector('.upgrade-modal', { state: 'detached' });
}

// ---------------------------------------------------------------------------------------------

describe('the about page with the Chinese edition installed', () => {
  it('shows the panel, the installed edition on the recommended version and the OpenClaw directory', async () => {
    // The page asks the registry for the latest version with a 2 s limit as it opens, and the
    // card goes without that line when the answer is late; on a loaded machine this test's own
    // process, which serves the loopback registry, can be that late: the page is opened again,
    // as a user would.
    let panel;
    let openclaw;
    let dir;
    for (let attempt = 0; attempt < 3 && !openclaw?.meta.includes('最新上游'); attempt += 1) {
      await openAbout();
      [panel, openclaw, dir] = await cards();
    }
    expect(panel).toMatchObject({ label: 'Tavlin Zazezedez', value: '2.1.0-ce.1' });
    expect(openclaw.label).toBe('OpenClaw · 汉化版');
    expect(openclaw.value).toBe('2026.4.12-zh.1');
    expect(openclaw.meta).toContain('已是推荐稳定版');
    // The registry's latest Chinese version is newer: the upstream line tells.
    expect(openclaw.meta).toContain('最新上游: 2026.4.14-zh.1');
    expect(await page.textContent('.about-policy-note')).toContain('当前面板默认只保证推荐稳定版的兼容性');
    expect(dir).toEqual({ label: '安装路径', value: join(session.home, '.openclaw'), meta: '配置文件已存在' });
    expect(await page.$$eval('#projects-list .about-project-name', (els) => els.map((e) => e.textContent))).toEqual([
      'OpenClaw',
      'Marbrelin',
      'Tavlin',
    ]);
    await shoot('about');
    // The lower half: projects, author and notices, footer.
    await page.evaluate(() => document.querySelector('.about-footer').scrollIntoView());
    await page.waitForTimeout(400); // the theme's transition settles
    await page.screenshot({ path: join(shots, 'about-bottom-light-1100x700.png') });
  });

  it('lists the registry\'s versions, recommended first, previews behind the switch, and hints a switch across editions', async () => {
    await openAbout();
    await page.click('#btn-version-mgmt');
    await page.waitForSelector('#oc-version-select');
    await page.waitForFunction(() => !document.querySelector('#oc-version-select option[value=""]'));
    expect(await page.textContent('.modal-title')).toBe('切换版本');
    expect(await page.$eval('input[name="oc-source"]:checked', (el) => el.value)).toBe('chinese');
    expect(await options()).toEqual(['2026.4.12-zh.1（推荐）（当前）', '2026.4.14-zh.1', '2026.4.9-zh.1']);
    expect(await page.textContent('#oc-action-hint')).toBe('当前已是 2026.4.12-zh.1（推荐稳定版）');
    expect(await page.isHidden('#nightly-toggle')).toBe(true);

    await chooseEdition('official');
    expect(await options()).toEqual(['2026.4.12（推荐）', '2026.4.14', '2026.4.9']);
    expect(await page.textContent('#btn-toggle-nightly')).toBe('显示预览版（2）');
    expect(await page.textContent('#oc-action-hint')).toBe(
      '当前：汉化优化版 2026.4.12-zh.1 → 官方原版 2026.4.12（推荐稳定版）',
    );
    expect(await page.textContent('#oc-confirm-btn')).toBe('切换');
    await page.click('#btn-toggle-nightly');
    expect(await options()).toEqual(['2026.4.12（推荐）', '2026.4.15-beta.1', '2026.4.14', '2026.4.13-rc.1', '2026.4.9']);
    expect(await page.textContent('#btn-toggle-nightly')).toBe('隐藏预览版（2）');
    await page.selectOption('#oc-version-select', '2026.4.15-beta.1');
    expect(await page.textContent('#oc-action-hint')).toBe(
      '当前：汉化优化版 2026.4.12-zh.1 → 官方原版 2026.4.15-beta.1（需自测兼容性）',
    );
    await page.selectOption('#oc-version-select', '2026.4.12');
    await shoot('about-picker');
  });

  it('switching to the official edition runs the install job into the dialog, ends done and updates the cards', async () => {
    // The picker of the previous test is still open with the official edition chosen.
    await page.click('#oc-confirm-btn');
    await page.waitForSelector('.upgrade-modal');
    expect(await page.textContent('.upgrade-modal .modal-title')).toBe('切换 OpenClaw');
    await waitForOutcome('✅ 安装完成，当前版本: 2026.4.12', '安装失败');
    const log = await logText();
    expect(log).toContain(`$ npm install -g ${OFFICIAL_PACKAGE}@2026.4.12 --force`);
    expect(log).toContain(`清理旧版本 (${CHINESE_PACKAGE})...`);
    // The post-install step runs after the job: the gateway service line, then the configuration.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.upgrade-modal .upgrade-log-line')].some((l) => l.textContent.includes('Gateway 安装跳过：')),
    );
    expect(await logText()).toContain('正在确认 Gateway 服务...');
    const config = () => JSON.parse(readFileSync(join(session.home, '.openclaw/openclaw.json'), 'utf8'));
    await expect.poll(() => config().gateway.mode, { timeout: 10_000 }).toBe('local');
    expect(config().tools).toMatchObject({ profile: 'full', sessions: { visibility: 'all' } });
    await page.screenshot({ path: join(shots, 'about-install-done-light-1100x700.png') });

    await closeDialog();
    await page.waitForFunction(() => document.querySelector('#version-cards')?.textContent.includes('OpenClaw · 官方版'));
    const [, openclaw] = await cards();
    expect(openclaw).toMatchObject({ label: 'OpenClaw · 官方版', value: '2026.4.12' });
    expect(openclaw.meta).toContain('已是推荐稳定版');
  });

  it('a job started while another runs is refused in its own dialog, and the first one still finishes', async () => {
    await openAbout();
    writeFileSync(holdFile, '');
    try {
      await page.click('#btn-version-mgmt');
      await page.waitForFunction(() => document.querySelector('#oc-version-select option[value="2026.4.14"]'));
      await page.selectOption('#oc-version-select', '2026.4.14');
      expect(await page.textContent('#oc-confirm-btn')).toBe('升级');
      expect(await page.textContent('#oc-action-hint')).toBe('2026.4.12 → 2026.4.14（需自测兼容性）');
      await page.click('#oc-confirm-btn');
      await page.waitForSelector('.upgrade-modal');
      expect(await page.textContent('.upgrade-modal .modal-title')).toBe('升级 OpenClaw');
      await page.waitForFunction(() => document.querySelector('.upgrade-modal')?.textContent.includes('$ npm install -g'));
      // Closed while it runs: the task bar stays.
      await page.click('.upgrade-modal [data-action="close"]');
      await page.waitForSelector('.upgrade-task-bar');

      await page.click('#btn-uninstall');
      await page.click('.modal-overlay [data-action="confirm"]');
      await waitForOutcome('卸载失败: 已有安装/卸载任务正在进行');
      expect(await page.textContent('.upgrade-modal .modal-title')).toBe('卸载 OpenClaw');
      await page.screenshot({ path: join(shots, 'about-refused-light-1100x700.png') });
      await closeDialog();
    } finally {
      rmSync(holdFile, { force: true });
    }
    // The held upgrade goes on once npm is let go; the cards show it after a reload of the page.
    await expect
      .poll(
        async () => {
          const reply = await page.evaluate(() => window.__TAVLIN__.invoke('get_version_info', {}));
          return reply.current;
        },
        { timeout: 30_000, interval: 500 },
      )
      .toBe('2026.4.14');
    await openAbout();
    const [, openclaw] = await cards();
    expect(openclaw.value).toBe('2026.4.14');
    expect(openclaw.meta).toContain('当前版本高于推荐稳定版: 2026.4.12');
    expect(await page.textContent('#btn-apply-recommended')).toBe('回退到推荐版');
    expect(await page.textContent('.about-policy-note')).toContain('略高于推荐稳定版');
  });

  it('the uninstall shows its own stage texts, ends done and leaves the configuration', async () => {
    await openAbout();
    await page.click('#btn-uninstall');
    expect(await page.textContent('.modal-overlay .modal-message')).toContain('确定要卸载 OpenClaw 吗？');
    // Every stage text the dialog shows, in order, from the moment it opens.
    await page.evaluate(() => {
      window.__stages = [];
      new MutationObserver(() => {
        const text = document.querySelector('.upgrade-modal .upgrade-progress-text')?.textContent;
        if (text && window.__stages[window.__stages.length - 1] !== text) window.__stages.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click('.modal-overlay [data-action="confirm"]');
    await waitForOutcome('✅ OpenClaw 已卸载（配置文件保留在 ~/.openclaw/）');
    const stages = await page.evaluate(() => window.__stages);
    expect(stages[0]).toBe('正在停止 Gateway...');
    expect(stages).toEqual(expect.arrayContaining(['正在卸载程序...', '正在清理残留...', '卸载完成']));
    expect(stages).not.toContain('正在下载依赖...');
    expect(stages).not.toContain('正在安装...');
    const log = await logText();
    expect(log[0]).toBe('开始卸载 OpenClaw...');
    expect(log).toContain(`$ npm uninstall -g ${OFFICIAL_PACKAGE}`);
    await page.screenshot({ path: join(shots, 'about-uninstall-done-light-1100x700.png') });
    await setTheme('dark');
    await page.screenshot({ path: join(shots, 'about-uninstall-done-dark-1100x700.png') });
    await setTheme('light');

    await closeDialog();
    await page.waitForFunction(() => document.querySelector('#version-cards')?.textContent.includes('未安装'));
    expect(await page.textContent('#btn-version-mgmt')).toBe('安装 OpenClaw');
    expect(await page.$('#btn-uninstall')).toBeNull();
    // The configuration stays.
    expect(readFileSync(join(session.home, '.openclaw/openclaw.json'), 'utf8')).toContain('"mode"');
    await shoot('about-not-installed');
  });
});
