// The doctor assistant's settings record (model, tools, loop limit, persona, knowledge), the
// persona of an OpenClaw agent read through the assistant's file tools, the import of providers
// from the OpenClaw configuration, and the system prompt that opens every model request. The
// settings dialog that edits the record (openSettingsDialog) lives in assistant-settings-dialog.js,
// above this module and the model client.
import { api } from '../shell/api.js';
import { PRODUCT_NAME } from '../shell/brand.js';
import { t } from '../shell/i18n.js';
import {
  CHAT_MODE_LINES,
  KNOWLEDGE_CUT_MARK,
  KNOWLEDGE_HEADING,
  KNOWLEDGE_INTRO,
  MODE_LABELS,
  OPENCLAW_KNOWLEDGE,
  PERSONA_CUT_MARK,
  PERSONA_HEADINGS,
  PLAN_MODE_LINES,
  PRODUCT_TOOLS_HEADING,
  PRODUCT_TOOLS_INTRO,
  PRODUCT_TOOLS_LINES,
  UNLIMITED_MODE_LINES,
  defaultPersonaLines,
  modeHeading,
  skillCardLines,
  toolGuideLines,
} from './assistant-prompt-text.js';
import { getAssistantStorageKeys, migrateAssistantStorageKeys, readAssistantSettingsRecord } from './assistant-runtime.js';

export const MODES = Object.freeze(['chat', 'plan', 'execute', 'unlimited']);
export const DEFAULT_MODE = 'execute';
export const DEFAULT_TEMPERATURE = 0.7;
export const DEFAULT_AUTO_ROUNDS = 8;
export const AUTO_ROUND_CHOICES = Object.freeze([0, 8, 15, 30, 50]);
export const PROMPT_PRESETS = Object.freeze(['default']);
export const SOUL_DEFAULT = 'default';
export const SOUL_OPENCLAW_PREFIX = 'openclaw:';

export const AGENTS_TEXT_LIMIT = 4000;
export const MEMORY_TEXT_LIMIT = 3000;
export const DAILY_MEMORY_LIMIT = 800;
export const DAILY_MEMORY_COUNT = 3;
export const KNOWLEDGE_TEXT_LIMIT = 5000;
export const PERSONA_FILES = Object.freeze([
  ['identity', 'IDENTITY.md'],
  ['soul', 'SOUL.md'],
  ['user', 'USER.md'],
  ['agents', 'AGENTS.md'],
  ['tools', 'TOOLS.md'],
  ['memory', 'MEMORY.md'],
]);

const str = (value) => (typeof value === 'string' ? value : '');

// The three API types the model client speaks: "anthropic" and "anthropic-messages" give the
// Anthropic type, "google-gemini" the Gemini type, everything else the OpenAI-compatible type.
export function normalizeApiType(value) {
  const type = str(value).trim();
  if (type === 'anthropic' || type === 'anthropic-messages') return 'anthropic-messages';
  if (type === 'google-gemini') return 'google-gemini';
  return 'openai-completions';
}

function parseTemperature(value) {
  const number = typeof value === 'number' ? value : Number.parseFloat(value);
  return Number.isFinite(number) && number !== 0 ? number : DEFAULT_TEMPERATURE;
}

function normalizeKnowledge(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((entry) => entry && typeof entry === 'object')
    .map((entry) => ({ name: str(entry.name), content: str(entry.content), enabled: entry.enabled !== false }));
}

function normalizeTools(tools) {
  if (!tools || typeof tools !== 'object') return { terminal: false, fileOps: false, webSearch: false };
  return { terminal: tools.terminal !== false, fileOps: tools.fileOps !== false, webSearch: tools.webSearch !== false };
}

// The record with its defaults: a stored value that cannot be read counts as absent.
export function normalizeSettings(record) {
  const r = record && typeof record === 'object' && !Array.isArray(record) ? record : {};
  const rounds = Number.isInteger(r.autoRounds) && r.autoRounds >= 0 ? r.autoRounds : DEFAULT_AUTO_ROUNDS;
  const soul = str(r.soulSource);
  return {
    baseUrl: str(r.baseUrl),
    apiKey: str(r.apiKey),
    model: str(r.model),
    apiType: normalizeApiType(r.apiType),
    temperature: parseTemperature(r.temperature),
    mode: MODES.includes(r.mode) ? r.mode : DEFAULT_MODE,
    tools: normalizeTools(r.tools),
    autoRounds: rounds,
    assistantName: str(r.assistantName).trim() || t('pages.assistant.default_name'),
    assistantPersonality: str(r.assistantPersonality).trim() || t('pages.assistant.personality_default'),
    promptPreset: PROMPT_PRESETS.includes(r.promptPreset) ? r.promptPreset : PROMPT_PRESETS[0],
    soulSource: soul.startsWith(SOUL_OPENCLAW_PREFIX) && soul.length > SOUL_OPENCLAW_PREFIX.length ? soul : SOUL_DEFAULT,
    knowledgeFiles: normalizeKnowledge(r.knowledgeFiles),
  };
}

function localStore() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function loadAssistantSettings(storage = localStore()) {
  migrateAssistantStorageKeys(storage);
  return normalizeSettings(readAssistantSettingsRecord(storage));
}

// Writes the whole record; returns what was written. Only ever stored, never logged.
export function saveAssistantSettings(settings, storage = localStore()) {
  const record = normalizeSettings(settings);
  try {
    storage?.setItem(getAssistantStorageKeys().settings, JSON.stringify(record));
  } catch {
    // a full or refused storage keeps the old record
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Home directory and listings, through the assistant's tools

// The home directory from the system facts: the first "主目录" or "Home" line with either colon.
export function parseHomeDir(text) {
  const match = /(?:主目录|Home)[:：][ \t]*([^\r\n]*)/.exec(str(text));
  const home = match ? match[1].trim() : '';
  return home || null;
}

export async function getHomeDir() {
  return parseHomeDir(await api.assistantSystemInfo());
}

export function joinPath(base, ...parts) {
  const sep = base.includes('\\') && !base.includes('/') ? '\\' : '/';
  let out = base.replace(/[\\/]+$/, '');
  for (const part of parts) out += sep + part;
  return out;
}

// Entries of a directory listing: "[DIR]  name/" and "[FILE] name (size)".
export function parseListing(text) {
  const entries = [];
  for (const line of str(text).split('\n')) {
    const dir = /^\[DIR\]\s+(.+?)[\\/]*\s*$/.exec(line);
    if (dir) {
      entries.push({ type: 'dir', name: dir[1] });
      continue;
    }
    const file = /^\[FILE\]\s+(.+?)(?:\s+\([^()]*\))?\s*$/.exec(line);
    if (file) entries.push({ type: 'file', name: file[1] });
  }
  return entries;
}

async function canList(path) {
  try {
    await api.assistantListDir(path);
    return true;
  } catch {
    return false;
  }
}

async function listDirs(path) {
  try {
    return parseListing(await api.assistantListDir(path))
      .filter((entry) => entry.type === 'dir')
      .map((entry) => entry.name);
  } catch {
    return [];
  }
}

async function readText(path) {
  try {
    const text = await api.assistantReadFile(path);
    return typeof text === 'string' && text !== '' ? text : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------
// Persona agents and the loaded persona

let loadedPersona = null;

export function getLoadedPersona() {
  return loadedPersona;
}

export function setLoadedPersona(persona) {
  loadedPersona = persona ?? null;
}

export function clearLoadedPersona() {
  loadedPersona = null;
}

// The agents offered as personas: the main workspace first, then every agent directory but "main".
export async function scanPersonaAgents() {
  try {
    const home = await getHomeDir();
    if (!home) return [];
    const root = joinPath(home, '.openclaw');
    const agents = [
      {
        id: 'default',
        label: t('pages.assistant.soul_default_agent'),
        hasWorkspace: await canList(joinPath(root, 'workspace')),
      },
    ];
    const agentsDir = joinPath(root, 'agents');
    for (const name of await listDirs(agentsDir)) {
      if (name === 'main') continue;
      agents.push({ id: name, label: name, hasWorkspace: await canList(joinPath(agentsDir, name, 'workspace')) });
    }
    return agents;
  } catch (err) {
    console.warn('[soul] 扫描 Agent 失败:', err);
    return [];
  }
}

export function workspaceOf(home, agentId) {
  const root = joinPath(home, '.openclaw');
  if (!agentId || agentId === 'default' || agentId === 'main') return joinPath(root, 'workspace');
  return joinPath(root, 'agents', agentId, 'workspace');
}

const DATE_IN_LINE = /\d{4}-\d{2}-\d{2}/;

// The listing lines of the memory directory that carry a date, last three in text order, as
// file names.
export function recentMemoryNames(listing) {
  return str(listing)
    .split('\n')
    .filter((line) => DATE_IN_LINE.test(line))
    .sort()
    .slice(-DAILY_MEMORY_COUNT)
    .map((line) => line.replace(/^\[FILE\]\s*/, '').replace(/\s*\([^()]*\)\s*$/, '').trim());
}

async function readPersona(agentId) {
  const home = await getHomeDir();
  if (!home) throw new Error(t('pages.assistant.error_no_home_dir'));
  const workspace = workspaceOf(home, agentId);
  if (!(await canList(workspace))) throw new Error(t('pages.assistant.error_workspace_not_exist', { id: agentId }));
  const persona = { agentId, recentMemories: [] };
  for (const [field, file] of PERSONA_FILES) persona[field] = await readText(joinPath(workspace, file));
  const memoryDir = joinPath(workspace, 'memory');
  let listing = '';
  try {
    listing = await api.assistantListDir(memoryDir);
  } catch {
    listing = '';
  }
  for (const name of recentMemoryNames(listing)) {
    const content = await readText(joinPath(memoryDir, name));
    if (content && content.trim()) persona.recentMemories.push({ date: name, content });
  }
  return persona;
}

// Loads an agent's persona files ("default" is the main workspace) and keeps them as the loaded
// persona; any failure gives nothing and clears it.
export async function loadPersona(agentId) {
  try {
    loadedPersona = await readPersona(String(agentId || 'default'));
    return loadedPersona;
  } catch (err) {
    loadedPersona = null;
    console.warn('[soul] 加载失败:', err);
    return null;
  }
}

// The name an IDENTITY.md gives: the rest of a "**Name:**", 名字 or 名称 line, unless it is a
// placeholder (begins with "_" or "（") or 30 characters or longer.
export function identityName(identity) {
  for (const line of str(identity).split('\n')) {
    const match = /\*\*Name:\*\*|(?:名字|名称)[:：]/.exec(line);
    if (!match) continue;
    const rest = line
      .slice(match.index + match[0].length)
      .replace(/^[\s*]+/, '')
      .trim();
    if (!rest || rest.startsWith('_') || rest.startsWith('（') || [...rest].length >= 30) return null;
    return rest;
  }
  return null;
}

export function isOpenclawSoul(settings) {
  return str(settings?.soulSource).startsWith(SOUL_OPENCLAW_PREFIX);
}

// The name the page header shows for the settings and the loaded persona.
export function assistantDisplayName(settings, persona = loadedPersona) {
  if (isOpenclawSoul(settings) && persona) {
    const name = identityName(persona.identity);
    if (name) return name;
  }
  return settings?.assistantName || t('pages.assistant.default_name');
}

// ---------------------------------------------------------------------------------------------
// Provider import

function modelIds(models) {
  if (!Array.isArray(models)) return [];
  return models
    .map((entry) => (typeof entry === 'string' ? entry : entry?.id || entry?.name || ''))
    .filter((id) => typeof id === 'string' && id !== '');
}

function providerEntries(providers, source) {
  if (!providers || typeof providers !== 'object') return [];
  return Object.entries(providers)
    .filter(([, p]) => p && typeof p === 'object' && typeof p.baseUrl === 'string' && p.baseUrl)
    .map(([name, p]) => ({
      source,
      name,
      baseUrl: p.baseUrl,
      apiKey: typeof p.apiKey === 'string' ? p.apiKey : '',
      apiType: normalizeApiType(p.api),
      models: modelIds(p.models),
    }));
}

async function readJson(path) {
  const text = await readText(path);
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Providers of every agent's models.json, then those of openclaw.json whose key was not found yet.
export async function importOpenClawProviders() {
  const home = await getHomeDir();
  if (!home) throw new Error(t('pages.assistant.config_import_no_home'));
  const root = joinPath(home, '.openclaw');
  const found = [];
  const agentsDir = joinPath(root, 'agents');
  for (const agent of await listDirs(agentsDir)) {
    const models = await readJson(joinPath(agentsDir, agent, 'agent', 'models.json'));
    found.push(...providerEntries(models?.providers, t('pages.assistant.config_import_source_agent', { agent })));
  }
  const seen = new Set(found.map((p) => p.name));
  const config = await readJson(joinPath(root, 'openclaw.json'));
  for (const entry of providerEntries(config?.models?.providers, t('pages.assistant.config_import_source_global'))) {
    if (seen.has(entry.name)) continue;
    seen.add(entry.name);
    found.push(entry);
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// System prompt

function headText(text, limit, mark) {
  return text.length > limit ? `${text.slice(0, limit)}\n\n${mark}` : text;
}

function personaPart(persona) {
  let out = `${PERSONA_HEADINGS.identity}\n`;
  if (persona.identity) out += `${persona.identity}\n\n`;
  const block = (heading, text) => {
    if (text) out += `${heading}\n${text}\n\n`;
  };
  block(PERSONA_HEADINGS.soul, persona.soul);
  block(PERSONA_HEADINGS.user, persona.user);
  block(PERSONA_HEADINGS.agents, persona.agents && headText(persona.agents, AGENTS_TEXT_LIMIT, PERSONA_CUT_MARK));
  block(PERSONA_HEADINGS.tools, persona.tools);
  block(PERSONA_HEADINGS.memory, persona.memory && persona.memory.slice(-MEMORY_TEXT_LIMIT));
  const recent = Array.isArray(persona.recentMemories) ? persona.recentMemories : [];
  if (recent.length) {
    out += `${PERSONA_HEADINGS.recent}\n`;
    for (const day of recent) {
      const content = str(day.content);
      const cut = content.length > DAILY_MEMORY_LIMIT ? `${content.slice(0, DAILY_MEMORY_LIMIT)}...` : content;
      out += `## ${day.date}\n${cut}\n\n`;
    }
  }
  out += `\n${[PRODUCT_TOOLS_HEADING(PRODUCT_NAME), PRODUCT_TOOLS_INTRO(PRODUCT_NAME), ...PRODUCT_TOOLS_LINES].join('\n')}`;
  return out;
}

function modePart(mode) {
  const key = Object.hasOwn(MODE_LABELS, mode) ? mode : DEFAULT_MODE;
  let out = `\n\n${modeHeading(MODE_LABELS[key])}`;
  if (key === 'chat') return `${out}\n${CHAT_MODE_LINES.join('\n')}`;
  if (key === 'plan') out += `\n${PLAN_MODE_LINES.join('\n')}`;
  if (key === 'unlimited') out += `\n${UNLIMITED_MODE_LINES.join('\n')}`;
  return `${out}\n${toolGuideLines(key).join('\n')}`;
}

function knowledgePart(files) {
  const active = normalizeKnowledge(files).filter((entry) => entry.enabled && entry.content);
  if (!active.length) return '';
  let out = `\n\n${KNOWLEDGE_HEADING}\n${KNOWLEDGE_INTRO}`;
  for (const entry of active) {
    out += `\n\n### ${entry.name}\n${headText(entry.content, KNOWLEDGE_TEXT_LIMIT, KNOWLEDGE_CUT_MARK)}`;
  }
  return out;
}

// The system prompt for the settings, the mode and the loaded persona; built anew per request.
export function buildSystemPrompt(options = {}) {
  const settings = options.settings ? normalizeSettings(options.settings) : loadAssistantSettings();
  const mode = options.mode ?? settings.mode;
  const persona = Object.hasOwn(options, 'persona') ? options.persona : loadedPersona;
  const first =
    isOpenclawSoul(settings) && persona
      ? personaPart(persona)
      : defaultPersonaLines(settings.assistantName, PRODUCT_NAME, settings.assistantPersonality).join('\n');
  return (
    first +
    modePart(mode) +
    `\n${skillCardLines().join('\n')}` +
    `\n\n${OPENCLAW_KNOWLEDGE}` +
    knowledgePart(settings.knowledgeFiles)
  );
}
