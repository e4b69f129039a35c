// The floating assistant button that every page but the assistant's own shows, the per-route
// context providers that fill its hand-over, and the error hand-over that pages call when an
// operation fails. What is handed over waits in session storage until the assistant page takes it.
import { t } from '../shell/i18n.js';
import { toast } from '../shell/toast.js';
import '../styles/ai-drawer.css';

export const FAB_POS_KEY = 'tavlin-community-fab-pos';
export const FAB_HINT_KEY = 'tavlin-community-fab-hint-shown';
const LEGACY_FAB_POS_KEY = 'brisvonta-fab-pos';
const LEGACY_FAB_HINT_KEY = 'brisvonta-fab-hint-shown';

export const AUTO_PROMPT_KEY = 'assistant-auto-prompt';
export const ERROR_CONTEXT_KEY = 'assistant-error-context';
export const ERROR_INJECTED_EVENT = 'assistant-error-injected';

export const ASSISTANT_ROUTE = '/assistant';
const HIDDEN_ROUTES = new Set([ASSISTANT_ROUTE, '/chat']);

export const DRAG_THRESHOLD_PX = 4;
export const FAB_SIZE_PX = 48;
export const EDGE_MARGIN_PX = 8;
export const SNAP_INSET_PX = 24;
const SNAP_BOTTOM_RESERVE_PX = 56;
export const HINT_MS = 4000;
export const ERROR_TEXT_LIMIT = 3000;

const ROBOT_ICON =
  '<svg width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="4" y="8" width="16" height="12" rx="3"/>' +
  '<path d="M12 4v4"/><circle cx="12" cy="3" r="1"/><circle cx="9" cy="14" r="1.2"/><circle cx="15" cy="14" r="1.2"/>' +
  '<path d="M2 13v3"/><path d="M22 13v3"/></svg>';

const pageContexts = new Map();
let fab = null;

// ---------------------------------------------------------------------------------------------
// Storage helpers: storage switched off or full never breaks the button.

function local() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function session() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function readItem(store, key) {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(store, key, value) {
  try {
    store?.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// The route of the address's fragment, without its query.
export function currentFabRoute(hash = window.location.hash) {
  const path = String(hash ?? '').replace(/^#/, '').split('?')[0];
  return path || '/';
}

// ---------------------------------------------------------------------------------------------
// Geometry (pure): where a dragged button may be, and where it lands.

const clamp = (value, low, high) => Math.min(Math.max(value, low), Math.max(low, high));

export function isDragMove(dx, dy) {
  return Math.abs(dx) >= DRAG_THRESHOLD_PX || Math.abs(dy) >= DRAG_THRESHOLD_PX;
}

// The button's top-left corner while it follows the pointer: at least 8 px inside the window.
export function clampDragPosition(left, top, viewport) {
  return {
    left: clamp(left, EDGE_MARGIN_PX, viewport.width - FAB_SIZE_PX - EDGE_MARGIN_PX),
    top: clamp(top, EDGE_MARGIN_PX, viewport.height - FAB_SIZE_PX - EDGE_MARGIN_PX),
  };
}

// The side and top the button snaps to on release: the right side once its left edge is past the
// middle of the window, its top between 8 px and the window height minus 56 px.
export function snapPosition(left, top, viewport) {
  return {
    side: left > viewport.width / 2 ? 'right' : 'left',
    top: Math.round(clamp(top, EDGE_MARGIN_PX, viewport.height - SNAP_BOTTOM_RESERVE_PX)),
  };
}

// The stored position, or null. An earlier product's key is copied over when the new one is absent.
export function readStoredPosition(store = local()) {
  let raw = readItem(store, FAB_POS_KEY);
  if (raw === null) {
    const older = readItem(store, LEGACY_FAB_POS_KEY);
    if (older !== null) {
      writeItem(store, FAB_POS_KEY, older);
      raw = older;
    }
  }
  if (raw === null) return null;
  try {
    const value = JSON.parse(raw);
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

function applyPosition(button, position) {
  if (!position) return;
  if (position.side === 'left') {
    button.style.left = `${SNAP_INSET_PX}px`;
    button.style.right = 'auto';
  } else if (position.side === 'right') {
    button.style.right = `${SNAP_INSET_PX}px`;
    button.style.left = 'auto';
  }
  if (typeof position.top === 'number' && Number.isFinite(position.top)) {
    button.style.top = `${position.top}px`;
    button.style.bottom = 'auto';
  }
}

// Whether the drag hint is due: only the first time the button is ever created. An earlier
// product's flag counts (it is carried over and no hint is shown).
function hintDue(store) {
  if (readItem(store, FAB_HINT_KEY) !== null) return false;
  writeItem(store, FAB_HINT_KEY, '1');
  return readItem(store, LEGACY_FAB_HINT_KEY) === null;
}

function showHint(button) {
  const hint = document.createElement('span');
  hint.className = 'ai-fab-hint';
  hint.textContent = t('comp_ai_drawer.drag_hint');
  if (button.getBoundingClientRect().left < window.innerWidth / 2) hint.classList.add('to-right');
  button.appendChild(hint);
  setTimeout(() => hint.remove(), HINT_MS);
}

function updateVisibility() {
  if (!fab) return;
  fab.hidden = HIDDEN_ROUTES.has(currentFabRoute());
}

// ---------------------------------------------------------------------------------------------
// Click: hand the page's context over and open the assistant.

function errorContextWaiting() {
  return readItem(session(), ERROR_CONTEXT_KEY) !== null;
}

export async function handleFabClick() {
  const route = currentFabRoute();
  if (route === ASSISTANT_ROUTE) return;
  fab?.classList.remove('has-error');
  const provider = pageContexts.get(route);
  if (!errorContextWaiting() && provider) {
    try {
      const context = await provider();
      if (context?.detail) {
        writeItem(session(), AUTO_PROMPT_KEY, `${t('comp_ai_drawer.context_prompt')}\n\n${context.detail}`);
      }
    } catch (err) {
      console.warn('[ai-fab] 上下文收集失败:', err);
    }
  }
  window.location.hash = `#${ASSISTANT_ROUTE}`;
}

function bindDrag(button) {
  let press = null;
  button.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const rect = button.getBoundingClientRect();
    press = { id: event.pointerId, x: event.clientX, y: event.clientY, left: rect.left, top: rect.top, dragging: false };
    try {
      button.setPointerCapture(event.pointerId);
    } catch {
      // capture is a convenience; the moves still arrive while the pointer is over the button
    }
  });
  button.addEventListener('pointermove', (event) => {
    if (!press || event.pointerId !== press.id) return;
    const dx = event.clientX - press.x;
    const dy = event.clientY - press.y;
    if (!press.dragging && !isDragMove(dx, dy)) return;
    press.dragging = true;
    button.classList.add('dragging');
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    const at = clampDragPosition(press.left + dx, press.top + dy, viewport);
    button.style.left = `${at.left}px`;
    button.style.top = `${at.top}px`;
    button.style.right = 'auto';
    button.style.bottom = 'auto';
  });
  const release = (event, cancelled) => {
    if (!press || event.pointerId !== press.id) return;
    const { dragging } = press;
    press = null;
    button.classList.remove('dragging');
    if (dragging) {
      const rect = button.getBoundingClientRect();
      const spot = snapPosition(rect.left, rect.top, { width: window.innerWidth, height: window.innerHeight });
      button.style.left = spot.side === 'left' ? `${SNAP_INSET_PX}px` : 'auto';
      button.style.right = spot.side === 'right' ? `${SNAP_INSET_PX}px` : 'auto';
      button.style.top = `${spot.top}px`;
      button.style.bottom = 'auto';
      writeItem(local(), FAB_POS_KEY, JSON.stringify(spot));
      return;
    }
    if (!cancelled) handleFabClick();
  };
  button.addEventListener('pointerup', (event) => release(event, false));
  button.addEventListener('pointercancel', (event) => release(event, true));
  // Keyboard activation has no pointer press: it is a click.
  button.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      handleFabClick();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Public operations

export function initAIFab() {
  if (fab && fab.isConnected) return fab;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'ai-fab';
  const title = t('comp_ai_drawer.title');
  button.title = title;
  button.setAttribute('aria-label', title);
  button.innerHTML = ROBOT_ICON;
  const store = local();
  applyPosition(button, readStoredPosition(store));
  bindDrag(button);
  document.body.appendChild(button);
  fab = button;
  updateVisibility();
  window.addEventListener('hashchange', updateVisibility);
  if (hintDue(store)) showHint(button);
  return button;
}

export function registerPageContext(route, provider) {
  if (typeof provider === 'function') pageContexts.set(String(route), provider);
}

export function getPageContextProvider(route) {
  return pageContexts.get(route) ?? null;
}

// The error text as stored: at most 3,000 characters, a longer one marked as cut.
export function cutErrorText(error) {
  const text = String(error ?? '');
  if (text.length <= ERROR_TEXT_LIMIT) return text;
  return `${text.slice(0, ERROR_TEXT_LIMIT)}\n${t('comp_ai_drawer.truncated')}`;
}

export function openAIDrawerWithError({ scene, title, hint, error } = {}) {
  const context = {
    scene: scene ? String(scene) : '',
    title: title ? String(title) : t('comp_ai_drawer.error_operation_failed'),
    hint: hint ? String(hint) : '',
    error: cutErrorText(error ?? ''),
    ts: Date.now(),
  };
  writeItem(session(), ERROR_CONTEXT_KEY, JSON.stringify(context));
  if (currentFabRoute() === ASSISTANT_ROUTE) {
    window.dispatchEvent(new Event(ERROR_INJECTED_EVENT));
  } else if (fab && fab.isConnected) {
    fab.classList.add('has-error');
  } else {
    toast(t('comp_ai_drawer.error_context_saved'), 'info');
  }
  return context;
}
