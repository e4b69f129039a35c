// Page of the route /settings: the panel-wide preferences. Language, theme and the user style
// sheet are the shell's own browser-side preferences; sensitive-data detection is the detector's
// stored choice; the network proxy and the Git program are panel settings, written back whole so
// other keys stay; the npm registry has its own commands; launch at login is a facility of the
// desktop window.
import '../styles/settings.css';
import { NPM_CLOUD_MIRROR_REGISTRY, NPM_MIRROR_REGISTRY, NPM_PUBLIC_REGISTRY } from '../shared/addresses.js';
import { escapeMarkup } from '../shared/escape.js';
import { listSensitiveTypes, loadSensitiveSettings, saveSensitiveSettings } from '../shared/sensitive-settings.js';
import { api, invalidate, isDesktop } from '../shell/api.js';
import { PRODUCT_NAME } from '../shell/brand.js';
import { invoke } from '../shell/bridge.js';
import { LOCALES, getLocale, setLocale, t } from '../shell/i18n.js';
import { errorText } from '../shell/login-gate.js';
import {
  getThemePresetId,
  isUserCssEnabled,
  listThemePresets,
  loadUserCss,
  onThemeChange,
  setThemePreset,
  setUserCssEnabled,
} from '../shell/theme.js';
import { toast } from '../shell/toast.js';

// The default registry first: it is the address the backend falls back to. `key` names the
// option's text in pages.settings.
export const REGISTRY_PRESETS = Object.freeze([
  { key: 'registry_mirror', value: NPM_MIRROR_REGISTRY },
  { key: 'registry_public', value: NPM_PUBLIC_REGISTRY },
  { key: 'registry_cloud', value: NPM_CLOUD_MIRROR_REGISTRY },
]);

const esc = escapeMarkup;
const tx = (key, params) => t(`pages.settings.${key}`, params);

// A CSS comment line; a "*/" in a translation would end the comment early.
const cssComment = (text) => `/* ${String(text).replaceAll('*/', '* /')} */\n`;

// The example file written when user.css does not exist yet, its comments in the current language.
export function userCssTemplate() {
  return cssComment(tx('user_css_template_intro')) + cssComment(tx('user_css_template_example')) + '/* :root { --accent-blue: #ff3b30; } */\n';
}

// ---------------------------------------------------------------------------------------------
// Pure parts

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The saved proxy address: `networkProxy.url`, or `networkProxy` itself when it is a text; trimmed.
export function proxyUrlOf(settings) {
  const proxy = isObject(settings) ? settings.networkProxy : undefined;
  const url = typeof proxy === 'string' ? proxy : isObject(proxy) && typeof proxy.url === 'string' ? proxy.url : '';
  return url.trim();
}

// Why a typed proxy address is refused (the toast text), or null when it can be saved.
export function proxyUrlProblem(value) {
  const url = String(value ?? '').trim();
  if (!url) return tx('proxy_url_empty');
  if (!/^https?:\/\//i.test(url)) return tx('proxy_url_scheme');
  return null;
}

// The preset that the registry equals exactly, else "custom".
export function registryChoice(registry) {
  return REGISTRY_PRESETS.some((p) => p.value === registry) ? registry : 'custom';
}

// The Git card's status line: {ok, text, custom}.
export function gitStatusOf(check) {
  const custom = check?.isCustom === true;
  if (check?.installed === true) {
    const version = typeof check.version === 'string' && check.version ? check.version : 'Git';
    return { ok: true, text: `✓ ${version}`, custom };
  }
  return { ok: false, text: `✗ ${tx(custom ? 'git_custom_missing' : 'git_not_installed')}`, custom };
}

// The proxy test's result line: {kind ("success", "warning", "error"), text}.
export function proxyTestLine(result, error) {
  if (error !== undefined) return { kind: 'error', text: `✗ ${errorText(error)}` };
  if (result?.ok === true) {
    const text = tx('proxy_test_ok', { status: result.status, ms: result.elapsed_ms, target: result.target });
    return { kind: 'success', text: `✓ ${text}` };
  }
  return { kind: 'warning', text: `⚠ ${tx('proxy_test_odd', { status: result?.status, ms: result?.elapsed_ms })}` };
}

// ---------------------------------------------------------------------------------------------
// Markup helpers

const placeholder = (height) => `<div class="loading-placeholder settings-placeholder" style="min-height:${height}px;height:${height}px"></div>`;

function section(id, title, height, body = null) {
  return (
    `<section class="config-section settings-section" id="${id}">` +
    `<div class="config-section-title">${esc(title)}</div>` +
    `<div class="settings-section-body">${body ?? placeholder(height)}</div></section>`
  );
}

const failedMarkup = (err) => `<div class="settings-error">${esc(tx('load_failed', { error: errorText(err) }))}</div>`;
const hint = (text) => `<div class="form-hint settings-hint">${esc(text)}</div>`;
const saveButton = (action) => `<button type="button" class="btn btn-primary btn-sm" data-action="${action}">${esc(t('common.save'))}</button>`;

// A theme's name or description in the current language; the preset's own text when the table
// has none for that theme.
function themeText(id, part, fallback) {
  const key = `comp.theme.${id}_${part}`;
  const text = t(key);
  return text === key ? fallback : text;
}

function languageBody() {
  const current = getLocale();
  const options = LOCALES.map(
    // Each language is named in itself; `lang` says so to the reader and the font choice.
    (l) => `<option value="${esc(l.code)}" lang="${esc(l.code)}"${l.code === current ? ' selected' : ''}>${esc(l.nativeLabel)}</option>`,
  ).join('');
  return (
    `<select id="locale-select" class="form-input settings-select" aria-label="${esc(t('pages.settings.language'))}">${options}</select>` +
    hint(t('pages.settings.language_desc'))
  );
}

function themeBody() {
  const current = getThemePresetId();
  const cards = listThemePresets()
    .map((p) => {
      const active = p.id === current;
      const swatches = p.swatches.map((c) => `<span class="theme-swatch" style="background:${esc(c)}"></span>`).join('');
      return (
        `<button type="button" class="theme-card${active ? ' active' : ''}" data-theme-preset="${esc(p.id)}" aria-pressed="${active}">` +
        '<span class="theme-card-head">' +
        `<span class="theme-card-label">${esc(themeText(p.id, 'label', p.label))}</span>` +
        '<span class="theme-card-check" aria-hidden="true">✓</span></span>' +
        `<span class="theme-card-desc">${esc(themeText(p.id, 'desc', p.description))}</span>` +
        `<span class="theme-card-foot"><span class="theme-swatches">${swatches}</span>` +
        `<span class="theme-card-tone">${esc(tx(p.tone === 'dark' ? 'theme_tone_dark' : 'theme_tone_light'))}</span></span>` +
        '</button>'
      );
    })
    .join('');
  return `<div class="theme-grid">${cards}</div>` + hint(tx('theme_hint'));
}

function userCssBody(path, content) {
  const on = isUserCssEnabled();
  let rest;
  if (path) {
    const filled = typeof content === 'string' && content.trim() !== '';
    rest =
      `<code class="settings-code"><bdi dir="ltr">${esc(path)}</bdi></code>` +
      '<div class="settings-actions">' +
      `<button type="button" class="btn btn-secondary btn-sm" id="btn-user-css-open"${isDesktop() ? '' : ' disabled'}>${esc(t('pages.settings.user_css_open'))}</button>` +
      `<button type="button" class="btn btn-secondary btn-sm" id="btn-user-css-reload">${esc(t('pages.settings.user_css_reload'))}</button>` +
      '</div>' +
      hint(t(filled ? 'pages.settings.user_css_has_content' : 'pages.settings.user_css_no_content'));
  } else {
    rest = hint(t('pages.settings.user_css_web_notice'));
  }
  return (
    '<div class="settings-switch-row">' +
    '<div class="settings-switch-copy">' +
    `<div class="settings-switch-label">${esc(t('pages.settings.user_css_toggle_label'))}</div>` +
    hint(t('pages.settings.user_css_toggle_hint')) +
    '</div>' +
    '<label class="settings-switch">' +
    `<span class="toggle-switch"><input type="checkbox" id="user-css-toggle"${on ? ' checked' : ''}><span class="toggle-slider"></span></span>` +
    `<span class="settings-switch-state">${esc(t(on ? 'common.enabled' : 'common.disabled'))}</span>` +
    '</label></div>' +
    rest
  );
}

function sensitiveBody() {
  const { enabled, types } = loadSensitiveSettings();
  const boxes = listSensitiveTypes()
    .map(
      (id) =>
        '<label class="form-checkbox settings-type">' +
        `<input type="checkbox" data-sensitive-type="${esc(id)}"${types.includes(id) ? ' checked' : ''}>` +
        `<span>${esc(t(`sensitive.type_${id}`))}</span></label>`,
    )
    .join('');
  return (
    `<div class="settings-intro">${esc(t('sensitive.settings_intro'))}</div>` +
    `<label class="form-checkbox"><input type="checkbox" id="sensitive-enabled"${enabled ? ' checked' : ''}><span>${esc(t('sensitive.settings_enable'))}</span></label>` +
    `<div class="form-label settings-types-label">${esc(t('sensitive.settings_types_label'))}</div>` +
    `<div class="settings-types">${boxes}</div>` +
    `<div class="settings-actions"><button type="button" class="btn btn-primary btn-sm" id="sensitive-save">${esc(t('sensitive.settings_save'))}</button></div>`
  );
}

// Addresses and paths read left to right in every language (dir="ltr", or <bdi dir="ltr"> where
// the line keeps the page's alignment), else a leading "/" lands at the wrong end in right-to-left
// text.
function proxyBody(url) {
  const none = url === '' ? ' disabled' : '';
  return (
    '<div class="settings-inline">' +
    `<input type="text" class="form-input" data-name="proxy-url" dir="ltr" placeholder="http://127.0.0.1:7897" value="${esc(url)}" autocomplete="off" spellcheck="false">` +
    saveButton('save-proxy') +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="test-proxy"${none}>${esc(tx('proxy_test'))}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="clear-proxy"${none}>${esc(tx('proxy_clear'))}</button>` +
    '</div>' +
    '<div id="proxy-test-result" class="settings-result"></div>' +
    hint(tx('proxy_hint'))
  );
}

function modelProxyBody(settings) {
  const saved = proxyUrlOf(settings) !== '';
  const proxy = isObject(settings?.networkProxy) ? settings.networkProxy : {};
  const ticked = proxy.proxyModelRequests === true;
  return (
    '<div class="settings-inline">' +
    `<label class="form-checkbox"><input type="checkbox" data-name="model-proxy-toggle"${ticked ? ' checked' : ''}${saved ? '' : ' disabled'}>` +
    `<span>${esc(tx('model_proxy_toggle'))}</span></label>` +
    saveButton('save-model-proxy') +
    '</div>' +
    hint(tx(saved ? 'model_proxy_hint' : 'model_proxy_needs_proxy'))
  );
}

function registryBody(registry) {
  const choice = registryChoice(registry);
  const custom = choice === 'custom';
  const options =
    REGISTRY_PRESETS.map((p) => `<option value="${esc(p.value)}"${p.value === choice ? ' selected' : ''}>${esc(tx(p.key))}</option>`).join('') +
    `<option value="custom"${custom ? ' selected' : ''}>${esc(t('common.custom'))}</option>`;
  return (
    '<div class="settings-inline">' +
    `<select class="form-input settings-select" data-name="registry">${options}</select>` +
    `<input type="text" class="form-input" data-name="custom-registry" dir="ltr" placeholder="https://..." value="${custom ? esc(registry) : ''}"${custom ? '' : ' hidden'} autocomplete="off" spellcheck="false">` +
    saveButton('save-registry') +
    '</div>' +
    hint(tx('registry_hint'))
  );
}

function gitBody(check, settings) {
  const status = gitStatusOf(check);
  const configured = typeof settings?.gitPath === 'string' ? settings.gitPath : '';
  const path = typeof check?.gitPath === 'string' && check.gitPath ? `<div class="settings-git-path"><bdi dir="ltr">${esc(check.gitPath)}</bdi></div>` : '';
  return (
    '<div class="settings-card">' +
    `<div class="settings-git-status ${status.ok ? 'is-ok' : 'is-bad'}"><span>${esc(status.text)}</span>` +
    `${status.custom ? `<span class="badge badge-info">${esc(t('common.custom'))}</span>` : ''}</div>` +
    path +
    hint(tx('git_hint')) +
    '<div class="settings-inline">' +
    `<input type="text" class="form-input" data-name="git-path" dir="ltr" placeholder="${esc(tx('git_path_placeholder'))}" value="${esc(configured)}" autocomplete="off" spellcheck="false">` +
    saveButton('save-git-path') +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="reset-git-path">${esc(tx('git_reset'))}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="scan-git-paths">${esc(tx('git_scan'))}</button>` +
    '</div>' +
    '<div id="git-scan-results" class="settings-scan"></div>' +
    '</div>'
  );
}

function scanRowsMarkup(found) {
  if (!Array.isArray(found) || found.length === 0) return `<div class="settings-muted">${esc(tx('git_scan_none'))}</div>`;
  return found
    .map((entry) => {
      const path = String(entry?.path ?? '');
      return (
        '<div class="settings-scan-row">' +
        `<span class="settings-scan-path" dir="ltr" title="${esc(path)}">${esc(path)}</span>` +
        `<span class="settings-scan-version">${esc(entry?.version ?? '')}</span>` +
        `<span class="badge">${esc(entry?.source ?? '')}</span>` +
        `<button type="button" class="btn btn-secondary btn-xs" data-action="use-scanned-git" data-git-path="${esc(path)}">${esc(tx('git_use'))}</button>` +
        '</div>'
      );
    })
    .join('');
}

function autostartBody(enabled) {
  return (
    `<label class="form-checkbox"><input type="checkbox" id="autostart-toggle"${enabled ? ' checked' : ''}>` +
    `<span>${esc(tx('autostart_label', { brand: PRODUCT_NAME }))}</span></label>` +
    hint(tx('autostart_hint', { brand: PRODUCT_NAME }))
  );
}

// ---------------------------------------------------------------------------------------------
// The page

let themeUnsubscribe = null;

export function cleanup() {
  if (themeUnsubscribe) themeUnsubscribe();
  themeUnsubscribe = null;
}

// Read-modify-write of the panel settings, so that keys other pages keep stay as they are.
async function editSettings(edit) {
  const read = await api.readPanelConfig();
  const settings = isObject(read) ? { ...read } : {};
  edit(settings);
  await api.writePanelConfig(settings);
  return settings;
}

export function render() {
  cleanup();
  const desktop = isDesktop();
  const page = document.createElement('div');
  page.className = 'page settings-page';
  page.innerHTML =
    '<div class="page-header">' +
    `<h1 class="page-title">${esc(tx('title'))}</h1>` +
    `<p class="page-desc">${esc(tx('desc', { brand: PRODUCT_NAME }))}</p>` +
    '</div>' +
    section('language-section', t('pages.settings.language'), 48, languageBody()) +
    section('theme-section', tx('theme_title'), 196) +
    section('user-css-section', t('pages.settings.user_css_title'), 120) +
    section('sensitive-section', t('sensitive.settings_section'), 120, sensitiveBody()) +
    section('proxy-section', tx('proxy_title'), 48) +
    section('model-proxy-section', tx('model_proxy_title'), 48) +
    section('registry-section', tx('registry_title'), 48) +
    section('git-path-section', tx('git_title'), 48) +
    (desktop ? section('autostart-section', tx('autostart_title'), 48) : '');

  const body = (id) => page.querySelector(`#${id} .settings-section-body`);
  const input = (name) => page.querySelector(`[data-name="${name}"]`);

  // -- loaders ----------------------------------------------------------------------------------

  const drawTheme = () => {
    body('theme-section').innerHTML = themeBody();
  };

  async function drawUserCss() {
    const [path, content] = await Promise.all([
      api.getUserCssPath().catch(() => ''),
      api.readUserCss().catch(() => ''),
    ]);
    body('user-css-section').innerHTML = userCssBody(typeof path === 'string' ? path : '', content);
  }

  async function drawProxySections() {
    let settings;
    try {
      settings = await api.readPanelConfig();
    } catch (err) {
      body('proxy-section').innerHTML = failedMarkup(err);
      body('model-proxy-section').innerHTML = failedMarkup(err);
      return;
    }
    body('proxy-section').innerHTML = proxyBody(proxyUrlOf(settings));
    body('model-proxy-section').innerHTML = modelProxyBody(settings);
  }

  async function drawRegistry() {
    try {
      const registry = await api.getNpmRegistry();
      body('registry-section').innerHTML = registryBody(typeof registry === 'string' ? registry : '');
    } catch (err) {
      body('registry-section').innerHTML = failedMarkup(err);
    }
  }

  async function drawGit() {
    try {
      const [check, settings] = await Promise.all([api.checkGit(), api.readPanelConfig()]);
      body('git-path-section').innerHTML = gitBody(check, settings);
    } catch (err) {
      // Error texts can quote a path the user typed: shown as text, like every other text here.
      body('git-path-section').innerHTML = `<div class="settings-card settings-error">${esc(errorText(err))}</div>`;
    }
  }

  async function drawAutostart() {
    const target = body('autostart-section');
    try {
      const on = await invoke('plugin:autostart|is_enabled');
      target.innerHTML = autostartBody(on === true);
    } catch {
      target.innerHTML = `<div class="settings-muted">${esc(tx('autostart_unsupported'))}</div>`;
    }
  }

  // -- actions ----------------------------------------------------------------------------------

  const resultLine = (kind, text) => {
    const line = page.querySelector('#proxy-test-result');
    if (!line) return;
    line.className = `settings-result${kind ? ` is-${kind}` : ''}`;
    line.textContent = text;
  };

  const saveGitPath = async (value) => {
    const path = String(value ?? '').trim();
    await editSettings((settings) => {
      if (path) settings.gitPath = path;
      else delete settings.gitPath;
    });
    toast(tx(path ? 'git_saved' : 'git_auto_restored'), path ? 'success' : 'info');
    invalidate('check_git');
    await drawGit();
  };

  const actions = {
    async 'save-proxy'() {
      const url = String(input('proxy-url')?.value ?? '').trim();
      const problem = proxyUrlProblem(url);
      if (problem) {
        toast(problem, 'error');
        return;
      }
      await editSettings((settings) => {
        if (!isObject(settings.networkProxy)) settings.networkProxy = {};
        else settings.networkProxy = { ...settings.networkProxy };
        settings.networkProxy.url = url;
      });
      toast(tx('proxy_saved'), 'success');
      await drawProxySections();
    },

    async 'clear-proxy'() {
      await editSettings((settings) => {
        delete settings.networkProxy;
      });
      toast(tx('proxy_cleared'), 'success');
      await drawProxySections();
    },

    async 'test-proxy'() {
      resultLine('', tx('proxy_testing'));
      let line;
      try {
        line = proxyTestLine(await api.testProxy());
      } catch (err) {
        line = proxyTestLine(null, err);
      }
      resultLine(line.kind, line.text);
    },

    async 'save-model-proxy'() {
      const on = input('model-proxy-toggle')?.checked === true;
      await editSettings((settings) => {
        const proxy = settings.networkProxy;
        settings.networkProxy = isObject(proxy) ? { ...proxy } : typeof proxy === 'string' ? { url: proxy } : {};
        settings.networkProxy.proxyModelRequests = on;
      });
      toast(tx(on ? 'model_proxy_on' : 'model_proxy_off'), 'success');
    },

    async 'save-registry'() {
      const select = input('registry');
      const value = select?.value === 'custom' ? String(input('custom-registry')?.value ?? '').trim() : String(select?.value ?? '');
      if (!value) {
        toast(tx('registry_empty'), 'error');
        return;
      }
      await api.setNpmRegistry(value);
      toast(tx('registry_saved'), 'success');
    },

    async 'save-git-path'() {
      await saveGitPath(input('git-path')?.value);
    },

    async 'reset-git-path'() {
      await editSettings((settings) => {
        delete settings.gitPath;
      });
      toast(tx('git_auto_restored'), 'info');
      invalidate('check_git');
      await drawGit();
    },

    async 'scan-git-paths'() {
      const area = page.querySelector('#git-scan-results');
      area.innerHTML = `<div class="settings-muted">${esc(tx('git_scanning'))}</div>`;
      try {
        area.innerHTML = scanRowsMarkup(await api.scanGitPaths());
      } catch (err) {
        area.innerHTML = `<div class="settings-error">${esc(errorText(err))}</div>`;
      }
    },

    async 'use-scanned-git'(element) {
      const path = element.dataset.gitPath ?? '';
      const field = input('git-path');
      if (field) field.value = path;
      await saveGitPath(path);
    },
  };

  async function openUserCss(button) {
    button.disabled = true;
    try {
      const [path, content] = await Promise.all([api.getUserCssPath(), api.readUserCss().catch(() => '')]);
      if (typeof content !== 'string' || content.trim() === '') await api.writeUserCss(userCssTemplate());
      await invoke('plugin:opener|open_url', { url: path });
    } catch (err) {
      toast(t('pages.settings.user_css_open_failed', { error: errorText(err) }), 'error');
    } finally {
      button.disabled = false;
    }
    drawUserCss();
  }

  async function reloadUserCss(button) {
    button.disabled = true;
    invalidate('read_user_css');
    await loadUserCss();
    await drawUserCss();
    toast(t('pages.settings.user_css_reloaded'), 'success');
  }

  page.addEventListener('click', async (event) => {
    const card = event.target.closest('.theme-card[data-theme-preset]');
    if (card) {
      setThemePreset(card.dataset.themePreset);
      return;
    }
    const target = event.target.closest('button');
    if (!target || target.disabled) return;
    if (target.id === 'btn-user-css-open') return openUserCss(target);
    if (target.id === 'btn-user-css-reload') return reloadUserCss(target);
    if (target.id === 'sensitive-save') {
      const enabled = page.querySelector('#sensitive-enabled').checked;
      const types = [...page.querySelectorAll('[data-sensitive-type]')].filter((b) => b.checked).map((b) => b.dataset.sensitiveType);
      saveSensitiveSettings({ enabled, types });
      toast(`✓ ${t('sensitive.settings_save')}`, 'success');
      return;
    }
    const action = target.dataset.action;
    if (!action || !Object.hasOwn(actions, action)) return;
    target.disabled = true;
    try {
      await actions[action](target);
    } catch (err) {
      toast(errorText(err), 'error');
    } finally {
      target.disabled = false;
    }
  });

  page.addEventListener('change', async (event) => {
    const el = event.target;
    if (el.id === 'locale-select') {
      setLocale(el.value);
    } else if (el.dataset?.name === 'registry') {
      const custom = input('custom-registry');
      if (custom) custom.hidden = el.value !== 'custom';
    } else if (el.id === 'user-css-toggle') {
      const on = el.checked;
      await setUserCssEnabled(on);
      await drawUserCss();
      toast(t(on ? 'pages.settings.user_css_enabled_toast' : 'pages.settings.user_css_disabled_toast'), 'success');
    } else if (el.id === 'autostart-toggle') {
      const on = el.checked;
      try {
        await invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
        toast(tx(on ? 'autostart_on' : 'autostart_off'), 'success');
      } catch (err) {
        el.checked = !on;
        toast(tx('autostart_failed', { error: errorText(err) }), 'error');
      }
    }
  });

  themeUnsubscribe = onThemeChange(drawTheme);

  // Everything that waits for data loads side by side once the element exists.
  queueMicrotask(() => {
    drawTheme();
    drawUserCss();
    drawProxySections();
    drawRegistry();
    drawGit();
    if (desktop) drawAutostart();
  });

  return page;
}
