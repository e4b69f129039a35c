// Page of the route /h/memory: the Hermes Agent's two memory files, its notes (MEMORY.md) and the
// user profile (USER.md), shown as Markdown and edited one at a time. Leaving an edit with changes,
// by cancelling or by editing the other file, asks first; a failed save keeps the edit open.
import './skills-memory.css';
import { escapeMarkup } from '../../shared/escape.js';
import { renderMarkdown } from '../../shared/markdown.js';
import { api } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';

const tx = (name, params) => t(`pages.engine.${name}`, params);
const esc = escapeMarkup;
const messageOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

export const SECTIONS = Object.freeze([
  { type: 'memory', titleKey: 'memoryNotes', icon: 'file-text' },
  { type: 'user', titleKey: 'memoryProfile', icon: 'user' },
]);

function createPage() {
  const s = {
    texts: { memory: '', user: '' },
    loading: false,
    editing: null, // the type being edited
    saving: false,
  };
  const el = document.createElement('div');
  el.className = 'page hermes-memory';
  el.innerHTML =
    '<div class="page-header hsm-header">' +
    `<h1 class="page-title">${esc(t('comp.header.page_memory'))}</h1>` +
    `<div class="page-actions"><button type="button" class="btn btn-secondary btn-sm" data-hmm="refresh">${svgIcon('refresh-cw', 14)}<span>${esc(tx('logsRefresh'))}</span></button></div></div>` +
    '<div class="hmm-loading" role="status" hidden></div>' +
    '<div class="hmm-sections"></div>';
  const $ = (sel) => el.querySelector(sel);

  const draft = () => el.querySelector('.hmm-editor')?.value ?? null;
  const changed = () => s.editing !== null && draft() !== null && draft() !== s.texts[s.editing];

  function sectionMarkup(section) {
    const text = s.texts[section.type];
    const editing = s.editing === section.type;
    const head =
      `<div class="hmm-section-head"><span class="hmm-section-icon">${svgIcon(section.icon, 16)}</span>` +
      `<h2 class="hmm-section-title">${esc(tx(section.titleKey))}</h2>` +
      (editing
        ? ''
        : `<button type="button" class="btn btn-secondary btn-sm hmm-edit" data-hmm-edit="${section.type}">${svgIcon('edit', 14)}<span>${esc(tx('memoryEdit'))}</span></button>`) +
      '</div>';
    let body;
    if (editing) {
      body =
        `<textarea class="form-input hmm-editor" placeholder="${esc(tx('memoryPlaceholder'))}" spellcheck="false"></textarea>` +
        '<div class="hmm-editor-actions">' +
        `<button type="button" class="btn btn-secondary btn-sm" data-hmm="cancel"${s.saving ? ' disabled' : ''}>${esc(tx('memoryCancel'))}</button>` +
        `<button type="button" class="btn btn-primary btn-sm" data-hmm="save"${s.saving ? ' disabled' : ''}>${esc(tx(s.saving ? 'memorySaving' : 'memorySave'))}</button></div>`;
    } else if (String(text).trim() === '') {
      body = `<div class="hmm-empty">${esc(tx('memoryEmpty'))}</div>`;
    } else {
      body = `<div class="hmm-content markdown-body">${renderMarkdown(text)}</div>`;
    }
    return `<section class="hmm-section${editing ? ' hmm-section-editing' : ''}" data-hmm-type="${section.type}">${head}${body}</section>`;
  }

  // Redraws the sections; an open editor keeps its text, and gets `initial` when it is new.
  function renderSections(initial = null) {
    const kept = draft();
    $('.hmm-sections').innerHTML = SECTIONS.map(sectionMarkup).join('');
    const editor = el.querySelector('.hmm-editor');
    if (editor) {
      editor.value = initial ?? kept ?? s.texts[s.editing] ?? '';
      if (initial !== null) {
        editor.focus();
        editor.setSelectionRange?.(editor.value.length, editor.value.length);
      }
    }
  }

  function renderLoading() {
    const box = $('.hmm-loading');
    box.hidden = !s.loading;
    box.innerHTML = s.loading ? `<span class="hsm-spinner"></span>${esc(tx('memoryLoading'))}` : '';
  }

  async function load() {
    s.loading = true;
    renderLoading();
    try {
      const [memory, user] = await Promise.all([api.hermesMemoryRead('memory'), api.hermesMemoryRead('user')]);
      s.texts = { memory: String(memory ?? ''), user: String(user ?? '') };
    } catch (err) {
      console.error('Failed to load memory:', err);
    }
    s.loading = false;
    renderLoading();
    renderSections();
  }

  function startEdit(type) {
    if (s.saving || s.editing === type) return;
    if (changed() && !window.confirm(tx('memoryUnsaved'))) return;
    s.editing = type;
    $('.hmm-sections').innerHTML = '';
    renderSections(s.texts[type]);
  }

  function cancel() {
    if (changed() && !window.confirm(tx('memoryUnsaved'))) return;
    s.editing = null;
    $('.hmm-sections').innerHTML = '';
    renderSections();
  }

  async function save() {
    const type = s.editing;
    const content = draft() ?? '';
    s.saving = true;
    renderSections();
    try {
      await api.hermesMemoryWrite(type, content);
      s.texts[type] = content;
      s.saving = false;
      s.editing = null;
      $('.hmm-sections').innerHTML = '';
      renderSections();
    } catch (err) {
      s.saving = false;
      renderSections();
      window.alert(tx('memorySaveFailed', { error: messageOf(err) }));
    }
  }

  el.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const edit = target.closest('[data-hmm-edit]');
    if (edit) return startEdit(edit.dataset.hmmEdit);
    const action = target.closest('[data-hmm]');
    if (!action || action.disabled) return;
    if (action.dataset.hmm === 'refresh') load();
    else if (action.dataset.hmm === 'cancel') cancel();
    else if (action.dataset.hmm === 'save') save();
  });

  renderSections();
  load();
  return el;
}

export function render() {
  return createPage();
}
