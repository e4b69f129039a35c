// The start-up splash of the entry page and the reveal of the application behind it. The splash
// stays at least 520 ms after the shell module started; hiding fades it out and removes it
// 500 ms later. The application is revealed once.
export const SPLASH_MIN_MS = 520;
export const SPLASH_REMOVE_MS = 500;

let moduleStart = Date.now();
let exitTimer = null;
let revealed = false;

export function markModuleStart() {
  moduleStart = Date.now();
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
