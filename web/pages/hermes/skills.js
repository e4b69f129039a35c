// Page of the route /h/skills: the Hermes Agent's skills, read-only, grouped by category, with a
// search that narrows the list while the field keeps its focus and caret, and a detail panel that
// shows the chosen skill's file through the page's own Markdown converter. Names, descriptions,
// file names and errors go in as text.
import './skills-memory.css';
import { escapeMarkup } from '../../shared/escape.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';
import { renderSkillMarkdown } from './chat/markdown.js';

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;
const messageOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// The groups with only the skills whose name or description holds the query (case ignored);
// groups left empty are dropped.
export function filterGroups(groups, query) {
  const q = String(query ?? '').trim().toLowerCase();
  const list = Array.isArray(groups) ? groups : [];
  if (q === '') return list.filter((g) => (g.skills ?? []).length > 0);
  return list
    .map((g) => ({
      ...g,
      skills: (g.skills ?? []).filter(
        (s) => String(s.name ?? '').toLowerCase().includes(q) || String(s.description ?? '').toLowerCase().includes(q),
      ),
    }))
    .filter((g) => g.skills.length > 0);
}

export function totalSkills(groups) {
  return (Array.isArray(groups) ? groups : []).reduce((n, g) => n + (g.skills?.length ?? 0), 0);
}

function createPage() {
  const s = { groups: [], loading: true, query: '', selected: null, detail: null, token: 0 };
  const el = document.createElement('div');
  el.className = 'page hermes-skills';
  el.innerHTML =
    '<div class="page-header hsm-header">' +
    `<h1 class="page-title">${esc(t('comp.header.page_skills'))}</h1>` +
    '<div class="hsm-header-tools">' +
    `<label class="hsm-search">${svgIcon('search', 14)}<input type="search" class="form-input hsm-search-input" placeholder="${esc(tx('skillsSearch'))}" aria-label="${esc(tx('skillsSearch'))}"></label>` +
    '<span class="hsm-total"></span></div></div>' +
    '<div class="hsm-skills-body"><div class="hsm-list" role="list"></div><div class="hsm-detail"></div></div>';
  const $ = (sel) => el.querySelector(sel);

  function renderTotal() {
    $('.hsm-total').textContent = `${totalSkills(s.groups)} ${tx('skillsTotal')}`;
  }

  function renderList() {
    const list = $('.hsm-list');
    if (s.loading) {
      list.innerHTML = `<div class="hsm-placeholder"><span class="hsm-spinner"></span>${esc(tx('skillsLoading'))}</div>`;
      return;
    }
    const groups = filterGroups(s.groups, s.query);
    if (groups.length === 0) {
      list.innerHTML = `<div class="hsm-placeholder">${esc(tx('skillsEmpty'))}</div>`;
      return;
    }
    list.innerHTML = groups
      .map((g) => {
        const title = g.category === '_root' ? tx('skillsUncategorized') : g.category;
        const rows = g.skills
          .map((skill) => {
            const active = s.selected && skill.path === s.selected.path;
            const desc = skill.description ? `<span class="hsm-skill-desc">${esc(skill.description)}</span>` : '';
            return (
              `<button type="button" class="hsm-skill${active ? ' hsm-skill-active' : ''}" role="listitem" data-hsm-path="${esc(skill.path)}"${active ? ' aria-current="true"' : ''}>` +
              `<span class="hsm-skill-name">${esc(skill.name)}</span>${desc}</button>`
            );
          })
          .join('');
        return (
          `<section class="hsm-group"><h2 class="hsm-group-title"><span>${esc(title)}</span>` +
          `<span class="hsm-count">${g.skills.length}</span></h2>${rows}</section>`
        );
      })
      .join('');
  }

  function renderDetail() {
    const panel = $('.hsm-detail');
    if (!s.selected) {
      panel.innerHTML = `<div class="hsm-detail-empty">${svgIcon('file-text', 40)}<p>${esc(tx('skillsSelectHint'))}</p></div>`;
      return;
    }
    const head =
      `<div class="hsm-detail-head"><h2 class="hsm-detail-title">${esc(s.selected.name)}</h2>` +
      `<span class="hsm-detail-file" dir="ltr">${esc(s.selected.file)}</span></div>`;
    let body;
    if (s.detail === null) body = `<div class="hsm-placeholder"><span class="hsm-spinner"></span>${esc(tx('skillsLoading'))}</div>`;
    else if (s.detail.error !== undefined) body = `<div class="hsm-error" role="alert">⚠️ ${esc(s.detail.error)}</div>`;
    else body = `<div class="hsm-markdown">${renderSkillMarkdown(s.detail.text)}</div>`;
    panel.innerHTML = head + body;
  }

  async function choose(path) {
    const skill = s.groups.flatMap((g) => g.skills ?? []).find((x) => x.path === path);
    if (!skill) return;
    s.selected = skill;
    s.detail = null;
    s.token += 1;
    const token = s.token;
    renderList();
    renderDetail();
    // Below the list in a narrow window: brought into sight.
    const panel = $('.hsm-detail');
    if (panel.getBoundingClientRect().top > (window.innerHeight || 0) - 80) panel.scrollIntoView?.({ block: 'start' });
    try {
      const text = await api.hermesSkillDetail(skill.path);
      if (token === s.token) s.detail = { text: String(text ?? '') };
    } catch (err) {
      if (token === s.token) s.detail = { error: messageOf(err) };
    }
    if (token === s.token) renderDetail();
  }

  el.addEventListener('click', (event) => {
    const row = event.target instanceof Element ? event.target.closest('[data-hsm-path]') : null;
    if (row) choose(row.dataset.hsmPath);
  });
  // Only the list follows the field, so the field keeps its focus and caret.
  el.addEventListener('input', (event) => {
    if (!event.target.classList?.contains('hsm-search-input')) return;
    s.query = event.target.value;
    renderList();
  });

  renderTotal();
  renderList();
  renderDetail();
  api
    .hermesSkillsList()
    .then((groups) => {
      s.groups = Array.isArray(groups) ? groups : [];
    })
    .catch((err) => {
      console.error('Failed to load skills:', err);
      s.groups = [];
    })
    .finally(() => {
      s.loading = false;
      renderTotal();
      renderList();
    });
  return el;
}

export function render() {
  return createPage();
}
