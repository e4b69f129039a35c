// Login gate: whether the user may enter the workbench. In the desktop window the page is its own
// authority over the access password in the panel settings; in a web deploy the external backend
// decides through /__api/auth_check and /__api/auth_login. Also here: the configuration-error
// screen (settings that cannot be read keep the workbench shut), the banner that urges a change
// of the factory password, and the window-wide hook that brings the login screen back. The login
// screen carries a language chooser and follows a switch at once.
import { escapeMarkup } from '../shared/escape.js';
import {
  hashPassword,
  isDefaultPassword,
  needsRehash,
  storedIsDefaultPassword,
  verifyPassword,
} from '../shared/password.js';
import { api, isDesktop, postJsonEndpoint, replyError } from './api.js';
import { BRAND_LOGO_SRC, PANEL_CONFIG_DISPLAY_TEXT, PANEL_VERSION, PRODUCT_NAME } from './brand.js';
import { onLocaleChange, t } from './i18n.js';
import { statusIcon } from './icons.js';
import { bindLanguageChooser, languageChooserMarkup, refreshLanguageChooser } from './language-chooser.js';
import { scheduleSplashExit } from './splash.js';

// Per-window login flags (session storage survives reloads of the same window).
export const AUTHED_KEY = 'tavlin_zazezedez_authed';
export const LEGACY_AUTHED_KEY = 'brisvonta_authed';
export const MUST_CHANGE_KEY = 'tavlin_zazezedez_must_change_pw';
export const LEGACY_MUST_CHANGE_KEY = 'brisvonta_must_change_pw';

export const MAX_LOGIN_FAILURES = 3;
const OVERLAY_FADE_MS = 400;
const BANNER_SHOW_MS = 5000;
const BANNER_REARM_MS = 1800;
const BANNER_REMOVE_MS = 240;

export const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// ---------------------------------------------------------------------------------------------
// Session flags

function session() {
  try {
    return window.sessionStorage;
  } catch {
    return null; // storage switched off: every flag reads as unset
  }
}

export function sessionFlagSet(...keys) {
  const store = session();
  return !!store && keys.some((key) => store.getItem(key) === '1');
}

export function setSessionFlag(key) {
  session()?.setItem(key, '1');
}

export function clearSessionFlags(...keys) {
  const store = session();
  for (const key of keys) store?.removeItem(key);
}

// ---------------------------------------------------------------------------------------------
// Panel settings (desktop window)

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The panel settings as an object. Fails with the backend's text when the file cannot be read,
// and when what it holds cannot be settings: the gate never opens on a guess.
export async function readPanelSettings() {
  let settings;
  try {
    settings = await api.readPanelConfig();
  } catch (err) {
    throw new Error(errorText(err));
  }
  if (!isPlainObject(settings)) throw new Error(t('main.config_not_object'));
  const stored = settings.accessPassword;
  if (stored !== undefined && stored !== null && typeof stored !== 'string' && typeof stored !== 'number') {
    throw new Error(t('main.config_bad_value', { key: 'accessPassword' }));
  }
  return settings;
}

// The stored password of readable settings, or null when there is none. A number written by
// hand counts as that plain text.
export function storedPasswordOf(settings) {
  const value = settings?.accessPassword;
  if (typeof value === 'number') return String(value);
  return typeof value === 'string' && value !== '' ? value : null;
}

// ---------------------------------------------------------------------------------------------
// Gate check

// Whether the last check found a factory password that has to be changed (first-use mode).
let gateFirstUse = false;

async function checkDesktopGate() {
  let settings;
  try {
    settings = await readPanelSettings();
  } catch (err) {
    return { ok: false, defaultPw: null, configError: t('main.config_read_failed', { error: errorText(err) }) };
  }
  const stored = storedPasswordOf(settings);
  if (!stored) return { ok: true, defaultPw: null };
  if (sessionFlagSet(AUTHED_KEY, LEGACY_AUTHED_KEY)) return { ok: true, defaultPw: null };
  let firstUse = false;
  if (settings.mustChangePassword === true) {
    try {
      firstUse = await storedIsDefaultPassword(stored);
    } catch {
      firstUse = false; // the login itself reports what is wrong with the stored value
    }
  }
  gateFirstUse = firstUse;
  return { ok: false, defaultPw: null, firstUse };
}

async function checkWebGate() {
  try {
    const { reply } = await postJsonEndpoint('auth_check');
    if (reply === undefined) throw new SyntaxError('auth_check: the reply is not JSON');
    if (reply?.required === false || reply?.authenticated === true) return { ok: true, defaultPw: null };
    gateFirstUse = typeof reply?.defaultPassword === 'string' && reply.defaultPassword !== '';
    return { ok: false, defaultPw: null, firstUse: gateFirstUse };
  } catch {
    return { ok: true, defaultPw: null }; // no answer: the page goes on without the login screen
  }
}

// {ok, defaultPw, firstUse?, configError?}. The factory password itself is never part of it.
export async function checkAccessGate() {
  gateFirstUse = false;
  return isDesktop() ? checkDesktopGate() : checkWebGate();
}

// ---------------------------------------------------------------------------------------------
// Failure counter and captcha (per page load)

let failures = 0;

export function failureCount() {
  return failures;
}

// Two whole numbers from 1 to 20, each drawn uniformly; `random` gives values in [0, 1).
export function makeCaptcha(random = Math.random) {
  const a = 1 + Math.floor(random() * 20);
  const b = 1 + Math.floor(random() * 20);
  return { question: `${a} + ${b} = ?`, answer: a + b };
}

// A whole number typed into a field, or null for an empty or non-numeric field.
export function readWholeNumber(text) {
  const value = String(text ?? '').trim();
  return /^[+-]?\d+$/.test(value) ? Number.parseInt(value, 10) : null;
}

// The failure message with the attempt count while below the limit: "密码错误 (1/3)".
export function failureLine(message, count) {
  return count < MAX_LOGIN_FAILURES ? `${message} (${count}/${MAX_LOGIN_FAILURES})` : message;
}

// ---------------------------------------------------------------------------------------------
// One login attempt: {ok} or {ok: false, message}; thrown failures are network errors.

// Writes the stored password again in the current hashed form, keeping every other setting. The
// settings are read again after hashing, so nothing written meanwhile is lost; a password that
// changed meanwhile is left alone.
async function restorePassword(password, previous) {
  const next = await hashPassword(password);
  const settings = await readPanelSettings();
  if (storedPasswordOf(settings) !== previous) return;
  await api.writePanelConfig({ ...settings, accessPassword: next });
}

async function desktopLogin(password) {
  const settings = await readPanelSettings();
  const stored = storedPasswordOf(settings);
  if (stored && !(await verifyPassword(password, stored))) return { ok: false, message: t('main.login_pw_error') };
  setSessionFlag(AUTHED_KEY);
  if (isDefaultPassword(password)) setSessionFlag(MUST_CHANGE_KEY);
  if (stored && needsRehash(stored)) {
    try {
      await restorePassword(password, stored);
    } catch (err) {
      console.warn('[login] 访问密码未能改存为散列形式:', errorText(err));
    }
  }
  return { ok: true };
}

async function webLogin(password) {
  const { ok, reply } = await postJsonEndpoint('auth_login', { password });
  if (!ok) return { ok: false, message: replyError(reply, t('main.login_failed')) };
  if (reply === undefined) throw new SyntaxError('auth_login: the reply is not JSON');
  if (reply?.mustChangePassword === true || isDefaultPassword(reply?.defaultPassword)) setSessionFlag(MUST_CHANGE_KEY);
  return { ok: true };
}

// ---------------------------------------------------------------------------------------------
// Screens

const logoMarkup = () => `<img class="login-logo" src="${escapeMarkup(BRAND_LOGO_SRC)}" alt="">`;

const footerMarkup = (gap) =>
  `<div class="login-footer" style="margin-top:${gap}px">${escapeMarkup(PRODUCT_NAME)} · v${PANEL_VERSION}</div>`;

// The settings file as the user finds it on this machine, asked from the backend with the home
// written as "~". A web deploy's server keeps its own file, which the page cannot know: there,
// and when the backend cannot tell, the brand's display text stands in.
export async function settingsFileText({ desktop = isDesktop() } = {}) {
  if (!desktop) return PANEL_CONFIG_DISPLAY_TEXT;
  try {
    const info = await api.getOpenclawDir();
    const text = info?.panelConfigDisplay;
    if (typeof text === 'string' && text.trim()) return text;
  } catch {
    // the fallback below
  }
  return PANEL_CONFIG_DISPLAY_TEXT;
}

// Puts the settings file's name into every element of `root` that shows it.
function showSettingsFile(root, desktop) {
  settingsFileText({ desktop }).then((text) => {
    for (const el of root.querySelectorAll('.login-config-path')) el.textContent = text;
  });
}

// The login card's structure; its texts are written by setLoginTexts, in the language in force.
function loginMarkup({ firstUse }) {
  const forgot = firstUse
    ? ''
    : '<details class="login-forgot"><summary></summary>' +
      '<div class="login-forgot-body"><span class="login-forgot-text"></span><br>' +
      '<code class="login-config-path"></code></div></details>';
  return (
    '<div class="login-card">' +
    languageChooserMarkup({ corner: true }) +
    logoMarkup() +
    `<div class="login-title">${escapeMarkup(PRODUCT_NAME)}</div>` +
    '<div class="login-desc"></div>' +
    '<form id="login-form" novalidate>' +
    '<input type="password" id="login-pw" class="login-input" autocomplete="current-password" autofocus>' +
    '<div id="login-captcha" class="login-captcha" hidden>' +
    '<div class="login-captcha-q"><span class="login-captcha-hint"></span><b id="captcha-q"></b></div>' +
    '<input type="number" id="login-captcha-input" class="login-input" inputmode="numeric" style="text-align:center">' +
    '</div>' +
    '<button type="submit" class="login-btn"></button>' +
    '<div id="login-error" class="login-error" role="alert"></div>' +
    '</form>' +
    forgot +
    footerMarkup(firstUse ? 20 : 12) +
    '</div>'
  );
}

// Writes the login screen's texts in the language in force (again after every switch). The
// button keeps a busy label while an attempt runs.
function setLoginTexts(overlay, { firstUse, desktop, busy = false }) {
  const $ = (selector) => overlay.querySelector(selector);
  const locked = escapeMarkup(t(desktop ? 'main.login_app_locked' : 'main.login_enter_pw'));
  $('.login-desc').innerHTML = firstUse
    ? `${locked}<br><span class="login-change-hint">${escapeMarkup(t('main.login_change_pw_hint'))}</span>`
    : locked;
  $('#login-pw').placeholder = t('main.login_pw_placeholder');
  $('.login-captcha-hint').textContent = t('main.login_captcha_hint');
  $('#login-captcha-input').placeholder = t('main.login_captcha_placeholder');
  $('.login-btn').textContent = t(busy ? 'main.login_logging_in' : 'main.login_btn');
  const forgot = $('.login-forgot');
  if (forgot) {
    forgot.querySelector('summary').textContent = t('main.login_forgot_pw');
    // A locale text of ours with inline markup; the path beside it is text.
    forgot.querySelector('.login-forgot-text').innerHTML = t(desktop ? 'main.login_reset_mervel' : 'main.login_reset_web');
  }
  refreshLanguageChooser($('.language-chooser'));
}

function removeOverlay(overlay) {
  overlay.classList.add('hide');
  setTimeout(() => overlay.remove(), OVERLAY_FADE_MS);
}

// The login screen; resolves once the user is in. `firstUse` adds the hint to change the
// factory password after logging in (the password field stays empty).
function openLogin({ firstUse }) {
  const desktop = isDesktop();
  const overlay = document.createElement('div');
  overlay.id = 'login-overlay';
  overlay.innerHTML = loginMarkup({ firstUse });
  const form = overlay.querySelector('#login-form');
  const pwInput = overlay.querySelector('#login-pw');
  const captchaBlock = overlay.querySelector('#login-captcha');
  const captchaQuestion = overlay.querySelector('#captcha-q');
  const captchaInput = overlay.querySelector('#login-captcha-input');
  const button = overlay.querySelector('.login-btn');
  const errorLine = overlay.querySelector('#login-error');
  let busy = false;
  const writeTexts = () => setLoginTexts(overlay, { firstUse, desktop, busy });
  writeTexts();
  bindLanguageChooser(overlay.querySelector('.language-chooser'));
  const stopFollowingLanguage = onLocaleChange(writeTexts);
  showSettingsFile(overlay, desktop);

  let captcha = null;
  const newCaptcha = () => {
    captcha = makeCaptcha();
    captchaQuestion.textContent = captcha.question;
    captchaBlock.hidden = false;
  };
  if (failures >= MAX_LOGIN_FAILURES) newCaptcha();

  document.body.appendChild(overlay);
  scheduleSplashExit({ immediate: true });
  pwInput.focus();

  return new Promise((resolve) => {
    const restore = () => {
      busy = false;
      button.disabled = false;
      button.textContent = t('main.login_btn');
    };
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (busy) return;
      busy = true;
      const password = pwInput.value;
      button.disabled = true;
      button.textContent = t('main.login_logging_in');
      errorLine.textContent = '';

      if (captcha && readWholeNumber(captchaInput.value) !== captcha.answer) {
        errorLine.textContent = t('main.login_captcha_error');
        newCaptcha();
        captchaInput.value = '';
        restore();
        return;
      }
      try {
        const outcome = desktop ? await desktopLogin(password) : await webLogin(password);
        if (!outcome.ok) {
          failures += 1;
          if (failures >= MAX_LOGIN_FAILURES && !captcha) newCaptcha();
          errorLine.textContent = failureLine(outcome.message, failures);
          restore();
          return;
        }
      } catch (err) {
        errorLine.textContent = t('main.login_network_error', { error: errorText(err) });
        restore();
        return;
      }
      stopFollowingLanguage();
      removeOverlay(overlay);
      resolve();
    });
  });
}

// Called by the boot when the gate did not let the user in. The argument is the boot's
// `defaultPw`: a non-empty value, or a first-use verdict of the last gate check, selects
// first-use mode; the text itself is never put into the field.
export function showLoginScreen(defaultPw = null) {
  const firstUse = (typeof defaultPw === 'string' && defaultPw !== '') || gateFirstUse;
  return openLogin({ firstUse });
}

export function showAuthConfigError(message) {
  document.getElementById('auth-config-error-overlay')?.remove();
  const overlay = document.createElement('div');
  overlay.id = 'auth-config-error-overlay';
  overlay.innerHTML =
    '<div class="login-card">' +
    logoMarkup() +
    `<div class="login-title auth-config-error-title">${escapeMarkup(t('main.auth_config_error_title'))}</div>` +
    `<div class="login-desc">${escapeMarkup(t('main.auth_config_error_desc'))}` +
    `<div class="auth-config-error-hint">${escapeMarkup(t('main.auth_config_error_hint'))}</div></div>` +
    '<div class="auth-config-box">' +
    `<div class="auth-config-box-label">${escapeMarkup(t('main.auth_config_file'))}</div>` +
    '<code class="login-config-path"></code></div>' +
    `<div class="auth-config-box auth-config-message">${escapeMarkup(message)}</div>` +
    `<button type="button" id="btn-auth-config-retry" class="login-btn">${escapeMarkup(t('main.backend_retry'))}</button>` +
    footerMarkup(12) +
    '</div>';
  overlay.querySelector('#btn-auth-config-retry').addEventListener('click', () => window.location.reload());
  showSettingsFile(overlay, isDesktop());
  document.body.appendChild(overlay);
  scheduleSplashExit({ immediate: true });
}

// ---------------------------------------------------------------------------------------------
// Default-password banner

export function showPasswordChangeBanner() {
  if (!sessionFlagSet(MUST_CHANGE_KEY, LEGACY_MUST_CHANGE_KEY)) return;
  if (document.getElementById('pw-change-banner')) return;

  const banner = document.createElement('div');
  banner.id = 'pw-change-banner';
  banner.className = 'pw-change-banner';
  banner.innerHTML =
    '<div class="pw-change-banner-content" role="status" aria-live="polite">' +
    `<span class="pw-change-banner-icon">${statusIcon('warn', 16)}</span>` +
    '<div class="pw-change-banner-copy">' +
    `<div class="pw-change-banner-title">${escapeMarkup(t('comp.header.page_security'))}</div>` +
    `<div class="pw-change-banner-text">${escapeMarkup(t('main.default_pw_banner'))}</div></div>` +
    `<a class="pw-change-banner-link" href="#/security">${escapeMarkup(t('main.default_pw_go_security'))}</a>` +
    '<button type="button" class="pw-change-banner-close" aria-label="Dismiss">×</button>' +
    '</div>';

  let timer = null;
  let hidden = false;
  const arm = (ms) => {
    clearTimeout(timer);
    timer = setTimeout(hide, ms);
  };
  function hide() {
    if (hidden) return;
    hidden = true;
    clearTimeout(timer);
    banner.classList.remove('pw-change-banner-visible');
    banner.classList.add('pw-change-banner-hidden');
    setTimeout(() => banner.remove(), BANNER_REMOVE_MS);
  }
  banner.addEventListener('mouseenter', () => clearTimeout(timer));
  banner.addEventListener('mouseleave', () => {
    if (!hidden) arm(BANNER_REARM_MS);
  });
  banner.querySelector('.pw-change-banner-close').addEventListener('click', hide);
  banner.querySelector('.pw-change-banner-link').addEventListener('click', () => {
    clearSessionFlags(MUST_CHANGE_KEY, LEGACY_MUST_CHANGE_KEY);
    hide(); // the browser goes on to #/security
  });

  document.body.appendChild(banner);
  requestAnimationFrame(() => {
    if (!hidden) banner.classList.add('pw-change-banner-visible');
  });
  arm(BANNER_SHOW_MS);
}

// ---------------------------------------------------------------------------------------------
// Show-login hook: the web deploy transport calls it on a 401 answer. It opens the login screen
// unless one is open already, and reloads the page after the login.
export function showLoginFromHook() {
  if (document.getElementById('login-overlay')) return undefined;
  return openLogin({ firstUse: false }).then(() => window.location.reload());
}

export function installLoginHooks() {
  window.__tavlin_zazezedez_show_login = showLoginFromHook;
  window.__brisvonta_show_login = showLoginFromHook;
}
