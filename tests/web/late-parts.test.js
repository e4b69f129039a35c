// @vitest-environment jsdom
// The parts the boot starts half a second after the shell (assistant drawer, preview panel) wait
// until the revealed application is on screen, so loading them never holds up its first frames.
// A file of its own: a boot's late timers would outlive the test that started them.
import { expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

it('start only once the revealed application is on screen, even when the first page is late', async () => {
  document.body.innerHTML =
    '<div id="splash"></div><div id="app"><aside id="sidebar"></aside><div id="main-col">' +
    '<div id="gw-banner" class="gw-banner gw-banner-hidden"></div><header id="top-header"></header>' +
    '<main id="content"></main></div></div>';
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The installation state takes 1.5 s, so the first page and the reveal come long after 500 ms.
  installFakeBackend({
    read_panel_config: {},
    read_user_css: '',
    check_installation: () => new Promise((resolve) => setTimeout(() => resolve({ installed: false }), 1500)),
  });
  let revealedAtStart = null;
  Object.defineProperty(window, 'tavlinPreview', {
    configurable: true,
    set(opener) {
      revealedAtStart = document.body.classList.contains('app-shell-ready');
      Object.defineProperty(window, 'tavlinPreview', { value: opener, configurable: true, writable: true });
    },
  });

  await import('../../web/shell/main.js');

  await vi.waitFor(() => expect(revealedAtStart).not.toBeNull());
  expect(revealedAtStart).toBe(true);
});
