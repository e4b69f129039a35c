// The page's way to the backend: the bridge object `window.__TAVLIN__` that the desktop window
// injects before any page script runs (a test shim defines the same object over HTTP).
import { t } from './i18n.js';

// The failure outside the desktop window, in the user's language.
export const noBridgeText = () => t('comp.api.no_bridge');

export function hasBridge() {
  const bridge = globalThis.window?.__TAVLIN__;
  return !!bridge && typeof bridge.invoke === 'function';
}

// Runs one backend command. Resolves with its result value; rejects with the failure text (a
// string), whatever form the bridge reported it in.
export async function invoke(cmd, args = {}) {
  if (!hasBridge()) throw noBridgeText();
  try {
    return await window.__TAVLIN__.invoke(cmd, args ?? {});
  } catch (err) {
    throw failureText(err);
  }
}

function failureText(err) {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

// Subscribes `handler` to a backend event; it receives the event's payload. Resolves to the
// function that ends the subscription; rejects with a text when there is no event channel.
export async function listen(event, handler) {
  const bridge = globalThis.window?.__TAVLIN__;
  if (typeof bridge?.listen !== 'function') throw noBridgeText();
  try {
    return await bridge.listen(event, (message) => handler(message?.payload));
  } catch (err) {
    throw failureText(err);
  }
}

// The application's version as the desktop window reports it; rejects outside the window.
export function getVersion() {
  return invoke('plugin:app|version');
}
