// Page of the route /security: whether the panel is protected by an access password; set, change
// or remove it, or switch password protection off knowingly (ignore-risk mode). In the desktop
// window the page carries its three operations out itself over the panel settings; in a web
// deploy the external backend answers them under /__api/.
import { escapeMarkup } from '../shared/escape.js';
import { hashPassword, passwordStrength, storedIsDefaultPassword, validateNewPassword, verifyPassword } from '../shared/password.js';
import { api, isDesktop, postJsonEndpoint, replyError } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { statusIcon, svgIcon } from '../shell/icons.js';
import {
  AUTHED_KEY,
  LEGACY_AUTHED_KEY,
  LEGACY_MUST_CHANGE_KEY,
  MUST_CHANGE_KEY,
  clearSessionFlags,
  errorText,
  readPanelSettings,
  setSessionFlag,
  storedPasswordOf,
} from '../shell/login-gate.js';
import { toast } from '../shell/toast.js';

export { passwordStrength, validateNewPassword };

const RELOAD_AFTER_CHANGE_MS = 1000;
const RELOAD_AFTER_TOGGLE_MS = 500;

// ---------------------------------------------------------------------------------------------
// The three operations

// Reads the settings again right before writing, so that keys written by others meanwhile stay.
async function writeSettings(edit) {
  const settings = await readPanelSettings();
  const next = { ...settings };
  edit(next);
  await api.writePanelConfig(next);
}

const desktopOps = {
  async auth_status() {
    const settings = await readPanelSettings();
    const stored = storedPasswordOf(settings);
    return {
      hasPassword: stored !== null,
      mustChangePassword: stored !== null && (await storedIsDefaultPassword(stored)),
      ignoreRisk: settings.ignoreRisk === true,
    };
  },

  async auth_change_password({ oldPassword, newPassword }) {
    const settings = await readPanelSettings();
    const stored = storedPasswordOf(settings);
    const next = String(newPassword ?? '');
    if (stored && !(await verifyPassword(String(oldPassword ?? ''), stored))) throw new Error(t('pages.security.pw_current_wrong'));
    const broken = validateNewPassword(next);
    if (broken) throw new Error(broken);
    if (stored && (await verifyPassword(next, stored))) throw new Error(t('pages.security.pw_same_as_old'));
    const hashed = await hashPassword(next);
    await writeSettings((edited) => {
      edited.accessPassword = hashed;
      delete edited.mustChangePassword;
      delete edited.ignoreRisk;
    });
    setSessionFlag(AUTHED_KEY);
    return { success: true };
  },

  async auth_ignore_risk({ enable }) {
    const on = enable === true;
    await writeSettings((edited) => {
      if (on) {
        delete edited.accessPassword;
        delete edited.mustChangePassword;
        edited.ignoreRisk = true;
      } else {
        delete edited.ignoreRisk;
      }
    });
    if (on) clearSessionFlags(AUTHED_KEY, LEGACY_AUTHED_KEY);
    return { success: true };
  },
};

async function postToBackend(name, args) {
  const { ok, status, reply } = await postJsonEndpoint(name, args);
  if (!ok) throw new Error(replyError(reply, `HTTP ${status}`));
  return reply ?? null;
}

// Runs `auth_status`, `auth_change_password` or `auth_ignore_risk`.
export async function securityCommand(name, args = {}) {
  if (!Object.hasOwn(desktopOps, name)) throw new Error(t('pages.security.unknown_cmd', { cmd: name }));
  if (!isDesktop()) return postToBackend(name, args);
  return desktopOps[name](args ?? {});
}

// ---------------------------------------------------------------------------------------------
// Blocks

function statusBlock(status) {
  const has = status.hasPassword === true;
  const must = has && status.mustChangePassword === true;
  let text;
  if (has) text = must ? 'pages.security.status_default_pw' : 'pages.security.status_custom_pw';
  else text = status.ignoreRisk === true ? 'pages.security.status_ignore_risk' : 'pages.security.status_no_pw';
  const border = has && !must ? 'var(--success)' : 'var(--warning)';
  const where = isDesktop() ? 'mervel' : 'web';
  const hint = `pages.security.hint_${where}_${has ? 'has_pw' : 'no_pw'}`;
  return (
    '<div class="config-section security-status">' +
    `<div class="config-section-title">${escapeMarkup(t('pages.security.status_title'))}</div>` +
    `<div class="security-status-row" style="border-inline-start-color:${border}">` +
    `${statusIcon(has ? 'ok' : 'warn', 20)}<span class="security-status-text">${escapeMarkup(t(text))}</span></div>` +
    `<div class="security-status-hint">${escapeMarkup(t(hint))}</div>` +
    '</div>'
  );
}

function field(id, labelKey, placeholderKey, autocomplete, extra = '') {
  return (
    '<div class="form-group">' +
    `<label class="form-label" for="${id}">${escapeMarkup(t(labelKey))}</label>` +
    `<input type="password" id="${id}" class="form-input" autocomplete="${autocomplete}" ` +
    `placeholder="${escapeMarkup(t(placeholderKey))}">${extra}</div>`
  );
}

function passwordBlock(status) {
  const has = status.hasPassword === true;
  const title = t(has ? 'pages.security.change_pw' : 'pages.security.set_pw');
  const button = t(has ? 'pages.security.btn_confirm_change' : 'pages.security.set_pw');
  return (
    '<div class="config-section">' +
    `<div class="config-section-title">${escapeMarkup(title)}</div>` +
    '<form id="form-change-pw" class="security-pw-form" novalidate>' +
    (has ? field('sec-old-pw', 'pages.security.label_current_pw', 'pages.security.placeholder_current_pw', 'current-password') : '') +
    field(
      'sec-new-pw',
      'pages.security.label_new_pw',
      'pages.security.placeholder_new_pw',
      'new-password',
      '<div id="pw-strength" class="pw-strength" aria-live="polite"></div>',
    ) +
    field('sec-confirm-pw', 'pages.security.label_confirm_pw', 'pages.security.placeholder_confirm_pw', 'new-password') +
    '<div class="security-pw-actions">' +
    `<button type="submit" class="btn btn-pill-filled btn-sm">${escapeMarkup(button)}</button>` +
    '<span id="change-pw-msg" class="security-pw-msg"></span></div>' +
    '</form></div>'
  );
}

function ignoreRiskBlock(status) {
  const on = status.ignoreRisk === true;
  return (
    '<div class="config-section">' +
    `<div class="config-section-title">${svgIcon('alert-triangle', 18)}${escapeMarkup(t('pages.security.ignore_risk_title'))}</div>` +
    `<div class="ignore-risk-box${on ? ' ignore-risk-on' : ''}">` +
    '<div class="ignore-risk-copy">' +
    `<div class="ignore-risk-label">${escapeMarkup(t('pages.security.ignore_risk_label'))}</div>` +
    `<div class="ignore-risk-desc">${escapeMarkup(t('pages.security.ignore_risk_desc'))}<br>` +
    `<strong class="ignore-risk-warn">${escapeMarkup(t('pages.security.ignore_risk_warn'))}</strong></div></div>` +
    '<label class="toggle-switch">' +
    `<input type="checkbox" id="toggle-ignore-risk"${on ? ' checked' : ''} aria-label="${escapeMarkup(t('pages.security.ignore_risk_label'))}">` +
    '<span class="toggle-slider"></span></label></div>' +
    '<div id="ignore-risk-confirm" class="ignore-risk-confirm" hidden>' +
    `<div class="ignore-risk-confirm-title">${escapeMarkup(t('pages.security.ignore_risk_confirm_title'))}</div>` +
    // The description carries its own emphasis markup (a locale text of ours).
    `<div class="ignore-risk-confirm-desc">${t('pages.security.ignore_risk_confirm_desc')}</div>` +
    '<div class="ignore-risk-confirm-actions">' +
    `<button type="button" id="btn-confirm-ignore" class="btn btn-sm btn-danger">${escapeMarkup(t('pages.security.ignore_risk_confirm_btn'))}</button>` +
    `<button type="button" id="btn-cancel-ignore" class="btn btn-sm btn-secondary">${escapeMarkup(t('common.cancel'))}</button>` +
    '</div></div></div>'
  );
}

// The four bars and the label of the strength meter.
export function strengthMarkup(password) {
  const strength = passwordStrength(password);
  if (strength.level === 0) return '';
  let bars = '';
  for (let i = 1; i <= 4; i += 1) {
    const colour = i <= strength.level ? strength.color : 'var(--border-primary)';
    bars += `<span class="pw-strength-bar" style="background:${colour}"></span>`;
  }
  return (
    `<span class="pw-strength-bars" data-level="${strength.level}">${bars}</span>` +
    `<span class="pw-strength-label" style="color:${strength.color}">${escapeMarkup(strength.label)}</span>`
  );
}

// ---------------------------------------------------------------------------------------------
// Behaviour

function wirePasswordForm(content, reload) {
  const form = content.querySelector('#form-change-pw');
  const oldInput = form.querySelector('#sec-old-pw');
  const newInput = form.querySelector('#sec-new-pw');
  const confirmInput = form.querySelector('#sec-confirm-pw');
  const meter = form.querySelector('#pw-strength');
  const button = form.querySelector('button[type="submit"]');
  const message = form.querySelector('#change-pw-msg');
  const label = button.textContent;
  const say = (text, colour) => {
    message.textContent = text;
    message.style.color = colour;
  };

  newInput.addEventListener('input', () => {
    meter.innerHTML = strengthMarkup(newInput.value);
  });

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (button.disabled) return;
    if (newInput.value !== confirmInput.value) {
      say(t('pages.security.pw_mismatch'), 'var(--error)');
      return;
    }
    button.disabled = true;
    button.textContent = t('pages.security.btn_submitting');
    say('', '');
    try {
      await securityCommand('auth_change_password', {
        oldPassword: oldInput ? oldInput.value : '',
        newPassword: newInput.value,
      });
    } catch (err) {
      say(errorText(err), 'var(--error)');
      button.disabled = false;
      button.textContent = label;
      return;
    }
    // Without a stored password there was nothing to change: the first one was set.
    const done = t(oldInput ? 'pages.security.pw_changed' : 'pages.security.pw_set');
    say(done, 'var(--success)');
    toast(done, 'success');
    clearSessionFlags(MUST_CHANGE_KEY, LEGACY_MUST_CHANGE_KEY);
    document.getElementById('pw-change-banner')?.remove();
    setTimeout(reload, RELOAD_AFTER_CHANGE_MS);
  });
}

function wireIgnoreRisk(content, reload) {
  const toggle = content.querySelector('#toggle-ignore-risk');
  const panel = content.querySelector('#ignore-risk-confirm');
  const apply = async (enable) => {
    try {
      await securityCommand('auth_ignore_risk', { enable });
    } catch (err) {
      toast(`${t('common.failed')}: ${errorText(err)}`, 'error');
      toggle.checked = !enable;
      return;
    }
    if (enable) toast(t('pages.security.ignore_risk_enabled_toast'), 'warning');
    else toast(t('pages.security.ignore_risk_disabled_toast'), 'info');
    setTimeout(reload, RELOAD_AFTER_TOGGLE_MS);
  };

  toggle.addEventListener('change', () => {
    if (toggle.checked) {
      // Switching protection off only asks first.
      toggle.checked = false;
      panel.hidden = false;
      return;
    }
    apply(false);
  });
  content.querySelector('#btn-confirm-ignore').addEventListener('click', () => {
    panel.hidden = true;
    apply(true);
  });
  content.querySelector('#btn-cancel-ignore').addEventListener('click', () => {
    panel.hidden = true;
  });
}

async function loadStatus(content) {
  let status;
  try {
    status = await securityCommand('auth_status');
  } catch (err) {
    content.innerHTML =
      '<div class="config-section security-load-failed">' +
      `${escapeMarkup(t('pages.security.load_failed', { error: errorText(err) }))}</div>`;
    return;
  }
  content.innerHTML = statusBlock(status ?? {}) + passwordBlock(status ?? {}) + ignoreRiskBlock(status ?? {});
  const reload = () => {
    if (content.isConnected) loadStatus(content);
  };
  wirePasswordForm(content, reload);
  wireIgnoreRisk(content, reload);
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page security-page';
  page.innerHTML =
    `<div class="page-header"><h1 class="page-title apple-section">${escapeMarkup(t('pages.security.title'))}</h1></div>` +
    '<div id="security-content"><div class="config-section loading-placeholder" style="height:120px"></div></div>';
  loadStatus(page.querySelector('#security-content'));
  return page;
}
