// The skills page against the real OpenClaw gateway, with the real `openclaw` named by the panel's
// `openclawCliPath` setting: the installed tab lists the package's bundled skills, and with the
// page's gateway client connected and ready a skill's detail is asked of the gateway first; on this
// offline machine that request fails and the page shows the detail of our own scan instead.
import { mkdirSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, openRoute, shotDir } from '../e2e/harness.js';
import { startServeDoor } from '../support/serve-door.js';
import { openBrowser, openclawPath, pairAndAllowOrigin, sharedEnv, startGateway } from './harness.js';

const TOKEN = `interop-${process.pid}-skills-page`;
const guard = join(dirname(fileURLToPath(import.meta.url)), 'loopback-only.mjs');
const bundledDir = join(dirname(realpathSync(openclawPath)), 'skills');

let gw;
let door;
let browser;
let page;

async function call(command, args = {}) {
  const reply = await door.call(command, args);
  expect(reply.ok, `${command}: ${JSON.stringify(reply.error)}`).toBe(true);
  return reply.value;
}

beforeAll(async () => {
  mkdirSync(shotDir, { recursive: true });
  gw = await startGateway({
    token: TOKEN,
    env: { NODE_OPTIONS: `--import ${guard}` },
    prepare: async (home) => {
      const runtime = join(home, '.openclaw/tavlin-zazezedez/tavlin-zazezedez');
      mkdirSync(runtime, { recursive: true });
      writeFileSync(join(runtime, 'brisvonta.json'), JSON.stringify({ openclawCliPath: openclawPath }));
      door = await startServeDoor({ env: sharedEnv(home) });
      await pairAndAllowOrigin(call, door.base);
    },
  });
  browser = await openBrowser({ root: gw.root, base: door.base, token: door.token });
  page = browser.page;
}, 180_000);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await gw?.stop?.();
});

describe('the skills page with the real gateway and bundled skills', () => {
  it('lists the bundled skills and shows the scan detail when the gateway has none', async () => {
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute({ page, base: door.base }, 'skills');
    await page.waitForFunction(() => window.__brisvontaWsClient?.gatewayReady === true, null, { timeout: 90_000 });
    await page.waitForSelector('.skills-summary', { timeout: 30_000 });

    const bundled = readdirSync(bundledDir, { withFileTypes: true })
      .filter((d) => d.isDirectory() || d.isSymbolicLink())
      .map((d) => d.name)
      .sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : Buffer.from(a) > Buffer.from(b) ? 1 : 0));
    expect(bundled.length).toBeGreaterThan(5);
    const shown = await page.locator('.skill-card').evaluateAll((els) =>
      els.map((el) => [el.querySelector('.skill-name').textContent, el.querySelector('.skill-source').textContent]),
    );
    expect(shown.map(([name]) => name).sort()).toEqual([...bundled].sort());
    expect(new Set(shown.map(([, source]) => source))).toEqual(new Set(['OpenClaw 内置']));
    expect(await page.textContent('.skills-summary')).toMatch(new RegExp(`^共 ${bundled.length} 个 Skills: `));

    // Record what the gateway answers to the page's detail request.
    await page.evaluate(() => {
      const client = window.__brisvontaWsClient;
      const ask = client.skillsDetail.bind(client);
      window.__detailAnswers = [];
      client.skillsDetail = (slug) =>
        ask(slug).then(
          (value) => {
            window.__detailAnswers.push({ slug, ok: true, empty: !value || !Object.keys(value).length });
            return value;
          },
          (err) => {
            window.__detailAnswers.push({ slug, ok: false, error: String(err?.message ?? err) });
            throw err;
          },
        );
    });
    const name = bundled[0];
    await page.locator(`.skill-card[data-name="${name}"] [data-action="detail"]`).click();
    await page.waitForSelector('.skill-detail', { timeout: 60_000 });
    const answers = await page.evaluate(() => window.__detailAnswers);
    expect(answers).toHaveLength(1);
    expect(answers[0].slug).toBe(name);
    expect(answers[0].ok === false || answers[0].empty, JSON.stringify(answers)).toBe(true);
    expect(await page.textContent('.skill-detail-name')).toBe(name);
    expect(await page.textContent('.skill-detail .skill-meta')).toContain(`来源: OpenClaw 内置 · 路径: ${join(bundledDir, name)}`);

    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(shotDir, `skills-bundled-zh-CN-${width}x${height}.png`) });
    }
  }, 240_000);
});
