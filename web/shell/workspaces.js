// Workspaces: named compartments of the page's browser-side state. The store keeps the list and
// the active one; the switcher in the sidebar creates, renames, switches and deletes them.
// The key scoping itself lives in storage.js.
import { escapeMarkup, truncateText } from '../shared/escape.js';
import { t } from './i18n.js';
import { svgIcon } from './icons.js';
import {
  DEFAULT_WORKSPACE_ID,
  WORKSPACES_KEY,
  clearWorkspaceStorage,
  getActiveWorkspaceId,
  setActiveWorkspaceId,
} from './storage.js';

export {
  clearWorkspaceStorage,
  getActiveWorkspaceId,
  installWorkspaceStorage,
  migrateLegacySidebarKeys,
  scopedKey,
  setActiveWorkspaceId,
} from './storage.js';
export { escapeMarkup, truncateText };

export const MAX_WORKSPACE_NAME = 40;

// The default workspace's name, in the current language. It cannot be renamed, so it is always
// shown in the language of the moment, whatever was stored when the list was first written.
export const defaultWorkspaceName = () => t('comp.workspace.default_name');

// The name to show for a workspace record.
export function workspaceName(ws) {
  return ws?.id === DEFAULT_WORKSPACE_ID ? defaultWorkspaceName() : String(ws?.name ?? '');
}

function localStore() {
  try {
    return globalThis.window?.localStorage ?? null;
  } catch {
    return null;
  }
}

function readList() {
  let parsed;
  try {
    parsed = JSON.parse(localStore()?.getItem(WORKSPACES_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  return parsed.filter((ws) => ws && typeof ws.id === 'string' && typeof ws.name === 'string');
}

function writeList(list) {
  try {
    localStore()?.setItem(WORKSPACES_KEY, JSON.stringify(list));
  } catch {
    // a full or blocked storage keeps the list in memory for this call only
  }
}

function defaultRecord() {
  return { id: DEFAULT_WORKSPACE_ID, name: defaultWorkspaceName(), createdAt: Date.now() };
}

function cleanName(name) {
  return Array.from(String(name ?? '').trim()).slice(0, MAX_WORKSPACE_NAME).join('');
}

function newWorkspaceId() {
  let random = '';
  while (random.length < 6) random += Math.random().toString(36).slice(2);
  return `ws-${Date.now().toString(36)}-${random.slice(0, 6)}`;
}

export function listWorkspaces() {
  let list = readList();
  if (!list || list.length === 0) {
    list = [defaultRecord()];
    writeList(list);
  } else if (!list.some((ws) => ws.id === DEFAULT_WORKSPACE_ID)) {
    list.unshift(defaultRecord());
    writeList(list);
  }
  return list;
}

export function getActiveWorkspace() {
  const list = listWorkspaces();
  const id = getActiveWorkspaceId();
  return list.find((ws) => ws.id === id) ?? list[0];
}

export function createWorkspace(name) {
  const list = listWorkspaces();
  const record = {
    id: newWorkspaceId(),
    name: cleanName(name) || t('comp.workspace.unnamed', { date: new Date().toLocaleDateString() }),
    createdAt: Date.now(),
  };
  list.push(record);
  writeList(list);
  setActiveWorkspaceId(record.id);
  return record;
}

export function renameWorkspace(id, name) {
  const clean = cleanName(name);
  if (!clean) return false;
  const list = listWorkspaces();
  const record = list.find((ws) => ws.id === id);
  if (!record) return false;
  record.name = clean;
  writeList(list);
  return true;
}

export function deleteWorkspace(id) {
  if (!id || id === DEFAULT_WORKSPACE_ID) return false;
  const list = listWorkspaces();
  const index = list.findIndex((ws) => ws.id === id);
  if (index < 0) return false;
  list.splice(index, 1);
  writeList(list);
  clearWorkspaceStorage(id);
  if (getActiveWorkspaceId() === id) setActiveWorkspaceId(DEFAULT_WORKSPACE_ID);
  return true;
}

export function switchWorkspace(id) {
  if (!listWorkspaces().some((ws) => ws.id === id)) return false;
  setActiveWorkspaceId(id);
  return getActiveWorkspaceId() === id;
}

// ---------------------------------------------------------------------------------------------
// Switcher

// The shell's toast and dialogs, handed in by the boot; native boxes stand in until then.
const fallbackDialogs = {
  toast: (message, kind = 'info') => console.info(`[workspace] ${kind}: ${message}`),
  showConfirm: async (message) => window.confirm(message),
  showModal: (title, fields, onConfirm) => {
    const field = fields[0];
    const value = window.prompt(`${title}\n${field.label}`, field.value ?? '');
    if (value !== null) onConfirm({ [field.name]: value });
  },
};
let dialogs = fallbackDialogs;

export function setWorkspaceDialogs(ui) {
  dialogs = { ...fallbackDialogs, ...ui };
}

export function renderWorkspaceSwitcher() {
  const name = escapeMarkup(workspaceName(getActiveWorkspace()));
  return (
    '<div id="workspace-switcher" class="workspace-switcher">' +
    `<button type="button" id="btn-workspace-toggle" class="workspace-current" title="${name}">` +
    `<span class="workspace-icon">${svgIcon('folder', 14)}</span>` +
    `<span class="workspace-label">${name}</span>` +
    `<span class="workspace-chevron">${svgIcon('chevron-right', 12)}</span>` +
    '</button>' +
    '<div id="workspace-dropdown" class="workspace-dropdown" hidden></div>' +
    '</div>'
  );
}

function dropdownMarkup() {
  const activeId = getActiveWorkspaceId();
  const items = listWorkspaces()
    .map((ws) => {
      const isActive = ws.id === activeId;
      return (
        `<button type="button" class="workspace-item${isActive ? ' workspace-item-active' : ''}" ` +
        `data-workspace-id="${escapeMarkup(ws.id)}">` +
        `<span class="workspace-item-name">${escapeMarkup(workspaceName(ws))}</span>` +
        (isActive ? '<span class="workspace-item-check">✓</span>' : '') +
        '</button>'
      );
    })
    .join('');
  const locked = activeId === DEFAULT_WORKSPACE_ID ? ' disabled' : '';
  return (
    `<div class="workspace-dropdown-list">${items}</div>` +
    '<div class="workspace-dropdown-divider"></div>' +
    '<button type="button" class="workspace-action" data-action="create-workspace">' +
    `${escapeMarkup(t('comp.workspace.create'))}</button>` +
    `<button type="button" class="workspace-action" data-action="rename-workspace"${locked}>` +
    `${escapeMarkup(t('comp.workspace.rename'))}</button>` +
    '<button type="button" class="workspace-action workspace-action-danger" data-action="delete-workspace"' +
    `${locked}>${escapeMarkup(t('comp.workspace.delete'))}</button>`
  );
}

let unbindPrevious = null;

export function bindWorkspaceSwitcher(sidebar, onSwitched, ui) {
  if (unbindPrevious) unbindPrevious();
  unbindPrevious = null;
  const switcher = sidebar?.querySelector('#workspace-switcher');
  const toggle = switcher?.querySelector('#btn-workspace-toggle');
  const dropdown = switcher?.querySelector('#workspace-dropdown');
  if (!switcher || !toggle || !dropdown) return () => {};
  const { toast, showConfirm, showModal } = ui ? { ...dialogs, ...ui } : dialogs;

  const finish = (id) => (onSwitched ? onSwitched(id) : window.location.reload());
  const close = () => {
    dropdown.hidden = true;
    dropdown.classList.remove('workspace-dropdown-open');
  };
  const open = () => {
    dropdown.innerHTML = dropdownMarkup();
    dropdown.hidden = false;
    dropdown.classList.add('workspace-dropdown-open');
  };

  const onToggle = (event) => {
    event.stopPropagation();
    if (dropdown.hidden) open();
    else close();
  };

  const onDropdownClick = (event) => {
    const item = event.target.closest('.workspace-item');
    if (item) {
      const id = item.dataset.workspaceId;
      if (id === getActiveWorkspaceId()) {
        close();
        return;
      }
      if (!switchWorkspace(id)) {
        toast(t('comp.workspace.switch_failed'), 'error');
        return;
      }
      close();
      finish(id);
      return;
    }
    const action = event.target.closest('.workspace-action')?.dataset.action;
    const current = getActiveWorkspace();
    if (action === 'create-workspace') {
      close();
      showModal(
        t('comp.workspace.create_title'),
        [
          {
            name: 'name',
            label: t('comp.workspace.name_label'),
            value: '',
            placeholder: t('comp.workspace.name_placeholder'),
          },
        ],
        (values) => {
          const record = createWorkspace(values?.name);
          toast(t('comp.workspace.created', { name: record.name }), 'success');
          setTimeout(() => finish(record.id), 300);
        },
      );
    } else if (action === 'rename-workspace') {
      if (current.id === DEFAULT_WORKSPACE_ID) return;
      close();
      showModal(
        t('comp.workspace.rename_title'),
        [{ name: 'name', label: t('comp.workspace.new_name_label'), value: current.name }],
        (values) => {
          if (renameWorkspace(current.id, values?.name)) toast(t('comp.workspace.renamed'), 'success');
        },
      );
    } else if (action === 'delete-workspace') {
      if (current.id === DEFAULT_WORKSPACE_ID) return;
      close();
      Promise.resolve(
        showConfirm(t('comp.workspace.delete_confirm', { name: current.name })),
      ).then((yes) => {
        if (!yes) return;
        deleteWorkspace(current.id);
        toast(t('comp.workspace.deleted', { name: current.name }), 'info');
        setTimeout(() => finish(DEFAULT_WORKSPACE_ID), 300);
      });
    }
  };

  const onDocumentClick = (event) => {
    if (!switcher.contains(event.target)) close();
  };

  toggle.addEventListener('click', onToggle);
  dropdown.addEventListener('click', onDropdownClick);
  document.addEventListener('click', onDocumentClick);

  const unbind = () => {
    toggle.removeEventListener('click', onToggle);
    dropdown.removeEventListener('click', onDropdownClick);
    document.removeEventListener('click', onDocumentClick);
    if (unbindPrevious === unbind) unbindPrevious = null;
  };
  unbindPrevious = unbind;
  return unbind;
}
