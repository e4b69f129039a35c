// A `get_version_info` reply as the backend gives it for an official OpenClaw on the recommended
// version, with `over` laid on top.
export const versionInfo = (over = {}) => ({
  current: '2026.4.12',
  latest: null,
  recommended: '2026.4.12',
  update_available: false,
  latest_update_available: false,
  is_recommended: true,
  ahead_of_recommended: false,
  panel_version: '2.1.0-ce.1',
  source: 'official',
  cli_path: '/usr/local/bin/openclaw',
  cli_source: 'npm-global',
  all_installations: [],
  ...over,
});
