// The page served by the headless door, in Chromium, talking to the real backend through the shim.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { outputDir, startSession } from './harness.js';

let session;

beforeAll(async () => {
  session = await startSession();
});

afterAll(async () => {
  await session?.close();
});

// Runs bridge calls in the page; a rejection comes back as { rejected: <reason> }.
function callInPage(cmd, args) {
  return session.page.evaluate(
    ([c, a]) =>
      window.__TAVLIN__.invoke(c, a).then(
        (value) => ({ value }),
        (reason) => ({ rejected: reason }),
      ),
    [cmd, args],
  );
}

describe('entry page over the headless door', () => {
  it('shows the product and round-trips its first command', async () => {
    const { page, base, home } = session;
    await page.goto(`${base}/`);
    await page.waitForSelector('body[data-roundtrip]');

    expect(await page.title()).toBe('Tavlin Zazezedez');
    expect(await page.evaluate(() => document.body.dataset.roundtrip)).toBe('ok');
    await page.waitForSelector('.sidebar-title');
    await expect(page.locator('.sidebar-title').textContent()).resolves.toBe('Tavlin Zazezedez');
    await page.waitForFunction(() => {
      const img = document.querySelector('.sidebar-logo img');
      return !!img && img.complete && img.naturalWidth > 0;
    });

    const path = await callInPage('get_user_css_path', {});
    expect(path).toEqual({ value: join(home, '.tavlin/user.css') });

    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: join(outputDir, 'roundtrip.png') });
  });

  it('serves the brand mark and the icon at their fixed paths', async () => {
    const { page, base } = session;
    const mark = await page.request.get(`${base}/images/tavlin-mark.svg`);
    expect(mark.status()).toBe(200);
    expect(mark.headers()['content-type']).toBe('image/svg+xml');
    const icon = await page.request.get(`${base}/favicon.ico`);
    expect(icon.status()).toBe(200);
    expect(icon.headers()['content-type']).toBe('image/vnd.microsoft.icon');
  });

  it('rejects an unknown command with its failure text', async () => {
    await expect(callInPage('nope', {})).resolves.toEqual({ rejected: 'Command nope not found' });
  });

  it('writes the user style sheet from the page and reads it back', async () => {
    const css = 'body {\n  color: #123456;\n}\n/* 用户样式 */\r\n';
    await expect(callInPage('write_user_css', { content: css })).resolves.toEqual({ value: null });
    await expect(callInPage('read_user_css', {})).resolves.toEqual({ value: css });
    expect(readFileSync(join(session.home, '.tavlin/user.css'), 'utf8')).toBe(css);
  });

  it('reports a missing argument as a failure text, not a value', async () => {
    const result = await callInPage('write_user_css', {});
    expect(result.rejected).toContain('missing required key content');
  });

  it('opens the event stream for listeners and unlistens', async () => {
    const result = await session.page.evaluate(async () => {
      const unlisten = await window.__TAVLIN__.listen('e2e-probe', () => {});
      unlisten();
      return typeof unlisten;
    });
    expect(result).toBe('function');
  });
});
