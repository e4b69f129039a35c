// The research engine's service as the page sees it: eight operations and three events. No
// backend command of this build serves them, so every operation rejects with one translated
// text and no event ever arrives. Tests (and only tests) put a scripted double in its place,
// through `setKelvoranService` or the window global `__tavlinKelvoranService` set before the
// page loads.
import { listen } from '../../shell/bridge.js';
import { t } from '../../shell/i18n.js';

export const OPERATIONS = Object.freeze([
  'getKelvoranStatus',
  'listKelvoranSessions',
  'installKelvoran',
  'saveKelvoranConfig',
  'startKelvoranBridge',
  'stopKelvoranBridge',
  'sendKelvoranMessage',
  'resumeKelvoranInterrupt',
]);

export const EVENTS = Object.freeze(['kelvoran-event', 'kelvoran-install-log', 'kelvoran-install-progress']);

let injected = null;

// Replaces the service with a double ({<operation>(...args), listen(event, handler)}); null
// restores the built-in one.
export function setKelvoranService(double) {
  injected = double ?? null;
}

function current() {
  return injected ?? globalThis.window?.__tavlinKelvoranService ?? null;
}

export function missingServiceText() {
  return t('pages.kelvoran.service_missing');
}

// Calls an operation; a failure always comes back as an Error whose message is one text.
export async function callService(operation, ...args) {
  if (!OPERATIONS.includes(operation)) throw new Error(`unknown operation ${operation}`);
  const service = current();
  const fn = service?.[operation];
  if (typeof fn !== 'function') throw new Error(missingServiceText());
  try {
    return await fn.apply(service, args);
  } catch (err) {
    throw new Error(typeof err === 'string' ? err : err?.message ? String(err.message) : String(err));
  }
}

// Subscribes to one of the three events; resolves with the function that ends the subscription.
// Without a double the bridge's own listener is used (this build never sends these events).
export async function listenService(event, handler) {
  const service = current();
  if (service && typeof service.listen === 'function') {
    const stop = await service.listen(event, handler);
    return typeof stop === 'function' ? stop : () => {};
  }
  return listen(event, handler);
}
