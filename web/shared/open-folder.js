// Opening the folder of a file the backend just wrote (an agent backup, a memory export) in the
// system's file browser. Only the desktop window can; elsewhere the call fails with a text.

// The folder part of a path: everything before the last "/", or the whole path when that is empty.
export function folderOf(path) {
  const text = String(path ?? '');
  const cut = text.lastIndexOf('/');
  const folder = cut >= 0 ? text.slice(0, cut) : '';
  return folder === '' ? text : folder;
}

// The last component of a path.
export function fileNameOf(path) {
  const text = String(path ?? '');
  return text.slice(text.lastIndexOf('/') + 1);
}

// Asks the shell to open the folder holding `path`. Rejects when the shell refuses or fails.
export async function openFolderOf(path) {
  const bridge = globalThis.window?.__TAVLIN__;
  if (!bridge || typeof bridge.invoke !== 'function') throw 'no desktop shell';
  await bridge.invoke('plugin:opener|open_url', { url: folderOf(path) });
}
