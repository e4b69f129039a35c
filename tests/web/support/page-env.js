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
