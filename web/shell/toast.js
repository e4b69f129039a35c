// Passing messages in the top corner of the window. One container holds every toast; each toast
// lives on its own timer, and any number may be shown at once.

export const TOAST_ICONS = Object.freeze({ success: '✓', error: '✕', warning: '!', info: 'i' });
export const TOAST_DEFAULT_DURATION = 3000;
export const TOAST_FADE_MS = 200;

let container = null;

function toastContainer() {
  if (!container || !container.isConnected) {
    container = document.createElement('div');
    container.className = 'toast-container';
    document.body.appendChild(container);
  }
  return container;
}

// Shows `message` as plain text. `type` is one of the icon kinds (other names keep their class
// and show the info icon); options: `duration` in ms (0 or nothing means the default) and
// `action`, an element shown after the text.
export function toast(message, type = 'info', options = {}) {
  const kind = String(type || 'info');
  const { duration, action } = options ?? {};

  const el = document.createElement('div');
  el.className = `toast ${kind}`;
  el.setAttribute('role', kind === 'error' ? 'alert' : 'status');

  const icon = document.createElement('span');
  icon.className = 'toast-icon';
  icon.setAttribute('aria-hidden', 'true');
  icon.textContent = Object.hasOwn(TOAST_ICONS, kind) ? TOAST_ICONS[kind] : TOAST_ICONS.info;

  const text = document.createElement('span');
  text.className = 'toast-message';
  text.textContent = String(message ?? '');

  el.append(icon, text);
  if (action instanceof Node) el.appendChild(action);
  toastContainer().appendChild(el);

  const wait = Number(duration) > 0 ? Number(duration) : TOAST_DEFAULT_DURATION;
  setTimeout(() => {
    // Leaves towards the edge it sits at: right, or left in a right-to-left layout.
    // Read through the toast's own document: the timer may outlive the page that showed it.
    const shift = el.ownerDocument.documentElement.getAttribute('dir') === 'rtl' ? -16 : 16;
    el.style.transition = `opacity ${TOAST_FADE_MS}ms ease-in, transform ${TOAST_FADE_MS}ms ease-in`;
    el.style.opacity = '0';
    el.style.transform = `translateX(${shift}px) scale(0.96)`;
    setTimeout(() => el.remove(), TOAST_FADE_MS);
  }, wait);
}
