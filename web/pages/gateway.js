// Page of the route /gateway: the gateway's own settings in openclaw.json (port, who may reach
// it, authentication, the agents' tool permissions and session visibility, a Tailscale address).
// Saving writes the whole configuration back and reloads the gateway.
//
// The gateway checks its configuration strictly and refuses to start with a value it does not
// know, so the form's choices are written in the gateway's own vocabulary, and a form that would
// leave the gateway open or unable to start is refused before anything is written.
import '../styles/gateway-communication.css';
import { escapeMarkup } from '../shared/escape.js';
import { api, invalidate } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { toast } from '../shell/toast.js';

export const DEFAULT_PORT = 18789;

// Tool permission cards → `tools.profile`. "limited" keeps messaging and session tools but no file
// or command tools; "none" leaves only the session status.
export const TOOL_PROFILES = Object.freeze({ full: 'full', limited: 'messaging', none: 'minimal' });
// Session visibility choices → `tools.sessions.visibility`. "own" is the session itself and the
// sessions it started; "none" is the session alone.
export const SESSION_VISIBILITY = Object.freeze({ all: 'all', own: 'tree', none: 'self' });

// Values older panels wrote, read as the choice they meant.
const LEGACY_PROFILES = { limited: 'limited', none: 'none' };
const LEGACY_VISIBILITY = { own: 'own', none: 'none' };

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const textOf = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// ---------------------------------------------------------------------------------------------
// Pure parts: configuration → form, form → configuration

// A token kept as a reference (an environment variable, a secret store entry) rather than text.
export function isSecretRef(token) {
  return isObject(token);
}

// How a token shows in the field: its text, "$env:NAME", "$ref:REF", or an object's JSON text.
export function tokenShown(token) {
  if (token === undefined || token === null) return '';
  if (typeof token === 'string') return token;
  if (isObject(token)) {
    if (Object.hasOwn(token, '$env')) return `$env:${token.$env}`;
    if (Object.hasOwn(token, '$ref')) return `$ref:${token.$ref}`;
  }
  return JSON.stringify(token);
}

// The tool card of a stored profile; null for a profile none of the cards stands for (kept as is).
export function toolsCardOf(profile) {
  if (profile === undefined || profile === null || profile === '') return 'full';
  for (const [card, value] of Object.entries(TOOL_PROFILES)) if (profile === value) return card;
  return LEGACY_PROFILES[profile] ?? null;
}

// The visibility choice of a stored value; the value itself when no choice stands for it.
export function sessionsChoiceOf(visibility) {
  if (visibility === undefined || visibility === null || visibility === '') return 'all';
  for (const [choice, value] of Object.entries(SESSION_VISIBILITY)) if (visibility === value) return choice;
  return LEGACY_VISIBILITY[visibility] ?? String(visibility);
}

// The stored token: `gateway.auth.token`, else the older `gateway.authToken`.
export function loadedTokenOf(config) {
  const gateway = isObject(config?.gateway) ? config.gateway : {};
  const auth = isObject(gateway.auth) ? gateway.auth : {};
  return auth.token !== undefined ? auth.token : gateway.authToken;
}

// The form's values for a loaded configuration.
export function formFromConfig(config) {
  const doc = isObject(config) ? config : {};
  const gateway = isObject(doc.gateway) ? doc.gateway : {};
  const auth = isObject(gateway.auth) ? gateway.auth : {};
  const tools = isObject(doc.tools) ? doc.tools : {};
  const sessions = isObject(tools.sessions) ? tools.sessions : {};
  const tailscale = isObject(gateway.tailscale) ? gateway.tailscale : {};
  const port = Number(gateway.port);
  const token = loadedTokenOf(doc);
  return {
    port: String(Number.isFinite(port) && port !== 0 ? port : DEFAULT_PORT),
    bind: gateway.bind === 'lan' || gateway.bind === 'all' ? 'lan' : 'loopback',
    authMode: auth.mode === 'password' ? 'password' : 'token',
    token: tokenShown(token),
    password: tokenShown(auth.password),
    toolsCard: toolsCardOf(tools.profile),
    sessions: sessionsChoiceOf(sessions.visibility),
    tailscale: typeof tailscale.address === 'string' ? tailscale.address : '',
  };
}

// The port field as a number: 18789 for no number or 0, null for a number no port can have.
export function parsePort(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return DEFAULT_PORT;
  const n = Number(trimmed);
  if (Number.isNaN(n) || n === 0) return DEFAULT_PORT;
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

// A new gateway token: 32 random bytes as 64 lower-case hexadecimal characters.
export function newGatewayToken() {
  const bytes = new Uint8Array(32);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A credential field's value: the loaded reference when the field still shows exactly it, else
// the field's text.
function credentialOf(typed, loaded) {
  return isSecretRef(loaded) && typed === tokenShown(loaded) ? structuredClone(loaded) : typed;
}

// The configuration to write for `form` over the loaded `config`. Returns {config,
// generatedToken} — `generatedToken` set when token mode had no token and a new one was made —
// or {error, kind} with the locale key of the refusal and the kind of its toast. The loaded
// configuration is not changed.
export function configFromForm(config, form, { makeToken = newGatewayToken } = {}) {
  const port = parsePort(form.port);
  if (port === null) return { error: 'pages.gateway.toast_port_invalid', kind: 'warning' };
  const password = String(form.password ?? '');
  if (form.authMode === 'password' && password.trim() === '') {
    return { error: 'pages.gateway.toast_password_required', kind: 'error' };
  }
  const tailscale = String(form.tailscale ?? '').trim();
  if (tailscale !== '') return { error: 'pages.gateway.toast_tailscale_unsupported', kind: 'warning' };

  const next = structuredClone(isObject(config) ? config : {});
  const gateway = isObject(next.gateway) ? next.gateway : {};
  const tools = isObject(next.tools) ? next.tools : {};
  const loadedAuth = isObject(gateway.auth) ? gateway.auth : {};
  const loadedToken = loadedTokenOf(next);

  gateway.port = port;
  gateway.bind = form.bind === 'lan' ? 'lan' : 'loopback';
  gateway.mode = 'local';

  // The credential keys are replaced; other keys of `auth` (rate limits and the like) stay.
  const auth = isObject(gateway.auth) ? { ...gateway.auth } : {};
  delete auth.token;
  delete auth.password;
  let generatedToken;
  if (form.authMode === 'password') {
    auth.mode = 'password';
    auth.password = credentialOf(password, loadedAuth.password);
  } else {
    const typed = credentialOf(String(form.token ?? ''), loadedToken);
    let token;
    if (isSecretRef(typed)) token = typed;
    else if (typed.trim() !== '') token = typed.trim();
    else token = generatedToken = makeToken();
    auth.mode = 'token';
    auth.token = token;
  }
  gateway.auth = auth;

  // An empty address field clears what an older panel may have left there.
  if (isObject(gateway.tailscale)) {
    const rest = { ...gateway.tailscale };
    delete rest.address;
    if (Object.keys(rest).length > 0) gateway.tailscale = rest;
    else delete gateway.tailscale;
  }

  if (form.toolsCard && Object.hasOwn(TOOL_PROFILES, form.toolsCard)) tools.profile = TOOL_PROFILES[form.toolsCard];
  const sessions = isObject(tools.sessions) ? tools.sessions : {};
  if (Object.hasOwn(SESSION_VISIBILITY, form.sessions)) sessions.visibility = SESSION_VISIBILITY[form.sessions];
  tools.sessions = sessions;

  next.gateway = gateway;
  next.tools = tools;
  return { config: next, generatedToken };
}

// ---------------------------------------------------------------------------------------------
// Markup

const text = (key) => escapeMarkup(t(key));

function optionCard(group, value, titleKey, descKey, selected) {
  return (
    `<button type="button" class="gwc-option-card${selected ? ' selected' : ''}" data-group="${group}" ` +
    `data-value="${escapeMarkup(value)}" aria-pressed="${selected ? 'true' : 'false'}">` +
    `<span class="gwc-option-title">${text(titleKey)}</span>` +
    `<span class="gwc-option-desc">${text(descKey)}</span></button>`
  );
}

function section(titleKey, body) {
  return `<div class="config-section"><div class="config-section-title">${text(titleKey)}</div>${body}</div>`;
}

function secretField(id, labelKey, placeholderKey, buttonId, hintId, hintKey) {
  return (
    '<div class="form-group">' +
    `<label class="form-label" for="${id}">${text(labelKey)}</label>` +
    '<div class="gwc-secret-row">' +
    `<input type="password" id="${id}" class="form-input" autocomplete="off" spellcheck="false" placeholder="${text(placeholderKey)}">` +
    `<button type="button" id="${buttonId}" class="btn btn-secondary btn-sm">${text('pages.gateway.btn_show')}</button>` +
    '</div>' +
    `<div class="form-hint" id="${hintId}">${text(hintKey)}</div></div>`
  );
}

function formMarkup(form, tokenIsRef) {
  const cards = (group, entries, current) =>
    `<div class="gwc-option-cards" data-group="${group}">` +
    entries.map(([value, title, desc]) => optionCard(group, value, title, desc, value === current)).join('') +
    '</div>';
  const p = 'pages.gateway.';
  const sessionOptions = ['all', 'own', 'none'].map(
    (v) => `<option value="${v}"${form.sessions === v ? ' selected' : ''}>${text(`${p}sessions_${v}`)}</option>`,
  );
  if (!['all', 'own', 'none'].includes(form.sessions)) {
    // A value this page has no choice for stays selectable, so that saving keeps it.
    sessionOptions.push(`<option value="${escapeMarkup(form.sessions)}" selected>${escapeMarkup(form.sessions)}</option>`);
  }
  return (
    section(
      `${p}section_port`,
      '<div class="form-group">' +
        `<label class="form-label" for="gw-port">${text(`${p}port_label`)}</label>` +
        '<input type="number" id="gw-port" class="form-input gwc-narrow" min="1024" max="65535" step="1">' +
        `<div class="form-hint">${text(`${p}port_hint`)}</div></div>`,
    ) +
    section(
      `${p}section_access`,
      cards(
        'bind',
        [
          ['loopback', `${p}bind_loopback_title`, `${p}bind_loopback_desc`],
          ['lan', `${p}bind_lan_title`, `${p}bind_lan_desc`],
        ],
        form.bind,
      ),
    ) +
    section(
      `${p}section_auth`,
      `<div class="form-label">${text(`${p}auth_mode_label`)}</div>` +
        cards(
          'auth',
          [
            ['token', `${p}auth_token_title`, `${p}auth_token_desc`],
            ['password', `${p}auth_password_title`, `${p}auth_password_desc`],
          ],
          form.authMode,
        ) +
        `<div id="gw-auth-token-group" class="gwc-subgroup"${form.authMode === 'token' ? '' : ' hidden'}>` +
        secretField(
          'gw-token',
          `${p}token_label`,
          `${p}token_placeholder`,
          'btn-toggle-token',
          'gw-token-hint',
          tokenIsRef ? `${p}token_hint_secretref` : `${p}token_hint_normal`,
        ) +
        '</div>' +
        `<div id="gw-auth-password-group" class="gwc-subgroup"${form.authMode === 'password' ? '' : ' hidden'}>` +
        secretField('gw-password', `${p}password_label`, `${p}password_placeholder`, 'btn-toggle-password', 'gw-password-hint', `${p}password_hint`) +
        '</div>',
    ) +
    section(
      `${p}section_tools`,
      `<div class="form-label">${text(`${p}tools_label`)}</div>` +
        cards(
          'tools',
          [
            ['full', `${p}tools_full_title`, `${p}tools_full_desc`],
            ['limited', `${p}tools_limited_title`, `${p}tools_limited_desc`],
            ['none', `${p}tools_none_title`, `${p}tools_none_desc`],
          ],
          form.toolsCard,
        ) +
        '<div class="form-group gwc-after-cards">' +
        `<label class="form-label" for="gw-sessions-visibility">${text(`${p}sessions_label`)}</label>` +
        `<select id="gw-sessions-visibility" class="form-input gwc-narrow-select">${sessionOptions.join('')}</select>` +
        `<div class="form-hint">${text(`${p}sessions_hint`)}</div></div>`,
    ) +
    `<button type="button" id="gw-advanced-toggle" class="gwc-advanced-toggle" aria-expanded="false">` +
    `<span class="gwc-advanced-chevron" aria-hidden="true">›</span>${text(`${p}advanced_toggle`)}</button>` +
    '<div id="gw-advanced-panel" hidden>' +
    section(
      `${p}section_tailscale`,
      '<div class="form-group">' +
        `<label class="form-label" for="gw-tailscale">${text(`${p}tailscale_label`)}</label>` +
        `<input type="text" id="gw-tailscale" class="form-input" autocomplete="off" spellcheck="false" placeholder="${text(`${p}tailscale_placeholder`)}">` +
        `<div class="form-hint">${text(`${p}tailscale_hint`)}</div></div>`,
    ) +
    '</div>'
  );
}

// ---------------------------------------------------------------------------------------------
// Behaviour

function selectedCard(root, group) {
  return root.querySelector(`.gwc-option-card.selected[data-group="${group}"]`)?.dataset.value ?? null;
}

function readForm(root) {
  return {
    port: root.querySelector('#gw-port').value,
    bind: selectedCard(root, 'bind') ?? 'loopback',
    authMode: selectedCard(root, 'auth') ?? 'token',
    token: root.querySelector('#gw-token').value,
    password: root.querySelector('#gw-password').value,
    toolsCard: selectedCard(root, 'tools'),
    sessions: root.querySelector('#gw-sessions-visibility').value,
    tailscale: root.querySelector('#gw-tailscale').value,
  };
}

function setMasked(input, button, masked) {
  input.type = masked ? 'password' : 'text';
  button.textContent = t(masked ? 'pages.gateway.btn_show' : 'pages.gateway.btn_hide');
}

function wireForm(area) {
  area.addEventListener('click', (event) => {
    const card = event.target.closest('.gwc-option-card');
    if (card && area.contains(card)) {
      for (const sibling of area.querySelectorAll(`.gwc-option-card[data-group="${card.dataset.group}"]`)) {
        const on = sibling === card;
        sibling.classList.toggle('selected', on);
        sibling.setAttribute('aria-pressed', on ? 'true' : 'false');
      }
      if (card.dataset.group === 'auth') {
        area.querySelector('#gw-auth-token-group').hidden = card.dataset.value !== 'token';
        area.querySelector('#gw-auth-password-group').hidden = card.dataset.value !== 'password';
      }
      return;
    }
    for (const [buttonId, inputId] of [
      ['btn-toggle-token', 'gw-token'],
      ['btn-toggle-password', 'gw-password'],
    ]) {
      if (event.target.closest(`#${buttonId}`)) {
        const input = area.querySelector(`#${inputId}`);
        setMasked(input, area.querySelector(`#${buttonId}`), input.type !== 'password');
        return;
      }
    }
    const toggle = event.target.closest('#gw-advanced-toggle');
    if (toggle) {
      const panel = area.querySelector('#gw-advanced-panel');
      panel.hidden = !panel.hidden;
      toggle.setAttribute('aria-expanded', panel.hidden ? 'false' : 'true');
    }
  });
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page gateway-page';
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${text('pages.gateway.title')}</h1>` +
    `<p class="page-desc">${text('pages.gateway.desc')}</p></div>` +
    `<div id="gateway-config">${'<div class="config-section loading-placeholder" style="height:80px"></div>'.repeat(3)}</div>` +
    '<div class="gwc-save-bar">' +
    `<button type="button" id="btn-save-gw" class="btn btn-primary" disabled>${text('pages.gateway.save_apply')}</button>` +
    `<span class="gwc-save-hint">${text('pages.gateway.save_hint')}</span></div>`;

  const area = page.querySelector('#gateway-config');
  const saveButton = page.querySelector('#btn-save-gw');
  // The configuration as last read or written, and the token it held; nothing is saved before
  // a configuration has been read, so a failed read can never overwrite the file.
  let loaded = null;

  async function load() {
    let doc;
    try {
      // The whole document is written back: start from the file as it is now, not a cached copy
      // that misses what another writer (pairing, another page) changed meanwhile.
      invalidate('read_openclaw_config');
      doc = await api.readOpenclawConfig();
    } catch (err) {
      const message = t('pages.gateway.load_fail', { error: textOf(err) });
      area.innerHTML = `<div class="config-section gwc-load-failed">${escapeMarkup(message)}</div>`;
      toast(message, 'error');
      return;
    }
    loaded = isObject(doc) ? doc : {};
    const form = formFromConfig(loaded);
    area.innerHTML = formMarkup(form, isSecretRef(loadedTokenOf(loaded)));
    // Values are set as values, so that any character survives showing and saving.
    area.querySelector('#gw-port').value = form.port;
    area.querySelector('#gw-token').value = form.token;
    area.querySelector('#gw-password').value = form.password;
    area.querySelector('#gw-tailscale').value = form.tailscale;
    wireForm(area);
    saveButton.disabled = false;
  }

  async function save() {
    if (loaded === null || saveButton.classList.contains('btn-loading')) return;
    const result = configFromForm(loaded, readForm(area));
    if (result.error) {
      toast(t(result.error), result.kind);
      return;
    }
    const label = saveButton.textContent;
    saveButton.disabled = true;
    saveButton.classList.add('btn-loading');
    saveButton.textContent = t('pages.gateway.saving');
    try {
      if (result.generatedToken) {
        // The new token is shown, so the user sees what now protects the gateway.
        const field = area.querySelector('#gw-token');
        field.value = result.generatedToken;
        setMasked(field, area.querySelector('#btn-toggle-token'), false);
      }
      try {
        await api.writeOpenclawConfig(result.config);
      } catch (err) {
        toast(t('pages.gateway.toast_save_fail', { error: textOf(err) }), 'error');
        return;
      }
      loaded = result.config;
      if (!isSecretRef(loadedTokenOf(loaded))) area.querySelector('#gw-token-hint').textContent = t('pages.gateway.token_hint_normal');
      toast(t('pages.gateway.toast_saving'), 'info');
      try {
        await api.reloadGateway();
        toast(t('pages.gateway.toast_reloaded'), 'success');
      } catch (err) {
        toast(t('pages.gateway.toast_reload_fail', { error: textOf(err) }), 'warning');
      }
    } finally {
      saveButton.classList.remove('btn-loading');
      saveButton.textContent = label;
      saveButton.disabled = false;
    }
  }

  saveButton.addEventListener('click', save);
  load();
  return page;
}
