// Long lists drawn a slice at a time. The first slice goes in with the page's own task; every
// further slice is appended in a task of its own, so a list of hundreds of cards never holds the
// main thread in one long task and the page stays answerable while it fills.

export const SLICE_SIZE = 40;

const runs = new WeakMap();

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Appends `parts` ([host element, markup text or a function giving it], in order) to their hosts,
// `size` parts per task, starting in the next task. A newer call for the same `owner` (any object:
// the page state, the list element) ends the older one. `onSlice()` runs after each slice.
// Resolves true once every part is in, false when overtaken or when a host left the document.
export async function appendInSlices(owner, parts, { size = SLICE_SIZE, onSlice } = {}) {
  const run = {};
  runs.set(owner, run);
  for (let start = 0; start < parts.length; start += size) {
    await nextTask();
    if (runs.get(owner) !== run) return false;
    const slice = parts.slice(start, start + size);
    let host = null;
    let markup = '';
    const flush = () => {
      if (host && markup) host.insertAdjacentHTML('beforeend', markup);
      markup = '';
    };
    for (const [target, part] of slice) {
      if (!target?.isConnected) return false;
      if (target !== host) {
        flush();
        host = target;
      }
      markup += typeof part === 'function' ? part() : String(part ?? '');
    }
    flush();
    onSlice?.();
  }
  if (runs.get(owner) === run) runs.delete(owner);
  return true;
}

// Ends the slices still to come for `owner` (a list drawn anew at once, say).
export function stopSlices(owner) {
  runs.delete(owner);
}
