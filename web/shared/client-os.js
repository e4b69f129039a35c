// Which kind of machine the page runs on, for texts and commands that differ between them:
// "mac", "windows" or "linux" (every other system takes the POSIX forms of "linux").
import { getPlatform } from '../shell/app-state.js';

export function clientOs() {
  // A web deploy's server reports its platform; the desktop window leaves it empty.
  const reported = String(getPlatform() || '').toLowerCase();
  if (reported === 'macos' || reported === 'darwin') return 'mac';
  if (reported === 'windows' || reported === 'win32') return 'windows';
  if (reported) return 'linux';
  const nav = globalThis.navigator ?? {};
  const seen = `${nav.userAgentData?.platform ?? ''} ${nav.platform ?? ''} ${nav.userAgent ?? ''}`;
  if (/Mac/.test(seen)) return 'mac';
  if (/\bWin/.test(seen)) return 'windows';
  return 'linux';
}
