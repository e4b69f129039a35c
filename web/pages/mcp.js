// Page of the route /mcp: the MCP servers kept in mcp.json of the OpenClaw directory. Servers are
// added from a template or from scratch, edited as JSON, switched off and on, and deleted; the
// whole document is read and written through the backend, keeping every other top-level member.
import '../styles/mcp.css';
import { escapeMarkup, truncateText } from '../shared/escape.js';
import { api, invalidate } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { errorText } from '../shell/login-gate.js';
import { showConfirm, showContentModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';

export const COMMAND_LINE_MAX = 180;
const PICKER_WIDTH = 680;
const EDITOR_WIDTH = 640;

// Labels are the servers' own names, shown as they are; `descKey` names the description's text.
export const MCP_TEMPLATES = Object.freeze([
  {
    id: 'filesystem',
    label: 'Filesystem',
    descKey: 'pages.mcp.tpl_filesystem_desc',
    config: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/path/to/allowed/dir'], env: {} },
  },
  {
    id: 'github',
    label: 'GitHub',
    descKey: 'pages.mcp.tpl_github_desc',
    config: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-github'], env: { GITHUB_PERSONAL_ACCESS_TOKEN: '' } },
  },
  {
    id: 'fetch',
    label: 'Fetch',
    descKey: 'pages.mcp.tpl_fetch_desc',
    config: { command: 'uvx', args: ['mcp-server-fetch'], env: {} },
  },
  {
    id: 'memory',
    label: 'Memory (Knowledge Graph)',
    descKey: 'pages.mcp.tpl_memory_desc',
    config: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-memory'], env: {} },
  },
  {
    id: 'sqlite',
    label: 'SQLite',
    descKey: 'pages.mcp.tpl_sqlite_desc',
    config: { command: 'uvx', args: ['mcp-server-sqlite', '--db-path', '/path/to/database.db'], env: {} },
  },
  {
    id: 'puppeteer',
    label: 'Puppeteer',
    descKey: 'pages.mcp.tpl_puppeteer_desc',
    config: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-puppeteer'], env: {} },
  },
]);

// ---------------------------------------------------------------------------------------------
// The document

export const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The loaded value as the page keeps it: an object whose `mcpServers` is an object. Other
// top-level members of an object stay; anything that is not an object starts empty.
export function normalizeMcpDocument(value) {
  if (!isPlainObject(value)) return { mcpServers: {} };
  if (isPlainObject(value.mcpServers)) return value;
  return { ...value, mcpServers: {} };
}

const NAME_RULE = /^[A-Za-z0-9_-]+$/;

export function isValidServerName(name) {
  return typeof name === 'string' && NAME_RULE.test(name);
}

// The editor's two fields checked in order. {ok: true, name, config} or {ok: false, kind (toast
// kind), key, params}.
export function checkServerForm(nameText, jsonText) {
  const name = String(nameText ?? '').trim();
  if (!name) return { ok: false, kind: 'warning', key: 'pages.mcp.err_name_required' };
  if (!isValidServerName(name)) return { ok: false, kind: 'warning', key: 'pages.mcp.err_name_format' };
  let config;
  try {
    config = JSON.parse(String(jsonText ?? ''));
  } catch (err) {
    return { ok: false, kind: 'error', key: 'pages.mcp.err_json_parse', params: { error: errorText(err) } };
  }
  if (!isPlainObject(config)) return { ok: false, kind: 'error', key: 'pages.mcp.err_json_shape' };
  if (typeof config.command !== 'string' || config.command === '') {
    return { ok: false, kind: 'error', key: 'pages.mcp.err_command_required' };
  }
  return { ok: true, name, config };
}

// A new document with the server `name` set to `config`; when the editor was opened on another
// name (`previousName`), that entry goes.
export function withServer(doc, name, config, previousName = null) {
  const servers = { ...doc.mcpServers };
  if (previousName !== null && previousName !== name) delete servers[previousName];
  servers[name] = config;
  return { ...doc, mcpServers: servers };
}

export function withoutServer(doc, name) {
  const servers = { ...doc.mcpServers };
  delete servers[name];
  return { ...doc, mcpServers: servers };
}

// A copy of the definition switched on (no `disabled` member) or off (`disabled: true`).
export function switchedServer(config, enabled) {
  const copy = isPlainObject(config) ? { ...config } : {};
  if (enabled) delete copy.disabled;
  else copy.disabled = true;
  return copy;
}

// `command` and the arguments joined by blanks.
export function commandLineOf(config) {
  const def = isPlainObject(config) ? config : {};
  const command = typeof def.command === 'string' ? def.command : '';
  const args = Array.isArray(def.args) ? def.args.map((arg) => String(arg ?? '')) : [];
  return `${command} ${args.join(' ')}`.trim();
}

export function envNamesOf(config) {
  return isPlainObject(config) && isPlainObject(config.env) ? Object.keys(config.env) : [];
}

// ---------------------------------------------------------------------------------------------
// Markup

function cardMarkup(name, config) {
  const disabled = isPlainObject(config) && config.disabled === true;
  const line = commandLineOf(config);
  const envNames = envNamesOf(config);
  const env = envNames.length
    ? `<div class="mcp-env">${envNames.map((n) => `<code class="mcp-env-chip">${escapeMarkup(n)}</code>`).join('')}</div>`
    : '';
  return (
    `<div class="mcp-server-card${disabled ? ' is-disabled' : ''}" data-name="${escapeMarkup(name)}">` +
    '<div class="mcp-card-head">' +
    `<span class="mcp-server-name">${escapeMarkup(name)}</span>` +
    `<label class="mcp-toggle" title="${escapeMarkup(t('pages.mcp.toggle_hint'))}">` +
    `<span class="toggle-switch"><input type="checkbox" data-action="toggle"${disabled ? '' : ' checked'}>` +
    '<span class="toggle-slider"></span></span>' +
    `<span class="mcp-toggle-text">${escapeMarkup(t(disabled ? 'common.disabled' : 'common.enabled'))}</span>` +
    '</label></div>' +
    `<div class="mcp-command" title="${escapeMarkup(line)}">${escapeMarkup(truncateText(line, COMMAND_LINE_MAX))}</div>` +
    env +
    '<div class="mcp-card-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="edit">${escapeMarkup(t('common.edit'))}</button>` +
    `<button type="button" class="btn btn-danger btn-sm" data-action="delete">${escapeMarkup(t('common.delete'))}</button>` +
    '</div></div>'
  );
}

function emptyGuideMarkup() {
  return (
    '<div class="mcp-empty-guide">' +
    `<div class="mcp-empty-icon" aria-hidden="true">${svgIcon('plug', 36)}</div>` +
    `<div class="mcp-empty-title">${escapeMarkup(t('pages.mcp.empty_title'))}</div>` +
    `<div class="mcp-empty-desc">${escapeMarkup(t('pages.mcp.empty_desc'))}</div>` +
    `<button type="button" class="btn btn-pill-filled" id="btn-mcp-empty-template">${escapeMarkup(t('pages.mcp.btn_from_template'))}</button>` +
    '</div>'
  );
}

function pickerMarkup() {
  const cards = MCP_TEMPLATES.map((tpl) => {
    const preview = `${tpl.config.command} ${tpl.config.args.slice(0, 2).join(' ')} …`;
    return (
      `<div class="mcp-template-card" data-template="${escapeMarkup(tpl.id)}">` +
      `<div class="mcp-template-label">${escapeMarkup(tpl.label)}</div>` +
      `<div class="mcp-template-desc">${escapeMarkup(t(tpl.descKey))}</div>` +
      `<div class="mcp-template-command">${escapeMarkup(preview)}</div>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-use-template="${escapeMarkup(tpl.id)}">` +
      `${escapeMarkup(t('pages.mcp.btn_use_template'))}</button></div>`
    );
  }).join('');
  return `<div class="mcp-template-grid">${cards}</div>`;
}

function editorMarkup(name, config, editing) {
  const readonly = editing ? ' readonly' : '';
  return (
    '<div class="form-group">' +
    `<label class="form-label" for="mcp-field-name">${escapeMarkup(t('pages.mcp.field_name'))}</label>` +
    `<input type="text" id="mcp-field-name" class="form-input mcp-field-name${editing ? ' is-readonly' : ''}" ` +
    `value="${escapeMarkup(name)}" placeholder="${escapeMarkup(t('pages.mcp.field_name_placeholder'))}" ` +
    `autocomplete="off" spellcheck="false"${readonly}>` +
    `<div class="form-hint">${escapeMarkup(t('pages.mcp.field_name_hint'))}</div></div>` +
    '<div class="form-group">' +
    `<label class="form-label" for="mcp-field-json">${escapeMarkup(t('pages.mcp.field_json'))}</label>` +
    '<textarea id="mcp-field-json" class="form-input mcp-field-json" rows="12" spellcheck="false" autocomplete="off">' +
    `${escapeMarkup(JSON.stringify(config, null, 2))}</textarea>` +
    `<div class="form-hint">${escapeMarkup(t('pages.mcp.field_json_hint'))}</div></div>`
  );
}

// ---------------------------------------------------------------------------------------------
// The page

export function render() {
  const page = document.createElement('div');
  page.className = 'page mcp-page';
  page.innerHTML =
    '<div class="page-header">' +
    '<div>' +
    `<h1 class="page-title">${escapeMarkup(t('pages.mcp.title'))}</h1>` +
    `<p class="page-desc">${escapeMarkup(t('pages.mcp.page_desc'))}</p>` +
    '</div>' +
    '<div class="page-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" id="btn-mcp-from-template">${escapeMarkup(t('pages.mcp.btn_from_template'))}</button>` +
    `<button type="button" class="btn btn-pill-filled" id="btn-mcp-new">${escapeMarkup(t('pages.mcp.btn_new'))}</button>` +
    '</div></div>' +
    '<div class="mcp-info">' +
    `<span class="mcp-info-icon" aria-hidden="true">${svgIcon('link', 20)}</span>` +
    `<div><div class="mcp-info-title">${escapeMarkup(t('pages.mcp.info_title'))}</div>` +
    `<div class="mcp-info-desc">${escapeMarkup(t('pages.mcp.info_desc'))}</div></div>` +
    '</div>' +
    `<div id="mcp-list-container"><div class="mcp-loading">${escapeMarkup(t('common.loading'))}</div></div>`;

  const container = page.querySelector('#mcp-list-container');
  let doc = { mcpServers: {} };

  const renderList = () => {
    const names = Object.keys(doc.mcpServers);
    container.innerHTML = names.length
      ? `<div class="mcp-grid">${names.map((name) => cardMarkup(name, doc.mcpServers[name])).join('')}</div>`
      : emptyGuideMarkup();
  };

  // Writes `next` whole; on success it becomes the page's document.
  const write = async (next) => {
    await api.writeMcpConfig(next);
    invalidate('read_mcp_config');
    doc = next;
    renderList();
  };

  async function load() {
    container.innerHTML = `<div class="mcp-loading">${escapeMarkup(t('common.loading'))}</div>`;
    try {
      doc = normalizeMcpDocument(await api.readMcpConfig());
    } catch (err) {
      const text = t('pages.mcp.load_failed', { error: errorText(err) });
      container.innerHTML = `<div class="mcp-empty mcp-load-failed">${escapeMarkup(text)}</div>`;
      toast(text, 'error');
      return;
    }
    renderList();
  }

  function openEditor(name, config, editing) {
    const title = editing ? t('pages.mcp.editor_title_edit', { name }) : t('pages.mcp.editor_title_new');
    const overlay = showContentModal(
      escapeMarkup(title),
      editorMarkup(name, config, editing),
      [{ label: escapeMarkup(t('common.save')), className: 'btn btn-primary btn-sm', id: 'btn-mcp-save' }],
      EDITOR_WIDTH,
    );
    // The name of an existing server cannot change: start in the definition instead.
    if (editing) overlay.querySelector('#mcp-field-json').focus({ preventScroll: true });
    const saveButton = overlay.querySelector('#btn-mcp-save');
    const openedName = editing ? name : null;
    saveButton.addEventListener('click', async () => {
      const checked = checkServerForm(
        overlay.querySelector('#mcp-field-name').value,
        overlay.querySelector('#mcp-field-json').value,
      );
      if (!checked.ok) {
        toast(t(checked.key, checked.params), checked.kind);
        return;
      }
      saveButton.disabled = true;
      try {
        await write(withServer(doc, checked.name, checked.config, openedName));
      } catch (err) {
        toast(t('pages.mcp.save_failed', { error: errorText(err) }), 'error');
        saveButton.disabled = false;
        return;
      }
      overlay.close();
      toast(t('pages.mcp.save_success'), 'success');
    });
  }

  function openPicker() {
    const overlay = showContentModal(escapeMarkup(t('pages.mcp.template_picker_title')), pickerMarkup(), [], PICKER_WIDTH);
    overlay.querySelector('.mcp-template-grid').addEventListener('click', (event) => {
      const button = event.target.closest('[data-use-template]');
      if (!button) return;
      const tpl = MCP_TEMPLATES.find((entry) => entry.id === button.dataset.useTemplate);
      if (!tpl) return;
      overlay.close();
      openEditor(tpl.id, structuredClone(tpl.config), false);
    });
  }

  async function toggleServer(name, enabled) {
    try {
      await write(withServer(doc, name, switchedServer(doc.mcpServers[name], enabled)));
    } catch (err) {
      toast(t('pages.mcp.save_failed', { error: errorText(err) }), 'error');
      renderList(); // puts the switch back
      return;
    }
    toast(t(enabled ? 'pages.mcp.toggle_enabled' : 'pages.mcp.toggle_disabled', { name }), 'success');
  }

  async function deleteServer(name) {
    if (!(await showConfirm(t('pages.mcp.delete_confirm', { name })))) return;
    try {
      await write(withoutServer(doc, name));
    } catch (err) {
      toast(t('pages.mcp.save_failed', { error: errorText(err) }), 'error');
      return;
    }
    toast(t('pages.mcp.delete_success', { name }), 'success');
  }

  page.querySelector('#btn-mcp-new').addEventListener('click', () => openEditor('', { command: '', args: [], env: {} }, false));
  page.querySelector('#btn-mcp-from-template').addEventListener('click', openPicker);

  container.addEventListener('click', (event) => {
    if (event.target.closest('#btn-mcp-empty-template')) {
      openPicker();
      return;
    }
    const button = event.target.closest('button[data-action]');
    const card = button?.closest('.mcp-server-card');
    if (!card) return;
    const name = card.dataset.name;
    if (!Object.hasOwn(doc.mcpServers, name)) return;
    if (button.dataset.action === 'edit') openEditor(name, doc.mcpServers[name], true);
    else if (button.dataset.action === 'delete') deleteServer(name);
  });

  container.addEventListener('change', (event) => {
    const box = event.target.closest('input[data-action="toggle"]');
    const card = box?.closest('.mcp-server-card');
    if (!card || !Object.hasOwn(doc.mcpServers, card.dataset.name)) return;
    toggleServer(card.dataset.name, box.checked);
  });

  load();
  return page;
}
