// Preview panel: a side panel that shows Markdown, code, an HTML document (in a fully sandboxed
// frame) or an image, with a rendered and a source tab. It also gives long code blocks inside the
// chat-like pages' message bubbles a "preview" button.
//
// The page boot starts the automatic buttons and offers the opener to every page as
// `window.tavlinPreview`; `installPreviewPanel()` does both.
import { t } from '../shell/i18n.js';
import { renderMarkdown } from './markdown.js';
import { copyToClipboard } from './input-helpers.js';
import '../styles/preview-panel.css';

export const PANEL_ID = 'tavlin-preview-panel';
const TYPES = ['markdown', 'code', 'html', 'image'];
const BUBBLE_SELECTOR = '.ast-msg-bubble, .chat-message-bubble, .velquist-msg-body';
const MIN_PREVIEW_CODE_LENGTH = 40;
const HTML_LANGUAGES = new Set(['html', 'svg', 'xml']);
const COPIED_MS = 1200;

let panel = null;
let escapeListener = null;
let autoAttachStarted = false;

function el(tag, attrs = {}, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function part(name) {
  return panel?.querySelector(`.${name}`) ?? null;
}

function removeEscapeListener() {
  if (escapeListener) document.removeEventListener('keydown', escapeListener);
  escapeListener = null;
}

function selectTab(name) {
  for (const tab of panel.querySelectorAll('.preview-panel-tab')) {
    tab.classList.toggle('is-active', tab.dataset.tab === name);
  }
  part('preview-panel-rendered').hidden = name !== 'rendered';
  part('preview-panel-source').hidden = name !== 'source';
}

function buildPanel() {
  const aside = el('aside', {
    id: PANEL_ID,
    class: 'preview-panel',
    role: 'dialog',
    'aria-label': t('comp_preview.aria_label'),
  });

  const header = el('div', { class: 'preview-panel-header' });
  const titleWrap = el('div', { class: 'preview-panel-title-wrap' });
  titleWrap.append(
    el('span', { class: 'preview-panel-type-badge', 'data-type': 'markdown' }),
    el('span', { class: 'preview-panel-title' }),
  );
  const actions = el('div', { class: 'preview-panel-actions' });
  const copyBtn = el(
    'button',
    { type: 'button', 'data-action': 'copy', class: 'btn btn-secondary btn-sm', title: t('comp_preview.btn_copy') },
    t('common.copy'),
  );
  const closeBtn = el('button', { type: 'button', 'data-action': 'close', title: t('common.close') }, '✕');
  actions.append(copyBtn, closeBtn);
  header.append(titleWrap, actions);

  const tabs = el('div', { class: 'preview-panel-tabs' });
  tabs.append(
    el('button', { type: 'button', class: 'preview-panel-tab is-active', 'data-tab': 'rendered' }, t('comp_preview.tab_rendered')),
    el('button', { type: 'button', class: 'preview-panel-tab', 'data-tab': 'source' }, t('comp_preview.tab_source')),
  );

  const body = el('div', { class: 'preview-panel-body' });
  const source = el('pre', { class: 'preview-panel-source' });
  source.hidden = true;
  body.append(el('div', { class: 'preview-panel-rendered' }), source);
  aside.append(header, tabs, body);

  closeBtn.addEventListener('click', () => closePreviewPanel());
  let copiedTimer = null;
  copyBtn.addEventListener('click', () => {
    copyToClipboard(source.textContent).then(
      () => {
        clearTimeout(copiedTimer);
        copyBtn.textContent = t('common.copied');
        copiedTimer = setTimeout(() => {
          copyBtn.textContent = t('common.copy');
        }, COPIED_MS);
      },
      () => {},
    );
  });
  tabs.addEventListener('click', (event) => {
    const tab = event.target.closest('.preview-panel-tab');
    if (tab) selectTab(tab.dataset.tab);
  });
  return aside;
}

function ensurePanel() {
  if (panel && panel.isConnected) return panel;
  panel = null;
  removeEscapeListener();
  panel = buildPanel();
  document.body.appendChild(panel);
  return panel;
}

function badgeText(type, language) {
  if (type === 'markdown') return 'MD';
  if (type === 'code') return language ? language.toUpperCase().slice(0, 6) : 'CODE';
  if (type === 'html') return 'HTML';
  return 'IMG';
}

function fillRendered(view, { title, type, content, language }) {
  view.replaceChildren();
  if (type === 'markdown') {
    view.innerHTML = renderMarkdown(content);
  } else if (type === 'code') {
    // The fence's language may hold only letters, digits and underscores.
    const fenceLang = language.replace(/\W+/g, '');
    view.innerHTML = renderMarkdown(`\`\`\`${fenceLang}\n${content}\n\`\`\``);
  } else if (type === 'html') {
    const frame = el('iframe', { class: 'preview-panel-iframe', sandbox: '', referrerpolicy: 'no-referrer' });
    frame.srcdoc = content;
    view.append(frame);
  } else {
    const img = el('img', { class: 'preview-panel-image', alt: title || 'preview', loading: 'lazy' });
    img.addEventListener('error', () => {
      view.replaceChildren(el('div', { class: 'preview-panel-error' }, t('comp_preview.image_load_failed')));
    });
    img.src = content;
    view.append(img);
  }
}

// Fills and opens the panel. Request: {title, type ("markdown" | "code" | "html" | "image"),
// content, language}.
export function openPreviewPanel({ title = '', type = 'markdown', content = '', language = '' } = {}) {
  let kind = type;
  if (!TYPES.includes(kind)) {
    console.warn('[preview-panel] 不支持的类型:', type);
    kind = 'markdown';
  }
  const request = {
    title: String(title ?? ''),
    type: kind,
    content: String(content ?? ''),
    language: String(language ?? ''),
  };

  ensurePanel();
  part('preview-panel-title').textContent = request.title || t('comp_preview.default_title');
  const badge = part('preview-panel-type-badge');
  badge.dataset.type = kind;
  badge.textContent = badgeText(kind, request.language);
  part('preview-panel-source').textContent = request.content;
  fillRendered(part('preview-panel-rendered'), request);
  selectTab('rendered');

  void panel.offsetWidth; // a layout read first, so the slide-in transition runs
  panel.classList.add('is-open');
  document.body.classList.add('has-preview-panel');
  if (!escapeListener) {
    escapeListener = (event) => {
      if (event.key === 'Escape' && isPreviewPanelOpen()) closePreviewPanel();
    };
    document.addEventListener('keydown', escapeListener);
  }
}

export function closePreviewPanel() {
  if (!panel) return;
  panel.classList.remove('is-open');
  document.body.classList.remove('has-preview-panel');
  removeEscapeListener();
}

export function isPreviewPanelOpen() {
  return !!panel && panel.isConnected && panel.classList.contains('is-open');
}

// ---------------------------------------------------------------------------------------------
// Automatic preview buttons on long code blocks

function codeLanguage(code) {
  const cls = [...code.classList].find((name) => name.startsWith('language-'));
  return cls ? cls.slice('language-'.length) : '';
}

function addLauncher(pre) {
  const code = pre.querySelector('code');
  if (!code || code.textContent.trim().length < MIN_PREVIEW_CODE_LENGTH) return;
  const button = el(
    'button',
    { type: 'button', class: 'preview-pane-launcher', title: t('comp_preview.launcher_hint') },
    `👁 ${t('comp_preview.launcher_label')}`,
  );
  button.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    const language = codeLanguage(code);
    const defaultTitle = t('comp_preview.default_title');
    openPreviewPanel({
      title: language ? `${language.toUpperCase()} ${defaultTitle}` : defaultTitle,
      type: HTML_LANGUAGES.has(language.toLowerCase()) ? 'html' : 'code',
      content: code.textContent,
      language,
    });
  });
  pre.appendChild(button);
  pre.dataset.tavlinPreviewEnhanced = '1';
}

// Gives every long, not yet marked code block inside `root` its preview button.
export function enhanceCodeBlocks(root) {
  if (!root?.querySelectorAll) return;
  for (const pre of root.querySelectorAll('pre')) {
    if (pre.dataset.tavlinPreviewEnhanced !== '1') addLauncher(pre);
  }
}

function onAdded(node) {
  if (node.nodeType !== 1) return;
  if (node.matches(BUBBLE_SELECTOR)) enhanceCodeBlocks(node);
  for (const bubble of node.querySelectorAll(BUBBLE_SELECTOR)) enhanceCodeBlocks(bubble);
  if (node.tagName === 'PRE') {
    const bubble = node.closest(BUBBLE_SELECTOR);
    if (bubble) enhanceCodeBlocks(bubble.parentElement ?? bubble);
  }
}

// Starts the automatic preview buttons for the page's life; a second call does nothing.
export function initPreviewPanelAutoAttach() {
  if (autoAttachStarted) return;
  autoAttachStarted = true;
  const start = () => {
    for (const bubble of document.querySelectorAll(BUBBLE_SELECTOR)) enhanceCodeBlocks(bubble);
    const observer = new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach(onAdded);
    });
    observer.observe(document.body, { childList: true, subtree: true });
  };
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start, { once: true });
}

// The boot's step for this module: automatic buttons on, and `window.tavlinPreview` as opener.
export function installPreviewPanel() {
  initPreviewPanelAutoAttach();
  window.tavlinPreview = openPreviewPanel;
}
