// Serves the page's own modules from web/ as they are, under /dev/ on the origin of a headless
// door, so a test can load one module (a dialog, say) with the real commands behind the bridge
// shim. A style sheet that a module imports comes as a script that links it; /dev/harness.html is
// an empty page with the main style sheet.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };
const HARNESS =
  '<!doctype html><html><head><meta charset="UTF-8"><link rel="stylesheet" href="/dev/styles/main.css"></head><body></body></html>';

export async function servePageSources(context, base) {
  await context.route(`${base}/dev/**`, (route) => {
    const request = route.request();
    const path = new URL(request.url()).pathname.slice('/dev'.length);
    if (path === '/harness.html') return route.fulfill({ contentType: 'text/html', body: HARNESS });
    const file = join(web, path);
    if (!file.startsWith(web) || !existsSync(file) || !statSync(file).isFile()) return route.fulfill({ status: 404 });
    if (extname(file) === '.css' && request.resourceType() === 'script') {
      const href = JSON.stringify(`/dev${path}`);
      return route.fulfill({
        contentType: 'text/javascript',
        body: `const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = ${href}; document.head.appendChild(l);`,
      });
    }
    return route.fulfill({ body: readFileSync(file), contentType: TYPES[extname(file)] ?? 'application/octet-stream' });
  });
}

// Opens the empty page in `locale`, loads the tables and returns once they are in.
export async function openHarness(page, base, { locale = 'zh-CN', theme = 'light' } = {}) {
  await page.goto(`${base}/dev/harness.html`);
  await page.evaluate(
    `(async () => {
      localStorage.setItem('tavlin-community-locale', ${JSON.stringify(locale)});
      document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)});
      await (await import('/dev/shell/i18n.js')).initI18n();
    })()`,
  );
}
