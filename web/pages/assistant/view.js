// Markup of the assistant page: the frame, the session list, the messages, the send queue, the
// mode switch, the image preview, and the message menu and its dialogs. Whatever comes from a
// model, a tool, a stored session or a hand-over enters escaped or as text.
import { escapeMarkup as esc } from '../../shared/escape.js';
import { renderMarkdown } from '../../shared/markdown.js';
import { renderToolBlocks, renderToolMedia } from '../../shared/assistant-tools.js';
import { copyToClipboard } from '../../shared/input-helpers.js';
import { t } from '../../shell/i18n.js';
import { svgIcon } from '../../shell/icons.js';
import { toast } from '../../shell/toast.js';
import { knownImage } from './images.js';

const tx = (key, params) => t(`pages.assistant.${key}`, params);

export const CURSOR = '▊';
export const MODE_STYLE = Object.freeze({
  chat: { icon: '💬', color: '#6b7280' },
  plan: { icon: '📋', color: '#5A72EE' },
  execute: { icon: '⚡', color: '#8b5cf6' },
  unlimited: { icon: '♾️', color: '#f59e0b' },
});
export const modeStyle = (mode) => MODE_STYLE[mode] ?? MODE_STYLE.execute;
export const PARTICLES = 24;

export function frameMarkup({ name, modelBadge, mode, sidebarOpen }) {
  const modes = Object.keys(MODE_STYLE)
    .map(
      (m) =>
        `<button type="button" class="ast-mode-btn${m === mode ? ' active' : ''}" data-mode="${m}" title="${esc(tx(`mode_${m}_desc`))}">` +
        `<span class="ast-mode-icon" aria-hidden="true">${MODE_STYLE[m].icon}</span><span>${esc(tx(`mode_${m}`))}</span></button>`,
    )
    .join('');
  return (
    `<div class="ast-page${sidebarOpen ? '' : ' sidebar-closed'}">` +
    '<aside class="ast-sidebar">' +
    `<div class="ast-sidebar-head"><span>${esc(tx('sidebar_sessions'))}</span>` +
    `<button type="button" class="btn btn-primary btn-sm" data-action="new-session">${esc(tx('btn_new_session'))}</button></div>` +
    '<div class="ast-session-list" role="list"></div>' +
    '</aside>' +
    '<section class="ast-main">' +
    '<header class="ast-header">' +
    `<button type="button" class="ast-icon-btn" data-action="toggle-sidebar" title="${esc(tx('sidebar_sessions'))}" aria-label="${esc(tx('sidebar_sessions'))}">${svgIcon('list', 16)}</button>` +
    `<span class="ast-name">${esc(name)}</span>` +
    `<span class="ast-model-badge">${esc(modelBadge)}</span>` +
    '<div class="ast-view-switch">' +
    `<button type="button" class="ast-seg active" data-view="chat">${esc(tx('view_chat'))}</button>` +
    `<button type="button" class="ast-seg" data-view="governance">${esc(tx('view_governance'))}</button></div>` +
    `<div class="ast-preset-switch"><button type="button" class="ast-seg active" data-preset="default" title="${esc(tx('preset_default_desc'))}">${esc(tx('preset_default'))}</button></div>` +
    `<div class="ast-mode-switch"><span class="ast-mode-slider" aria-hidden="true"></span>${modes}</div>` +
    '<span class="ast-header-gap"></span>' +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="settings" title="${esc(tx('settings_title'))}">${svgIcon('gear', 14)}<span>${esc(tx('btn_settings'))}</span></button>` +
    '</header>' +
    '<div class="ast-conversation">' +
    '<div class="ast-messages" role="log"></div>' +
    '<div class="ast-queue" hidden></div>' +
    '<div class="ast-input-area">' +
    '<div class="ast-preview" hidden></div>' +
    '<div class="ast-input-row">' +
    `<button type="button" class="ast-icon-btn" data-action="attach" title="${esc(tx('btn_attach'))}" aria-label="${esc(tx('btn_attach'))}">${svgIcon('paperclip', 16)}</button>` +
    '<input type="file" accept="image/*" multiple hidden class="ast-file-input">' +
    `<textarea class="ast-input" rows="1" placeholder="${esc(tx('input_placeholder'))}"></textarea>` +
    `<button type="button" class="ast-send-btn" data-action="send" title="${esc(tx('btn_send'))}" aria-label="${esc(tx('btn_send'))}">${svgIcon('send', 16)}</button>` +
    '</div>' +
    `<div class="ast-input-hint">${esc(tx('input_hint'))}</div>` +
    '</div></div></section></div>'
  );
}

export const sendIcon = () => svgIcon('send', 16);
export const stopIcon = () => '<span class="ast-stop-square" aria-hidden="true"></span>';

export function sessionListMarkup(sessions, currentId, statusOf) {
  if (!sessions.length) return `<div class="ast-empty-sessions">${esc(tx('empty_sessions'))}</div>`;
  return [...sessions]
    .reverse()
    .map((s) => {
      const status = statusOf(s.id);
      const dot = status === 'streaming' || status === 'waiting' || status === 'error' ? `<span class="ast-status-dot ${status}"></span>` : '';
      return (
        `<div class="ast-session${s.id === currentId ? ' active' : ''}" role="listitem" data-id="${esc(s.id)}">` +
        `${dot}<span class="ast-session-title">${esc(s.title)}</span>` +
        `<button type="button" class="ast-session-del" data-action="delete-session" title="${esc(tx('delete_session'))}" aria-label="${esc(tx('delete_session'))}">×</button>` +
        '</div>'
      );
    })
    .join('');
}

const isImageData = (v) => typeof v === 'string' && v.startsWith('data:image/');

function imagesMarkup(images) {
  if (!Array.isArray(images) || !images.length) return '';
  const items = images
    .map((img) => {
      const data = isImageData(img?.dataUrl) ? img.dataUrl : knownImage(img?.dbId);
      const width = Number(img?.width) > 0 ? Math.min(300, Number(img.width)) : 300;
      if (data) return `<img class="ast-msg-img" src="${esc(data)}" alt="${esc(img?.name ?? '')}" style="max-width:${width}px">`;
      return `<div class="ast-img-placeholder" data-db-id="${esc(img?.dbId ?? '')}" data-width="${width}">${svgIcon('file', 14)}<span>${esc(img?.name || tx('image_fallback'))}</span></div>`;
    })
    .join('');
  return `<div class="ast-msg-images">${items}</div>`;
}

function userText(m) {
  if (typeof m._text === 'string') return m._text;
  if (typeof m.content === 'string') return m.content;
  if (Array.isArray(m.content)) return m.content.filter((p) => p?.type === 'text').map((p) => String(p.text ?? '')).join('\n');
  return '';
}

// The inside of an assistant bubble: Markdown, with the cursor while it grows.
export function assistantBubbleHtml(content, { cursor = false, status = '' } = {}) {
  if (status && !content) return `<span class="ast-thinking">${esc(status)}</span>`;
  const html = renderMarkdown(content);
  if (!cursor) return html;
  const mark = `<span class="ast-cursor">${CURSOR}</span>`;
  // at the end of the last paragraph when the text ends with one, else after it
  return html.endsWith('</p>') ? `${html.slice(0, -4)}${mark}</p>` : html + mark;
}

// Finished assistant bubbles by message, so that a redraw of a long session renders each
// message's Markdown once.
const bubbleCache = new WeakMap();

function finishedBubbleHtml(m, content) {
  const cached = bubbleCache.get(m);
  if (cached && cached.content === content) return cached.html;
  const html = assistantBubbleHtml(content);
  bubbleCache.set(m, { content, html });
  return html;
}

export function messageMarkup(m, index, { live = false, status = '', retryBar = false } = {}) {
  const copy = `<button type="button" class="msg-copy-btn" title="${esc(tx('btn_copy'))}" aria-label="${esc(tx('btn_copy'))}">${svgIcon('copy', 12)}</button>`;
  if (m.role === 'user') {
    const text = userText(m);
    return (
      `<div class="ast-msg ast-msg-user" data-index="${index}"><div class="ast-msg-body">` +
      imagesMarkup(m._images) +
      (text ? `<div class="ast-msg-bubble">${esc(text)}</div>` : '<div class="ast-msg-bubble ast-msg-bubble-empty"></div>') +
      copy +
      '</div></div>'
    );
  }
  const tools = Array.isArray(m.toolHistory) && m.toolHistory.length ? `<div class="ast-tools">${renderToolBlocks(m.toolHistory)}${renderToolMedia(m.toolHistory)}</div>` : '';
  const content = typeof m.content === 'string' ? m.content : '';
  const bar = retryBar
    ? '<div class="ast-retry-bar">' +
      `<button type="button" class="btn btn-primary btn-sm" data-action="retry">${esc(tx('btn_retry'))}</button>` +
      `<button type="button" class="btn btn-secondary btn-sm" data-action="continue">${esc(tx('btn_continue_input'))}</button>` +
      `<span class="ast-retry-hint">${esc(tx('retry_hint'))}</span></div>`
    : '';
  return (
    `<div class="ast-msg ast-msg-assistant${live ? ' live' : ''}" data-index="${index}"><div class="ast-msg-body">` +
    tools +
    `<div class="ast-msg-bubble"${live ? ' data-live="1"' : ''}>${live ? assistantBubbleHtml(content, { cursor: true, status }) : finishedBubbleHtml(m, content)}</div>` +
    copy +
    '</div>' +
    bar +
    '</div>'
  );
}

export function queueMarkup(queue) {
  const items = queue
    .map(
      (item, i) =>
        `<div class="ast-queue-item" data-id="${esc(item.id)}"><span class="ast-queue-num">${i + 1}</span>` +
        `<span class="ast-queue-text" title="${esc(tx('queue_edit_tooltip'))}">${esc(item.text)}</span>` +
        `<button type="button" class="ast-icon-btn" data-action="queue-edit" title="${esc(tx('queue_edit'))}">${svgIcon('edit', 13)}</button>` +
        `<button type="button" class="ast-icon-btn" data-action="queue-send" title="${esc(tx('queue_send_tooltip'))}">${svgIcon('zap', 13)}</button>` +
        `<button type="button" class="ast-icon-btn" data-action="queue-delete" title="${esc(tx('queue_delete_tooltip'))}">${svgIcon('trash', 13)}</button></div>`,
    )
    .join('');
  return `<div class="ast-queue-title">${esc(tx('queue_title', { n: queue.length }))}</div>${items}`;
}

export function previewMarkup(pending) {
  return pending
    .map(
      (img) =>
        `<div class="ast-preview-item" data-id="${esc(img.id)}"><img src="${esc(img.dataUrl)}" alt="${esc(img.name)}">` +
        `<button type="button" class="ast-preview-remove" data-action="remove-image" title="${esc(tx('btn_remove_image'))}" aria-label="${esc(tx('btn_remove_image'))}">×</button></div>`,
    )
    .join('');
}

// ---------------------------------------------------------------------------------------------
// Message menu and dialogs

export function rawRecord(m) {
  const record = { role: m.role, content: m.content, ts: m.ts };
  if (Array.isArray(m._images)) record._images = m._images.map(({ dataUrl, ...rest }) => rest);
  if (Array.isArray(m.toolHistory)) record.toolHistory = m.toolHistory;
  return record;
}

// A dialog with a title, the JSON text, a copy button; closes with × or a click beside it.
export function showJsonDialog(title, value) {
  const text = JSON.stringify(value, null, 2);
  const overlay = document.createElement('div');
  overlay.className = 'ast-dialog-overlay';
  overlay.innerHTML =
    '<div class="ast-dialog" role="dialog" aria-modal="true">' +
    `<div class="ast-dialog-head"><span class="ast-dialog-title">${esc(title)}</span>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="copy">${esc(tx('btn_copy'))}</button>` +
    `<button type="button" class="ast-icon-btn" data-action="close" aria-label="${esc(tx('btn_close'))}">×</button></div>` +
    `<pre class="ast-dialog-pre">${esc(text)}</pre></div>`;
  const close = () => {
    overlay.remove();
    document.removeEventListener('keydown', onKey, true);
  };
  const onKey = (e) => {
    if (e.key === 'Escape') close();
  };
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  overlay.querySelector('[data-action="close"]').addEventListener('click', close);
  overlay.querySelector('[data-action="copy"]').addEventListener('click', () =>
    copyToClipboard(text).then(
      () => toast(tx('toast_copied'), 'success'),
      () => {},
    ),
  );
  document.addEventListener('keydown', onKey, true);
  document.body.appendChild(overlay);
  return overlay;
}

let openMenu = null;

export function closeMessageMenu() {
  openMenu?.remove();
  openMenu = null;
}

// The right-click menu of a message at the pointer, kept 200 px inside the window.
export function showMessageMenu(m, x, y, visibleText) {
  closeMessageMenu();
  const menu = document.createElement('div');
  menu.className = 'ast-msg-menu';
  const items = [
    ['copy-text', tx('ctx_copy_text')],
    ['copy-md', tx('ctx_copy_md')],
    ['raw', tx('ctx_view_raw')],
  ];
  if (m._debug) items.push(['debug', tx('ctx_view_debug')]);
  menu.innerHTML = items.map(([action, label]) => `<button type="button" data-action="${action}">${esc(label)}</button>`).join('');
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - 200))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - 200))}px`;
  const content = typeof m.content === 'string' ? m.content : JSON.stringify(rawRecord(m).content);
  menu.addEventListener('click', (e) => {
    const action = e.target.closest('button')?.dataset.action;
    if (!action) return;
    closeMessageMenu();
    if (action === 'copy-text') copyToClipboard(visibleText).then(() => toast(tx('toast_copied_text'), 'success'), () => {});
    else if (action === 'copy-md') copyToClipboard(m.role === 'user' ? userText(m) : content).then(() => toast(tx('toast_copied_md'), 'success'), () => {});
    else if (action === 'raw') showJsonDialog(tx('ctx_raw_title'), rawRecord(m));
    else if (action === 'debug') showJsonDialog(tx('ctx_debug_title'), m._debug);
  });
  document.body.appendChild(menu);
  openMenu = menu;
  setTimeout(() => document.addEventListener('click', closeMessageMenu, { once: true }), 0);
  return menu;
}
