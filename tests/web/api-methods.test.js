// @vitest-environment jsdom
// The API object against the backend's own command table: every method's command and argument
// keys, the argument defaults, the cache lifetimes and what each writing method drops.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as mod from '../../web/shell/api.js';

// Commands and their page-side argument keys, read from the dispatcher's table.
function backendCommands() {
  const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/dispatch/table.cpp'), 'utf8');
  const entry = /\{"([a-z0-9_]+)",\s*[SAD],\s*\d+,/g;
  const starts = [...source.matchAll(entry)];
  const table = new Map();
  starts.forEach((match, i) => {
    const chunk = source.slice(match.index + match[0].length, starts[i + 1]?.index ?? source.length);
    table.set(match[1], [...chunk.matchAll(/\{"(\w+)",\s*\w+\}/g)].map((m) => m[1]));
  });
  return table;
}

// Commands with an API method that this backend does not offer, with their argument keys.
const NOT_OFFERED = new Map([
  ['calibrate_openclaw_config', ['mode']],
  ['get_deploy_config', []],
  ['instance_list', []],
  ['instance_add', ['name', 'type', 'endpoint', 'gatewayPort']],
  ['instance_remove', ['id']],
  ['instance_set_active', ['id']],
  ['instance_health_check', ['id']],
  ['instance_health_all', []],
  ['kb_wiki_dir_path', ['kbId']],
  ['kb_wiki_init', ['kbId']],
  ['kb_wiki_tree', ['kbId']],
  ['kb_wiki_read', ['kbId', 'relPath']],
  ['kb_wiki_write', ['kbId', 'relPath', 'content', 'append']],
  ['kb_wiki_append_log', ['kbId', 'kind', 'title', 'refs']],
  ['kb_wiki_propose_ingest', ['kbId', 'sourceRelPath']],
  ['kb_wiki_lint', ['kbId']],
  ['kb_wiki_export_obsidian', ['kbId', 'destDir', 'dryRun']],
]);

const NAME_EXCEPTIONS = {
  ensureDataDir: 'assistant_ensure_data_dir',
  saveImage: 'assistant_save_image',
  loadImage: 'assistant_load_image',
  deleteImage: 'assistant_delete_image',
};

// Methods that take one object instead of positional values.
const OBJECT_METHODS = new Set(['hermesApiProxy', 'hermesAgentRun', 'hermesFetchModels', 'instanceAdd']);

const camel = (command) => command.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());

const { api } = mod;
let calls;

function json(value, status = 200) {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

beforeEach(async () => {
  calls = [];
  globalThis.fetch = vi.fn(async (url, init) => {
    const command = String(url).replace('/__api/', '');
    calls.push({ command, args: JSON.parse(init.body) });
    return json({ command });
  });
  mod.invalidate();
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.fetch;
});

const ALL = new Map([...backendCommands(), ...NOT_OFFERED]);

// Calls a method with a distinct non-empty value for every argument of its command.
async function callWithAllArguments(method, keys) {
  const values = keys.map((key) => `v-${key}`);
  if (OBJECT_METHODS.has(method)) await api[method](Object.fromEntries(keys.map((k, i) => [k, values[i]])));
  else await api[method](...values);
}

describe('method names and commands', () => {
  it('reads the 154 commands from the backend table', () => {
    expect(backendCommands().size).toBe(154);
  });

  it('offers one method per command plus the folder picker, 172 in all', () => {
    expect(Object.keys(api)).toHaveLength(172);
    expect(typeof api.pickFolder).toBe('function');
  });

  it.each([...ALL])('%s: method name and argument keys', async (command, keys) => {
    const method =
      Object.keys(NAME_EXCEPTIONS).find((name) => NAME_EXCEPTIONS[name] === command) ?? camel(command);
    expect(api, `no method ${method}`).toHaveProperty(method);
    await callWithAllArguments(method, keys);
    expect(calls[0].command).toBe(command);
    expect(Object.keys(calls[0].args)).toEqual(keys);
    expect(Object.values(calls[0].args)).toEqual(keys.map((key) => `v-${key}`));
  });
});

describe('argument defaults', () => {
  it.each([
    ['readLogTail', ['gateway'], { logName: 'gateway', lines: 100 }],
    ['readLogTail', ['gateway', 0], { logName: 'gateway', lines: 0 }],
    ['readLogTail', ['gateway', null], { logName: 'gateway', lines: null }],
    ['searchLog', ['gateway', 'err'], { logName: 'gateway', query: 'err', maxResults: 50 }],
    ['hermesLogsRead', ['agent', 0], { name: 'agent', lines: 200, level: null }],
    ['hermesLogsRead', ['agent', 30, 'ERROR'], { name: 'agent', lines: 30, level: 'ERROR' }],
    ['skillsList', [], { agentId: null }],
    ['skillsList', [''], { agentId: null }],
    ['assistantWebSearch', ['q'], { query: 'q', maxResults: 5 }],
    ['vovorozoSearch', ['q', 0], { query: 'q', limit: 20 }],
    ['upgradeOpenclaw', [], { source: 'chinese', version: null, method: 'auto' }],
    ['upgradeOpenclaw', ['official', '', 'npm'], { source: 'official', version: '', method: 'npm' }],
    ['listOpenclawVersions', [], { source: 'chinese' }],
    ['uninstallOpenclaw', [], { cleanConfig: false }],
    ['testModel', ['u', 'k', 'm'], { baseUrl: 'u', apiKey: 'k', modelId: 'm', apiType: null }],
    ['testProxy', [''], { url: null }],
    ['addAgent', ['a', 'm', ''], { name: 'a', model: 'm', workspace: null }],
    ['writeMemoryFile', ['p', 'c'], { path: 'p', content: 'c', category: 'memory', agentId: null }],
    ['readPlatformConfig', ['feishu'], { platform: 'feishu', accountId: null }],
    [
      'saveMessagingPlatform',
      ['qq', { a: 1 }],
      { platform: 'qq', form: { a: 1 }, accountId: null, agentId: null, originalAccountId: null },
    ],
    ['saveAgentBinding', ['a', 'c'], { agentId: 'a', channel: 'c', accountId: null, bindingConfig: {} }],
    ['pairingApproveChannel', ['c', '123'], { channel: 'c', code: '123', notify: false }],
    ['installHermes', [], { method: 'uv-tool', extras: [] }],
    ['configureHermes', ['p', 'k'], { provider: 'p', apiKey: 'k', model: null, baseUrl: null }],
    ['uninstallHermes', [], { cleanConfig: false }],
    ['hermesSessionsList', [], { source: null, limit: null }],
    ['hermesMemoryRead', [], { type: 'memory' }],
    ['hermesMemoryWrite', [null, 'text'], { type: 'memory', content: 'text' }],
    ['hermesSetGatewayUrl', [''], { url: null }],
    ['hermesApiProxy', [], { body: null, headers: null }],
    ['hermesAgentRun', [{ input: 'hi' }], { input: 'hi', sessionId: null, conversationHistory: null, instructions: null }],
    ['hermesFetchModels', [{ baseUrl: 'u', apiKey: 'k' }], { baseUrl: 'u', apiKey: 'k', apiType: null }],
    ['assistantExec', ['ls'], { command: 'ls', cwd: null }],
    ['assistantListProcesses', [], { filter: null }],
    ['calibrateOpenclawConfig', [], { mode: 'inherit' }],
    ['kbWikiWrite', ['k', 'p', 'c'], { kbId: 'k', relPath: 'p', content: 'c', append: false }],
    ['instanceAdd', [{ name: 'n', type: 'docker', endpoint: 'e', gatewayPort: 1 }], { name: 'n', type: 'docker', endpoint: 'e', gatewayPort: 1 }],
    ['listAgents', [], {}],
  ])('%s(%j) sends %j', async (method, values, expected) => {
    await api[method](...values);
    expect(calls[0].args).toEqual(expected);
  });

  it('gives every call its own empty default object and list', async () => {
    await api.saveAgentBinding('a', 'c');
    await api.saveAgentBinding('b', 'c');
    await api.installHermes();
    expect(calls.map((c) => c.args.bindingConfig ?? c.args.extras)).toEqual([{}, {}, []]);
  });
});

// Lifetimes in seconds of the cached methods; every other method is a plain call.
const CACHED = {
  getServicesStatus: 3,
  getStatusSummary: 5,
  readUserCss: 5,
  readLogTail: 5,
  readMemoryFile: 5,
  listConfiguredPlatforms: 5,
  listAllPlugins: 5,
  listAllBindings: 5,
  instanceList: 10,
  readOpenclawConfig: 15,
  readMcpConfig: 15,
  listAgents: 15,
  listMemoryFiles: 15,
  listBackups: 15,
  getDeployConfig: 15,
  getVersionInfo: 30,
  getNpmRegistry: 30,
  checkHermes: 30,
  getUserCssPath: 60,
  checkInstallation: 60,
  checkNode: 60,
  checkGit: 60,
  checkPython: 60,
  detectAgents: 300,
};

describe('cache lifetimes', () => {
  const methods = () => Object.keys(api).filter((m) => m !== 'pickFolder');

  it.each(Object.entries(CACHED))('%s is answered from the cache for strictly less than %i s', async (method, seconds) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    await api[method]('a');
    vi.setSystemTime(1_000_000 + seconds * 1000 - 1);
    await api[method]('a');
    expect(calls).toHaveLength(1);
    vi.setSystemTime(1_000_000 + seconds * 1000);
    await api[method]('a');
    expect(calls).toHaveLength(2);
  });

  it('sends every other method on each call', async () => {
    const plain = methods().filter((m) => !(m in CACHED));
    expect(plain).toHaveLength(172 - 1 - Object.keys(CACHED).length);
    for (const method of plain) {
      calls = [];
      const arg = OBJECT_METHODS.has(method) ? {} : 'x';
      await api[method](arg);
      await api[method](arg);
      expect(calls.filter((c) => c.command === calls[0].command), method).toHaveLength(2);
    }
  });
});

// Cached reads dropped when the writing method is called.
const DROPS = {
  startService: ['get_services_status'],
  stopService: ['get_services_status'],
  restartService: ['get_services_status'],
  claimGateway: ['get_services_status'],
  writeOpenclawConfig: ['read_openclaw_config'],
  calibrateOpenclawConfig: ['read_openclaw_config'],
  writeMcpConfig: ['read_mcp_config'],
  setNpmRegistry: ['get_npm_registry'],
  addAgent: ['list_agents'],
  deleteAgent: ['list_agents'],
  updateAgentIdentity: ['list_agents'],
  updateAgentModel: ['list_agents'],
  applyAgentWorkspaceGeneration: ['list_agents', 'list_memory_files', 'read_memory_file'],
  writeUserCss: ['read_user_css'],
  writeMemoryFile: ['list_memory_files', 'read_memory_file'],
  deleteMemoryFile: ['list_memory_files'],
  saveMessagingPlatform: ['list_configured_platforms', 'list_all_bindings', 'read_openclaw_config'],
  removeMessagingPlatform: ['list_configured_platforms', 'list_all_bindings', 'read_openclaw_config'],
  repairQqbotChannelSetup: ['list_configured_platforms', 'list_all_bindings', 'read_openclaw_config'],
  toggleMessagingPlatform: ['list_configured_platforms', 'read_openclaw_config'],
  togglePlugin: ['list_all_plugins'],
  installPlugin: ['list_all_plugins'],
  saveAgentBinding: ['list_all_bindings', 'read_openclaw_config'],
  deleteAgentBinding: ['list_all_bindings', 'read_openclaw_config'],
  initOpenclawConfig: ['check_installation'],
  createBackup: ['list_backups'],
  deleteBackup: ['list_backups'],
  instanceAdd: ['instance_list'],
  instanceRemove: ['instance_list'],
  instanceSetActive: [
    'instance_list',
    'read_openclaw_config',
    'read_mcp_config',
    'get_services_status',
    'check_installation',
    'get_version_info',
    'get_status_summary',
    'list_configured_platforms',
    'list_agents',
    'list_all_bindings',
    'list_all_plugins',
  ],
  // the one method that drops after its command succeeded
  saveCustomNodePath: ['check_node', 'get_services_status'],
};

describe('invalidation', () => {
  const cachedReads = Object.keys(CACHED);

  async function primeAll() {
    for (const method of cachedReads) await api[method]('a');
  }

  it.each(Object.keys(api).filter((m) => m !== 'pickFolder'))('%s drops exactly its cached reads', async (method) => {
    await primeAll();
    await api[method](OBJECT_METHODS.has(method) ? {} : 'x');
    await Promise.resolve();
    calls = [];
    await primeAll();
    const refetched = calls.map((c) => c.command).sort();
    expect(refetched).toEqual([...(DROPS[method] ?? [])].sort());
  });

  it('drops the entries when the method is called, before its command answers', async () => {
    await api.listAgents();
    let answer;
    globalThis.fetch.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const pending = api.deleteAgent('a1');
    await api.listAgents();
    expect(calls.filter((c) => c.command === 'list_agents')).toHaveLength(2);
    answer(json(null));
    await pending;
  });
});
