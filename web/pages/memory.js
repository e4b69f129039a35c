// Page of the route /memory: a small file manager and editor over an agent's memory files. Pick
// an agent and a category, list the files, open one, preview it as Markdown, save, create,
// delete, download it, or export the whole category as a zip.
import '../styles/memory.css';
import { escapeMarkup } from '../shared/escape.js';
import { fileNameOf, openFolderOf } from '../shared/open-folder.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { showConfirm, showModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';

export const CATEGORIES = Object.freeze(['memory', 'archive', 'core']);

const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));
const labelOf = (category) => t(`pages.memory.category_${category}_label`);

// The display name of an agent: the first comma-separated piece of identityName, trimmed.
function displayName(agent) {
  const name = typeof agent?.identityName === 'string' ? agent.identityName.split(',')[0].trim() : '';
  return name;
}

// The selector's text for an agent: its id, and " — " with its display name when that differs.
export function agentOptionText(agent) {
  const id = String(agent?.id ?? '');
  const name = displayName(agent) || id;
  return name !== id ? `${id} — ${name}` : id;
}

// What a new file starts with: a level-one heading holding its name, and a blank line.
export function newFileContent(name) {
  return `# ${name}\n\n`;
}

// The page's simple Markdown: the text escaped first, then headings, bold, italics, inline code,
// list items and line breaks. Nothing of the text can become markup of its own.
export function renderMemoryMarkdown(text) {
  return String(text ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/^### (.*)$/gm, '<h3>$1</h3>')
    .replace(/^## (.*)$/gm, '<h2>$1</h2>')
    .replace(/^# (.*)$/gm, '<h1>$1</h1>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/`([^`]+?)`/g, '<code>$1</code>')
    .replace(/^- (.*)$/gm, '<li>$1</li>')
    .replace(/\n\n/g, '<br><br>')
    .replace(/\n/g, '<br>');
}

// Saves `content` as a UTF-8 text file named `name` through the browser's download (the desktop
// window turns it into a save dialog).
function downloadText(name, content) {
  const blob = new Blob([content], { type: 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

const PLACEHOLDERS =
  '<div class="memory-file-skeleton"></div><div class="memory-file-skeleton"></div><div class="memory-file-skeleton"></div>';

export function render() {
  const state = { category: 'memory', openPath: null, agentId: 'main' };
  const page = document.createElement('div');
  page.className = 'page memory-page';
  const tx = (key, params) => escapeMarkup(t(key, params));
  page.innerHTML =
    '<div class="page-header memory-header">' +
    `<h1 class="page-title">${tx('pages.memory.title')}</h1>` +
    '<label class="memory-agent">' +
    `<span class="memory-agent-label">${tx('pages.memory.agent_label')}</span>` +
    '<select class="form-input memory-agent-select" data-role="agent"><option value="main">main</option></select>' +
    '</label></div>' +
    '<div class="memory-tabs" role="tablist">' +
    CATEGORIES.map(
      (c, i) =>
        `<button type="button" role="tab" class="memory-tab${i === 0 ? ' active' : ''}" data-category="${c}">${escapeMarkup(labelOf(c))}</button>`,
    ).join('') +
    '</div>' +
    `<p class="memory-desc" data-role="desc">${tx('pages.memory.category_memory_desc')}</p>` +
    '<div class="memory-panes">' +
    '<aside class="memory-side">' +
    '<div class="memory-side-actions">' +
    `<button type="button" class="btn btn-primary btn-sm" data-action="new">${tx('pages.memory.btn_new_file')}</button>` +
    `<button type="button" class="btn btn-danger btn-sm" data-action="delete" disabled>${tx('pages.memory.btn_delete_file')}</button>` +
    '</div>' +
    `<button type="button" class="btn btn-secondary btn-sm memory-export" data-action="export">${tx('pages.memory.btn_export_zip')}</button>` +
    `<div class="memory-file-list" data-role="list">${PLACEHOLDERS}</div>` +
    '</aside>' +
    '<section class="memory-main">' +
    '<div class="memory-toolbar">' +
    `<span class="memory-path" data-role="path">${tx('pages.memory.file_placeholder')}</span>` +
    '<div class="memory-toolbar-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="download" disabled>${tx('pages.memory.btn_download')}</button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="preview" disabled>${tx('pages.memory.btn_preview')}</button>` +
    `<button type="button" class="btn btn-primary btn-sm" data-action="save" disabled>${tx('pages.memory.btn_save_file')}</button>` +
    '</div></div>' +
    `<textarea class="memory-editor" data-role="editor" spellcheck="false" disabled placeholder="${tx('pages.memory.editor_placeholder')}"></textarea>` +
    '</section></div>';

  const $ = (sel) => page.querySelector(sel);
  const list = $('[data-role="list"]');
  const editor = $('[data-role="editor"]');
  const pathLabel = $('[data-role="path"]');
  const select = $('[data-role="agent"]');
  const button = (action) => $(`[data-action="${action}"]`);
  const fileButtons = ['save', 'preview', 'delete', 'download'];
  const setFileButtons = (enabled) => fileButtons.forEach((a) => (button(a).disabled = !enabled));

  function removePreview() {
    const preview = $('.memory-preview');
    if (preview) preview.remove();
    editor.hidden = false;
    button('preview').textContent = t('pages.memory.btn_preview');
  }

  function resetEditor() {
    removePreview();
    editor.value = '';
    editor.disabled = true;
    pathLabel.textContent = t('pages.memory.file_placeholder');
    setFileButtons(false);
  }

  function closeFile() {
    state.openPath = null;
    resetEditor();
  }

  async function loadList() {
    const { category, agentId } = state;
    try {
      const files = await api.listMemoryFiles(category, agentId);
      if (state.category !== category || state.agentId !== agentId) return;
      if (!Array.isArray(files) || files.length === 0) {
        list.innerHTML = `<div class="memory-empty">${tx('pages.memory.empty_title')}</div>`;
        return;
      }
      list.innerHTML = files
        .map((path) => {
          const active = path === state.openPath ? ' active' : '';
          return (
            `<button type="button" class="memory-file${active}" data-path="${escapeMarkup(path)}" title="${escapeMarkup(path)}">` +
            `${escapeMarkup(fileNameOf(path))}</button>`
          );
        })
        .join('');
    } catch (err) {
      const message = t('pages.memory.load_failed', { error: errorText(err) });
      list.innerHTML = `<div class="memory-error">${escapeMarkup(message)}</div>`;
      toast(message, 'error');
    }
  }

  function reloadList() {
    list.innerHTML = PLACEHOLDERS;
    return loadList();
  }

  async function openFile(item) {
    const path = item.dataset.path;
    state.openPath = path;
    list.querySelectorAll('.memory-file.active').forEach((el) => el.classList.remove('active'));
    item.classList.add('active');
    removePreview();
    setFileButtons(false);
    editor.disabled = true;
    editor.value = t('common.loading');
    pathLabel.textContent = path;
    try {
      const content = await api.readMemoryFile(path, state.agentId);
      if (state.openPath !== path) return;
      editor.value = content ?? '';
      editor.disabled = false;
      setFileButtons(true);
    } catch (err) {
      if (state.openPath !== path) return;
      const message = t('pages.memory.load_failed', { error: errorText(err) });
      editor.value = message;
      toast(message, 'error');
    }
  }

  async function save() {
    if (!state.openPath) return;
    try {
      await api.writeMemoryFile(state.openPath, editor.value, state.category, state.agentId);
      toast(t('pages.memory.save_success'), 'success');
    } catch (err) {
      toast(t('pages.memory.save_failed', { error: errorText(err) }), 'error');
    }
  }

  function togglePreview() {
    if ($('.memory-preview')) {
      removePreview();
      return;
    }
    const preview = document.createElement('div');
    preview.className = 'memory-preview markdown-body';
    preview.innerHTML = renderMemoryMarkdown(editor.value);
    editor.hidden = true;
    editor.after(preview);
    button('preview').textContent = t('common.edit');
  }

  function download() {
    if (!state.openPath) return;
    const name = fileNameOf(state.openPath);
    try {
      downloadText(name, editor.value);
      toast(t('pages.memory.downloaded', { name }), 'success');
    } catch (err) {
      toast(t('pages.memory.export_failed', { error: errorText(err) }), 'error');
    }
  }

  function newFile() {
    showModal(
      escapeMarkup(t('pages.memory.new_file_title')),
      [
        {
          name: 'filename',
          label: escapeMarkup(t('pages.memory.new_file_name_label')),
          value: '',
          placeholder: t('pages.memory.new_file_name_placeholder'),
          hint: escapeMarkup(t('pages.memory.new_file_hint')),
        },
      ],
      async ({ filename }) => {
        const name = String(filename ?? '');
        if (!name) return;
        try {
          await api.writeMemoryFile(name, newFileContent(name), state.category, state.agentId);
          toast(t('pages.memory.created', { name }), 'success');
          await reloadList();
        } catch (err) {
          toast(t('pages.memory.save_failed', { error: errorText(err) }), 'error');
        }
      },
    );
  }

  async function remove() {
    const path = state.openPath;
    if (!path) return;
    if (!(await showConfirm(t('pages.memory.delete_confirm', { name: fileNameOf(path) })))) return;
    try {
      await api.deleteMemoryFile(path, state.agentId);
      toast(t('pages.memory.delete_success'), 'success');
      closeFile();
      await reloadList();
    } catch (err) {
      toast(t('pages.memory.delete_failed', { error: errorText(err) }), 'error');
    }
  }

  async function exportZip() {
    const category = state.category;
    try {
      const path = await api.exportMemoryZip(category, state.agentId);
      try {
        await openFolderOf(path);
      } catch {
        // The archive is written; not being able to show its folder changes nothing.
      }
      toast(`${t('pages.memory.export_success')}: ${labelOf(category)} → ${path}`, 'success', { duration: 6000 });
    } catch (err) {
      toast(t('pages.memory.export_failed', { error: errorText(err) }), 'error');
    }
  }

  const actions = { save, preview: togglePreview, download, new: newFile, delete: remove, export: exportZip };
  page.addEventListener('click', (e) => {
    const target = e.target instanceof Element ? e.target : null;
    const item = target?.closest('.memory-file');
    if (item && page.contains(item)) return void openFile(item);
    const tab = target?.closest('.memory-tab');
    if (tab) {
      page.querySelectorAll('.memory-tab').forEach((el) => el.classList.toggle('active', el === tab));
      state.category = tab.dataset.category;
      $('[data-role="desc"]').textContent = t(`pages.memory.category_${state.category}_desc`);
      closeFile();
      reloadList();
      return;
    }
    const action = target?.closest('[data-action]');
    if (action && !action.disabled && actions[action.dataset.action]) actions[action.dataset.action]();
  });

  select.addEventListener('change', () => {
    state.agentId = select.value;
    closeFile();
    reloadList();
  });

  api
    .listAgents()
    .then((agents) => {
      if (!Array.isArray(agents) || agents.length === 0) return;
      const chosen = state.agentId;
      select.replaceChildren(
        ...agents
          .filter((a) => a && typeof a.id === 'string')
          .map((agent) => {
            const option = document.createElement('option');
            option.value = agent.id;
            option.textContent = agentOptionText(agent);
            option.selected = agent.id === chosen;
            return option;
          }),
      );
    })
    .catch(() => {});
  loadList();
  return page;
}

export function cleanup() {}
