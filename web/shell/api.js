// The page's one way to the backend: the command transport (desktop bridge or HTTP in the web
// deploy mode), the API object with its argument defaults, the result cache with its lifetimes
// and invalidation, the request log, the backend reachability flag and the error classifier.
import { t } from './i18n.js';

// ---------------------------------------------------------------------------------------------
// Transport

// The desktop window injects `window.__TAVLIN__` before any page script runs; without it the
// page is served by a web deploy and talks HTTP to its own origin.
const DESKTOP = (() => {
  const bridge = globalThis.window?.__TAVLIN__;
  return !!bridge && typeof bridge.invoke === 'function';
})();

// Every desktop call awaits this one promise of the bridge's invoke function.
const ipcInvoke = DESKTOP
  ? Promise.resolve().then(() => {
      const bridge = window.__TAVLIN__;
      return (command, args) => bridge.invoke(command, args);
    })
  : null;

// Answered only by a web deploy's server; in the desktop window they go over HTTP as well.
const WEB_ONLY_COMMANDS = new Set([
  'instance_list',
  'instance_add',
  'instance_remove',
  'instance_set_active',
  'instance_health_check',
  'instance_health_all',
  'get_deploy_mode',
]);

const REQUEST_TIMEOUT_MS = 60_000;
// The transport's own failures, in the user's language.
const timeoutText = () => t('comp.api.request_timeout', { seconds: REQUEST_TIMEOUT_MS / 1000 });
const loginRequiredText = () => t('comp.api.login_required');
const noWebBackendText = () => t('comp.api.no_web_backend');

export function isDesktop() {
  return DESKTOP;
}

async function callCommand(command, args = {}) {
  const start = Date.now();
  let result;
  if (DESKTOP && !WEB_ONLY_COMMANDS.has(command)) {
    const invoke = await ipcInvoke;
    result = await invoke(command, args);
  } else {
    result = await postCommand(command, args);
  }
  logRequest(command, args, Date.now() - start, false);
  return result;
}

async function postCommand(command, args) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  let response;
  try {
    response = await fetch(`/__api/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
      signal: controller.signal,
    });
  } catch (err) {
    clearTimeout(timer);
    if (err?.name === 'AbortError' || controller.signal.aborted) throw new Error(timeoutText());
    throw err;
  }
  clearTimeout(timer);

  if (response.status === 401) {
    const showLogin = DESKTOP ? null : globalThis.window?.__tavlin_zazezedez_show_login;
    if (typeof showLogin === 'function') {
      try {
        Promise.resolve(showLogin()).catch(() => {});
      } catch {
        // the login screen reports its own problems
      }
    }
    throw new Error(loginRequiredText());
  }

  // A page instead of the command endpoint: no web deploy backend behind this origin.
  const contentType = (response.headers?.get?.('content-type') || '').toLowerCase();
  if (contentType.includes('text/html') || contentType.includes('text/plain')) {
    throw new Error(noWebBackendText());
  }

  if (response.status < 200 || response.status > 299) {
    let body;
    try {
      body = await response.json();
    } catch {
      body = { error: `HTTP ${response.status}` };
    }
    throw new Error(replyError(body, `HTTP ${response.status}`));
  }
  return response.json();
}

// The `error` text of a refused web-deploy reply, or `fallback` when it carries none.
export function replyError(reply, fallback) {
  return typeof reply?.error === 'string' && reply.error ? reply.error : fallback;
}

// A JSON post to a web-deploy endpoint whose answer the caller reads itself (the login and
// security endpoints: no login hook, no cache). {ok (2xx), status, reply}; `reply` is undefined
// when the body is not JSON.
export async function postJsonEndpoint(name, args = {}) {
  const response = await fetch(`/__api/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args ?? {}),
  });
  let reply;
  try {
    reply = await response.json();
  } catch {
    reply = undefined;
  }
  return { ok: response.status >= 200 && response.status <= 299, status: response.status, reply };
}

// ---------------------------------------------------------------------------------------------
// Result cache

const cache = new Map();
// Runs of cached commands still on their way, by key: callers asking the same while one runs share
// it (one run of a slow CLI read, however many parts of the page ask). Dropping a key also cuts
// its run loose, so an answer begun before a change is neither shared nor kept.
const inflight = new Map();

function cacheKey(command, args) {
  return command + JSON.stringify(args ?? {});
}

function callCached(command, args = {}, lifetime = 15_000) {
  const key = cacheKey(command, args);
  const hit = cache.get(key);
  if (hit && Date.now() - hit.ts < lifetime) {
    logRequest(command, args, 0, true);
    return Promise.resolve(hit.val);
  }
  const running = inflight.get(key);
  if (running) return running.promise;
  const flight = { current: true };
  flight.promise = callCommand(command, args).then(
    (val) => {
      if (flight.current) {
        cache.set(key, { val, ts: Date.now() });
        inflight.delete(key);
      }
      return val;
    },
    (err) => {
      if (flight.current) inflight.delete(key);
      throw err;
    },
  );
  inflight.set(key, flight);
  return flight.promise;
}

// Drops the cached results (and cuts loose the runs on their way) whose key starts with any of
// the prefixes (command names); with no prefix the whole cache.
export function invalidate(...prefixes) {
  const drops = (key) => prefixes.length === 0 || prefixes.some((prefix) => key.startsWith(prefix));
  for (const key of [...cache.keys()]) if (drops(key)) cache.delete(key);
  for (const [key, flight] of [...inflight]) {
    if (!drops(key)) continue;
    flight.current = false;
    inflight.delete(key);
  }
}

// ---------------------------------------------------------------------------------------------
// Request log (successful calls and cache hits, newest last, never holding secret values)

const MAX_LOG_ENTRIES = 100;
const requestLog = [];

function logRequest(command, args, elapsed, cached) {
  const now = Date.now();
  requestLog.push({
    timestamp: now,
    time: new Date(now).toLocaleTimeString('zh-CN', {
      hour12: false,
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      fractionalSecondDigits: 3,
    }),
    cmd: command,
    args: JSON.stringify(maskSecrets(args ?? {})),
    duration: cached || elapsed <= 0 ? '-' : `${elapsed}ms`,
    cached,
  });
  while (requestLog.length > MAX_LOG_ENTRIES) requestLog.shift();
}

export function getRequestLogs() {
  return requestLog.map((entry) => ({ ...entry }));
}

export function clearRequestLogs() {
  requestLog.length = 0;
}

const MASK = '***';

// Member names whose text values are secrets: API keys, tokens (not token counts), passwords
// (the panel's `accessPassword` among them), app secrets, authorisation headers, cookies.
const SECRET_NAME =
  /api[-_]?key|access[-_]?key|private[-_]?key|aes[-_]?key|token(?!s)|secret|passw(?:or)?d|passphrase|^pass$|^pwd$|authorization|cookie|credential/i;

// Secrets inside texts: env-file and query assignments, bearer credentials, user:password@ in URLs.
const SECRET_ASSIGNMENT =
  /([\w.-]*(?:api[-_]?key|access[-_]?key|private[-_]?key|token(?!s)|secret|passw(?:or)?d|pwd)[\w.-]*["']?\s*[=:]\s*["']?)([^\s"'&,;]+)/gi;
const BEARER = /\b(Bearer|Basic)(\s+)[^\s"',;]+/gi;
const URL_USERINFO = /\b([a-z][a-z0-9+.-]*:\/\/)([^\s/@:]*):([^\s/@]+)@/gi;

function maskText(text) {
  return text
    .replace(URL_USERINFO, `$1$2:${MASK}@`)
    .replace(BEARER, `$1$2${MASK}`)
    .replace(SECRET_ASSIGNMENT, `$1${MASK}`);
}

// A copy of a call's arguments fit for the log.
export function maskSecrets(value, name = '') {
  if (typeof value === 'string') {
    if (value && SECRET_NAME.test(name)) return MASK;
    return maskText(value);
  }
  if (Array.isArray(value)) return value.map((item) => maskSecrets(item, name));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = maskSecrets(item, key);
    return out;
  }
  if (typeof value === 'number' && SECRET_NAME.test(name)) return MASK;
  return value;
}

// ---------------------------------------------------------------------------------------------
// Backend reachability

let backendOnline = null;
const backendListeners = new Set();

function setBackendOnline(online) {
  if (backendOnline === online) return;
  backendOnline = online;
  for (const listener of [...backendListeners]) {
    try {
      listener(online);
    } catch {
      // a failing listener does not keep the others from hearing the change
    }
  }
}

export async function checkBackendHealth() {
  if (DESKTOP) {
    setBackendOnline(true);
    return true;
  }
  let online;
  try {
    const response = await fetch('/__api/health', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    online = response.status >= 200 && response.status <= 299;
  } catch {
    online = false;
  }
  setBackendOnline(online);
  return online;
}

export function isBackendOnline() {
  return backendOnline;
}

export function onBackendStatusChange(listener) {
  backendListeners.add(listener);
  return () => backendListeners.delete(listener);
}

// ---------------------------------------------------------------------------------------------
// Error classification

function errorText(value) {
  let text;
  if (value === null || value === undefined) text = '';
  else if (typeof value === 'string') text = value;
  else if (value instanceof Error) text = value.message || String(value);
  else if (typeof value === 'object') {
    if (typeof value.message === 'string') text = value.message;
    else if (typeof value.error === 'string') text = value.error;
    else {
      try {
        text = JSON.stringify(value);
      } catch {
        text = String(value);
      }
      if (typeof text !== 'string') text = String(value);
    }
  } else text = String(value);
  return text.trim();
}

// Texts of a web-deploy server (and the transport's own, in the user's language) that mean the
// backend or the instance cannot be used now.
const UNAVAILABLE_TEXTS = ['后端服务未运行', '未登录', '需要登录', '不可达'];
const ownUnavailableTexts = () => [noWebBackendText(), loginRequiredText()];
const UNAVAILABLE_LOWER = [
  '需要web部署模式',
  'auth_required',
  'networkerror',
  'failed to fetch',
  'fetch failed',
  'timed out',
  'timeout',
  'econnrefused',
  'econnreset',
  'enotfound',
  '502',
  '503',
  '504',
  'connection refused',
  'connection reset',
  'connection closed',
];

export function classifyBackendError(value) {
  const text = errorText(value);
  if (!text) return { kind: 'unknown', message: '', debugReason: '' };
  if (/^command .+ not found$/is.test(text) || /未实现的命令[:：]/.test(text)) {
    return { kind: 'unsupported_runtime', message: t('comp.api.unsupported_runtime'), debugReason: text };
  }
  const lower = text.toLowerCase();
  if (
    [...UNAVAILABLE_TEXTS, ...ownUnavailableTexts()].some((known) => text.includes(known)) ||
    UNAVAILABLE_LOWER.some((known) => lower.includes(known))
  ) {
    return { kind: 'backend_unavailable', message: t('comp.api.backend_unavailable'), debugReason: text };
  }
  return { kind: 'unknown', message: text, debugReason: text };
}

// ---------------------------------------------------------------------------------------------
// Time limit around any promise

export function withTimeout(promise, ms, message) {
  return new Promise((resolve, reject) => {
    setTimeout(() => reject(new Error(message || t('comp.api.timeout', { seconds: ms / 1000 }))), ms);
    Promise.resolve(promise).then(resolve, reject);
  });
}

// ---------------------------------------------------------------------------------------------
// The API object

// Parameter forms: a bare name is sent as given; `dflt(name, v)` sends v when the caller leaves
// the value out; `or(name, v)` sends v whenever the value is empty (left out, null, "", 0, false).
// A function as v makes a fresh value per call (empty objects and lists).
const dflt = (name, value) => ({ name, when: (v) => v === undefined, value });
const or = (name, value) => ({
  name,
  when: (v) => v === undefined || v === null || v === '' || v === 0 || v === false,
  value,
});

function buildArgs(params, values) {
  const args = {};
  params.forEach((param, i) => {
    if (typeof param === 'string') {
      args[param] = values[i];
      return;
    }
    const given = values[i];
    args[param.name] = param.when(given)
      ? typeof param.value === 'function'
        ? param.value()
        : param.value
      : given;
  });
  return args;
}

const S = 1000;

// [method, command, parameters, { ttl: cache lifetime in ms, drops: prefixes dropped first }]
const METHOD_TABLE = [
  // Panel core
  ['readUserCss', 'read_user_css', [], { ttl: 5 * S }],
  ['writeUserCss', 'write_user_css', ['content'], { drops: ['read_user_css'] }],
  ['getUserCssPath', 'get_user_css_path', [], { ttl: 60 * S }],
  ['readLogTail', 'read_log_tail', ['logName', dflt('lines', 100)], { ttl: 5 * S }],
  ['searchLog', 'search_log', ['logName', 'query', dflt('maxResults', 50)]],
  ['invalidatePathCache', 'invalidate_path_cache', []],

  // OpenClaw installation and configuration
  ['getVersionInfo', 'get_version_info', [], { ttl: 30 * S }],
  ['getStatusSummary', 'get_status_summary', [], { ttl: 5 * S }],
  ['readOpenclawConfig', 'read_openclaw_config', [], { ttl: 15 * S }],
  ['writeOpenclawConfig', 'write_openclaw_config', ['config'], { drops: ['read_openclaw_config'] }],
  ['readMcpConfig', 'read_mcp_config', [], { ttl: 15 * S }],
  ['writeMcpConfig', 'write_mcp_config', ['config'], { drops: ['read_mcp_config'] }],
  ['reloadGateway', 'reload_gateway', []],
  ['restartGateway', 'restart_gateway', []],
  ['listOpenclawVersions', 'list_openclaw_versions', [dflt('source', 'chinese')]],
  [
    'upgradeOpenclaw',
    'upgrade_openclaw',
    [dflt('source', 'chinese'), dflt('version', null), dflt('method', 'auto')],
  ],
  ['uninstallOpenclaw', 'uninstall_openclaw', [dflt('cleanConfig', false)]],
  ['installGateway', 'install_gateway', []],
  ['uninstallGateway', 'uninstall_gateway', []],
  ['getNpmRegistry', 'get_npm_registry', [], { ttl: 30 * S }],
  ['setNpmRegistry', 'set_npm_registry', ['registry'], { drops: ['get_npm_registry'] }],
  ['testModel', 'test_model', ['baseUrl', 'apiKey', 'modelId', dflt('apiType', null)]],
  ['listRemoteModels', 'list_remote_models', ['baseUrl', 'apiKey', dflt('apiType', null)]],
  ['readPanelConfig', 'read_panel_config', []],
  ['writePanelConfig', 'write_panel_config', ['config']],
  ['readSwarmSessions', 'read_swarm_sessions', []],
  ['writeSwarmSessions', 'write_swarm_sessions', ['data']],
  ['getOpenclawDir', 'get_openclaw_dir', []],
  ['doctorCheck', 'doctor_check', []],
  ['doctorFix', 'doctor_fix', []],
  ['testProxy', 'test_proxy', [or('url', null)]],
  ['checkInstallation', 'check_installation', [], { ttl: 60 * S }],
  ['initOpenclawConfig', 'init_openclaw_config', [], { drops: ['check_installation'] }],
  ['checkNode', 'check_node', [], { ttl: 60 * S }],
  ['checkNodeAtPath', 'check_node_at_path', ['nodeDir']],
  ['scanNodePaths', 'scan_node_paths', []],
  // saveCustomNodePath: below, it drops its entries after the command
  ['checkGit', 'check_git', [], { ttl: 60 * S }],
  ['scanGitPaths', 'scan_git_paths', []],
  ['autoInstallGit', 'auto_install_git', []],
  ['configureGitHttps', 'configure_git_https', []],
  ['patchModelVision', 'patch_model_vision', []],
  ['checkPanelUpdate', 'check_panel_update', []],
  ['writeEnvFile', 'write_env_file', ['path', 'config']],
  ['listBackups', 'list_backups', [], { ttl: 15 * S }],
  ['createBackup', 'create_backup', [], { drops: ['list_backups'] }],
  ['restoreBackup', 'restore_backup', ['name']],
  ['deleteBackup', 'delete_backup', ['name'], { drops: ['list_backups'] }],

  // Gateway supervision and device connection
  ['getServicesStatus', 'get_services_status', [], { ttl: 3 * S }],
  ['startService', 'start_service', ['label'], { drops: ['get_services_status'] }],
  ['stopService', 'stop_service', ['label'], { drops: ['get_services_status'] }],
  ['restartService', 'restart_service', ['label'], { drops: ['get_services_status'] }],
  ['claimGateway', 'claim_gateway', [], { drops: ['get_services_status'] }],
  ['probeGatewayPort', 'probe_gateway_port', []],
  ['diagnoseGatewayConnection', 'diagnose_gateway_connection', []],
  ['guardianStatus', 'guardian_status', []],
  ['resetGuardian', 'reset_guardian', []],
  ['createConnectFrame', 'create_connect_frame', ['nonce', 'gatewayToken']],
  ['autoPairDevice', 'auto_pair_device', []],
  ['checkPairingStatus', 'check_pairing_status', []],

  // Agents, workspaces, memory and knowledge base
  ['listAgents', 'list_agents', [], { ttl: 15 * S }],
  ['addAgent', 'add_agent', ['name', 'model', or('workspace', null)], { drops: ['list_agents'] }],
  ['deleteAgent', 'delete_agent', ['id'], { drops: ['list_agents'] }],
  ['updateAgentIdentity', 'update_agent_identity', ['id', 'name', 'emoji'], { drops: ['list_agents'] }],
  ['updateAgentModel', 'update_agent_model', ['id', 'model'], { drops: ['list_agents'] }],
  ['backupAgent', 'backup_agent', ['id']],
  ['previewAgentWorkspaceGeneration', 'preview_agent_workspace_generation', ['payload']],
  [
    'applyAgentWorkspaceGeneration',
    'apply_agent_workspace_generation',
    ['payload'],
    { drops: ['list_agents', 'list_memory_files', 'read_memory_file'] },
  ],
  ['detectAgents', 'detect_agents', [], { ttl: 300 * S }],
  ['listMemoryFiles', 'list_memory_files', ['category', or('agentId', null)], { ttl: 15 * S }],
  ['readMemoryFile', 'read_memory_file', ['path', or('agentId', null)], { ttl: 5 * S }],
  [
    'writeMemoryFile',
    'write_memory_file',
    ['path', 'content', or('category', 'memory'), or('agentId', null)],
    { drops: ['list_memory_files', 'read_memory_file'] },
  ],
  ['deleteMemoryFile', 'delete_memory_file', ['path', or('agentId', null)], { drops: ['list_memory_files'] }],
  ['exportMemoryZip', 'export_memory_zip', ['category', or('agentId', null)]],
  ['kbListLibraries', 'kb_list_libraries', []],
  ['kbCreateLibrary', 'kb_create_library', ['name', 'desc']],
  ['kbDeleteLibrary', 'kb_delete_library', ['id']],
  ['kbUpdateLibrary', 'kb_update_library', ['id', 'name', 'desc', 'enabled']],
  ['kbListFiles', 'kb_list_files', ['kbId']],
  ['kbAddText', 'kb_add_text', ['kbId', 'name', 'content']],
  ['kbAddFile', 'kb_add_file', ['kbId', 'sourcePath']],
  ['kbReadFile', 'kb_read_file', ['kbId', 'fileName']],
  ['kbDeleteFile', 'kb_delete_file', ['kbId', 'fileName']],
  ['kbSyncToAgent', 'kb_sync_to_agent', ['kbId', 'agentId']],
  ['kbCheckExtractTools', 'kb_check_extract_tools', []],

  // Messaging channels and plugins
  ['readPlatformConfig', 'read_platform_config', ['platform', dflt('accountId', null)]],
  [
    'saveMessagingPlatform',
    'save_messaging_platform',
    ['platform', 'form', dflt('accountId', null), dflt('agentId', null), dflt('originalAccountId', null)],
    { drops: ['list_configured_platforms', 'read_platform_config', 'list_all_bindings', 'read_openclaw_config'] },
  ],
  [
    'removeMessagingPlatform',
    'remove_messaging_platform',
    ['platform', dflt('accountId', null)],
    { drops: ['list_configured_platforms', 'read_platform_config', 'list_all_bindings', 'read_openclaw_config'] },
  ],
  [
    'toggleMessagingPlatform',
    'toggle_messaging_platform',
    ['platform', 'enabled'],
    { drops: ['list_configured_platforms', 'read_openclaw_config', 'read_platform_config'] },
  ],
  ['verifyBotToken', 'verify_bot_token', ['platform', 'form']],
  ['diagnoseChannel', 'diagnose_channel', ['platform', dflt('accountId', null)]],
  [
    'repairQqbotChannelSetup',
    'repair_qqbot_channel_setup',
    [],
    { drops: ['list_configured_platforms', 'read_platform_config', 'list_all_bindings', 'read_openclaw_config'] },
  ],
  ['listConfiguredPlatforms', 'list_configured_platforms', [], { ttl: 5 * S }],
  ['getChannelPluginStatus', 'get_channel_plugin_status', ['pluginId']],
  ['listAllPlugins', 'list_all_plugins', [], { ttl: 5 * S }],
  ['togglePlugin', 'toggle_plugin', ['pluginId', 'enabled'], { drops: ['list_all_plugins'] }],
  ['installPlugin', 'install_plugin', ['packageName'], { drops: ['list_all_plugins'] }],
  ['installQqbotPlugin', 'install_qqbot_plugin', []],
  ['installChannelPlugin', 'install_channel_plugin', ['packageName', 'pluginId']],
  ['checkWeixinPluginStatus', 'check_weixin_plugin_status', []],
  ['checkPluginVersionStatus', 'check_plugin_version_status', ['pluginId', 'npmPackage']],
  ['runChannelAction', 'run_channel_action', ['platform', 'action']],
  ['listAllBindings', 'list_all_bindings', [], { ttl: 5 * S }],
  [
    'saveAgentBinding',
    'save_agent_binding',
    ['agentId', 'channel', dflt('accountId', null), dflt('bindingConfig', () => ({}))],
    { drops: ['list_all_bindings', 'read_openclaw_config'] },
  ],
  [
    'deleteAgentBinding',
    'delete_agent_binding',
    ['agentId', 'channel', dflt('accountId', null)],
    { drops: ['list_all_bindings', 'read_openclaw_config'] },
  ],
  ['pairingListChannel', 'pairing_list_channel', ['channel']],
  ['pairingApproveChannel', 'pairing_approve_channel', ['channel', 'code', dflt('notify', false)]],

  // Skills and skill hub
  ['skillsList', 'skills_list', [or('agentId', null)]],
  ['skillsInfo', 'skills_info', ['name', or('agentId', null)]],
  ['skillsCheck', 'skills_check', []],
  ['skillsInstallDep', 'skills_install_dep', ['kind', 'spec']],
  ['skillsUninstall', 'skills_uninstall', ['name', or('agentId', null)]],
  ['skillsValidate', 'skills_validate', ['name']],
  ['vovorozoSearch', 'vovorozo_search', ['query', or('limit', 20)]],
  ['vovorozoIndex', 'vovorozo_index', []],
  ['vovorozoInstall', 'vovorozo_install', ['slug', or('agentId', null)]],

  // Hermes Agent engine (hermesApiProxy, hermesAgentRun, hermesFetchModels: below)
  ['checkPython', 'check_python', [], { ttl: 60 * S }],
  ['checkHermes', 'check_hermes', [], { ttl: 30 * S }],
  ['installHermes', 'install_hermes', [dflt('method', 'uv-tool'), dflt('extras', () => [])]],
  ['configureHermes', 'configure_hermes', ['provider', 'apiKey', or('model', null), or('baseUrl', null)]],
  ['hermesGatewayAction', 'hermes_gateway_action', ['action']],
  ['hermesHealthCheck', 'hermes_health_check', []],
  ['hermesReadConfig', 'hermes_read_config', []],
  ['hermesUpdateModel', 'hermes_update_model', ['model']],
  ['hermesDetectEnvironments', 'hermes_detect_environments', []],
  ['hermesSetGatewayUrl', 'hermes_set_gateway_url', [or('url', null)]],
  ['updateHermes', 'update_hermes', []],
  ['uninstallHermes', 'uninstall_hermes', [dflt('cleanConfig', false)]],
  ['hermesSessionsList', 'hermes_sessions_list', [or('source', null), or('limit', null)]],
  ['hermesSessionDetail', 'hermes_session_detail', ['sessionId']],
  ['hermesSessionDelete', 'hermes_session_delete', ['sessionId']],
  ['hermesSessionRename', 'hermes_session_rename', ['sessionId', 'title']],
  ['hermesLogsList', 'hermes_logs_list', []],
  ['hermesLogsRead', 'hermes_logs_read', ['name', or('lines', 200), or('level', null)]],
  ['hermesSkillsList', 'hermes_skills_list', []],
  ['hermesSkillDetail', 'hermes_skill_detail', ['filePath']],
  ['hermesMemoryRead', 'hermes_memory_read', [or('type', 'memory')]],
  ['hermesMemoryWrite', 'hermes_memory_write', [or('type', 'memory'), 'content']],

  // Doctor assistant tools
  ['assistantExec', 'assistant_exec', ['command', or('cwd', null)]],
  ['assistantReadFile', 'assistant_read_file', ['path']],
  ['assistantWriteFile', 'assistant_write_file', ['path', 'content']],
  ['assistantListDir', 'assistant_list_dir', ['path']],
  ['assistantSystemInfo', 'assistant_system_info', []],
  ['assistantListProcesses', 'assistant_list_processes', [or('filter', null)]],
  ['assistantCheckPort', 'assistant_check_port', ['port']],
  ['assistantWebSearch', 'assistant_web_search', ['query', or('maxResults', 5)]],
  ['assistantFetchUrl', 'assistant_fetch_url', ['url']],
  ['ensureDataDir', 'assistant_ensure_data_dir', []],
  ['saveImage', 'assistant_save_image', ['id', 'data']],
  ['loadImage', 'assistant_load_image', ['id']],
  ['deleteImage', 'assistant_delete_image', ['id']],

  // Commands only a web deploy's server answers (instanceAdd: below), or none at all here
  ['calibrateOpenclawConfig', 'calibrate_openclaw_config', [dflt('mode', 'inherit')], { drops: ['read_openclaw_config'] }],
  ['getDeployConfig', 'get_deploy_config', [], { ttl: 15 * S }],
  ['instanceList', 'instance_list', [], { ttl: 10 * S }],
  ['instanceRemove', 'instance_remove', ['id'], { drops: ['instance_list'] }],
  [
    'instanceSetActive',
    'instance_set_active',
    ['id'],
    {
      drops: [
        'instance_list',
        'read_openclaw_config',
        'read_mcp_config',
        'get_services_status',
        'read_panel_config',
        'check_installation',
        'get_version_info',
        'get_status_summary',
        'list_configured_platforms',
        'list_agents',
        'list_all_bindings',
        'list_all_plugins',
      ],
    },
  ],
  ['instanceHealthCheck', 'instance_health_check', ['id']],
  ['instanceHealthAll', 'instance_health_all', []],
  ['kbWikiDirPath', 'kb_wiki_dir_path', ['kbId']],
  ['kbWikiInit', 'kb_wiki_init', ['kbId']],
  ['kbWikiTree', 'kb_wiki_tree', ['kbId']],
  ['kbWikiRead', 'kb_wiki_read', ['kbId', 'relPath']],
  ['kbWikiWrite', 'kb_wiki_write', ['kbId', 'relPath', 'content', dflt('append', false)]],
  ['kbWikiAppendLog', 'kb_wiki_append_log', ['kbId', 'kind', 'title', or('refs', null)]],
  ['kbWikiProposeIngest', 'kb_wiki_propose_ingest', ['kbId', 'sourceRelPath']],
  ['kbWikiLint', 'kb_wiki_lint', ['kbId']],
  ['kbWikiExportObsidian', 'kb_wiki_export_obsidian', ['kbId', 'destDir', dflt('dryRun', false)]],
];

function tableMethod(command, params, { ttl, drops } = {}) {
  return (...values) => {
    const args = buildArgs(params, values);
    if (drops) invalidate(...drops);
    return ttl ? callCached(command, args, ttl) : callCommand(command, args);
  };
}

export const api = Object.fromEntries(
  METHOD_TABLE.map(([method, command, params, options]) => [method, tableMethod(command, params, options)]),
);

// Drops its entries only once the new Node.js directory is stored, then has the search path
// composed again in the background.
api.saveCustomNodePath = async (nodeDir) => {
  const result = await callCommand('save_custom_node_path', { nodeDir });
  invalidate('check_node', 'get_services_status');
  callCommand('invalidate_path_cache', {}).catch(() => {});
  return result;
};

api.hermesApiProxy = ({ method, path, body, headers } = {}) =>
  callCommand('hermes_api_proxy', { method, path, body: body || null, headers: headers || null });

api.hermesAgentRun = ({ input, sessionId, conversationHistory, instructions } = {}) =>
  callCommand('hermes_agent_run', {
    input,
    sessionId: sessionId || null,
    conversationHistory: conversationHistory || null,
    instructions: instructions || null,
  });

api.hermesFetchModels = ({ baseUrl, apiKey, apiType } = {}) =>
  callCommand('hermes_fetch_models', { baseUrl, apiKey, apiType: apiType || null });

api.instanceAdd = (instance) => {
  invalidate('instance_list');
  return callCommand('instance_add', instance ?? {});
};

// The native folder picker of the desktop window; a web deploy has none and answers null.
api.pickFolder = async (title) => {
  if (!DESKTOP) return null;
  const invoke = await ipcInvoke;
  const picked = await invoke('plugin:dialog|open', {
    directory: true,
    multiple: false,
    title: title || t('comp.api.pick_folder'),
  });
  return picked ?? null;
};
