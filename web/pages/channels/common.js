// Helpers shared by the channels page and its dialogs: the page state the dialogs read, escaping,
// failure texts, opening links in the system browser and live events while a call runs.
import { escapeMarkup } from '../../shared/escape.js';
import { hasBridge, listen } from '../../shell/bridge.js';
import { svgIcon } from '../../shell/icons.js';

export const esc = escapeMarkup;
export const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// The two lists every part of the page draws from, and the load that fills them again. The page
// module sets `load`; dialogs call `state.load()` after every change.
export const state = {
  configured: [],
  bindings: [],
  load: async () => {},
};

const PLUS = '<path d="M12 5v14"/><path d="M5 12h14"/>';

// An inline icon; "plus" is drawn here because the shell's set has none.
export function icon(name, size = 16) {
  if (name === 'plus') {
    return (
      `<svg width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ` +
      `stroke-linecap="round" stroke-linejoin="round" style="vertical-align:-0.125em;flex-shrink:0" aria-hidden="true">${PLUS}</svg>`
    );
  }
  return svgIcon(name, size);
}

// Opens an address in the system browser; when the shell refuses (or there is no shell), in a new
// browser window instead.
export async function openExternal(url) {
  const bridge = globalThis.window?.__TAVLIN__;
  if (bridge && typeof bridge.invoke === 'function') {
    try {
      await bridge.invoke('plugin:opener|open_url', { url });
      return;
    } catch {
      // fall through to a browser window
    }
  }
  globalThis.window?.open?.(url, '_blank', 'noopener');
}

// Links with an http(s) address inside `root` open in the system browser.
export function routeLinksOutside(root) {
  root.addEventListener('click', (event) => {
    const link = event.target?.closest?.('a[href]');
    if (!link || !root.contains(link)) return;
    const href = link.getAttribute('href') ?? '';
    if (!/^https?:\/\//i.test(href)) return;
    event.preventDefault();
    openExternal(href);
  });
}

// Runs `call` with `handler` subscribed to `event` for exactly as long as the call runs. Without
// the desktop bridge (a plain browser) the call runs with no live lines.
export async function whileSubscribed(event, handler, call) {
  let stop = null;
  if (hasBridge() && typeof window.__TAVLIN__.listen === 'function') {
    try {
      stop = await listen(event, handler);
    } catch {
      stop = null;
    }
  }
  try {
    return await call();
  } finally {
    if (typeof stop === 'function') stop();
  }
}

// The first part of identityName before a comma, trimmed.
export function displayNameOf(agent) {
  const name = agent?.identityName;
  return typeof name === 'string' ? name.split(',')[0].trim() : '';
}

// Option text of an agent: the id, and " — " with its display name when that differs.
export function agentOptionText(agent) {
  const id = String(agent?.id ?? '');
  const name = displayNameOf(agent);
  return name && name !== id ? `${id} — ${name}` : id;
}

export async function agentsOrNone(api) {
  try {
    const list = await api.listAgents();
    return Array.isArray(list) ? list.filter((a) => a && typeof a.id === 'string') : [];
  } catch {
    return [];
  }
}

// The first binding routing (channel, account); an absent account matches an empty one.
export function bindingOf(bindings, channel, accountId) {
  const account = accountId || null;
  return (
    (Array.isArray(bindings) ? bindings : []).find((b) => {
      const match = b?.match ?? {};
      return match.channel === channel && (match.accountId || null) === account;
    }) ?? null
  );
}

// Sets a button's text (keeping nothing else) and returns its previous content.
export function busy(button, text) {
  const before = button.innerHTML;
  button.disabled = true;
  button.textContent = text;
  return before;
}
