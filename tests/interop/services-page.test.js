// The services page against the real OpenClaw gateway: our program behind its headless door with
// the guardian running (as the desktop window runs it), the cache's `openclaw` on the search path,
// and the page driven in Chromium. From the service card the user starts the gateway, restarts it,
// meets it as another panel's (an owner record naming another OpenClaw directory) and claims it,
// and stops it; the raw configuration editor's save leaves a backup of the file it replaced.
// Screenshots of the page go to build/screenshots.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import zh from '../../web/locales/pages/services/zh-CN.js';
import { SHOT_SIZES, openRoute, setTheme, shotDir } from '../e2e/harness.js';
import { gatewayHealthy, killGateways, nodeBinDir, openBrowser, prepareGatewayHome, startPanel, waitFor } from './harness.js';

const LABEL = 'ai.openclaw.gateway';
const TOKEN = `interop-${process.pid}-services`;
// A start waits for the gateway to answer (up to 45 s in the backend under test), then the page polls.
const ACTION_TIMEOUT_MS = 120_000;

let home;
let panel;
let browser;
let page;

const fill = (text, params) => text.replace(/\{(\w+)\}/g, (_, name) => String(params[name]));
const configPath = () => join(home.openclawDir, 'openclaw.json');

// Every toast the page shows, as "kind|text", kept in the page (toasts fade after 3 s).
function recordToasts() {
  window.__toasts = [];
  const watch = () =>
    new MutationObserver((mutations) => {
      for (const m of mutations) {
        for (const node of m.addedNodes) {
          if (node.classList?.contains('toast')) {
            const kind = [...node.classList].find((c) => c !== 'toast');
            window.__toasts.push(`${kind}|${node.querySelector('.toast-message')?.textContent ?? ''}`);
          }
        }
      }
    }).observe(document.documentElement, { childList: true, subtree: true });
  if (document.documentElement) watch();
  else document.addEventListener('DOMContentLoaded', watch);
}

async function waitForToast(kind, text, timeout = ACTION_TIMEOUT_MS) {
  try {
    await page.waitForFunction(([k, t]) => window.__toasts?.includes(`${k}|${t}`), [kind, text], { timeout });
  } catch {
    const seen = await page.evaluate(() => window.__toasts);
    expect((seen ?? []).join("\n"), `a ${kind} toast`).toContain(`${kind}|${text}`);
  }
}

async function cardState() {
  return page.$eval('#services-list .service-card', (card) => ({
    state: card.dataset.state,
    actions: [...card.querySelectorAll('[data-action]')].map((b) => b.dataset.action),
  }));
}

async function waitForCard(state) {
  await page.waitForSelector(`#services-list .service-card[data-state="${state}"]`, { timeout: 20_000 });
  return cardState();
}

const actionDone = (action) => fill(zh.action_done, { label: LABEL, action: zh[action], pid: '' });
// The backend's text when its 15 s wait for a starting gateway runs out.
const START_TIMEOUT = 'Gateway 启动超时';

function listenerPid() {
  const out = execFileSync('lsof', ['-nP', '-t', `-iTCP:${home.port}`, '-sTCP:LISTEN'], { encoding: 'utf8' });
  return Number(out.split('\n')[0]);
}

// Clicks `action` ("start", "stop", "restart") on the card and resolves with "done" once the
// page's success toast shows, or "slow" when the page reported the backend's start time-out
// instead: the backend waits 45 s for a starting gateway to answer, and on a loaded machine the
// real gateway can take longer (the page then rightly shows the command's failure).
async function serviceAction(action) {
  const from = await page.evaluate(() => window.__toasts.length);
  await page.click(`#services-list [data-action="${action}"]`);
  const handle = await page.waitForFunction(
    ([done, slow, start]) => {
      const fresh = window.__toasts.slice(start);
      // The toast ends with the listener's pid once the listing knows it.
      if (fresh.some((toast) => toast === `success|${done}` || toast.startsWith(`success|${done} (PID: `))) return 'done';
      return fresh.some((toast) => toast.startsWith('error|') && toast.includes(slow)) ? 'slow' : null;
    },
    [actionDone(`action_${action}`), START_TIMEOUT, from],
    { timeout: ACTION_TIMEOUT_MS },
  );
  return handle.jsonValue();
}

// Opens the page and waits until its parts above the card and the editor are in place: the
// version card (which runs the program, `openclaw status --json`) and the container switch it
// brings are taller than their placeholder and push everything below them down, so a click
// aimed while they are still loading can land beside its button.
async function openServices() {
  await openRoute({ page, base: panel.base }, 'services');
  await page.waitForSelector('#services-list .service-card', { timeout: 20_000 });
  await page.waitForSelector('#version-bar .services-version-card');
  await page.waitForSelector('#container-mode-toggle', { state: 'attached' });
}

// A version query the program started (`openclaw status --json`) can outlive it by a few seconds
// and still be writing its state below the home: removal is tried again until it settles.
async function removeWhenQuiet(dir) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      return;
    } catch (err) {
      if (attempt >= 30) throw err;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  home = await prepareGatewayHome({ token: TOKEN });
  panel = await startPanel(home.env);
  // The Node.js the user points the panel at: the gateway needs a newer one than the system's.
  const saved = await panel.call('save_custom_node_path', { nodeDir: nodeBinDir });
  expect(saved.ok, JSON.stringify(saved.error)).toBe(true);
  // Paired while the gateway is stopped, so that the page's connection step finds nothing to
  // change and does not reload the gateway in the middle of the card's actions.
  const paired = await panel.call('auto_pair_device');
  expect(paired.ok, JSON.stringify(paired.error)).toBe(true);
  browser = await openBrowser({ root: home.root, base: panel.base, token: panel.token });
  await browser.context.addInitScript(recordToasts);
  page = browser.page;
  await page.setViewportSize({ width: 1100, height: 700 });
}, 120_000);

afterAll(async () => {
  await browser?.context.close();
  await panel?.stop();
  if (home) {
    killGateways(home);
    await removeWhenQuiet(home.root);
  }
});

describe('the services page with the real gateway', () => {
  it('starts the gateway from its card and reports it running once the listing shows it', async () => {
    await openServices();
    expect(await waitForCard('stopped')).toEqual({ state: 'stopped', actions: ['start'] });

    if ((await serviceAction('start')) === 'slow') {
      // The user starts it again once it answers: the backend finds it running at once, and the
      // page's polls see it.
      await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the slow gateway' });
      expect(await serviceAction('start')).toBe('done');
    }
    expect(await waitForCard('running')).toEqual({ state: 'running', actions: ['restart', 'stop'] });
    expect(await gatewayHealthy(home.port)).toMatchObject({ ok: true });
  }, 240_000);

  it('looks right in three languages, both themes and two window sizes', async () => {
    // A backup for the list to show.
    const backup = await panel.call('create_backup');
    expect(backup.ok, JSON.stringify(backup.error)).toBe(true);
    await openServices();
    for (const locale of ['zh-CN', 'en', 'ar']) {
      await page.setViewportSize({ width: 1100, height: 700 });
      if (locale !== 'zh-CN') {
        // Through the settings page, without a reload: the page's cached version information
        // (30 s) spares another run of the program.
        await page.evaluate(() => (window.location.hash = '#/settings'));
        await page.selectOption('#locale-select', locale);
        await page.waitForFunction((code) => document.documentElement.lang === code, locale);
        await page.evaluate(() => (window.location.hash = '#/services'));
      }
      await waitForCard('running');
      await page.waitForSelector('#version-bar .services-version-card');
      await page.waitForSelector('#container-mode-toggle', { state: 'attached' });
      await page.waitForSelector('#config-editor-section:not([hidden])', { timeout: 20_000 });
      await page.waitForSelector('#backup-list .backup-card');
      for (const theme of ['light', 'dark']) {
        await page.setViewportSize({ width: 1100, height: 700 });
        await setTheme(page, theme);
        await page.waitForTimeout(500); // the colours change with a short transition
        for (const [width, height] of SHOT_SIZES) {
          await page.setViewportSize({ width, height });
          await page.$eval('.services-page', (el) => el.scrollIntoView({ block: 'start' }));
          await page.waitForTimeout(250);
          await page.screenshot({ path: join(shotDir, `services-${locale}-${theme}-${width}x${height}.png`) });
        }
        // The lower part: the editor and the backup list.
        await page.$eval('#backup-section', (el) => el.scrollIntoView({ block: 'end' }));
        await page.waitForTimeout(250);
        await page.screenshot({ path: join(shotDir, `services-${locale}-${theme}-800x500-lower.png`) });
      }
    }
    await page.setViewportSize({ width: 1100, height: 700 });
    await setTheme(page, 'light');
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  }, 240_000);

  it('restarts it', async () => {
    await openServices();
    await waitForCard('running');
    const before = listenerPid();
    const outcome = await serviceAction('restart');
    // On a loaded machine the new gateway answers after the backend stopped waiting for it.
    await waitFor(() => gatewayHealthy(home.port), { timeoutMs: 60_000, what: 'the restarted gateway' });
    expect(listenerPid()).not.toBe(before);
    if (outcome === 'slow') await openServices();
    // A listing taken while the new gateway listens but does not yet answer its health check
    // does not count it as ours; a later one does.
    const owned = async () => {
      await waitForCard('running');
      const state = await cardState();
      if (state.actions.length === 0) await openServices();
      return state.actions.length > 0 && state;
    };
    expect(await waitFor(owned, { timeoutMs: 90_000, intervalMs: 2000, what: 'the restarted gateway as ours' })).toEqual({
      state: 'running',
      actions: ['restart', 'stop'],
    });
  }, 240_000);

  it('shows a gateway recorded as another directory’s with the claim and no stop, and the claim makes it ours', async () => {
    const owner = JSON.parse(readFileSync(join(home.openclawDir, 'gateway-owner.json'), 'utf8'));
    writeFileSync(
      join(home.openclawDir, 'gateway-owner.json'),
      JSON.stringify({ ...owner, openclaw_dir: join(home.root, 'another-panel/.openclaw') }, null, 2),
    );
    await openServices();
    expect(await waitForCard('foreign')).toEqual({ state: 'foreign', actions: ['claim-gateway', 'refresh-services'] });
    expect(await page.textContent('#services-list .service-card-note')).toContain(zh.gateway_external_detected);
    await page.screenshot({ path: join(shotDir, 'services-zh-CN-light-1100x700-foreign.png') });
    // The backend refuses the stop as well.
    const refused = await panel.call('stop_service', { label: LABEL });
    expect(refused.ok).toBe(false);

    await page.click('#services-list [data-action="claim-gateway"]');
    await waitForToast('success', zh.gateway_claimed, 20_000);
    expect(await waitForCard('running')).toEqual({ state: 'running', actions: ['restart', 'stop'] });
    const claimed = JSON.parse(readFileSync(join(home.openclawDir, 'gateway-owner.json'), 'utf8'));
    expect(claimed.openclaw_dir).toBe(owner.openclaw_dir);
  }, 60_000);

  it('stops it', async () => {
    expect(await serviceAction('stop')).toBe('done');
    expect(await waitForCard('stopped')).toEqual({ state: 'stopped', actions: ['start'] });
    expect(await gatewayHealthy(home.port)).toBeNull();
    await page.screenshot({ path: join(shotDir, 'services-zh-CN-light-1100x700-stopped.png') });
  }, 90_000);

  it('saves a raw edit of openclaw.json and leaves a backup of the file it replaced', async () => {
    const before = readFileSync(configPath(), 'utf8');
    const backupsDir = join(home.openclawDir, 'backups');
    const earlier = new Set(readdirSync(backupsDir));
    await page.waitForSelector('#config-editor-section:not([hidden])');
    const text = await page.inputValue('#config-editor-area');
    const edited = JSON.parse(text);
    edited.gateway.auth.token = `${TOKEN}-edited`;
    await page.fill('#config-editor-area', JSON.stringify(edited, null, 2));
    expect(await page.textContent('#config-editor-status')).toBe(zh.config_unsaved);

    await page.click('[data-action="save-config-only"]');
    await waitForToast('success', zh.config_saved, 20_000);
    expect(JSON.parse(readFileSync(configPath(), 'utf8')).gateway.auth.token).toBe(`${TOKEN}-edited`);
    const made = readdirSync(backupsDir).filter((name) => !earlier.has(name));
    expect(made).toHaveLength(1);
    expect(readFileSync(join(backupsDir, made[0]), 'utf8')).toBe(before);
    // The list shows it, newest first.
    await page.waitForFunction((name) => document.querySelector('#backup-list .backup-card-name')?.textContent === name, made[0]);
  }, 60_000);
});
