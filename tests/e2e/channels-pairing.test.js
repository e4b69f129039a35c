// The Feishu pairing panel of the channels page with the real `openclaw` 2026.4.12 of the interop
// cache first on the search path: a pending request seeded in credentials/feishu-pairing.json is
// listed readably by "查看待审批", and "批准配对码" with the code typed in lower case approves it.
// Skipped when the cache is not there.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expectToast, openRoute, startSession } from './harness.js';

const cache = process.env.TAVLIN_INTEROP_CACHE ?? join(homedir(), '.cache/tavlin-interop');
const realBin = join(cache, 'oc/node_modules/.bin');
const nodeBin = join(cache, 'node/node_modules/.bin');
const present = existsSync(join(realBin, 'openclaw')) && existsSync(join(nodeBin, 'node'));
// Each run of the real program takes 10-40 s on a busy machine.
const CLI_MS = 180_000;

let session;

beforeAll(async () => {
  if (!present) return;
  // The real program prints nothing while it believes it runs under a test runner.
  const quiet = Object.fromEntries(Object.keys(process.env).filter((k) => k.startsWith('VITEST')).map((k) => [k, '']));
  session = await startSession({ env: { ...quiet, PATH: `${realBin}:${nodeBin}:/usr/bin:/bin` } });
  const oc = join(session.home, '.openclaw');
  mkdirSync(join(oc, 'credentials'), { recursive: true });
  writeFileSync(join(oc, 'openclaw.json'), JSON.stringify({ gateway: { mode: 'local', auth: { token: 'pairing-test' } } }));
  const now = new Date().toISOString();
  writeFileSync(
    join(oc, 'credentials/feishu-pairing.json'),
    JSON.stringify({ version: 1, requests: [{ id: 'ou_7a1b2c', code: 'K7QMHDTX', createdAt: now, lastSeenAt: now }] }),
  );
}, 180_000);

afterAll(async () => {
  await session?.close();
});

describe.skipIf(!present)('the Feishu pairing panel with the real openclaw', () => {
  it('lists the pending request and approves the code typed in lower case', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'channels');
    await page.waitForSelector('.channels-page[data-loaded="true"]');
    await page.locator('.ch-platform-card[data-platform="feishu"]').click();
    const dialog = page.locator('.modal-overlay[data-platform="feishu"]');
    await dialog.waitFor({ timeout: CLI_MS });

    await dialog.locator('[data-pairing="list"]').click();
    // The listing, or the page's account of why there is none.
    await dialog.locator('.ch-pairing-result pre, .ch-pairing-result .ch-box-err').first().waitFor({ timeout: CLI_MS });
    const table = dialog.locator('.ch-pairing-result pre');
    expect(await table.count(), await dialog.locator('.ch-pairing-result').textContent()).toBe(1);
    const listed = await table.textContent();
    expect(listed).toContain('K7QMHDTX');
    // Shown as the program printed it: no colour codes left in the text.
    expect(listed).not.toContain('\u001b[');

    await dialog.locator('[name="pairingCode"]').fill(' k7qmhdtx ');
    await dialog.locator('[data-pairing="approve"]').click();
    await dialog.locator('.ch-pairing-result .ch-box-ok, .ch-pairing-result .ch-box-err').waitFor({ timeout: CLI_MS });
    const outcome = await dialog.locator('.ch-pairing-result').textContent();
    expect(outcome, outcome).toContain('配对已批准');
    await expectToast(page, 'success', '配对已批准');
    const allowFrom = readFileSync(join(session.home, '.openclaw/credentials/feishu-allowFrom.json'), 'utf8');
    expect(allowFrom).toContain('ou_7a1b2c');
  }, 600_000);
});
