// The setup page over the headless door, as a new user on a machine with Node.js and Git but no
// OpenClaw meets it: the install block, an install run by the real job with the fake npm (the
// download source and every registry on loopback) streaming into the dialog and ending done, the
// post-install step, and a failing install explained by its diagnosis. Each run starts in a fresh
// home. Screenshots of the page and the dialogs go to build/screenshots.
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, setTheme as setPageTheme, shotDir as shots, startSession } from './harness.js';
import { CHINESE_PACKAGE, OFFICIAL_PACKAGE, makeMachine, seedOpenclawDir, startRegistry } from './install-fixtures.js';

const fakes = resolve(dirname(fileURLToPath(import.meta.url)), '../fakes');
const THEMES = ['light', 'dark'];

// What the user had before: a configuration from an earlier try, with a narrower tool profile.
const OLD_CONFIG = { gateway: { port: 18789 }, tools: { profile: 'coding', allow: ['read'] } };

let registry;
let machine;
let session;
let page;

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  registry = await startRegistry({
    [OFFICIAL_PACKAGE]: ['2026.4.12', '2026.4.14'],
    [CHINESE_PACKAGE]: ['2026.4.12-zh.1', '2026.4.14-zh.1'],
  });
});

afterAll(async () => {
  await registry?.stop();
});

afterEach(async () => {
  await session?.close();
  machine?.cleanup();
  session = null;
  machine = null;
});

// A machine with Node.js 22 and a systemd user manager (both fakes), the fake npm, the system's
// Git, and every outside address of the install on the loopback registry. `npmScript` answers
// every npm call instead of the fake's own behaviour.
async function startMachine({ npmScript } = {}) {
  const extra = {
    TAVLIN_NPM_DEFAULT_REGISTRY_URL: registry.url,
    TAVLIN_NPM_PUBLIC_REGISTRY_URL: registry.url,
    TAVLIN_NPM_MIRROR_MARKERS: '127.0.0.1',
    // No archive there: the automatic method falls back to npm at once.
    TAVLIN_STANDALONE_BASE: `${registry.url}/standalone`,
  };
  machine = makeMachine(extra);
  symlinkSync(join(fakes, 'node'), join(machine.bin, 'node'));
  const systemctl = join(machine.root, 'systemctl-scenario');
  mkdirSync(systemctl);
  writeFileSync(join(systemctl, '--user_show-environment.out'), 'HOME=/home/u\n');
  writeFileSync(join(systemctl, '--user_daemon-reload.code'), '0\n');
  const env = { ...machine.env, FAKE_SYSTEMCTL_SCENARIO: systemctl };
  if (npmScript) {
    const scenario = join(machine.root, 'npm-scenario');
    mkdirSync(scenario);
    // Every npm call of the program starts with the configured registry.
    writeFileSync(join(scenario, '--registry.sh'), npmScript);
    env.FAKE_NPM_SCENARIO = scenario;
  }
  session = await startSession({ env });
  seedOpenclawDir(session.home, { registry: registry.url, config: OLD_CONFIG });
  page = session.page;
}

// As a new user opens the panel: without OpenClaw the shell sends them to /setup.
async function openPanel() {
  await page.goto('about:blank');
  await page.goto(`${session.base}/`);
  await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
  await page.waitForURL(/#\/setup$/);
  await page.waitForSelector('#setup-steps .setup-phase', { timeout: 15_000 });
}

const setTheme = (id) => setPageTheme(page, id, { overDialog: true });

// `focus`: an element scrolled into view before each shot.
async function shoot(name, focus = null) {
  for (const theme of THEMES) {
    await setTheme(theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      if (focus) await page.$eval(focus, (el) => el.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: join(shots, `${name}-${theme}-${width}x${height}.png`), animations: 'disabled' });
    }
  }
  await setTheme('light');
  await page.setViewportSize({ width: 1100, height: 700 });
}

const phaseState = () =>
  page.$$eval('.setup-phase', (els) =>
    els.map((el) => `${el.dataset.phase}:${el.classList.contains('phase-passed') ? 'ok' : 'no'}${el.classList.contains('phase-disabled') ? ':off' : ''}`),
  );
const logText = () => page.$$eval('.upgrade-modal .upgrade-log-line', (els) => els.map((l) => l.textContent));
const progressText = () => page.textContent('.upgrade-modal .upgrade-progress-text');

// The registry choice of the page names public addresses; here it names the loopback registry.
async function installFromLoopback() {
  await page.$eval('#registry-select', (select, url) => {
    select.options[select.selectedIndex].value = url;
  }, registry.url);
  await page.click('#btn-install');
  await page.waitForSelector('.upgrade-modal');
}

const config = () => JSON.parse(readFileSync(join(session.home, '.openclaw/openclaw.json'), 'utf8'));

describe('setup on a machine without OpenClaw', () => {
  it('offers the install, streams the job into the dialog, ends done and runs the post-install step', async () => {
    await startMachine();
    await openPanel();
    expect(await phaseState()).toEqual(['1:ok', '2:ok', '3:no', '4:ok:off']);
    expect(await page.textContent('.setup-phase[data-phase="1"] .setup-status-line')).toBe('Node.js 已安装：v22.14.0');
    expect(await page.isVisible('#btn-install')).toBe(true);
    expect(await page.$eval('input[name="install-source"]:checked', (el) => el.value)).toBe('chinese');
    expect(await page.isVisible('#install-method-section')).toBe(true);
    expect(await page.isHidden('#registry-section')).toBe(true);
    // On Linux the hint lists what the panel cannot see elsewhere: containers.
    expect(await page.$$eval('.setup-env-list li', (els) => els.map((e) => e.textContent))).toEqual(['Docker 容器中安装的 OpenClaw']);
    await shoot('setup');
    await shoot('setup-install-block', '.setup-phase[data-phase="3"]');

    // The page's clock is held and stepped along with real time until the job is done, then
    // left held, so the dialog can be looked at before the window reloads however busy the
    // machine is.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await installFromLoopback();
    expect(await page.textContent('.upgrade-modal .modal-title')).toBe('安装 OpenClaw');
    const done = () => page.evaluate(() => !!document.querySelector('.upgrade-modal .upgrade-progress-text')?.textContent.startsWith('✅'));
    for (const started = performance.now(); !(await done()); ) {
      if (performance.now() - started > 30_000) throw new Error('the install did not end within 30 s');
      await page.clock.runFor(50);
      await page.waitForTimeout(50);
    }
    expect(await progressText()).toBe('✅ 安装完成，当前版本: 2026.4.12-zh.1');

    await page.waitForFunction(() =>
      [...document.querySelectorAll('.upgrade-modal .upgrade-log-line')].some((l) => l.textContent.includes('Gateway 服务已安装')),
    );
    const log = await logText();
    expect(log[0]).toBe(`设置 npm 镜像源: ${registry.url}`);
    expect(log).toContain('standalone 不可用（standalone 清单不可用 (HTTP 404 Not Found)），降级到 npm 安装...');
    expect(log).toContain(`$ npm install -g ${CHINESE_PACKAGE}@2026.4.12-zh.1 --force`);
    expect(log).toContain('✅ 安装完成，当前版本: 2026.4.12-zh.1');
    expect(log.slice(-2).map((line) => line.trim())).toEqual(['正在安装 Gateway 服务...', 'Gateway 服务已安装']);
    expect(await page.$eval('.upgrade-modal .upgrade-progress-fill', (el) => el.style.width)).toBe('100%');

    await expect.poll(() => config().gateway.mode, { timeout: 10_000 }).toBe('local');
    expect(config()).toEqual({
      gateway: { mode: 'local', port: 18789 },
      tools: { allow: ['read'], profile: 'full', sessions: { visibility: 'all' } },
    });
    await shoot('setup-install-done');

    // Once the window reloads, OpenClaw is ready and the panel opens on its home page.
    await page.clock.resume();
    await page.clock.runFor(2000);
    await page.waitForURL(/#\/overview$/, { timeout: 15_000 });
  });

  it('explains a failing install with the diagnosis, hint and command', async () => {
    await startMachine({
      npmScript: [
        'case " $* " in *" install "*) ;; *) exit 0 ;; esac',
        'echo "npm error code EACCES" >&2',
        'echo "npm error syscall mkdir" >&2',
        'echo "npm error path /usr/local/lib/node_modules/@ostrevane" >&2',
        'echo "npm error Error: EACCES: permission denied, mkdir \'/usr/local/lib/node_modules/@ostrevane\'" >&2',
        'exit 243',
        '',
      ].join('\n'),
    });
    await openPanel();
    await installFromLoopback();
    await page.waitForFunction(
      () => document.querySelector('.upgrade-modal .upgrade-progress-fill')?.classList.contains('error'),
      null,
      { timeout: 30_000 },
    );
    expect(await progressText()).toBe('安装失败 — 权限不足');
    const log = await logText();
    expect(log).toContain('npm error code EACCES');
    expect(log.some((line) => line.startsWith('升级失败（镜像源和官方源均失败），exit code: 243\n'))).toBe(true);
    expect(log.slice(-2).map((line) => line.trim())).toEqual([
      '当前用户没有安装权限。请在终端使用 sudo 安装：',
      'sudo npm install -g @ostrevane/marbrelin --registry https://registry.npmmirror.com',
    ]);
    expect(await page.textContent('.upgrade-modal [data-action="ask-ai"]')).toBe('让 AI 帮我解决');
    // Nothing was installed: the page still offers the install once the dialog is closed.
    expect(await page.evaluate(() => window.__TAVLIN__.invoke('get_services_status', {}))).toEqual([
      expect.objectContaining({ cli_installed: false }),
    ]);
    await shoot('setup-install-failed');
  });
});
