// Markup of the skills page's pieces: skill cards, the detail view and store items. Every value
// taken from a command or gateway answer is escaped; a homepage becomes a link only for an http
// or https address.
import { escapeMarkup as esc } from '../../shared/escape.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';

const tx = (key, params) => esc(t(key, params));
const list = (value) => (Array.isArray(value) ? value : []);

// The four groups of the installed list, in the order they are shown.
export const GROUPS = Object.freeze([
  { key: 'eligible', icon: 'check-circle', tone: 'success' },
  { key: 'missing', icon: 'x-circle', tone: 'warning' },
  { key: 'disabled', icon: 'pause-circle', tone: 'muted' },
  { key: 'blocked', icon: 'ban', tone: 'muted' },
]);

// Which entries each group holds. An entry that is both eligible and blocked by the allow list
// stands in both groups, as the gateway reports both facts.
const IN_GROUP = {
  eligible: (s) => s?.eligible === true && s?.disabled !== true,
  missing: (s) => s?.eligible !== true && s?.disabled !== true && s?.blockedByAllowlist !== true,
  disabled: (s) => s?.disabled === true,
  blocked: (s) => s?.blockedByAllowlist === true && s?.disabled !== true,
};

// The entries sorted into the four groups, each in list order, as [entry, index] pairs.
export function groupSkills(skills) {
  const groups = {};
  for (const { key } of GROUPS) {
    groups[key] = list(skills)
      .map((skill, index) => [skill, index])
      .filter(([skill]) => IN_GROUP[key](skill));
  }
  return groups;
}

// True for an http or https address, the only kind a homepage link may carry.
export function isWebAddress(value) {
  if (typeof value !== 'string' || !value.trim()) return false;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// A homepage: a link that opens outside the window for a web address, plain text otherwise.
export function homepageMarkup(homepage) {
  if (typeof homepage !== 'string' || !homepage) return '';
  if (!isWebAddress(homepage)) return `<span class="skill-homepage">${esc(homepage)}</span>`;
  return `<a class="skill-homepage" href="${esc(homepage.trim())}" target="_blank" rel="noopener noreferrer">${esc(homepage)}</a>`;
}

const emojiMarkup = (emoji) =>
  typeof emoji === 'string' && emoji ? `<span class="skill-emoji">${esc(emoji)}</span>` : `<span class="skill-emoji">${svgIcon('package', 18)}</span>`;

const codes = (items) => items.map((item) => `<code>${esc(item)}</code>`).join(', ');

// The backend names each skill root with one of these labels; they are shown in the reader's
// language, any other source as it is.
const ROOT_LABELS = {
  'Agent 自定义': 'pages.skills.source_agent_custom',
  'OpenClaw 自定义': 'pages.skills.source_openclaw_custom',
  'Claude 自定义': 'pages.skills.source_claude_custom',
  'OpenClaw 内置': 'pages.skills.source_openclaw_builtin',
};
const rootLabel = (source) => (Object.hasOwn(ROOT_LABELS, source) ? t(ROOT_LABELS[source]) : source);

function sourceText(skill) {
  if (skill?.bundled === true) return t('pages.skills.source_bundled');
  if (typeof skill?.source === 'string' && skill.source) return rootLabel(skill.source);
  return t('pages.skills.source_custom');
}

function missingMarkup(missing) {
  const rows = [];
  const bins = list(missing?.bins);
  const env = list(missing?.env);
  const config = list(missing?.config);
  if (bins.length) rows.push(`<div class="skill-missing">${tx('pages.skills.missing_bins')} ${codes(bins)}</div>`);
  if (env.length) {
    rows.push(
      `<div class="skill-missing">${tx('pages.skills.missing_env')} ${codes(env)} ` +
        `<span class="skill-missing-hint">${tx('pages.skills.missing_env_hint')}</span></div>`,
    );
  }
  if (config.length) {
    rows.push(
      `<div class="skill-missing">${tx('pages.skills.missing_config')} ${codes(config)} ` +
        `<span class="skill-missing-hint">${tx('pages.skills.missing_config_hint')}</span></div>`,
    );
  }
  return rows.join('');
}

// The hint for programs nothing can install by itself: per program "brew install" and
// "npm i -g" with its name.
function noAutoInstallMarkup(skill) {
  const install = list(skill?.install);
  const bins = list(skill?.missing?.bins);
  if (install.length || !bins.length || list(skill?.missing?.env).length || list(skill?.missing?.config).length) return '';
  const or = tx('pages.skills.no_auto_install_or');
  const commands = bins
    .map((bin) => `<code>brew install ${esc(bin)}</code>${or}<code>npm i -g ${esc(bin)}</code>`)
    .join(' / ');
  return `<div class="skill-hint">${tx('pages.skills.no_auto_install')} ${commands}</div>`;
}

function installButtons(skill) {
  return list(skill?.install)
    .map((option, index) => {
      let spec;
      try {
        spec = JSON.stringify(option ?? {});
      } catch {
        spec = '{}';
      }
      return (
        `<button type="button" class="btn btn-primary btn-xs" data-action="install-dep" data-option="${index}" ` +
        `data-kind="${esc(option?.kind)}" data-spec="${esc(spec)}">${esc(option?.label)}</button>`
      );
    })
    .join('');
}

const BADGE_TONES = { eligible: 'badge-success', missing: 'badge-warning', disabled: '', blocked: 'badge-error' };

// One skill card of the installed list; `index` points back into the shown entries.
export function skillCardMarkup(skill, group, index) {
  const homepage = homepageMarkup(skill?.homepage);
  const description = typeof skill?.description === 'string' ? skill.description : '';
  const actions = [
    `<button type="button" class="btn btn-secondary btn-xs" data-action="detail">${tx('pages.skills.btn_detail')}</button>`,
  ];
  if (skill?.bundled !== true) {
    actions.push(`<button type="button" class="btn btn-ghost btn-xs skill-uninstall" data-action="uninstall">${tx('pages.skills.uninstall')}</button>`);
  }
  if (group === 'missing') actions.push(installButtons(skill));
  actions.push(`<span class="badge ${BADGE_TONES[group]}">${tx(`pages.skills.badge_${group}`)}</span>`);
  return (
    `<div class="skill-card" data-index="${index}" data-name="${esc(skill?.name)}" data-group="${group}">` +
    '<div class="skill-card-main">' +
    `<div class="skill-card-head">${emojiMarkup(skill?.emoji)}<span class="skill-name">${esc(skill?.name)}</span></div>` +
    `<div class="skill-meta"><span class="skill-source">${esc(sourceText(skill))}</span>${homepage ? ` · ${homepage}` : ''}</div>` +
    (description ? `<div class="skill-desc">${esc(description)}</div>` : '') +
    missingMarkup(skill?.missing) +
    (group === 'missing' ? noAutoInstallMarkup(skill) : '') +
    '</div>' +
    `<div class="skill-actions">${actions.join('')}</div>` +
    '</div>'
  );
}

// One panel of the installed list, from [entry, index] pairs; only the first `drawn` cards are
// drawn now (the page appends the others in slices).
export function groupMarkup(group, pairs, drawn = pairs.length) {
  const spec = GROUPS.find((g) => g.key === group);
  const aiFix =
    group === 'missing'
      ? `<button type="button" class="btn btn-secondary btn-xs skills-ai-fix" data-action="ai-fix">${tx('pages.skills.btn_ai_fix')}</button>`
      : '';
  return (
    `<section class="skills-group skills-group-${spec.tone}" data-group="${group}">` +
    '<div class="skills-group-head">' +
    `<h2 class="skills-group-title">${svgIcon(spec.icon, 16)}<span>${tx(`pages.skills.group_${group}`)}</span>` +
    ` <span class="skills-group-count">(${pairs.length})</span></h2>${aiFix}</div>` +
    `<div class="skills-group-cards">${pairs
      .slice(0, drawn)
      .map(([skill, index]) => skillCardMarkup(skill, group, index))
      .join('')}</div>` +
    '</section>'
  );
}

function requirementRows(required, missing) {
  const absent = new Set(list(missing));
  return list(required)
    .map((item) => {
      const ok = !absent.has(item);
      const mark = ok ? `<span class="skill-req-ok">${svgIcon('check', 14)}</span>` : `<span class="skill-req-missing">${svgIcon('x', 14)}</span>`;
      return `<span class="skill-req" data-ok="${ok}">${mark}<code>${esc(item)}</code></span>`;
    })
    .join('');
}

// The detail view of one skill; `requested` is the name asked for.
export function detailMarkup(detail, requested) {
  const name = typeof detail?.name === 'string' && detail.name ? detail.name : requested;
  const homepage = homepageMarkup(detail?.homepage);
  const description = typeof detail?.description === 'string' ? detail.description : '';
  const parts = [
    `<div class="skill-detail-head">${emojiMarkup(detail?.emoji)}<span class="skill-detail-name">${esc(name)}</span></div>`,
    '<div class="skill-meta">' +
      `${tx('pages.skills.detail_source')} ${esc(typeof detail?.source === 'string' ? rootLabel(detail.source) : detail?.source)} · ` +
      `${tx('pages.skills.detail_path')} <code>${esc(detail?.filePath)}</code>` +
      (homepage ? ` · ${homepage}` : '') +
      '</div>',
  ];
  if (description) parts.push(`<div class="skill-desc">${esc(description)}</div>`);
  const bins = list(detail?.requirements?.bins);
  if (bins.length) {
    parts.push(
      `<div class="skill-reqs" data-kind="bins"><span class="skill-reqs-label">${tx('pages.skills.detail_requires_bins')}</span>` +
        `${requirementRows(bins, detail?.missing?.bins)}</div>`,
    );
  }
  const env = list(detail?.requirements?.env);
  if (env.length) {
    parts.push(
      `<div class="skill-reqs" data-kind="env"><span class="skill-reqs-label">${tx('pages.skills.detail_requires_env')}</span>` +
        `${requirementRows(env, detail?.missing?.env)}</div>`,
    );
  }
  const install = list(detail?.install);
  if (install.length && detail?.eligible !== true) {
    parts.push(
      `<div class="skill-install-opts"><div class="skill-reqs-label">${tx('pages.skills.detail_install_opts')}</div>` +
        install.map((option) => `<div class="skill-install-opt">→ ${esc(option?.label)}</div>`).join('') +
        '</div>',
    );
  }
  return `<div class="skill-detail">${parts.join('')}</div>`;
}

// The name a store item shows.
export function storeItemName(item) {
  return item?.display_name || item?.displayName || item?.name || item?.slug || '';
}

// One item of the store; `installed` chooses the installed mark over the install button.
export function storeItemMarkup(item, installed) {
  const text = item?.summary || item?.description || '';
  let version = '';
  if (item?.version) version = `v${esc(item.version)}${item?.author ? ` · ${esc(item.author)}` : ''}`;
  const action = installed
    ? `<span class="badge badge-success store-installed">${tx('pages.skills.store_installed')}</span>`
    : `<button type="button" class="btn btn-primary btn-xs" data-action="store-install">${tx('pages.skills.store_install_btn')}</button>`;
  return (
    `<div class="store-item" data-slug="${esc(item?.slug)}">` +
    `<span class="store-item-icon">${svgIcon('package', 20)}</span>` +
    '<div class="store-item-main">' +
    `<div class="store-item-name">${esc(storeItemName(item))}</div>` +
    (text ? `<div class="store-item-text">${esc(text)}</div>` : '') +
    (version ? `<div class="store-item-meta">${version}</div>` : '') +
    '</div>' +
    `<div class="store-item-action">${action}</div>` +
    '</div>'
  );
}

// The index items whose slug, display name, text or tags hold `filter` (lower-cased).
export function filterIndex(items, filter) {
  return list(items).filter((item) => {
    const fields = [
      item?.slug,
      item?.display_name || item?.displayName,
      item?.summary || item?.description,
      list(item?.tags).join(' '),
    ];
    return fields.some((field) => typeof field === 'string' && field.toLowerCase().includes(filter));
  });
}
