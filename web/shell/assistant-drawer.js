// The doctor assistant's floating button and drawer. Not part of this build yet: the page
// contexts are kept for it, and an error handed over is stored where the assistant reads it.
const pageContexts = new Map();

export function initAIFab() {}

export function registerPageContext(route, provider) {
  if (typeof provider === 'function') pageContexts.set(route, provider);
}

export function getPageContextProvider(route) {
  return pageContexts.get(route) ?? null;
}

export function openAIDrawerWithError(context) {
  try {
    window.sessionStorage.setItem('assistant-error-context', JSON.stringify(context ?? {}));
  } catch {
    // without session storage the context is dropped
  }
}
