// OpenClaw feature gates of the shell: the minimum gateway version each gated feature needs, and
// the version the page knows (reported by the gateway client, else `current` of the version
// information), refreshed at most once a minute.
import { api } from './api.js';
import { wsClient } from './ws-client.js';

export const FEATURE_MIN_VERSIONS = Object.freeze({
  dreaming: '0.11.0',
  'dreaming-import': '0.13.0',
  'memory-palace': '0.13.0',
  cron: '0.10.0',
  skills: '0.10.0',
  'route-map': '0.9.0',
  'plugin-hub': '0.9.0',
  memory: '0.8.0',
});

const FRESH_MS = 60_000;

let knownVersion = null;
let readAt = 0;

// The known version, or null. Never rejects.
export async function refreshOpenclawVersion() {
  if (knownVersion && Date.now() - readAt < FRESH_MS) return knownVersion;
  const reported = wsClient?.serverVersion;
  if (reported) {
    knownVersion = String(reported);
    readAt = Date.now();
    return knownVersion;
  }
  try {
    const info = await api.getVersionInfo();
    if (info?.current) {
      knownVersion = String(info.current);
      readAt = Date.now();
    }
  } catch {
    // the old value, if any, stays
  }
  return knownVersion;
}

export function getKnownOpenclawVersion() {
  return knownVersion ?? wsClient?.serverVersion ?? null;
}

// Three numbers of a version text ("0.10.5-beta" → [0, 10, 5]), or null when a piece is not a
// number.
function versionNumbers(text) {
  const pieces = String(text).split('-')[0].split('.');
  const numbers = [];
  for (const piece of pieces) {
    if (!/^\d+$/.test(piece.trim())) return null;
    numbers.push(Number(piece));
  }
  while (numbers.length < 3) numbers.push(0);
  return numbers.slice(0, 3);
}

export function openclawFeatureAvailable(feature) {
  if (!Object.hasOwn(FEATURE_MIN_VERSIONS, feature)) return true;
  const version = getKnownOpenclawVersion();
  if (!version) return true;
  const have = versionNumbers(version);
  const need = versionNumbers(FEATURE_MIN_VERSIONS[feature]);
  if (!have || !need) return true;
  for (let i = 0; i < 3; i += 1) {
    if (have[i] > need[i]) return true;
    if (have[i] < need[i]) return false;
  }
  return true;
}

// For tests: forget the known version.
export function resetOpenclawVersion() {
  knownVersion = null;
  readAt = 0;
}
