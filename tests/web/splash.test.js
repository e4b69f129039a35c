// @vitest-environment jsdom
// The splash leaves no sooner than 520 ms after the shell module started, fades for 500 ms, and
// the application is revealed once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let splash;

beforeEach(async () => {
  vi.useFakeTimers();
  document.body.className = 'app-shell-pending';
  document.body.innerHTML = '<div id="splash"></div><div id="app"></div>';
  vi.resetModules();
  splash = await import('../../web/shell/splash.js');
  splash.markModuleStart();
});

afterEach(() => {
  vi.useRealTimers();
});

const splashEl = () => document.getElementById('splash');

describe('scheduleSplashExit', () => {
  it('keeps the splash until 520 ms after the module start, then reveals and removes it 500 ms later', async () => {
    await vi.advanceTimersByTimeAsync(100);
    splash.scheduleSplashExit({ revealApp: true });
    await vi.advanceTimersByTimeAsync(419);
    expect(splashEl().classList.contains('hide')).toBe(false);
    expect(document.body.className).toBe('app-shell-pending');

    await vi.advanceTimersByTimeAsync(1);
    expect(splashEl().classList.contains('hide')).toBe(true);
    expect(document.body.className).toBe('app-shell-ready');

    await vi.advanceTimersByTimeAsync(499);
    expect(splashEl()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(splashEl()).toBeNull();
  });

  it('hides at once for an overlay without revealing the application', async () => {
    splash.scheduleSplashExit({ immediate: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(splashEl().classList.contains('hide')).toBe(true);
    expect(document.body.className).toBe('app-shell-pending');
    expect(splash.isAppRevealed()).toBe(false);
  });

  it('lets a later call replace a pending exit', async () => {
    splash.scheduleSplashExit({ revealApp: true });
    splash.scheduleSplashExit({ immediate: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(splashEl().classList.contains('hide')).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(splash.isAppRevealed()).toBe(false);
    expect(splashEl()).toBeNull();
  });
});
