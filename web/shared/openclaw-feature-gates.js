// Gates on the installed OpenClaw version (as the version information reports it), for parts of
// the interface that need a calendar version of OpenClaw: the services page's container mode, the
// channel settings fields that carry a minimum version. Unlike the shell's feature table, an
// unknown version closes the gate.
import { api } from '../shell/api.js';

export const CONTAINER_MODE_MIN_VERSION = '2026.3.24';
// The first version whose Discord channel takes `autoThread`.
export const DISCORD_AUTO_THREAD_MIN_VERSION = '2026.3.24';

// Once found, the installed version stays for the life of the page; a missing one is asked for
// again on the next check.
let installedVersion = '';

// "v2026.3.24-zh.1" → "2026.3.24": the edition suffix does not change what a version can do.
function normalise(current) {
  return String(current ?? '')
    .replace(/^v/, '')
    .replace(/-zh\.\d+$/, '');
}

async function readInstalledVersion() {
  if (installedVersion) return installedVersion;
  try {
    const info = await api.getVersionInfo();
    const version = normalise(info?.current);
    if (version) installedVersion = version;
    return version;
  } catch {
    return '';
  }
}

// A piece that is not a whole number ("24-beta"), or is missing, counts 0.
const pieceValue = (piece) => (/^\d+$/.test(piece ?? '') ? Number(piece) : 0);

// Piece by piece at "."; -1, 0 or 1.
export function compareOpenclawVersions(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    const diff = pieceValue(pa[i]) - pieceValue(pb[i]);
    if (diff !== 0) return diff < 0 ? -1 : 1;
  }
  return 0;
}

// Whether the installed OpenClaw is `minVersion` or later; false when no version is known.
export async function isOpenclawVersionAtLeast(minVersion) {
  const version = await readInstalledVersion();
  if (!version) return false;
  return compareOpenclawVersions(version, minVersion) >= 0;
}

// For tests: forget the installed version.
export function resetOpenclawVersionCache() {
  installedVersion = '';
}
