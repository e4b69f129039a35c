// Page of the route /setup: the four things OpenClaw needs (Node.js, Git, the program itself and
// its configuration file), each checked and with the actions that make it pass; the install of
// OpenClaw with its progress dialog and the post-install step; the hand-over to the assistant;
// and, once everything is in place, the way on to the next pages.
import '../styles/setup.css';
import {
  DEPLOY_SCRIPT_URL,
  GIT_DOWNLOAD_URL,
  NODE_DOWNLOAD_URL,
  NPM_CLOUD_MIRROR_REGISTRY,
  NPM_MIRROR_REGISTRY,
  NPM_PUBLIC_REGISTRY,
} from '../shared/addresses.js';
import { clientOs } from '../shared/client-os.js';
import { diagnoseInstallError } from '../shared/error-diagnosis.js';
import { escapeMarkup } from '../shared/escape.js';
import { navigateToAIAssistant, runPostInstall } from '../shared/post-install.js';
import { api, invalidate, isDesktop } from '../shell/api.js';
import { setUpgrading } from '../shell/app-state.js';
import {
  BRAND_LOGO_ALT,
  BRAND_LOGO_SRC,
  HOME_ROUTE,
  NEUTRAL_DESCRIPTION,
  PRODUCT_NAME,
  SETUP_TAGLINE,
} from '../shell/brand.js';
import { listen } from '../shell/bridge.js';
import { ONBOARDING_GUIDE_ID, onboardingSteps, startSpotlightGuide } from '../shell/guide.js';
import { t } from '../shell/i18n.js';
import { statusIcon, svgIcon } from '../shell/icons.js';
import { createLanguageChooser } from '../shell/language-chooser.js';
import { showUpgradeModal } from '../shell/modal.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';

export const INSTALL_SOURCES = Object.freeze([
  { value: 'chinese', titleKey: 'pages.setup.source_chinese_optimized', pkg: '@ostrevane/marbrelin' },
  { value: 'official', titleKey: 'pages.setup.source_official_original', pkg: 'openclaw' },
]);

export const INSTALL_METHODS = Object.freeze(['auto', 'standalone-r2', 'standalone-github', 'npm']);

export const REGISTRIES = Object.freeze([
  { value: NPM_MIRROR_REGISTRY, labelKey: 'pages.setup.registry_taobao' },
  { value: NPM_PUBLIC_REGISTRY, labelKey: 'pages.setup.registry_npm' },
  { value: NPM_CLOUD_MIRROR_REGISTRY, labelKey: 'pages.setup.registry_huawei' },
]);

const NEXT_STEPS = Object.freeze([
  { key: 'guide_step_1', id: 'btn-goto-models', labelKey: 'btn_config_models', route: '/models', icon: 'models' },
  { key: 'guide_step_2', id: 'btn-goto-agents', labelKey: 'btn_create_agent', route: '/agents', icon: 'agents' },
  { key: 'guide_step_3', id: 'btn-goto-gateway', labelKey: 'btn_gateway_settings', route: '/gateway', icon: 'gateway' },
  { key: 'guide_step_4', id: 'btn-goto-channels', labelKey: 'btn_channels', route: '/channels', icon: 'channels' },
  { key: 'guide_step_5', id: 'btn-goto-chat', labelKey: 'btn_goto_chat', route: '/chat', icon: 'chat' },
]);

const NODE_PATH_REDETECT_MS = 300;
const CONFIG_REDETECT_MS = 500;
const GIT_REDETECT_MS = 1000;
const RELOAD_AFTER_INSTALL_MS = 1500;

const tx = (name, params) => t(`pages.setup.${name}`, params);
const esc = escapeMarkup;
const failureText = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// ---------------------------------------------------------------------------------------------
// Detection

async function settled(promise, fallback) {
  try {
    return await promise;
  } catch {
    return fallback;
  }
}

// One look at the machine. Each check that fails reads as "not there"; the page always renders.
export async function detectSetupState() {
  invalidate('get_version_info', 'check_node', 'check_git', 'get_services_status', 'check_installation');
  const [node, git, services, config, version] = await Promise.all([
    settled(api.checkNode(), null),
    settled(api.checkGit(), null),
    settled(api.getServicesStatus(), null),
    settled(api.checkInstallation(), null),
    settled(api.getVersionInfo(), null),
  ]);
  const state = {
    node: node && typeof node === 'object' ? node : { installed: false },
    git: git && typeof git === 'object' ? git : { installed: false },
    cliReady: Array.isArray(services) && services.length > 0 && services[0]?.cli_installed !== false,
    config: config && typeof config === 'object' ? config : { installed: false },
    version: version && typeof version === 'object' ? version : null,
  };

  // The program is there but its configuration file is not: create the default one.
  if (state.cliReady && !state.config.installed) {
    try {
      const created = await api.initOpenclawConfig();
      if (created?.created) state.config = (await settled(api.checkInstallation(), null)) ?? state.config;
    } catch (err) {
      console.warn('[setup] 自动创建配置文件失败:', err);
    }
  }
  if (state.git.installed) api.configureGitHttps().catch(() => {});
  state.allReady = state.node.installed === true && state.cliReady && state.config.installed === true;
  return state;
}

// ---------------------------------------------------------------------------------------------
// Markup

const button = (id, label, className = 'btn btn-secondary btn-sm', icon = '') =>
  `<button type="button" id="${id}" class="${className}">${icon}${icon ? ' ' : ''}<span>${esc(label)}</span></button>`;

const linkButton = (href, label, className = 'btn btn-secondary btn-sm') =>
  `<a class="${className}" href="${esc(href)}" target="_blank" rel="noopener noreferrer">${esc(label)}</a>`;

const note = (text, kind = 'info') => `<div class="setup-note setup-note-${kind}">${text}</div>`;

function phaseMarkup({ phase, titleKey, passed, disabled, body }) {
  const mark = passed ? statusIcon('ok', 18) : statusIcon('err', 18);
  return (
    `<section class="config-section setup-phase${disabled ? ' phase-disabled' : ''}${passed ? ' phase-passed' : ''}" data-phase="${phase}">` +
    `<div class="setup-phase-header"${disabled ? ' aria-disabled="true"' : ' role="button" tabindex="0" aria-expanded="true"'}>` +
    `<span class="setup-phase-mark">${mark}</span>` +
    `<span class="setup-phase-index">${phase}</span>` +
    `<span class="setup-phase-title">${esc(tx(titleKey))}</span>` +
    `<span class="setup-phase-chevron">${svgIcon('chevron-right', 14)}</span>` +
    '</div>' +
    `<div class="setup-phase-body">${body}</div>` +
    '</section>'
  );
}


// check_node's upgrade advice comes as the backend's own text; the three it can be are shown in
// the user's language, anything else as sent.
const BELOW_MINIMUM = /^当前 Node (.+) 低于最低要求 22\.14，请升级$/;
function upgradeAdvice(text) {
  if (text === 'OpenClaw 3.24 要求 Node.js ≥ 22.14，请升级') return tx('node_upgrade_too_old');
  if (text === '推荐升级到 Node 24 以获得最佳兼容性') return tx('node_upgrade_recommend_24');
  const below = BELOW_MINIMUM.exec(text);
  return below ? tx('node_upgrade_below_minimum', { version: below[1] }) : text;
}

function nodeBody(node, os) {
  if (node.installed) {
    let html = `<div class="setup-status-line">${esc(tx('node_installed', { version: node.version ?? '' }))}</div>`;
    if (node.meets_minimum === false) html += note(esc(tx('node_min_version_warning')), 'warning');
    if (node.recommended_upgrade) html += note(`${svgIcon('lightbulb', 14)} ${esc(upgradeAdvice(node.recommended_upgrade))}`);
    return html;
  }
  const detectHint =
    os === 'mac'
      ? `${esc(tx('node_detect_hint_mac'))}<code class="setup-command">open /Applications/${esc(PRODUCT_NAME)}.app</code>`
      : esc(tx('node_detect_hint_other'));
  const placeholder = os === 'windows' ? 'C:\\Program Files\\nodejs' : '/usr/local/bin';
  return (
    `<p class="setup-text">${esc(tx('node_not_installed_desc'))}</p>` +
    `<div class="setup-actions">${linkButton(NODE_DOWNLOAD_URL, tx('btn_download_node'), 'btn btn-primary btn-sm')}</div>` +
    `<p class="form-hint">${esc(tx('after_install_hint'))}</p>` +
    `<div class="setup-hint-box"><div class="setup-hint-title">${esc(tx('node_detect_hint_title'))}</div>` +
    `<div class="setup-hint-text">${detectHint}</div></div>` +
    `<div class="setup-actions">${button('btn-scan-node', tx('btn_auto_scan'), 'btn btn-secondary btn-sm', svgIcon('search', 14))}</div>` +
    `<p class="form-hint">${esc(tx('manual_path_hint'))}</p>` +
    '<div class="setup-inline-form">' +
    `<input type="text" id="input-node-path" class="form-input" placeholder="${esc(placeholder)}" autocomplete="off" spellcheck="false">` +
    button('btn-check-path', tx('btn_detect')) +
    '</div>' +
    '<div id="scan-result" class="setup-result"></div>'
  );
}

function gitBody(git) {
  if (git.installed) {
    return (
      `<div class="setup-status-line">${esc(tx('git_installed', { version: git.version ?? '' }))}</div>` +
      `<p class="form-hint">${esc(tx('git_https_configured'))}</p>`
    );
  }
  return (
    `<p class="setup-text">${esc(tx('git_not_installed_desc'))}</p>` +
    '<div class="setup-actions">' +
    button('btn-auto-install-git', tx('btn_auto_install_git'), 'btn btn-primary btn-sm') +
    linkButton(GIT_DOWNLOAD_URL, tx('btn_manual_download')) +
    '</div>' +
    '<div id="git-install-result" class="setup-result"></div>' +
    `<div class="setup-hint-box"><div class="setup-hint-title">${esc(tx('git_optional_hint_title'))}</div>` +
    `<div class="setup-hint-text">${esc(tx('git_optional_hint_desc'))}</div></div>`
  );
}

function customDirMarkup() {
  return (
    '<details id="custom-dir-details" class="setup-details">' +
    `<summary>${esc(tx('custom_dir_title'))}</summary>` +
    `<p class="form-hint">${esc(tx('custom_dir_desc'))}</p>` +
    '<div class="setup-inline-form">' +
    '<input type="text" id="input-openclaw-dir" class="form-input" placeholder="/data/openclaw" autocomplete="off" spellcheck="false">' +
    button('btn-save-openclaw-dir', tx('btn_save_path'), 'btn btn-primary btn-sm') +
    button('btn-reset-openclaw-dir', tx('btn_reset_default')) +
    '</div>' +
    '<div id="openclaw-dir-result" class="setup-result"></div>' +
    '</details>'
  );
}

const commandBlock = (command) => `<code class="setup-command">${esc(command)}</code>`;

function envHintMarkup(os) {
  const names = os === 'mac' ? ['env_hint_docker', 'env_hint_remote'] : os === 'windows' ? ['env_hint_wsl', 'env_hint_docker'] : ['env_hint_docker'];
  const curl = `curl -fsSL ${DEPLOY_SCRIPT_URL} | bash`;
  const block = (title, desc, commands, after = '') =>
    `<div class="setup-guide-block"><div class="setup-hint-title">${esc(tx(title))}</div>` +
    `<p class="form-hint">${esc(tx(desc))}</p>${commands.map(commandBlock).join('')}` +
    `${after ? `<p class="form-hint">${esc(tx(after))}</p>` : ''}</div>`;
  const wsl = os === 'windows' ? block('env_hint_wsl_title', 'env_hint_wsl_desc', [curl], 'env_hint_wsl_after') : '';
  return (
    '<div class="setup-hint-box setup-env-hint">' +
    `<div class="setup-hint-title">${esc(tx('env_hint_title'))}</div>` +
    `<div class="setup-hint-text">${esc(tx('env_hint_desc'))}</div>` +
    `<ul class="setup-env-list">${names.map((name) => `<li>${esc(tx(name))}</li>`).join('')}</ul>` +
    `<details class="setup-details"><summary>${esc(tx('env_hint_install_guide'))}</summary>` +
    wsl +
    block('env_hint_docker_title', 'env_hint_docker_desc', ['npm i -g @ostrevane/marbrelin', curl]) +
    block('env_hint_remote_title', 'env_hint_remote_desc', [curl]) +
    '</details>' +
    `<p class="form-hint">${esc(tx('env_hint_local_fallback'))}</p>` +
    '</div>'
  );
}

function installBlockMarkup(desktop, os) {
  const sources = INSTALL_SOURCES.map(
    (source, i) =>
      `<label class="setup-source-option${i === 0 ? ' selected' : ''}">` +
      `<input type="radio" name="install-source" value="${source.value}"${i === 0 ? ' checked' : ''}>` +
      `<span class="setup-source-text"><span class="setup-source-title">${esc(t(source.titleKey))}</span>` +
      `<code class="setup-source-pkg">${esc(source.pkg)}</code></span></label>`,
  ).join('');
  const methods = INSTALL_METHODS.map(
    (method) => `<option value="${method}">${esc(tx(`method_${method.replace('-', '_')}`))}</option>`,
  ).join('');
  const registries = REGISTRIES.map((r) => `<option value="${esc(r.value)}">${esc(t(r.labelKey))}</option>`).join('');
  return (
    (desktop ? customDirMarkup() : '') +
    `<p class="setup-text">${esc(tx('install_desc', { name: PRODUCT_NAME }))}</p>` +
    `<p class="form-hint">${esc(tx('install_tip'))}</p>` +
    `<div class="setup-source-options" role="radiogroup">${sources}</div>` +
    '<div id="install-method-section" class="form-group">' +
    `<label class="form-label" for="install-method">${esc(tx('install_method_label'))}</label>` +
    `<select id="install-method" class="form-input">${methods}</select>` +
    '<div id="method-hint" class="form-hint"></div>' +
    '</div>' +
    '<div id="registry-section" class="form-group">' +
    `<label class="form-label" for="registry-select">${esc(tx('npm_registry_label'))}</label>` +
    `<select id="registry-select" class="form-input">${registries}</select>` +
    '</div>' +
    `<div class="setup-actions">${button('btn-install', tx('btn_one_click_install'), 'btn btn-primary', svgIcon('download', 16))}</div>` +
    (desktop ? envHintMarkup(os) : '')
  );
}

function standaloneOnlyMarkup() {
  return (
    `<p class="setup-text">${esc(tx('standalone_only_desc'))}</p>` +
    `<p class="form-hint">${esc(tx('standalone_only_hint'))}</p>` +
    `<div class="setup-actions">${button('btn-install-standalone', tx('btn_one_click_install_standalone'), 'btn btn-primary', svgIcon('download', 16))}</div>`
  );
}

function cliBody(state, desktop, os) {
  if (state.cliReady) {
    let html = `<div class="setup-status-line">${esc(tx('cli_available'))}</div>`;
    const v = state.version;
    if (v?.ahead_of_recommended === true && v.recommended) {
      html += note(esc(tx('cli_version_ahead_warning', { current: v.current ?? '', recommended: v.recommended })), 'warning');
    }
    return html;
  }
  if (!state.node.installed && desktop) return standaloneOnlyMarkup();
  return installBlockMarkup(desktop, os);
}

function configBody(config) {
  if (config.installed) return `<div class="setup-status-line">${esc(tx('config_located', { path: config.path ?? '' }))}</div>`;
  return (
    `<p class="setup-text">${esc(tx('config_not_exist_desc'))}</p>` +
    `<div class="setup-actions">${button('btn-init-config', tx('btn_init_config'), 'btn btn-primary btn-sm')}</div>`
  );
}

function assistantMarkup(allReady) {
  const suffix = allReady ? '' : tx('assistant_desc_suffix_error');
  return (
    '<section class="config-section setup-assistant">' +
    `<div class="config-section-title">${svgIcon('message-circle', 18)}<span>${esc(tx('section_assistant'))}</span></div>` +
    `<p class="setup-text">${esc(tx('assistant_desc', { suffix }))}</p>` +
    '<div class="setup-actions">' +
    button('btn-goto-assistant', tx('btn_open_assistant'), 'btn btn-secondary btn-sm') +
    (allReady ? '' : button('btn-ask-ai-help', tx('btn_ask_ai'), 'btn btn-primary btn-sm')) +
    '</div></section>'
  );
}

function nextStepsMarkup() {
  const cards = NEXT_STEPS.map(
    (step, i) =>
      '<div class="setup-guide-card">' +
      `<span class="setup-guide-num">${i + 1}</span>` +
      `<span class="setup-guide-text">${esc(tx(step.key))}</span>` +
      button(step.id, tx(step.labelKey), 'btn btn-secondary btn-xs') +
      '</div>',
  ).join('');
  return (
    '<section class="config-section setup-next">' +
    `<div class="config-section-title">${svgIcon('rocket', 18)}<span>${esc(tx('section_next_step'))}</span></div>` +
    `<p class="setup-text">${esc(tx('next_step_desc'))}</p>` +
    `<div class="setup-guide-cards">${cards}</div>` +
    `<div class="setup-actions">${button('btn-open-openclaw-guide', tx('btn_open_guide'), 'btn btn-ghost btn-sm', svgIcon('info', 14))}</div>` +
    '</section>' +
    `<div class="setup-enter">${button('btn-enter', tx('btn_enter_panel'), 'btn btn-primary setup-enter-btn')}</div>`
  );
}

export function phasesMarkup(state, { desktop = isDesktop(), os = clientOs() } = {}) {
  const nodeOk = state.node.installed === true;
  return (
    phaseMarkup({ phase: 1, titleKey: 'step_node', passed: nodeOk, disabled: false, body: nodeBody(state.node, os) }) +
    phaseMarkup({ phase: 2, titleKey: 'step_git', passed: state.git.installed === true, disabled: !nodeOk, body: gitBody(state.git) }) +
    phaseMarkup({ phase: 3, titleKey: 'step_cli', passed: state.cliReady, disabled: !nodeOk && !desktop, body: cliBody(state, desktop, os) }) +
    phaseMarkup({ phase: 4, titleKey: 'step_config', passed: state.config.installed === true, disabled: !state.cliReady, body: configBody(state.config) }) +
    assistantMarkup(state.allReady) +
    (state.allReady ? nextStepsMarkup() : '')
  );
}

const placeholdersMarkup = () => '<div class="loading-placeholder setup-placeholder"></div>'.repeat(4);

// ---------------------------------------------------------------------------------------------
// Install

function reloadSoon() {
  setTimeout(() => window.location.reload(), RELOAD_AFTER_INSTALL_MS);
}

// The diagnosis of a failure shown in the dialog: title as its error, hint and command in its log,
// and the assistant drawer opened with the whole text when it is there.
function showInstallFailure(modal, payload) {
  const text = typeof payload === 'string' && payload ? payload : tx('unknown_error');
  modal.appendLog(text);
  const full = `${modal.getLogText()}\n${text}`;
  const d = diagnoseInstallError(full);
  modal.setError(d.title, { helpContext: d.helpContext, logText: full });
  if (d.hint) {
    modal.appendLog('');
    modal.appendHtmlLog(`${statusIcon('info', 14)} ${esc(d.hint)}`);
  }
  if (d.command) modal.appendHtmlLog(`${svgIcon('clipboard', 14)} ${esc(d.command)}`);
  if (typeof window.__openAIDrawerWithError === 'function') {
    try {
      window.__openAIDrawerWithError({ title: d.title, error: full, scene: tx('initial_install_scene'), hint: d.hint });
    } catch (err) {
      console.warn('[setup] 打开助手失败:', err);
    }
  }
}

// Starts one install job with its progress dialog. `registry` is stored first when given.
export async function runInstall({ source, method, registry = null }) {
  const modal = showUpgradeModal(esc(tx('install_openclaw_title')));
  setUpgrading(true);
  const stops = [];
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    setUpgrading(false);
    for (const stop of stops.splice(0)) {
      try {
        stop();
      } catch {
        // already gone
      }
    }
  };

  const storeRegistry = async () => {
    if (!registry) return;
    modal.appendLog(tx('setting_registry', { registry }));
    try {
      await api.setNpmRegistry(registry);
    } catch (err) {
      console.warn('[setup] 设置 npm 镜像源失败:', err);
    }
  };

  try {
    if (!isDesktop()) {
      // A web deploy's server runs the job within the call and sends no events.
      modal.appendLog(tx('web_mode_log_unavailable'));
      await storeRegistry();
      const result = await api.upgradeOpenclaw(source, null, method);
      modal.setDone(typeof result === 'string' && result ? result : tx('install_complete'));
      toast(tx('toast_openclaw_install_success'), 'success');
      reloadSoon();
      end();
      return;
    }

    stops.push(await listen('upgrade-log', (line) => modal.appendLog(line)));
    stops.push(await listen('upgrade-progress', (pct) => modal.setProgress(pct)));
    stops.push(
      await listen('upgrade-done', async (payload) => {
        if (ended) return;
        end();
        modal.setDone(typeof payload === 'string' ? payload : tx('install_complete'));
        await runPostInstall(modal, {
          gatewayMsg: tx('installing_gateway'),
          gatewayOk: `${statusIcon('ok', 14)} ${esc(tx('gateway_installed'))}`,
          gatewayFail: `${statusIcon('warn', 14)} ${esc(tx('gateway_install_failed'))}`,
        });
        toast(tx('toast_openclaw_install_success'), 'success');
        reloadSoon();
      }),
    );
    stops.push(
      await listen('upgrade-error', (payload) => {
        if (ended) return;
        end();
        showInstallFailure(modal, payload);
      }),
    );
    await storeRegistry();
    await api.upgradeOpenclaw(source, null, method);
    if (!ended) modal.appendLog(tx('backend_install_started'));
  } catch (err) {
    // Refused or unreachable: nothing runs, so the dialog ends here with the reason.
    end();
    const text = failureText(err);
    modal.appendLog(text);
    const full = `${modal.getLogText()}\n${text}`;
    const d = diagnoseInstallError(full);
    modal.setError(d.title, { helpContext: d.helpContext, logText: full });
  }
  return modal;
}

// ---------------------------------------------------------------------------------------------
// The page

function assistantPrompt(state) {
  const { node, git, cliReady, config } = state;
  const lines = [
    node.installed ? tx('ai_node_installed', { version: node.version || tx('ai_version_unknown') }) : tx('ai_node_missing'),
    git.installed ? tx('ai_git_installed', { version: git.version || tx('ai_version_unknown') }) : tx('ai_git_missing'),
    tx(cliReady ? 'ai_cli_installed' : 'ai_cli_missing'),
    config.installed ? tx('ai_config_ok', { path: config.path ?? '' }) : tx('ai_config_missing'),
  ];
  return [tx('ai_intro'), '', ...lines.map((line) => `- ${line}`), '', tx('ai_request')].join('\n');
}

function setBusy(btn, busy, label) {
  if (!btn) return;
  if (busy) {
    btn.dataset.idleHtml = btn.innerHTML;
    btn.disabled = true;
    btn.classList.add('btn-loading');
    btn.textContent = label;
  } else {
    btn.disabled = false;
    btn.classList.remove('btn-loading');
    if (btn.dataset.idleHtml !== undefined) btn.innerHTML = btn.dataset.idleHtml;
  }
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page setup-page';
  page.innerHTML =
    '<div class="setup-hero">' +
    `<img class="setup-logo" src="${esc(BRAND_LOGO_SRC)}" alt="${esc(BRAND_LOGO_ALT)}">` +
    `<h1 class="page-title setup-title">${esc(tx('welcome', { name: PRODUCT_NAME }))}</h1>` +
    `<p class="setup-tagline">${esc(SETUP_TAGLINE)}</p>` +
    `<p class="page-desc setup-desc">${esc(NEUTRAL_DESCRIPTION)}</p>` +
    '</div>' +
    `<div id="setup-steps" class="setup-steps">${placeholdersMarkup()}</div>` +
    `<div class="setup-footer">${button('btn-recheck', tx('btn_recheck'), 'btn btn-secondary btn-sm', svgIcon('refresh-cw', 14))}</div>`;

  // The interface language can be chosen here, before OpenClaw or the settings page is there.
  page.prepend(createLanguageChooser());
  const steps = page.querySelector('#setup-steps');
  let state = null;
  let pass = 0;

  const $ = (selector) => steps.querySelector(selector);
  // Follow-up passes after an action; none once the user has left the page.
  const later = (ms) => setTimeout(() => page.isConnected && detect(), ms);

  async function detect() {
    const mine = ++pass;
    steps.innerHTML = placeholdersMarkup();
    const found = await detectSetupState();
    if (mine !== pass) return;
    state = found;
    steps.innerHTML = phasesMarkup(state);
    wire();
  }

  // ---- Node.js ----
  async function scanNode(btn) {
    const result = $('#scan-result');
    setBusy(btn, true, tx('scanning'));
    result.innerHTML = `<div class="setup-result-line">${esc(tx('scanning_paths'))}</div>`;
    try {
      const found = await api.scanNodePaths();
      const rows = Array.isArray(found) ? found : [];
      if (rows.length === 0) {
        result.innerHTML = `<div class="setup-result-line">${esc(tx('node_not_found_scan'))}</div>`;
      } else {
        result.innerHTML = rows
          .map(
            (row, i) =>
              `<div class="setup-scan-row">${statusIcon('ok', 14)}<code>${esc(row?.path)}</code>` +
              `<span class="setup-scan-version">${esc(row?.version)}</span>` +
              `<button type="button" class="btn btn-secondary btn-xs" data-use-node="${i}">${esc(tx('btn_use'))}</button></div>`,
          )
          .join('');
        for (const use of result.querySelectorAll('[data-use-node]')) {
          use.addEventListener('click', async () => {
            const row = rows[Number(use.dataset.useNode)];
            try {
              await api.saveCustomNodePath(row.path);
              toast(tx('toast_node_path_saved'), 'success');
              later(NODE_PATH_REDETECT_MS);
            } catch (err) {
              toast(tx('toast_save_failed', { error: failureText(err) }), 'error');
            }
          });
        }
      }
    } catch (err) {
      result.innerHTML = `<div class="setup-result-line setup-error">${esc(tx('scan_failed', { error: failureText(err) }))}</div>`;
    } finally {
      setBusy(btn, false);
    }
  }

  async function checkNodePath() {
    const dir = $('#input-node-path')?.value.trim() ?? '';
    if (!dir) {
      toast(tx('enter_node_dir_hint'), 'warning');
      return;
    }
    const result = $('#scan-result');
    result.innerHTML = `<div class="setup-result-line">${esc(tx('detecting'))}</div>`;
    try {
      const found = await api.checkNodeAtPath(dir);
      if (found?.installed) {
        await api.saveCustomNodePath(dir);
        result.innerHTML = `<div class="setup-result-line setup-ok">${statusIcon('ok', 14)} ${esc(tx('node_found_saved', { version: found.version ?? '' }))}</div>`;
        toast(tx('toast_node_path_saved'), 'success');
        later(NODE_PATH_REDETECT_MS);
      } else {
        result.innerHTML = `<div class="setup-result-line setup-error">${esc(tx('node_not_found_at_path'))}</div>`;
      }
    } catch (err) {
      result.innerHTML = `<div class="setup-result-line setup-error">${esc(tx('check_failed', { error: failureText(err) }))}</div>`;
    }
  }

  // ---- Git ----
  async function installGit(btn) {
    const result = $('#git-install-result');
    setBusy(btn, true, tx('installing_git'));
    result.innerHTML = `<div class="setup-result-line">${esc(tx('git_installing_wait'))}</div>`;
    try {
      const text = await api.autoInstallGit();
      result.innerHTML = `<div class="setup-result-line setup-ok">${statusIcon('ok', 14)} ${esc(text)}</div>`;
      toast(tx('toast_git_install_success'), 'success');
      api.configureGitHttps().catch(() => {});
      later(GIT_REDETECT_MS);
    } catch (err) {
      result.innerHTML =
        `<div class="setup-result-line setup-error">${esc(tx('git_install_failed_auto', { error: failureText(err) }))}</div>` +
        '<div class="setup-hint-box setup-git-help">' +
        `<div class="setup-hint-text">${esc(tx('git_install_manual_hint_win'))}</div>` +
        `<div>Windows: <a href="${esc(GIT_DOWNLOAD_URL)}" target="_blank" rel="noopener noreferrer">${esc(GIT_DOWNLOAD_URL)}</a></div>` +
        '<div>macOS: <code>xcode-select --install</code> / <code>brew install git</code></div>' +
        '<div>Linux: <code>sudo apt install git</code> / <code>sudo yum install git</code></div>' +
        '</div>';
      toast(tx('toast_git_install_failed'), 'warning');
    } finally {
      setBusy(btn, false);
    }
  }

  // ---- Configuration and directory ----
  async function initConfig(btn) {
    setBusy(btn, true, tx('initializing'));
    try {
      const result = await api.initOpenclawConfig();
      if (result?.created) toast(tx('toast_config_created'), 'success');
      else toast(result?.message || tx('toast_config_exists'), 'info');
      later(CONFIG_REDETECT_MS);
    } catch (err) {
      toast(tx('toast_init_failed', { error: failureText(err) }), 'error');
      setBusy(btn, false);
    }
  }

  const dropDirCaches = () => invalidate('check_installation', 'get_services_status', 'read_openclaw_config');

  async function saveDir(btn) {
    const input = $('#input-openclaw-dir');
    const area = $('#openclaw-dir-result');
    const dir = input?.value.trim() ?? '';
    if (!dir) {
      toast(tx('enter_path_hint'), 'warning');
      return;
    }
    btn.disabled = true;
    area.textContent = tx('saving');
    try {
      const settings = await api.readPanelConfig();
      const next = settings && typeof settings === 'object' && !Array.isArray(settings) ? { ...settings } : {};
      next.openclawDir = dir;
      await api.writePanelConfig(next);
      dropDirCaches();
      area.textContent = tx('path_saved_redetect');
      toast(tx('toast_custom_path_saved'), 'success');
      later(CONFIG_REDETECT_MS);
    } catch (err) {
      const text = tx('toast_save_failed', { error: failureText(err) });
      area.textContent = text;
      toast(text, 'error');
    } finally {
      btn.disabled = false;
    }
  }

  async function resetDir() {
    try {
      const settings = await api.readPanelConfig();
      const next = settings && typeof settings === 'object' && !Array.isArray(settings) ? { ...settings } : {};
      delete next.openclawDir;
      await api.writePanelConfig(next);
      dropDirCaches();
      const input = $('#input-openclaw-dir');
      if (input) input.value = '';
      const area = $('#openclaw-dir-result');
      if (area) area.textContent = tx('default_restored_redetect');
      toast(tx('toast_default_restored'), 'success');
      later(CONFIG_REDETECT_MS);
    } catch (err) {
      toast(tx('toast_restore_failed', { error: failureText(err) }), 'error');
    }
  }

  async function fillCustomDir() {
    const details = $('#custom-dir-details');
    if (!details) return;
    try {
      const info = await api.getOpenclawDir();
      if (info?.isCustom === true) {
        const input = $('#input-openclaw-dir');
        if (input) input.value = info.path ?? info.custom ?? '';
        details.open = true;
      }
    } catch {
      // the field stays empty
    }
  }

  // ---- Install choices ----
  const selectedSource = () => steps.querySelector('input[name="install-source"]:checked')?.value || 'chinese';

  function updateInstallChoices() {
    const methodSection = $('#install-method-section');
    const registrySection = $('#registry-section');
    if (!methodSection || !registrySection) return;
    const source = selectedSource();
    const method = $('#install-method')?.value || 'auto';
    const official = source === 'official';
    methodSection.hidden = official;
    registrySection.hidden = !official && method !== 'npm';
    const hint = $('#method-hint');
    if (hint) hint.textContent = tx(`method_hint_${method.replace('-', '_')}`);
    for (const option of steps.querySelectorAll('.setup-source-option')) {
      option.classList.toggle('selected', option.querySelector('input')?.checked === true);
    }
  }

  function install() {
    const source = selectedSource();
    const method = source === 'official' ? 'npm' : $('#install-method')?.value || 'auto';
    const registry = $('#registry-select')?.value || null;
    return runInstall({ source, method, registry });
  }

  function wire() {
    // Phase headers fold their content.
    for (const section of steps.querySelectorAll('.setup-phase')) {
      const header = section.querySelector('.setup-phase-header');
      const toggle = () => {
        if (section.classList.contains('phase-disabled')) return;
        const collapsed = section.classList.toggle('phase-collapsed');
        section.querySelector('.setup-phase-body').hidden = collapsed;
        header.setAttribute('aria-expanded', String(!collapsed));
      };
      header.addEventListener('click', toggle);
      header.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          toggle();
        }
      });
    }

    const on = (id, handler) => {
      const el = steps.querySelector(`#${id}`);
      if (el) el.addEventListener('click', () => handler(el));
    };
    on('btn-scan-node', scanNode);
    on('btn-check-path', checkNodePath);
    $('#input-node-path')?.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) checkNodePath();
    });
    on('btn-auto-install-git', installGit);
    on('btn-init-config', initConfig);
    on('btn-save-openclaw-dir', saveDir);
    on('btn-reset-openclaw-dir', resetDir);

    for (const input of steps.querySelectorAll('input[name="install-source"]')) input.addEventListener('change', updateInstallChoices);
    $('#install-method')?.addEventListener('change', updateInstallChoices);
    updateInstallChoices();
    fillCustomDir();

    const installButton = $('#btn-install');
    if (installButton) {
      if (state.node.installed) installButton.addEventListener('click', () => install());
      else installButton.disabled = true;
    }
    on('btn-install-standalone', () => runInstall({ source: 'chinese', method: 'auto' }));

    on('btn-goto-assistant', () => navigate('/assistant'));
    on('btn-ask-ai-help', () => navigateToAIAssistant(assistantPrompt(state)));
    for (const step of NEXT_STEPS) on(step.id, () => navigate(step.route));
    on('btn-enter', () => navigate(HOME_ROUTE));
    on('btn-open-openclaw-guide', () => startSpotlightGuide(onboardingSteps(), { guideId: ONBOARDING_GUIDE_ID }));
  }

  page.querySelector('#btn-recheck').addEventListener('click', () => detect());
  detect();
  return page;
}
