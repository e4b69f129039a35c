// Page of the route /about: the panel's version, the installed OpenClaw with its edition and its
// standing against the recommended version, the OpenClaw directory, related projects and the
// notices. It is also where OpenClaw is installed, switched to another edition or version, taken
// back to the recommended version, or uninstalled (the configuration always stays).
import '../styles/about.css';
import { escapeMarkup } from '../shared/escape.js';
import {
  aheadPolicy,
  followJobEvents,
  isCloseAhead,
  jobRun,
  offerDiagnosisHelp,
  showJobFailure,
  versionStanding,
} from '../shared/openclaw-upgrade.js';
import { runPostInstall } from '../shared/post-install.js';
import { api } from '../shell/api.js';
import {
  ABOUT_PROFILE,
  BRAND_LOGO_ALT,
  BRAND_LOGO_SRC,
  COMPANY_WEBSITE,
  PANEL_VERSION,
  PRODUCT_NAME,
} from '../shell/brand.js';
import { getVersion, hasBridge, listen } from '../shell/bridge.js';
import { t } from '../shell/i18n.js';
import { statusIcon } from '../shell/icons.js';
import { showConfirm, showContentModal, showUpgradeModal } from '../shell/modal.js';

export const PREVIEW_MARKERS = Object.freeze(['nightly', 'canary', 'alpha', 'beta', 'rc', 'dev', 'next']);
const PICKER_WIDTH = 460;

export { isCloseAhead, versionStanding };

export const PROJECTS = Object.freeze([
  {
    name: 'OpenClaw',
    descKey: 'pages.about.project_openclaw_desc',
    link: 'https://github.com/openclaw/openclaw',
    label: 'GitHub',
  },
  {
    name: 'Marbrelin',
    descKey: 'pages.about.project_marbrelin_desc',
    link: 'https://github.com/ostrevane/marbrelin',
    label: 'GitHub',
  },
  {
    name: 'Tavlin',
    descKey: 'pages.about.project_tavlin_zazezedez_desc',
    link: COMPANY_WEBSITE,
    labelKey: 'pages.about.btn_website',
  },
]);

const failureText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// ---------------------------------------------------------------------------------------------
// Comparisons

// A preview build: its version names one of the preview channels (case-sensitive).
export function isPreviewVersion(version) {
  const text = String(version ?? '');
  return PREVIEW_MARKERS.some((marker) => text.includes(marker));
}

// The versions the picker lists and how many previews there are. Previews are left out unless
// asked for, except when there is nothing else to list.
export function visibleVersions(versions, showPreview) {
  const all = Array.isArray(versions) ? versions.map(String) : [];
  const stable = all.filter((v) => !isPreviewVersion(v));
  const previewCount = all.length - stable.length;
  const shown = showPreview || stable.length === 0 ? all : stable;
  return { shown, previewCount };
}

// Compares the runs of digits of two version texts number by number, a missing number counting
// 0: -1, 0 or 1. So 2026.4.12.0 equals 2026.4.12.
export function compareVersionNumbers(a, b) {
  const left = (String(a ?? '').match(/\d+/g) ?? []).map(Number);
  const right = (String(b ?? '').match(/\d+/g) ?? []).map(Number);
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i += 1) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// The official edition installs with npm; the Chinese edition lets the backend choose.
export function installMethodFor(source) {
  return source === 'official' ? 'npm' : 'auto';
}

// The policy note under the OpenClaw card: {key, params}.
export function policyNote(info) {
  const policy = aheadPolicy(info);
  if (policy === 'default') return { key: 'pages.about.policy_default', params: undefined };
  const params = { current: info.current, recommended: info.recommended };
  const key = policy === 'minor_ahead' ? 'pages.about.policy_minor_ahead' : 'pages.about.policy_major_ahead';
  return { key, params };
}

export function sourceLabel(source) {
  if (source === 'official') return t('pages.about.source_official');
  if (source === 'chinese') return t('pages.about.source_chinese');
  return t('pages.about.source_unknown');
}

function editionLabel(edition) {
  if (edition === 'official') return t('pages.about.version_official');
  if (edition === 'chinese') return t('pages.about.version_chinese');
  return t('pages.about.source_unknown');
}

// What confirming the picker would do: {kind, confirmKey} with kind "none", "install", "switch",
// "reinstall", "upgrade" or "downgrade".
export function planAction({ installed, current, source, edition, version }) {
  if (!version) return { kind: 'none', confirmKey: null };
  if (!installed) return { kind: 'install', confirmKey: 'pages.about.btn_install' };
  if (edition !== source) return { kind: 'switch', confirmKey: 'pages.about.btn_switch' };
  const order = compareVersionNumbers(version, current);
  if (order === 0) return { kind: 'reinstall', confirmKey: 'pages.about.btn_reinstall' };
  if (order > 0) return { kind: 'upgrade', confirmKey: 'pages.about.btn_upgrade' };
  return { kind: 'downgrade', confirmKey: 'pages.about.btn_downgrade' };
}

// The action hint as markup for a plan; `first` tells that the recommended (first) entry is
// selected.
export function actionHintMarkup(plan, { current, source, edition, version, first }) {
  if (plan.kind === 'none') return '';
  const tag = t(first ? 'pages.about.tag_recommended' : 'pages.about.tag_self_test');
  const esc = escapeMarkup;
  switch (plan.kind) {
    case 'install':
      return esc(t('pages.about.hint_will_install', { source: editionLabel(edition), version, tag }));
    case 'switch':
      return (
        `${esc(t('pages.about.hint_current_label'))}<strong>${esc(editionLabel(source))} ${esc(current)}</strong>` +
        ` → <strong>${esc(editionLabel(edition))} ${esc(version)}</strong>${esc(tag)}`
      );
    case 'reinstall':
      return esc(t('pages.about.hint_already_version', { version, tag }));
    default: {
      const colour = plan.kind === 'upgrade' ? 'var(--accent)' : 'var(--warning)';
      return `<span style="color:${colour}">${esc(current)} → ${esc(version)}${esc(tag)}</span>`;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Install, upgrade and uninstall runs

// Installs `version` of `edition` in the progress dialog titled `title`; `onClosed` runs when the
// dialog is finally closed.
export async function startInstallRun({ edition, version, title, onClosed }) {
  const method = installMethodFor(edition);
  const modal = showUpgradeModal(escapeMarkup(title));
  if (onClosed) modal.onClose(onClosed);
  const run = jobRun({ upgrading: true });
  const showFailure = (text) => showJobFailure(modal, text);

  if (!hasBridge()) {
    modal.appendLog(t('pages.about.web_mode_log_unavailable'));
    try {
      const result = await api.upgradeOpenclaw(edition, version, method);
      if (!run.end()) return;
      const text = typeof result === 'string' ? result : result?.message;
      modal.setDone(text || t('pages.about.operation_complete'));
    } catch (err) {
      if (run.end()) showFailure(failureText(err));
    }
    return;
  }

  try {
    await followJobEvents(run, modal, {
      done: async (payload) => {
        if (!run.end()) return;
        modal.setDone(typeof payload === 'string' ? payload : t('pages.about.operation_complete'));
        await runPostInstall(modal, {
          gatewayMsg: t('pages.about.post_install_gateway'),
          gatewayOk: `${statusIcon('ok', 14)} ${escapeMarkup(t('pages.about.gateway_ensured'))}`,
          gatewayFail: `${statusIcon('warn', 14)} ${escapeMarkup(t('pages.about.gateway_ensure_failed'))}`,
        });
      },
      error: (payload) => {
        if (!run.end()) return;
        const message = payload ? String(payload) : t('pages.about.unknown_error');
        offerDiagnosisHelp(modal, showFailure(message), title);
      },
    });
    await api.upgradeOpenclaw(edition, version, method);
    // A quick job may already have ended before the reply arrived.
    if (!run.ended) modal.appendLog(t('pages.about.backend_task_started'));
  } catch (err) {
    if (run.end()) showFailure(failureText(err));
  }
}

export const UNINSTALL_STAGE_KEYS = Object.freeze({
  preparing: 'pages.about.uninstall_stopping',
  downloading: 'pages.about.uninstall_removing',
  installing: 'pages.about.uninstall_cleaning',
  done: 'pages.about.uninstall_done',
});

// Uninstalls OpenClaw after the user confirmed, keeping the configuration.
export async function startUninstallRun({ onClosed } = {}) {
  if (!(await showConfirm(t('pages.about.confirm_uninstall')))) return;
  const stageTexts = Object.fromEntries(Object.entries(UNINSTALL_STAGE_KEYS).map(([stage, key]) => [stage, t(key)]));
  const modal = showUpgradeModal(escapeMarkup(t('pages.about.uninstall_title')), { stageTexts });
  if (onClosed) modal.onClose(onClosed);
  modal.appendLog(t('pages.about.uninstall_start'));
  const run = jobRun({ upgrading: false });
  const showFailure = (text) => modal.setError(t('pages.about.uninstall_failed', { error: text }));

  if (!hasBridge()) {
    try {
      const result = await api.uninstallOpenclaw(false);
      if (run.end()) modal.setDone(typeof result === 'string' ? result : t('pages.about.uninstall_complete'));
    } catch (err) {
      if (run.end()) showFailure(failureText(err));
    }
    return;
  }

  try {
    await followJobEvents(run, modal, {
      done: (payload) => {
        if (run.end()) modal.setDone(typeof payload === 'string' ? payload : t('pages.about.uninstall_complete'));
      },
      error: (payload) => {
        if (run.end()) showFailure(payload ? String(payload) : t('pages.about.error_unknown'));
      },
    });
    await api.uninstallOpenclaw(false);
    if (!run.ended) modal.appendLog(t('pages.about.uninstall_task_started'));
  } catch (err) {
    if (run.end()) showFailure(failureText(err));
  }
}

// ---------------------------------------------------------------------------------------------
// Version picker

function optionMarkup(value, text) {
  return `<option value="${escapeMarkup(value)}">${escapeMarkup(text)}</option>`;
}

function pickerMarkup(info) {
  const preselected = info?.source === 'chinese' ? 'chinese' : 'official';
  const radio = (value, key, frameId) =>
    `<label id="${frameId}" class="about-edition-option${value === preselected ? ' selected' : ''}">` +
    `<input type="radio" name="oc-source" value="${value}"${value === preselected ? ' checked' : ''}>` +
    `<span>${escapeMarkup(t(key))}</span></label>`;
  return (
    '<div class="about-picker">' +
    `<div class="form-label">${escapeMarkup(t('pages.about.version_label'))}</div>` +
    '<div class="about-edition-options">' +
    radio('official', 'pages.about.version_official', 'lbl-official') +
    radio('chinese', 'pages.about.version_chinese', 'lbl-chinese') +
    '</div>' +
    `<label class="form-label" for="oc-version-select">${escapeMarkup(t('pages.about.version_select_label'))}</label>` +
    `<select id="oc-version-select" class="form-input">${optionMarkup('', t('pages.about.version_loading'))}</select>` +
    `<div class="about-picker-hint">${escapeMarkup(t('pages.about.version_picker_hint'))}</div>` +
    '<div class="about-picker-footer">' +
    '<div id="oc-action-hint" class="about-action-hint"></div>' +
    '<div id="nightly-toggle" class="about-nightly-toggle" hidden></div>' +
    '</div>' +
    '</div>'
  );
}

// Opens the version picker for the shown version information; `onClosed` reloads the cards after
// a run it starts.
export function openVersionPicker(info, { onClosed } = {}) {
  const { installed } = versionStanding(info);
  const current = info?.current ?? '';
  const source = info?.source ?? 'unknown';
  const confirmLabel = t(installed ? 'pages.about.btn_switch' : 'pages.about.btn_install');
  const overlay = showContentModal(
    escapeMarkup(t(installed ? 'pages.about.version_picker_title_switch' : 'pages.about.version_picker_title_install')),
    pickerMarkup(info),
    [{ label: escapeMarkup(confirmLabel), className: 'btn btn-primary btn-sm', id: 'oc-confirm-btn' }],
    PICKER_WIDTH,
  );
  const cancel = overlay.querySelector('[data-action="cancel"]');
  if (cancel) cancel.textContent = t('pages.about.btn_cancel');
  const select = overlay.querySelector('#oc-version-select');
  const confirm = overlay.querySelector('#oc-confirm-btn');
  const hint = overlay.querySelector('#oc-action-hint');
  const toggle = overlay.querySelector('#nightly-toggle');
  confirm.disabled = true;

  const lists = new Map();
  let showPreview = false;
  let loadSeq = 0;

  const chosenEdition = () => overlay.querySelector('input[name="oc-source"]:checked')?.value ?? 'official';

  const updateHint = () => {
    const version = select.value;
    const edition = chosenEdition();
    const plan = planAction({ installed, current, source, edition, version });
    if (plan.kind === 'none') {
      hint.innerHTML = '';
      confirm.disabled = true;
      return;
    }
    const first = select.selectedIndex === 0;
    hint.innerHTML = actionHintMarkup(plan, { current, source, edition, version, first });
    confirm.textContent = t(plan.confirmKey);
    confirm.disabled = false;
  };

  const showSingle = (text) => {
    select.innerHTML = optionMarkup('', text);
    toggle.hidden = true;
    toggle.innerHTML = '';
  };

  const fill = (versions) => {
    const edition = chosenEdition();
    const { shown, previewCount } = visibleVersions(versions, showPreview);
    if (shown.length === 0) {
      showSingle(t('pages.about.version_not_found'));
    } else {
      select.innerHTML = shown
        .map((version, i) => {
          let text = version;
          if (i === 0) text += t('pages.about.version_recommended_suffix');
          if (installed && version === current && edition === source) text += t('pages.about.version_current_suffix');
          return optionMarkup(version, text);
        })
        .join('');
      if (previewCount > 0) {
        const key = showPreview ? 'pages.about.hide_preview' : 'pages.about.show_preview';
        toggle.innerHTML =
          `<button type="button" id="btn-toggle-nightly" class="btn btn-ghost btn-xs">` +
          `${escapeMarkup(t(key, { count: previewCount }))}</button>`;
        toggle.hidden = false;
      } else {
        toggle.hidden = true;
        toggle.innerHTML = '';
      }
    }
    updateHint();
  };

  const load = async () => {
    const seq = ++loadSeq;
    const edition = chosenEdition();
    showSingle(t('pages.about.version_loading'));
    confirm.disabled = true;
    hint.innerHTML = '';
    let versions = lists.get(edition);
    if (!versions) {
      try {
        const answer = await api.listOpenclawVersions(edition);
        versions = Array.isArray(answer) ? answer : [];
        lists.set(edition, versions);
      } catch (err) {
        if (seq === loadSeq) showSingle(t('pages.about.version_load_failed', { error: failureText(err) }));
        return;
      }
    }
    // The edition changed while the list was on its way: the newer load fills the list.
    if (seq !== loadSeq) return;
    fill(versions);
  };

  for (const radio of overlay.querySelectorAll('input[name="oc-source"]')) {
    radio.addEventListener('change', () => {
      for (const frame of overlay.querySelectorAll('.about-edition-option')) {
        frame.classList.toggle('selected', frame.querySelector('input').checked);
      }
      load();
    });
  }
  select.addEventListener('change', updateHint);
  toggle.addEventListener('click', (event) => {
    if (!event.target.closest('#btn-toggle-nightly')) return;
    showPreview = !showPreview;
    const versions = lists.get(chosenEdition());
    if (versions) fill(versions);
  });
  confirm.addEventListener('click', () => {
    const version = select.value;
    if (!version || confirm.disabled) return;
    const edition = chosenEdition();
    const title = `${confirm.textContent} OpenClaw`;
    overlay.close(() => startInstallRun({ edition, version, title, onClosed }));
  });

  load();
  return overlay;
}

// ---------------------------------------------------------------------------------------------
// Cards

function cardMarkup(label, value, meta, extra = '') {
  return (
    '<div class="stat-card about-version-card">' +
    `<div class="stat-card-header"><span class="stat-card-label">${label}</span></div>` +
    `<div class="stat-card-value"><bdi dir="ltr">${value}</bdi></div>` +
    `<div class="stat-card-meta">${meta}</div>` +
    extra +
    '</div>'
  );
}

const coloured = (colour, text) => `<span style="color:${colour}">${escapeMarkup(text)}</span>`;

export function openclawCardMarkup(info) {
  const standing = versionStanding(info);
  const { installed, hasRecommendation, ahead, offRecommendation } = standing;
  const parts = [];
  if (installed && hasRecommendation) {
    if (ahead) {
      parts.push(coloured('var(--warning)', t('pages.about.ahead_of_recommended', { version: info.recommended })));
      parts.push(
        `<button type="button" id="btn-apply-recommended" class="btn btn-primary btn-xs">` +
          `${escapeMarkup(t('pages.about.rollback_to_recommended'))}</button>`,
      );
    } else if (offRecommendation) {
      parts.push(coloured('var(--accent)', t('pages.about.recommended_stable', { version: info.recommended })));
      parts.push(
        `<button type="button" id="btn-apply-recommended" class="btn btn-primary btn-xs">` +
          `${escapeMarkup(t('pages.about.switch_to_recommended'))}</button>`,
      );
    } else {
      parts.push(coloured('var(--success)', t('pages.about.is_recommended')));
    }
  }
  if (info?.latest_update_available && info?.latest) {
    parts.push(coloured('var(--text-tertiary)', t('pages.about.latest_upstream', { version: info.latest })));
  }
  parts.push(
    installed
      ? `<button type="button" id="btn-version-mgmt" class="btn btn-secondary btn-xs">${escapeMarkup(t('pages.about.switch_version'))}</button>`
      : `<button type="button" id="btn-version-mgmt" class="btn btn-primary btn-xs">${escapeMarkup(t('pages.about.install_openclaw'))}</button>`,
  );
  if (installed) {
    parts.push(
      `<button type="button" id="btn-uninstall" class="btn btn-ghost btn-xs about-uninstall">${escapeMarkup(t('pages.about.uninstall'))}</button>`,
    );
  }
  const note = policyNote(info);
  return cardMarkup(
    escapeMarkup(`OpenClaw · ${sourceLabel(info?.source)}`),
    escapeMarkup(installed ? info.current : t('pages.about.not_installed')),
    `<div class="about-meta-row">${parts.join('')}</div>`,
    `<div class="about-policy-note">${escapeMarkup(t(note.key, note.params))}</div>`,
  );
}

export function cardsMarkup({ info, installation, panelVersion }) {
  return (
    cardMarkup(escapeMarkup(PRODUCT_NAME), escapeMarkup(panelVersion), '<span class="panel-update-meta"></span>') +
    openclawCardMarkup(info) +
    cardMarkup(
      escapeMarkup(t('pages.about.install_path')),
      `<span class="about-path" dir="ltr">${escapeMarkup(installation?.path || t('pages.about.path_unknown'))}</span>`,
      escapeMarkup(t(installation?.installed === true ? 'pages.about.config_exists' : 'pages.about.config_not_found')),
    )
  );
}

async function panelVersion() {
  try {
    const version = await getVersion();
    return typeof version === 'string' && version ? version : PANEL_VERSION;
  } catch {
    return PANEL_VERSION;
  }
}

function placeholders() {
  return '<div class="stat-card loading-placeholder"></div>'.repeat(3);
}

// Loads the three cards into `area` and wires their buttons. Answers of an older load that
// arrive after a newer one started are dropped.
let cardsSeq = 0;

export async function loadCards(area) {
  const seq = ++cardsSeq;
  let info;
  let installation;
  try {
    [info, installation] = await Promise.all([api.getVersionInfo(), api.checkInstallation()]);
  } catch {
    if (seq === cardsSeq) {
      area.innerHTML = cardMarkup('', escapeMarkup(t('pages.about.load_failed')), '');
    }
    return;
  }
  const version = await panelVersion();
  if (seq !== cardsSeq) return;
  area.innerHTML = cardsMarkup({ info, installation, panelVersion: version });

  const reload = () => loadCards(area);
  const { ahead } = versionStanding(info);
  area.querySelector('#btn-apply-recommended')?.addEventListener('click', () => {
    startInstallRun({
      edition: info.source,
      version: info.recommended,
      title: t(ahead ? 'pages.about.rollback_to_stable' : 'pages.about.switch_to_stable'),
      onClosed: reload,
    });
  });
  area.querySelector('#btn-version-mgmt')?.addEventListener('click', () => openVersionPicker(info, { onClosed: reload }));
  area.querySelector('#btn-uninstall')?.addEventListener('click', () => startUninstallRun({ onClosed: reload }));
}

// ---------------------------------------------------------------------------------------------
// Projects, author and notices

function projectsMarkup() {
  return PROJECTS.map((project) => {
    const label = project.labelKey ? t(project.labelKey) : project.label;
    const link = project.link
      ? `<a class="btn btn-secondary btn-xs" href="${escapeMarkup(project.link)}" target="_blank" rel="noopener noreferrer">${escapeMarkup(label)}</a>`
      : '';
    return (
      '<div class="about-project-card">' +
      `<div class="about-project-name">${escapeMarkup(project.name)}</div>` +
      `<div class="about-project-desc">${escapeMarkup(t(project.descKey))}</div>` +
      `<div class="about-project-links">${link}</div>` +
      '</div>'
    );
  }).join('');
}

function companyMarkup() {
  return (
    '<div class="about-company-grid">' +
    `<div class="about-company-box"><div class="about-company-label">${escapeMarkup(t('pages.about.label_author'))}</div>` +
    `<div class="about-company-value">${escapeMarkup(ABOUT_PROFILE.author)}</div></div>` +
    `<div class="about-company-box"><div class="about-company-label">${escapeMarkup(t('pages.about.label_copyright'))}</div>` +
    `<div class="about-company-value">${escapeMarkup(ABOUT_PROFILE.rightsHolder)}</div></div>` +
    '</div>' +
    `<div class="about-notices">${ABOUT_PROFILE.notices.map((n) => `<p>${escapeMarkup(n)}</p>`).join('')}</div>`
  );
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page about-page';
  page.innerHTML =
    '<div class="about-header">' +
    `<img class="about-logo" src="${escapeMarkup(BRAND_LOGO_SRC)}" alt="${escapeMarkup(BRAND_LOGO_ALT)}">` +
    '<div>' +
    `<h1 class="page-title">${escapeMarkup(PRODUCT_NAME)}</h1>` +
    `<p class="page-desc">${escapeMarkup(ABOUT_PROFILE.subtitle)}</p>` +
    '</div>' +
    '</div>' +
    `<div id="version-cards" class="stat-cards about-cards">${placeholders()}</div>` +
    '<section class="config-section">' +
    `<div class="config-section-title">${escapeMarkup(t('pages.about.section_projects'))}</div>` +
    `<div id="projects-list" class="about-projects">${projectsMarkup()}</div>` +
    '</section>' +
    '<section class="config-section">' +
    `<div class="config-section-title">${escapeMarkup(t('pages.about.section_copyright'))}</div>` +
    `<div id="company-section">${companyMarkup()}</div>` +
    '</section>' +
    '<footer class="about-footer">' +
    `<div>${escapeMarkup(t('pages.about.tech_footer', { name: PRODUCT_NAME }))}</div>` +
    `<div>${escapeMarkup(ABOUT_PROFILE.notice)}</div>` +
    '</footer>';
  loadCards(page.querySelector('#version-cards'));
  return page;
}
