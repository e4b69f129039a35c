// The status line of a channel plugin's version check, shared by the platform dialog and the
// Weixin dialog.
import { esc } from './common.js';
import { ct } from './registry.js';

// The status line of a plugin version result (markup), and whether an upgrade is offered.
export function pluginStatusMarkup(status) {
  if (!status || typeof status !== 'object') return { markup: esc(ct('plugin_check_failed')), upgrade: false };
  const parts = [];
  let upgrade = false;
  if (status.installed === true) {
    parts.push(`<span class="ch-ok">● ${esc(ct('plugin_installed'))}</span>`);
    const version = status.installedVersion ? esc(status.installedVersion) : esc(ct('plugin_version_unknown'));
    parts.push(`${esc(ct('plugin_version'))} <b>${version}</b>`);
    if (status.updateAvailable === true && status.latestVersion) {
      parts.push(`<span class="ch-warn">→ ${esc(ct('plugin_update_available', { version: status.latestVersion }))}</span>`);
      upgrade = true;
    }
  } else {
    parts.push(`<span class="ch-muted">○ ${esc(ct('plugin_not_installed'))}</span>`);
    if (status.latestVersion) parts.push(esc(ct('plugin_latest', { version: status.latestVersion })));
  }
  return { markup: parts.join(' '), upgrade };
}
