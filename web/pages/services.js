// Page of the route /services: the OpenClaw gateway service and the installed OpenClaw. It shows
// the installed version against the recommended one (with a way back to it and to the other
// edition), the gateway's container mode, the gateway's service card with start, stop, restart,
// claim and guardian reset, openclaw.json as raw JSON with an automatic backup before each save,
// and the configuration backups.
import '../styles/services.css';
import { CONTAINER_IMAGE } from '../shared/addresses.js';
import { escapeMarkup } from '../shared/escape.js';
import { CONTAINER_MODE_MIN_VERSION, isOpenclawVersionAtLeast } from '../shared/openclaw-feature-gates.js';
import {
  aheadPolicy,
  followJobEvents,
  jobRun,
  offerDiagnosisHelp,
  showJobFailure,
  versionStanding,
} from '../shared/openclaw-upgrade.js';
import { api, invalidate } from '../shell/api.js';
import {
  GATEWAY_LABEL,
  isInDocker,
  isMacPlatform,
  refreshGatewayStatus,
  resetAutoRestart,
  setUserStopped,
} from '../shell/app-state.js';
import { hasBridge } from '../shell/bridge.js';
import { getLocale, t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { showConfirm, showUpgradeModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';

// A service action polls the listing this often, gives up this long after its command returned,
// and offers to stop waiting after this long.
export const ACTION_POLL_MS = 1500;
export const ACTION_LIMIT_MS = 30_000;
export const ACTION_CANCEL_AFTER_MS = 5000;

// What the not-installed card offers to run in a terminal.
const CLI_INSTALL_COMMAND = 'npm install -g @ostrevane/marbrelin';

// Kept between visits while the page module stays loaded: the edition the version information
// reported, that information itself, and the configuration text as last loaded or saved.
let currentSource = 'chinese';
let lastVersionInfo = null;
let savedConfigText = null;

const esc = escapeMarkup;
const tx = (key, params) => t(`pages.services.${key}`, params);
const failureText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const pidSuffix = (pid) => (pid === null || pid === undefined || pid === '' ? '' : ` (PID: ${pid})`);
const kilobytes = (bytes) => (Number(bytes) / 1024).toFixed(1);

// ---------------------------------------------------------------------------------------------
// Pure parts

// The state of the gateway's card from its listing row and the guardian's status: "missing" (no
// row), "not_installed", "foreign" (runs, owned by another panel), "running", "gave_up" (stopped
// after the guardian stopped restarting it) or "stopped".
export function gatewayCardState(row, guardian) {
  if (!row) return 'missing';
  if (row.cli_installed === false) return 'not_installed';
  if (row.running === true && row.owned_by_current_instance === false) return 'foreign';
  if (row.running === true) return 'running';
  return guardian?.giveUp === true ? 'gave_up' : 'stopped';
}

// The JSON parser's message without the position it appends (" at position 12 (line 1 column
// 13)", " at line 1 column 13 of the JSON data").
export function jsonErrorMessage(err) {
  const message = String(err?.message ?? err ?? '');
  return message.replace(/\s+at (?:position|line)\b[\s\S]*$/, '');
}

// ---------------------------------------------------------------------------------------------
// Markup

const button = (action, label, { cls = 'btn btn-secondary btn-sm', icon = '', data = {} } = {}) => {
  const attrs = Object.entries(data)
    .map(([name, value]) => ` data-${name}="${esc(value)}"`)
    .join('');
  const iconMarkup = icon ? `${svgIcon(icon, 14)} ` : '';
  return `<button type="button" class="${cls}" data-action="${action}"${attrs}>${iconMarkup}<span>${esc(label)}</span></button>`;
};

const placeholder = (cls = '') => `<div class="loading-placeholder services-placeholder ${cls}"></div>`;

function layoutMarkup() {
  return (
    '<div class="page-header">' +
    `<h1 class="page-title">${esc(tx('title'))}</h1>` +
    `<p class="page-desc">${esc(tx('page_desc'))}</p>` +
    '</div>' +
    `<div id="version-bar" class="services-block">${placeholder()}</div>` +
    '<div id="container-mode-section" class="services-block"></div>' +
    `<div id="services-list" class="services-block">${placeholder()}</div>` +
    '<section id="config-editor-section" class="config-section services-editor" hidden>' +
    '<div class="services-section-head">' +
    '<div class="services-section-text">' +
    `<div class="services-section-title">${svgIcon('file-text', 16)}<span>${esc(tx('config_editor_title'))}</span></div>` +
    `<div class="services-section-desc">${esc(tx('config_editor_desc'))}</div>` +
    '</div>' +
    '<div class="services-section-actions">' +
    button('save-config', tx('btn_save_restart'), { cls: 'btn btn-primary btn-sm', icon: 'save' }) +
    button('save-config-only', tx('btn_save_only')) +
    button('reload-config', tx('btn_reload'), { cls: 'btn btn-ghost btn-sm', icon: 'refresh-cw' }) +
    '</div>' +
    '</div>' +
    '<div id="config-editor-status" class="services-editor-status" role="status"></div>' +
    '<textarea id="config-editor-area" class="services-editor-area" dir="ltr" spellcheck="false" wrap="off" ' +
    'autocomplete="off" autocapitalize="off" disabled></textarea>' +
    '</section>' +
    '<section id="backup-section" class="config-section services-backups">' +
    '<div class="services-section-head">' +
    '<div class="services-section-text">' +
    `<div class="services-section-title">${svgIcon('clock', 16)}<span>${esc(tx('backup_title'))}</span></div>` +
    `<div class="services-section-desc">${esc(tx('backup_desc'))}</div>` +
    '</div>' +
    `<div class="backup-actions services-section-actions">${button('create-backup', tx('btn_create_backup'), {
      cls: 'btn btn-primary btn-sm',
      icon: 'download',
    })}</div>` +
    '</div>' +
    `<div id="backup-list" class="services-backup-list">${placeholder('services-placeholder-short')}</div>` +
    '</section>'
  );
}

// Version bar -----------------------------------------------------------------------------------

const editionLabel = (source) => (source === 'chinese' ? tx('chinese_edition') : tx('official_edition'));

// The edition's name in the confirmations: the current source's, or a neutral word for another.
function sourceLabel(source) {
  if (source === 'official') return tx('official_edition');
  if (source === 'chinese') return tx('chinese_edition');
  return tx('source_current');
}

const selectable = (text) => `<code class="services-command">${esc(text)}</code>`;

function dockerCardMarkup(info) {
  const version = info?.current || tx('not_installed');
  let body;
  if (info?.latest_update_available === true) {
    body =
      `<div class="services-version-line"><span class="services-tone-accent">${esc(tx('latest_upstream', { latest: info.latest ?? '' }))}</span></div>` +
      `<div class="services-version-line">${esc(tx('pull_image_to_update'))}</div>` +
      selectable(`docker pull ${CONTAINER_IMAGE}:latest`);
  } else {
    body = `<div class="services-version-line"><span class="services-tone-success">${esc(tx('is_current_image'))}</span></div>`;
  }
  return (
    '<div class="services-version-card">' +
    '<div class="services-version-main">' +
    `<div class="services-version-label">${esc(tx('version_label'))} · ${esc(tx('docker_deploy'))}</div>` +
    `<div class="services-version-value">${esc(version)}</div>` +
    body +
    '</div>' +
    '</div>'
  );
}

export function versionCardMarkup(info, source) {
  const { installed, hasRecommendation, ahead, offRecommendation: behind } = versionStanding(info);
  const version = installed ? info.current : tx('not_installed');
  const recommended = info?.recommended ?? '';

  let line;
  if (!hasRecommendation) line = `<span class="services-tone-muted">${esc(tx('no_recommended'))}</span>`;
  else if (ahead) line = `<span class="services-tone-warning">${esc(tx('ahead_of_recommended', { recommended }))}</span>`;
  else if (behind || !installed) line = `<span class="services-tone-accent">${esc(tx('recommended_stable', { recommended }))}</span>`;
  else line = `<span class="services-tone-success">${esc(tx('aligned_recommended', { recommended }))}</span>`;
  if (info?.latest_update_available === true && info?.latest) {
    line += ` · <span class="services-tone-muted">${esc(tx('latest_upstream', { latest: info.latest }))}</span>`;
  }

  const target = source === 'chinese' ? 'official' : 'chinese';
  let actions = '';
  if (ahead) actions += button('upgrade', tx('rollback_to_recommended'), { cls: 'btn btn-primary btn-sm' });
  else if (behind) actions += button('upgrade', tx('switch_to_recommended'), { cls: 'btn btn-primary btn-sm' });
  actions += button('switch-source', tx(target === 'official' ? 'switch_to_official' : 'switch_to_chinese'), {
    data: { source: target },
  });

  const policy = aheadPolicy(info);
  const params = { current: info?.current ?? '', recommended };
  const policyText =
    policy === 'minor_ahead'
      ? tx('policy_minor_ahead', params)
      : policy === 'major_ahead'
        ? tx('policy_major_ahead', params)
        : tx('policy_default', params);

  return (
    `<div class="services-version-card${ahead ? ' is-ahead' : ''}">` +
    '<div class="services-version-main">' +
    `<div class="services-version-label">${esc(tx('version_label'))} · ${esc(editionLabel(source))}</div>` +
    `<div class="services-version-value">${esc(version)}</div>` +
    `<div class="services-version-line">${line}</div>` +
    '</div>' +
    `<div class="services-version-actions">${actions}</div>` +
    `<div class="services-policy services-policy-${policy}">${esc(policyText)}</div>` +
    '</div>'
  );
}

// Service card ----------------------------------------------------------------------------------

const STATE_DOTS = {
  missing: 'stopped',
  not_installed: 'stopped',
  foreign: 'warning',
  running: 'running',
  gave_up: 'stopped',
  stopped: 'stopped',
};

function serviceActionsMarkup(state, label, mac) {
  const data = { label };
  const start = (cls = 'btn btn-primary btn-sm') => button('start', tx('btn_start'), { cls, icon: 'play', data });
  const macButtons = () =>
    mac
      ? button('install-gateway', tx('btn_install'), { cls: 'btn btn-ghost btn-sm' }) +
        button('uninstall-gateway', tx('btn_uninstall'), { cls: 'btn btn-ghost btn-sm' })
      : '';
  const refresh = button('refresh-services', tx('refresh_status'), { cls: 'btn btn-ghost btn-sm', icon: 'refresh-cw' });
  switch (state) {
    case 'missing':
      return button('install-gateway', tx('btn_install'), { cls: 'btn btn-primary btn-sm' });
    case 'not_installed':
      return refresh;
    case 'foreign':
      return button('claim-gateway', tx('btn_claim_gateway'), { cls: 'btn btn-primary btn-sm' }) + refresh;
    case 'running':
      return (
        button('restart', tx('btn_restart'), { icon: 'refresh-cw', data }) +
        button('stop', tx('btn_stop'), { cls: 'btn btn-danger btn-sm', icon: 'stop', data }) +
        (mac ? button('uninstall-gateway', tx('btn_uninstall'), { cls: 'btn btn-ghost btn-sm' }) : '')
      );
    case 'gave_up':
      return (
        button('reset-guardian', tx('btn_reset_guardian'), { cls: 'btn btn-primary btn-sm', icon: 'shield' }) +
        start('btn btn-secondary btn-sm') +
        macButtons()
      );
    default:
      return start() + macButtons();
  }
}

function serviceNoteMarkup(state) {
  if (state === 'not_installed') {
    return `<div class="service-card-note">${esc(tx('install_cli_hint'))} ${selectable(CLI_INSTALL_COMMAND)}</div>`;
  }
  if (state === 'foreign') {
    return `<div class="service-card-note services-tone-warning">${svgIcon('alert-triangle', 14)} <span>${esc(tx('gateway_external_detected'))}</span></div>`;
  }
  if (state === 'gave_up') {
    return `<div class="service-card-note services-tone-error">${svgIcon('alert-circle', 14)} <span>${esc(tx('guardian_gave_up'))}</span></div>`;
  }
  return '';
}

export function serviceCardMarkup(row, guardian, { mac = isMacPlatform() } = {}) {
  const state = gatewayCardState(row, guardian);
  const label = row ? String(row.label ?? '') : GATEWAY_LABEL;
  let desc;
  if (state === 'missing') desc = tx('gateway_not_installed');
  else if (state === 'not_installed') desc = tx('cli_not_installed');
  else desc = `${row.description ?? ''}${pidSuffix(row.pid)}`;
  return (
    `<div class="service-card" data-state="${state}" data-service="${esc(label)}">` +
    '<div class="service-card-main">' +
    `<span class="status-dot ${STATE_DOTS[state]}"></span>` +
    '<div class="service-card-info">' +
    `<div class="service-card-name">${esc(label)}</div>` +
    `<div class="service-card-desc">${esc(desc)}</div>` +
    '</div>' +
    `<div class="service-card-actions">${serviceActionsMarkup(state, label, mac)}</div>` +
    '</div>' +
    serviceNoteMarkup(state) +
    '</div>'
  );
}

// Backups ---------------------------------------------------------------------------------------

function backupDate(createdAt) {
  const seconds = Number(createdAt);
  if (!Number.isFinite(seconds) || seconds <= 0) return '—';
  try {
    return new Date(seconds * 1000).toLocaleString(getLocale());
  } catch {
    return new Date(seconds * 1000).toLocaleString();
  }
}

function backupCardMarkup(backup) {
  const name = String(backup?.name ?? '');
  // The size is isolated, so that "0.5 KB" keeps its order inside a right-to-left line.
  let meta = esc(backupDate(backup?.created_at));
  if (typeof backup?.size === 'number' && Number.isFinite(backup.size)) meta += ` · <bdi>${kilobytes(backup.size)} KB</bdi>`;
  return (
    '<div class="backup-card">' +
    `<span class="backup-card-icon">${svgIcon('file', 16)}</span>` +
    '<div class="backup-card-info">' +
    `<div class="backup-card-name">${esc(name)}</div>` +
    `<div class="backup-card-meta">${meta}</div>` +
    '</div>' +
    '<div class="backup-card-actions">' +
    button('restore-backup', tx('btn_restore'), { cls: 'btn btn-secondary btn-xs', data: { name } }) +
    button('delete-backup', t('common.delete'), { cls: 'btn btn-ghost btn-xs backup-delete', data: { name } }) +
    '</div>' +
    '</div>'
  );
}

// ---------------------------------------------------------------------------------------------
// The page

export function render() {
  const page = document.createElement('div');
  page.className = 'page services-page';
  page.innerHTML = layoutMarkup();

  const $ = (selector) => page.querySelector(selector);
  // Answers of an older load that arrive after a newer one started are dropped.
  const seq = { services: 0, backups: 0, version: 0, editor: 0, container: 0 };

  // Version bar ---------------------------------------------------------------------------------

  async function loadVersionBar({ fresh = false } = {}) {
    const n = ++seq.version;
    const bar = $('#version-bar');
    if (fresh) invalidate('get_version_info');
    let info;
    try {
      info = await api.getVersionInfo();
    } catch {
      if (n === seq.version) {
        bar.innerHTML = `<div class="services-version-card services-load-failed">${esc(tx('version_load_failed'))}</div>`;
      }
      return;
    }
    if (n !== seq.version) return;
    lastVersionInfo = info ?? null;
    currentSource = typeof info?.source === 'string' && info.source ? info.source : 'chinese';
    bar.innerHTML = isInDocker() ? dockerCardMarkup(info) : versionCardMarkup(info, currentSource);
  }

  async function runUpgrade(source, version) {
    const modal = showUpgradeModal(esc(tx('upgrade_title')));
    const run = jobRun({ upgrading: true });
    const reloadBar = () => loadVersionBar({ fresh: true });

    if (!hasBridge()) {
      // A web deploy's server runs the job within the call and sends no events.
      modal.appendLog(tx('upgrade_web_hint'));
      try {
        const result = await api.upgradeOpenclaw(source, version, 'auto');
        if (!run.end()) return;
        const text = typeof result === 'string' ? result : result?.message;
        modal.setDone(text || tx('upgrade_done_web_default'));
        reloadBar();
      } catch (err) {
        if (run.end()) showJobFailure(modal, failureText(err));
      }
      return;
    }

    try {
      await followJobEvents(run, modal, {
        done: (payload) => {
          if (!run.end()) return;
          modal.setDone(typeof payload === 'string' && payload ? payload : tx('upgrade_done_default'));
          reloadBar();
        },
        error: (payload) => {
          if (!run.end()) return;
          const text = payload ? String(payload) : tx('error_unknown');
          offerDiagnosisHelp(modal, showJobFailure(modal, text), tx('scene_upgrade'));
        },
      });
      await api.upgradeOpenclaw(source, version, 'auto');
      // A quick job may already have ended before the reply arrived.
      if (!run.ended) modal.appendLog(tx('upgrade_bg_started'));
    } catch (err) {
      // Refused or unreachable: nothing runs, so the dialog ends here with the reason.
      if (run.end()) showJobFailure(modal, failureText(err));
    }
  }

  async function upgradeToRecommended() {
    const recommended = lastVersionInfo?.recommended || null;
    const message = tx('upgrade_confirm', {
      source: sourceLabel(currentSource),
      version: recommended ? `（${recommended}）` : '',
    });
    if (!(await showConfirm(message))) return;
    await runUpgrade(currentSource, recommended);
  }

  async function switchSource(target) {
    if (target !== 'official' && target !== 'chinese') return;
    const recommended = lastVersionInfo?.recommended || null;
    const version = currentSource === target ? recommended : null;
    const message = tx('switch_source_confirm', {
      target: sourceLabel(target),
      version: version ? tx('switch_source_recommended', { version }) : tx('switch_source_auto'),
    });
    if (!(await showConfirm(message))) return;
    await runUpgrade(target, null);
  }

  // Container mode ------------------------------------------------------------------------------

  async function readConfigFresh() {
    invalidate('read_openclaw_config');
    return api.readOpenclawConfig();
  }

  async function loadContainerMode() {
    const n = ++seq.container;
    const section = $('#container-mode-section');
    const allowed = await isOpenclawVersionAtLeast(CONTAINER_MODE_MIN_VERSION);
    if (n !== seq.container) return;
    if (!allowed) {
      section.innerHTML = '';
      return;
    }
    let enabled = false;
    try {
      enabled = (await readConfigFresh())?.container === true;
    } catch {
      // shown off; a change reads the file again and reports what goes wrong
    }
    if (n !== seq.container) return;
    section.innerHTML =
      '<div class="config-section services-container">' +
      '<div class="services-section-text">' +
      `<div class="services-section-title">${svgIcon('box', 16)}<span>${esc(tx('container_mode'))}</span>` +
      '<span class="badge">3.24+</span></div>' +
      `<div class="services-section-desc">${esc(tx('container_mode_desc'))}</div>` +
      '</div>' +
      '<label class="services-container-toggle">' +
      `<span id="container-mode-label">${esc(tx(enabled ? 'container_enabled' : 'container_disabled'))}</span>` +
      '<span class="toggle-switch">' +
      `<input type="checkbox" id="container-mode-toggle"${enabled ? ' checked' : ''}>` +
      '<span class="toggle-slider"></span>' +
      '</span>' +
      '</label>' +
      '</div>';
  }

  async function toggleContainerMode(box) {
    const enable = box.checked;
    const label = $('#container-mode-label');
    box.disabled = true;
    try {
      // The whole file is written back, so it must be the file as it is now: when it cannot be
      // read, nothing is written (an empty document would replace the whole configuration).
      const config = await readConfigFresh();
      if (enable) config.container = true;
      else delete config.container;
      await api.writeOpenclawConfig(config);
      if (label) label.textContent = tx(enable ? 'container_enabled' : 'container_disabled');
      const action = tx(enable ? 'container_action_enabled' : 'container_action_disabled');
      toast(tx('container_toggle_toast', { action }), 'success');
      if (!editorDirty()) loadEditor();
    } catch (err) {
      box.checked = !enable;
      toast(tx('config_save_failed', { error: failureText(err) }), 'error');
    } finally {
      box.disabled = false;
    }
  }

  // Service card --------------------------------------------------------------------------------

  async function loadServices({ fresh = false } = {}) {
    const n = ++seq.services;
    const list = $('#services-list');
    if (fresh) invalidate('get_services_status');
    const [listing, guardian] = await Promise.allSettled([api.getServicesStatus(), api.guardianStatus()]);
    if (n !== seq.services) return;
    if (listing.status === 'rejected') {
      list.innerHTML = `<div class="service-card services-load-failed">${esc(
        tx('load_services_failed', { error: failureText(listing.reason) }),
      )}</div>`;
      return;
    }
    const rows = Array.isArray(listing.value) ? listing.value : [];
    const row = rows.find((r) => r?.label === GATEWAY_LABEL) ?? null;
    list.innerHTML = serviceCardMarkup(row, guardian.status === 'fulfilled' ? guardian.value : null);
  }

  const ACTIONS = {
    start: { nameKey: 'action_start', call: (label) => api.startService(label), wantRunning: true },
    stop: { nameKey: 'action_stop', call: (label) => api.stopService(label), wantRunning: false },
    restart: { nameKey: 'action_restart', call: (label) => api.restartService(label), wantRunning: true },
  };

  // Start, stop or restart `label`, then wait for the listing to show the wanted state.
  async function serviceAction(kind, label) {
    const spec = ACTIONS[kind];
    const action = tx(spec.nameKey);
    if (kind === 'stop') setUserStopped(true);
    if (kind === 'start') resetAutoRestart();

    const card = [...page.querySelectorAll('.service-card')].find((el) => el.dataset.service === label);
    const actions = card?.querySelector('.service-card-actions');
    const dot = card?.querySelector('.status-dot');
    // The buttons themselves are put aside (not their markup), so that the clicked one comes
    // back as the same element, which the click handler enables again.
    const before = actions ? [...actions.childNodes] : [];
    if (dot) dot.className = 'status-dot loading';
    if (actions) {
      actions.innerHTML =
        '<span class="service-spinner" aria-hidden="true"></span>' +
        `<span class="service-action-text">${esc(tx('action_in_progress', { action }))}</span>` +
        `<button type="button" class="btn btn-ghost btn-sm service-action-cancel" hidden>${esc(t('common.cancel'))}</button>`;
    }

    try {
      await spec.call(label);
    } catch (err) {
      toast(tx('action_cmd_failed', { action, error: failureText(err) }), 'error');
      actions?.replaceChildren(...before);
      // A failed answer is not the gateway's state (a start may have worked after all, a stop
      // may have left it running): the card shows what the listing says now.
      await loadServices({ fresh: true }).catch(() => {});
      return;
    }

    let cancelled = false;
    let wake = null;
    const cancelButton = actions?.querySelector('.service-action-cancel');
    cancelButton?.addEventListener('click', () => {
      cancelled = true;
      wake?.();
    });
    const text = actions?.querySelector('.service-action-text');
    const started = Date.now();

    while (!cancelled) {
      await new Promise((resolve) => {
        wake = resolve;
        setTimeout(resolve, ACTION_POLL_MS);
      });
      wake = null;
      if (cancelled) break;
      const elapsed = Date.now() - started;
      if (elapsed >= ACTION_CANCEL_AFTER_MS && cancelButton) cancelButton.hidden = false;
      if (text) text.textContent = tx('action_in_progress_sec', { action, seconds: Math.floor(elapsed / 1000) });
      if (elapsed > ACTION_LIMIT_MS) {
        toast(tx('action_timeout', { action }), 'warning');
        break;
      }
      try {
        invalidate('get_services_status');
        const rows = await api.getServicesStatus();
        const list = Array.isArray(rows) ? rows : [];
        const row = list.find((r) => r?.label === label) ?? list[0];
        if (cancelled) break;
        if (row && row.running === spec.wantRunning) {
          toast(tx('action_done', { label, action, pid: pidSuffix(row.pid) }), 'success');
          refreshGatewayStatus().catch(() => {});
          await loadServices({ fresh: true });
          return;
        }
      } catch {
        // a listing that fails is asked again on the next round
      }
    }
    if (cancelled) toast(tx('action_cancelled'), 'info');
    await loadServices({ fresh: true });
  }

  // Runs `work` with `btn` in its loading state; on failure shows `failKey` with the error and
  // gives the button back its label.
  async function withBusyButton(btn, busyKey, failKey, work) {
    const label = btn?.innerHTML;
    if (btn) {
      btn.classList.add('btn-loading');
      btn.textContent = tx(busyKey);
    }
    try {
      await work();
    } catch (err) {
      toast(tx(failKey, { error: failureText(err) }), 'error');
      if (btn) {
        btn.classList.remove('btn-loading');
        btn.innerHTML = label;
      }
    }
  }

  const claimGateway = (btn) =>
    withBusyButton(btn, 'btn_processing', 'error_claim_failed', async () => {
      await api.claimGateway();
      toast(tx('gateway_claimed'), 'success');
      await refreshGatewayStatus().catch(() => {});
      await loadServices({ fresh: true });
    });

  const resetGuardian = (btn) =>
    withBusyButton(btn, 'resetting_guardian', 'guardian_reset_failed', async () => {
      await api.resetGuardian();
      resetAutoRestart();
      toast(tx('guardian_reset_success'), 'success');
      // The card below shows where the gateway stands, whatever these two answer.
      await api.startService(GATEWAY_LABEL).catch(() => {});
      await refreshGatewayStatus().catch(() => {});
      await loadServices({ fresh: true });
    });

  const installGateway = (btn) =>
    withBusyButton(btn, 'installing', 'install_failed', async () => {
      await api.installGateway();
      toast(tx('gateway_installed'), 'success');
      await loadServices({ fresh: true });
    });

  async function uninstallGateway(btn) {
    if (!(await showConfirm(tx('uninstall_confirm')))) return;
    await withBusyButton(btn, 'uninstalling', 'uninstall_failed', async () => {
      await api.uninstallGateway();
      toast(tx('gateway_uninstalled'), 'success');
      await loadServices({ fresh: true });
    });
  }

  // Configuration editor ------------------------------------------------------------------------

  const area = $('#config-editor-area');
  const saveButtons = () => [$('[data-action="save-config"]'), $('[data-action="save-config-only"]')];

  function setStatus(text, tone = '') {
    const status = $('#config-editor-status');
    status.textContent = text;
    status.className = `services-editor-status${tone ? ` services-tone-${tone}` : ''}`;
  }

  function setSaveEnabled(enabled) {
    for (const btn of saveButtons()) btn.disabled = !enabled;
  }

  // Whether the editor holds a valid text that differs from the file as last loaded or saved.
  function editorDirty() {
    if (area.disabled || savedConfigText === null) return false;
    try {
      JSON.parse(area.value);
    } catch {
      return false;
    }
    return area.value !== savedConfigText;
  }

  function onEditorInput() {
    try {
      JSON.parse(area.value);
    } catch (err) {
      setStatus(tx('config_json_error', { error: jsonErrorMessage(err) }), 'error');
      setSaveEnabled(false);
      return;
    }
    const changed = area.value !== savedConfigText;
    if (changed) setStatus(tx('config_unsaved'), 'warning');
    else setStatus(tx('config_no_change'));
    setSaveEnabled(changed);
  }

  async function loadEditor() {
    const n = ++seq.editor;
    const section = $('#config-editor-section');
    let config;
    try {
      config = await readConfigFresh();
    } catch {
      if (n === seq.editor) section.hidden = true;
      return;
    }
    if (n !== seq.editor) return;
    const text = JSON.stringify(config, null, 2) ?? '';
    savedConfigText = text;
    area.value = text;
    area.disabled = false;
    section.hidden = false;
    setSaveEnabled(false);
    setStatus(tx('config_loaded', { size: kilobytes(text.length) }));
  }

  async function saveConfig(restart) {
    const text = area.value;
    let config;
    try {
      config = JSON.parse(text);
    } catch {
      toast(tx('config_json_invalid'), 'error');
      return;
    }
    setSaveEnabled(false);
    setStatus(tx('auto_backup_in_progress'));
    try {
      try {
        await api.createBackup();
      } catch (err) {
        if (!(await showConfirm(tx('auto_backup_failed_confirm', { error: failureText(err) })))) {
          onEditorInput();
          return;
        }
      }
      setStatus(tx('saving'));
      try {
        await api.writeOpenclawConfig(config);
      } catch (err) {
        const message = tx('config_save_failed', { error: failureText(err) });
        toast(message, 'error');
        setStatus(message, 'error');
        setSaveEnabled(true);
        return;
      }
      savedConfigText = text;
      toast(tx(restart ? 'config_saved_restarting' : 'config_saved'), 'success');
      setStatus(tx('config_saved_label'), 'success');
      setSaveEnabled(false);
      loadContainerMode();
      if (restart) {
        try {
          await api.restartGateway();
          toast(tx('gateway_restarted'), 'success');
        } catch (err) {
          toast(tx('config_saved_restart_failed', { error: failureText(err) }), 'warning');
        }
        await loadServices({ fresh: true });
      }
    } finally {
      loadBackups({ fresh: true });
    }
  }

  // Backups ---------------------------------------------------------------------------------------

  async function loadBackups({ fresh = false } = {}) {
    const n = ++seq.backups;
    const list = $('#backup-list');
    if (fresh) invalidate('list_backups');
    let backups;
    try {
      backups = await api.listBackups();
    } catch (err) {
      if (n === seq.backups) {
        list.innerHTML = `<div class="services-empty services-load-failed">${esc(
          tx('backup_load_failed', { error: failureText(err) }),
        )}</div>`;
      }
      return;
    }
    if (n !== seq.backups) return;
    const entries = Array.isArray(backups) ? backups : [];
    list.innerHTML = entries.length
      ? entries.map(backupCardMarkup).join('')
      : `<div class="services-empty">${esc(tx('backup_empty'))}</div>`;
  }

  async function createBackup() {
    const created = await api.createBackup();
    toast(tx('backup_created', { name: created?.name ?? '' }), 'success');
    await loadBackups({ fresh: true });
  }

  async function restoreBackup(name) {
    if (!(await showConfirm(tx('backup_restore_confirm', { name })))) return;
    await api.restoreBackup(name);
    toast(tx('backup_restored'), 'success');
    // The restore wrote openclaw.json itself (and made a safety copy first): what the page shows
    // of the file is read again.
    invalidate('read_openclaw_config');
    await loadBackups({ fresh: true });
    loadEditor();
    loadContainerMode();
  }

  async function deleteBackup(name) {
    if (!(await showConfirm(tx('backup_delete_confirm', { name })))) return;
    await api.deleteBackup(name);
    toast(tx('backup_deleted'), 'success');
    await loadBackups({ fresh: true });
  }

  // One click handler for every action ------------------------------------------------------------

  const handlers = {
    start: (el) => serviceAction('start', el.dataset.label),
    stop: (el) => serviceAction('stop', el.dataset.label),
    restart: (el) => serviceAction('restart', el.dataset.label),
    'save-config': () => saveConfig(true),
    'save-config-only': () => saveConfig(false),
    'reload-config': () => loadEditor(),
    'create-backup': () => createBackup(),
    'restore-backup': (el) => restoreBackup(el.dataset.name),
    'delete-backup': (el) => deleteBackup(el.dataset.name),
    upgrade: () => upgradeToRecommended(),
    'switch-source': (el) => switchSource(el.dataset.source),
    'install-gateway': (el) => installGateway(el),
    'uninstall-gateway': (el) => uninstallGateway(el),
    'refresh-services': () => loadServices({ fresh: true }),
    'claim-gateway': (el) => claimGateway(el),
    'reset-guardian': (el) => resetGuardian(el),
  };

  page.addEventListener('click', async (event) => {
    const el = event.target.closest?.('[data-action]');
    if (!el || !page.contains(el) || el.disabled) return;
    const handler = handlers[el.dataset.action];
    if (!handler) return;
    el.disabled = true;
    try {
      await handler(el);
    } catch (err) {
      toast(failureText(err), 'error');
    } finally {
      // The save buttons follow the editor's text; every other button is free again.
      if (el.dataset.action === 'save-config' || el.dataset.action === 'save-config-only') {
        for (const btn of saveButtons()) btn.disabled = !editorDirty();
      } else {
        el.disabled = false;
      }
    }
  });

  page.addEventListener('change', (event) => {
    if (event.target?.id === 'container-mode-toggle') toggleContainerMode(event.target);
  });
  area.addEventListener('input', onEditorInput);

  loadVersionBar();
  loadServices();
  loadBackups();
  loadEditor();
  loadContainerMode();
  return page;
}
