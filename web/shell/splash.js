// The start-up splash of the entry page and the reveal of the application behind it. The splash
// stays at least 520 ms after the shell module started; hiding fades it out and removes it
// 500 ms later. The application is revealed once. The splash's texts are filled in from the
// translations once they are loaded.
import { t } from './i18n.js';

export const SPLASH_MIN_MS = 520;
export const SPLASH_REMOVE_MS = 500;

let moduleStart = Date.now();
let exitTimer = null;
let revealed = false;

export function markModuleStart() {
  moduleStart = Date.now();
}

// Writes the splash's texts (elements with a data-i18n key) in the language in force.
export function localizeSplash() {
  const splash = document.getElementById('splash');
  if (!splash) return;
  for (const el of splash.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  splash.classList.add('sp-localized');
}

export function isAppRevealed() {
  return revealed;
}

function revealApp() {
  if (revealed) return;
  revealed = true;
  document.body.classList.add('app-shell-ready');
  document.body.classList.remove('app-shell-pending');
}

function hideSplash() {
  const splash = document.getElementById('splash');
  if (!splash || splash.dataset.hiding === '1') return;
  splash.dataset.hiding = '1';
  splash.classList.add('hide');
  setTimeout(() => splash.remove(), SPLASH_REMOVE_MS);
}

export function scheduleSplashExit({ immediate = false, revealApp: reveal = false } = {}) {
  if (exitTimer !== null) clearTimeout(exitTimer);
  const wait = immediate ? 0 : Math.max(0, SPLASH_MIN_MS - (Date.now() - moduleStart));
  exitTimer = setTimeout(() => {
    exitTimer = null;
    if (reveal) revealApp();
    hideSplash();
  }, wait);
}
