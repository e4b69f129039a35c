// What every page test starts from: the Chinese texts (zh-CN is the fallback language and holds
// every key) and, per load, a fresh module graph so that each load gets its own page state.
import { vi } from 'vitest';

export function useChineseLocale() {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
}

// Reduced motion: dialogs close at once instead of after their exit animation.
export function reduceMotion() {
  window.matchMedia = vi.fn((query) => ({ matches: query.includes('reduce'), media: query }));
}

// Drops the loaded modules and loads the translations again; import the page after this.
export async function freshI18n() {
  vi.resetModules();
  await (await import('../../../web/shell/i18n.js')).initI18n();
}

// Records which bridge events the page is subscribed to right now.
export function trackSubscriptions() {
  const active = new Set();
  const original = window.__TAVLIN__.listen;
  window.__TAVLIN__.listen = vi.fn(async (event, handler) => {
    const stop = await original(event, handler);
    active.add(event);
    return () => {
      active.delete(event);
      stop();
    };
  });
  return active;
}

// A shell boot starts its late parts (assistant drawer, preview panel) half a second later, once
// the application is on screen. A file that boots the shell waits for the last boot's late parts
// before its environment is torn down, or their timers would fire into a page that is gone.
// Call before each boot, then await the returned function after the file's last test.
export function trackLateParts() {
  delete window.tavlinPreview;
  return async () => {
    await new Promise((resolve) => setTimeout(resolve, 700));
    if (!document.body.classList.contains('app-shell-ready')) return;
    await vi.waitFor(
      () => {
        if (!window.tavlinPreview) throw new Error('late parts still loading');
      },
      { timeout: 10_000 },
    );
  };
}
