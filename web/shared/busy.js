// An action that waits on a command: its button is disabled and shows the spinner (and, when
// given, a working label) until the work ends, and a second start meanwhile does nothing.
const running = new WeakSet();

// Runs `work` with `button` busy; resolves with what `work` resolved, or undefined when the
// button's action was already running (then `work` is not called).
export async function whileBusy(button, work, label) {
  if (button instanceof Element) {
    if (running.has(button)) return undefined;
    running.add(button);
  }
  const before = button instanceof Element ? button.innerHTML : '';
  if (button instanceof Element) {
    button.disabled = true;
    button.classList.add('btn-loading');
    button.setAttribute('aria-busy', 'true');
    if (label) button.textContent = label;
  }
  try {
    return await work();
  } finally {
    if (button instanceof Element) {
      running.delete(button);
      button.disabled = false;
      button.classList.remove('btn-loading');
      button.removeAttribute('aria-busy');
      if (label) button.innerHTML = before;
    }
  }
}

// Whether `button`'s action is running.
export const isBusy = (button) => running.has(button);
