// Page of the route /skills: the skills of one OpenClaw agent in four groups, a skill's detail,
// dependency install and removal, and the VovorOzo store with its search and install. The
// selected agent, the store index and the installed names outlive the page's rebuilds.
import '../styles/skills.css';
import { escapeMarkup as esc } from '../shared/escape.js';
import { appendInSlices, SLICE_SIZE, stopSlices } from '../shared/slices.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';
import { wsClient } from '../shell/ws-client.js';
import { detailMarkup, filterIndex, groupMarkup, groupSkills, skillCardMarkup, storeItemMarkup } from './skills/markup.js';

// The store's public web site.
export const STORE_SITE = 'https://vovorozo.com';
// The assistant's welcome card that manages skills, and how long after the route change it is
// looked for.
const AI_CARD_SELECTOR = '[data-skill="skills-manager"]';
const AI_CARD_DELAY_MS = 500;
const GATEWAY_SEARCH_LIMIT = 30;
const COMMAND_SEARCH_LIMIT = 20;

const tx = (key, params) => esc(t(key, params));
const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

const state = {
  agentId: null,
  loads: 0,
  storeIndex: null,
  installedNames: new Set(),
};

const gatewayUsable = () => wsClient?.connected === true && wsClient?.gatewayReady === true;

// The selector's text for an agent: its name, else its id, else "main"; the default agent gets
// the first word of `all_agents` in parentheses.
export function agentOptionText(agent) {
  const base = (typeof agent?.name === 'string' && agent.name) || (typeof agent?.id === 'string' && agent.id) || 'main';
  if (agent?.isDefault !== true) return base;
  const label = t('pages.skills.all_agents');
  const cut = label.indexOf('(');
  return `${base} (${(cut >= 0 ? label.slice(0, cut) : label).trim()})`;
}

function selectorMarkup(agents) {
  const selected = state.agentId ?? 'main';
  const options = agents
    .map((agent) => {
      const value = (typeof agent?.id === 'string' && agent.id) || 'main';
      return `<option value="${esc(value)}"${value === selected ? ' selected' : ''}>${esc(agentOptionText(agent))}</option>`;
    })
    .join('');
  return (
    `<label class="skills-agent"><span class="skills-agent-label">${tx('pages.skills.agent_label')}</span>` +
    `<select class="form-input skills-agent-select">${options}</select></label>`
  );
}

function shellMarkup() {
  return (
    '<div class="page-header skills-header">' +
    `<div><h1 class="page-title">${tx('pages.skills.title')}</h1>` +
    `<p class="page-desc">${tx('pages.skills.desc')}</p></div>` +
    '<div class="skills-agent-slot"></div>' +
    '</div>' +
    '<div class="tab-bar skills-tabs" role="tablist">' +
    `<button type="button" class="tab active" data-tab="installed">${tx('pages.skills.tab_installed')}</button>` +
    `<button type="button" class="tab" data-tab="store">${tx('pages.skills.tab_store')}</button>` +
    '</div>' +
    '<div class="skills-panel" data-panel="installed">' +
    '<div class="skills-installed"></div>' +
    '<div class="skills-detail-area"></div>' +
    '</div>' +
    '<div class="skills-panel" data-panel="store" hidden>' +
    '<div class="skills-store-bar">' +
    `<input type="search" class="form-input skills-store-search" placeholder="${tx('pages.skills.store_search_placeholder')}">` +
    `<button type="button" class="btn btn-primary btn-sm" data-action="store-search">${svgIcon('search', 14)}${tx('pages.skills.store_search_btn')}</button>` +
    `<a class="btn btn-ghost btn-sm skills-store-browse" href="${esc(STORE_SITE)}" target="_blank" rel="noopener noreferrer">${tx('pages.skills.store_browse')}</a>` +
    '</div>' +
    `<div class="skills-store-results"><div class="skills-placeholder">${tx('pages.skills.store_loading')}</div></div>` +
    '</div>'
  );
}

const placeholder = (key) => `<div class="skills-placeholder">${tx(key)}</div>`;

// Loads the installed list into the page; a load overtaken by a newer one shows nothing.
async function loadInstalled(page) {
  state.loads += 1;
  const mine = state.loads;
  const box = page.querySelector('.skills-installed');
  box.innerHTML = placeholder('pages.skills.loading');
  let result;
  try {
    result = await api.skillsList(state.agentId);
  } catch (err) {
    if (mine !== state.loads) return;
    box.innerHTML =
      '<div class="skills-error">' +
      `<div class="skills-error-text">${tx('pages.skills.load_fail', { error: errorText(err) })}</div>` +
      `<div class="skills-error-hint">${tx('pages.skills.load_fail_hint')}</div>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-action="retry">${tx('pages.skills.btn_retry')}</button>` +
      '</div>';
    return;
  }
  if (mine !== state.loads) return;
  showInstalled(page, Array.isArray(result?.skills) ? result.skills : []);
}

function showInstalled(page, skills) {
  const box = page.querySelector('.skills-installed');
  stopSlices(box);
  page.__skills = skills;
  if (!skills.length) {
    box.innerHTML =
      '<div class="skills-empty">' +
      `<div class="skills-empty-icon">${svgIcon('package', 32)}</div>` +
      `<div class="skills-empty-title">${tx('pages.skills.no_skills')}</div>` +
      // The hint is one of our own texts and carries a <code> element.
      `<div class="skills-empty-hint">${t('pages.skills.no_skills_hint')}</div>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-action="refresh">${tx('pages.skills.btn_refresh')}</button>` +
      '</div>';
    return;
  }
  const groups = groupSkills(skills);
  let budget = SLICE_SIZE;
  const later = [];
  const summaryDetail = t('pages.skills.summary_detail', {
    eligible: groups.eligible.length,
    missing: groups.missing.length,
    disabled: groups.disabled.length,
  });
  box.innerHTML =
    '<div class="skills-toolbar">' +
    `<input type="search" class="form-input skills-filter" placeholder="${tx('pages.skills.filter_placeholder')}">` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="refresh">${svgIcon('refresh-cw', 14)}${tx('pages.skills.btn_refresh')}</button>` +
    '</div>' +
    `<div class="skills-summary">${tx('pages.skills.summary', { total: skills.length, detail: summaryDetail })}</div>` +
    Object.entries(groups)
      .filter(([, pairs]) => pairs.length)
      .map(([group, pairs]) => {
        const drawn = Math.min(pairs.length, budget);
        budget -= drawn;
        for (const pair of pairs.slice(drawn)) later.push([group, pair]);
        return groupMarkup(group, pairs, drawn);
      })
      .join('');
  // The cards past the first slice follow a slice per task; the filter typed meanwhile holds for
  // them too.
  const hostOf = (group) => box.querySelector(`.skills-group[data-group="${group}"] .skills-group-cards`);
  const parts = later.map(([group, [skill, index]]) => [hostOf(group), () => skillCardMarkup(skill, group, index)]);
  appendInSlices(box, parts, {
    onSlice: () => {
      const field = box.querySelector('.skills-filter');
      if (field?.value) applyFilter(page, field.value);
    },
  });
}

function applyFilter(page, text) {
  const filter = text.trim().toLowerCase();
  for (const card of page.querySelectorAll('.skill-card')) {
    const skill = page.__skills?.[Number(card.dataset.index)];
    const name = String(skill?.name ?? '').toLowerCase();
    const description = String(skill?.description ?? '').toLowerCase();
    card.hidden = !(filter === '' || name.includes(filter) || description.includes(filter));
  }
}

async function showDetail(page, name) {
  const area = page.querySelector('.skills-detail-area');
  area.innerHTML = placeholder('pages.skills.loading_detail');
  area.scrollIntoView?.({ block: 'nearest' });
  let detail = null;
  if (gatewayUsable()) {
    try {
      const answer = await wsClient.skillsDetail(name);
      if (answer && typeof answer === 'object' && Object.keys(answer).length) detail = answer;
    } catch {
      // the backend's own scan answers instead
    }
  }
  if (!detail) {
    try {
      detail = await api.skillsInfo(name, state.agentId);
    } catch (err) {
      area.innerHTML = `<div class="skills-error-text">${tx('pages.skills.detail_load_fail', { error: errorText(err) })}</div>`;
      return;
    }
  }
  area.innerHTML = detailMarkup(detail, name);
  area.scrollIntoView?.({ block: 'nearest' });
}

function readSpec(text) {
  try {
    const spec = JSON.parse(text ?? '');
    return spec && typeof spec === 'object' && !Array.isArray(spec) ? spec : {};
  } catch {
    return {};
  }
}

async function installDependency(page, button, skill) {
  const spec = readSpec(button.dataset.spec);
  button.disabled = true;
  button.textContent = t('pages.skills.installing');
  try {
    await api.skillsInstallDep(button.dataset.kind ?? '', spec);
  } catch (err) {
    toast(t('pages.skills.install_fail', { error: errorText(err) }), 'error');
    button.disabled = false;
    button.textContent = (typeof spec.label === 'string' && spec.label) || t('pages.skills.btn_retry');
    return;
  }
  toast(t('pages.skills.install_success', { name: skill?.name ?? '' }), 'success');
  loadInstalled(page);
}

async function uninstall(page, button, name) {
  if (!window.confirm(t('pages.skills.confirm_uninstall', { name }))) return;
  button.disabled = true;
  button.textContent = t('pages.skills.uninstalling');
  try {
    await api.skillsUninstall(name, state.agentId);
  } catch (err) {
    toast(t('pages.skills.uninstall_failed', { error: errorText(err) }), 'error');
    button.disabled = false;
    button.textContent = t('pages.skills.uninstall');
    return;
  }
  toast(t('pages.skills.uninstalled', { name }), 'success');
  loadInstalled(page);
}

function askAssistant() {
  navigate('/assistant');
  setTimeout(() => document.querySelector(AI_CARD_SELECTOR)?.click(), AI_CARD_DELAY_MS);
}

function showStoreItems(page, items) {
  const box = page.querySelector('.skills-store-results');
  if (!Array.isArray(items) || !items.length) {
    box.innerHTML = placeholder('pages.skills.store_no_results');
    return;
  }
  box.innerHTML = `<div class="store-list">${items.map((item) => storeItemMarkup(item, state.installedNames.has(item?.slug))).join('')}</div>`;
}

async function loadStore(page) {
  const box = page.querySelector('.skills-store-results');
  box.innerHTML = placeholder('pages.skills.store_loading');
  const agentId = state.agentId;
  let index;
  try {
    index = await api.vovorozoIndex();
  } catch (err) {
    box.innerHTML = `<div class="skills-error-text">${esc(`${t('pages.skills.store_load_failed')}: ${errorText(err)}`)}</div>`;
    return;
  }
  // An agent change while the index was on its way leaves the store to the next click.
  if (agentId !== state.agentId) return;
  state.storeIndex = Array.isArray(index) ? index : [];
  let names = [];
  try {
    const result = await api.skillsList(agentId);
    names = (Array.isArray(result?.skills) ? result.skills : []).map((skill) => skill?.name);
  } catch {
    names = [];
  }
  if (agentId !== state.agentId) return;
  state.installedNames = new Set(names);
  showStoreItems(page, state.storeIndex);
}

async function searchStore(page) {
  const query = page.querySelector('.skills-store-search').value.trim();
  const filter = query.toLowerCase();
  if (!query) {
    if (state.storeIndex) showStoreItems(page, state.storeIndex);
    return;
  }
  if (state.storeIndex) {
    showStoreItems(page, filterIndex(state.storeIndex, filter));
    return;
  }
  const box = page.querySelector('.skills-store-results');
  box.innerHTML = placeholder('pages.skills.store_searching');
  let items = null;
  if (gatewayUsable()) {
    try {
      const answer = await wsClient.skillsSearch(query, GATEWAY_SEARCH_LIMIT);
      items = Array.isArray(answer?.results) ? answer.results : [];
    } catch {
      items = null;
    }
  }
  if (!items) {
    try {
      items = await api.vovorozoSearch(query, COMMAND_SEARCH_LIMIT);
    } catch (err) {
      box.innerHTML = `<div class="skills-error-text">${esc(`${t('pages.skills.store_search_failed')}: ${errorText(err)}`)}</div>`;
      return;
    }
  }
  showStoreItems(page, items);
}

async function storeInstall(page, button, slug) {
  button.disabled = true;
  button.textContent = t('pages.skills.installing');
  try {
    await api.vovorozoInstall(slug, state.agentId);
  } catch (err) {
    toast(t('pages.skills.install_fail', { error: errorText(err) }), 'error');
    button.disabled = false;
    button.textContent = t('pages.skills.store_install_btn');
    return;
  }
  toast(t('pages.skills.install_success', { name: slug }), 'success');
  button.textContent = t('pages.skills.store_installed');
  button.classList.replace('btn-primary', 'btn-secondary');
  state.installedNames.add(slug);
  loadInstalled(page).catch(() => {});
}

function showTab(page, tab) {
  for (const el of page.querySelectorAll('.skills-tabs .tab')) el.classList.toggle('active', el.dataset.tab === tab);
  for (const panel of page.querySelectorAll('.skills-panel')) panel.hidden = panel.dataset.panel !== tab;
  if (tab === 'store') loadStore(page);
}

async function addSelector(page) {
  let agents;
  try {
    agents = await api.listAgents();
  } catch {
    return;
  }
  if (!Array.isArray(agents) || agents.length <= 1) return;
  page.querySelector('.skills-agent-slot').innerHTML = selectorMarkup(agents);
}

function wire(page) {
  page.addEventListener('click', (event) => {
    const tab = event.target.closest('.skills-tabs .tab');
    if (tab) {
      showTab(page, tab.dataset.tab);
      return;
    }
    const button = event.target.closest('[data-action]');
    if (!button || !page.contains(button)) return;
    const card = button.closest('.skill-card');
    const skill = card ? page.__skills?.[Number(card.dataset.index)] : null;
    const name = skill?.name ?? card?.dataset.name ?? '';
    switch (button.dataset.action) {
      case 'retry':
      case 'refresh':
        loadInstalled(page);
        break;
      case 'detail':
        showDetail(page, name);
        break;
      case 'install-dep':
        installDependency(page, button, skill);
        break;
      case 'uninstall':
        uninstall(page, button, name);
        break;
      case 'ai-fix':
        askAssistant();
        break;
      case 'store-search':
        searchStore(page);
        break;
      case 'store-install':
        storeInstall(page, button, button.closest('.store-item')?.dataset.slug ?? '');
        break;
      default:
    }
  });
  page.addEventListener('input', (event) => {
    if (event.target.classList.contains('skills-filter')) applyFilter(page, event.target.value);
  });
  page.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target.classList.contains('skills-store-search') && !event.isComposing) {
      event.preventDefault();
      searchStore(page);
    }
  });
  page.addEventListener('change', (event) => {
    if (!event.target.classList.contains('skills-agent-select')) return;
    const value = event.target.value;
    state.agentId = value === 'main' ? null : value;
    state.storeIndex = null;
    state.installedNames = new Set();
    loadInstalled(page);
  });
}

export function render() {
  const page = document.createElement('div');
  page.className = 'page skills-page';
  page.innerHTML = shellMarkup();
  wire(page);
  addSelector(page);
  loadInstalled(page);
  return page;
}

