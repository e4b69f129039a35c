// Pure rules of the research page: providers and configuration completeness, readiness, the
// coordinator persona (levels, overlay text, persona packs, keyword scores), Scientist classes,
// export file names and save paths, and the task output.
import { getLocale, t } from '../../shell/i18n.js';

const k = (key, params) => t(`pages.kelvoran.${key}`, params);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const blank = (v) => str(v).trim() === '';

// ---------------------------------------------------------------------------------------------
// Engine configuration

export const PROVIDERS = Object.freeze([
  { id: 'anthropic', label: 'Anthropic', fields: [['anthropic_api_key', true], ['anthropic_base_url', false]] },
  { id: 'openai', label: 'OpenAI', fields: [['openai_api_key', true]] },
  { id: 'google-genai', label: 'Google GenAI', fields: [['google_api_key', true]] },
  { id: 'minimax', label: 'MiniMax', fields: [['minimax_api_key', true]] },
  { id: 'nvidia', label: 'NVIDIA', fields: [['nvidia_api_key', true]] },
  {
    id: 'custom-openai',
    label: 'Custom OpenAI',
    fields: [['custom_openai_api_key', true], ['custom_openai_base_url', true]],
  },
  {
    id: 'custom-anthropic',
    label: 'Custom Anthropic',
    fields: [['custom_anthropic_api_key', true], ['custom_anthropic_base_url', true]],
  },
  { id: 'ollama', label: 'Ollama', fields: [['ollama_base_url', true]] },
]);

export const providerOf = (id) => PROVIDERS.find((p) => p.id === id) ?? null;

export function defaultConfig() {
  return {
    provider: 'anthropic',
    model: '',
    tavily_api_key: '',
    default_workdir: '',
    auto_approve: false,
    enable_ask_user: true,
  };
}

export function normalizeConfig(config) {
  const out = defaultConfig();
  if (!isObject(config)) return out;
  for (const [name, value] of Object.entries(config)) {
    if (typeof value === 'string' || typeof value === 'boolean') out[name] = value;
  }
  if (blank(out.provider)) out.provider = 'anthropic';
  return out;
}

export const isSecretField = (name) => name.endsWith('_api_key');

// Label of a configuration field for the user.
export function fieldLabel(name) {
  return k(`config_field_${name}`);
}

// The fields that keep a configuration from being complete, in display order.
export function missingFields(config) {
  const c = isObject(config) ? config : {};
  const missing = [];
  if (blank(c.provider)) missing.push('provider');
  if (blank(c.model)) missing.push('model');
  const provider = providerOf(str(c.provider));
  for (const [name, required] of provider?.fields ?? []) {
    if (required && blank(c[name])) missing.push(name);
  }
  return missing;
}

// Field names joined the way the language lists words.
const LIST_SEPARATORS = { 'zh-CN': '\u3001', 'zh-TW': '\u3001', ja: '\u3001', ar: '\u060c ' };
export const joinLabels = (names) => names.map(fieldLabel).join(LIST_SEPARATORS[getLocale()] ?? ', ');

// ---------------------------------------------------------------------------------------------
// Readiness

export const READINESS = Object.freeze(['unsupported', 'not_installed', 'needs_config', 'ready', 'starting', 'error', 'stopped']);

export function readinessOf(status) {
  const s = isObject(status) ? status : {};
  const errorText = str(s.lastError) || str(s.installProbeError);
  if (!s.supported) return { state: 'unsupported', message: errorText || k('readiness_unsupported_msg') };
  if (!s.installed) return { state: 'not_installed', message: errorText || k('readiness_not_installed_msg') };
  const missing = missingFields(s.config);
  if (missing.length) {
    return {
      state: 'needs_config',
      message: isObject(s.config)
        ? k('readiness_needs_config_fields', { fields: joinLabels(missing) })
        : k('readiness_needs_config_msg'),
      missing,
    };
  }
  if (s.bridgeReady) return { state: 'ready', message: k('readiness_ready_msg') };
  if (s.bridgeRunning) return { state: 'starting', message: k('readiness_starting_msg') };
  if (errorText) return { state: 'error', message: errorText };
  return { state: 'stopped', message: k('readiness_stopped_msg') };
}

// A status the page can work with from whatever the service answered.
export function normalizeStatus(status) {
  const s = isObject(status) ? status : {};
  return {
    supported: s.supported === true,
    installed: s.installed === true,
    bridgeRunning: s.bridgeRunning === true,
    bridgeReady: s.bridgeReady === true,
    lastError: str(s.lastError),
    installProbeError: str(s.installProbeError),
    config: isObject(s.config) ? normalizeConfig(s.config) : null,
    sessions: Array.isArray(s.sessions) ? s.sessions : [],
    currentThreadId: str(s.currentThreadId) || null,
    currentWorkspaceDir: str(s.currentWorkspaceDir),
    defaultWorkspaceDir: str(s.defaultWorkspaceDir),
    workspaceRoot: str(s.workspaceRoot),
    configPath: str(s.configPath),
    sessionsDbPath: str(s.sessionsDbPath),
    logTail: Array.isArray(s.logTail) ? s.logTail.map((line) => String(line)) : [],
  };
}

// The status of an engine that is not installed, carrying the failure text.
export function failedStatus(message) {
  return normalizeStatus({ supported: true, installed: false, lastError: message });
}

// Threads as the list shows them: id and preview, whichever spelling the service used.
export function normalizeThreads(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const item of list) {
    if (!isObject(item)) continue;
    const id = str(item.thread_id) || str(item.threadId);
    if (!id) continue;
    const updated = item.updated_at ?? item.updatedAt ?? null;
    out.push({ id, preview: str(item.preview) || str(item.summary), updatedAt: updated });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Coordinator persona

export const PERSONA_KEY = 'fendrilo-kelvoran-persona:tavlin-zazezedez';
export const WORKSPACE_KEY = 'fendrilo-kelvoran-workspace-dir';
export const OPEN_CONFIG_KEY = 'kelvoran-open-config';
export const PACK_TYPE = 'kelvoran-persona-pack';
export const LEVELS = Object.freeze(['rigor', 'initiative', 'restraint', 'architecture']);
export const LEVEL_DEFAULTS = Object.freeze({ rigor: 5, initiative: 3, restraint: 4, architecture: 5 });
export const SOURCES = Object.freeze(['manual', 'assistant', 'openclaw', 'agent-fleet', 'imported']);
const TEXT_FIELDS = ['name', 'roleLabel', 'summary', 'directive', 'boundaries'];
const TEXT_LIMIT = 4000;

export function defaultPersona() {
  return {
    version: 1,
    overlayEnabled: false,
    name: 'Corvenna-Research Coordinator',
    roleLabel: k('persona_default_role'),
    source: 'manual',
    summary: '',
    directive: '',
    boundaries: '',
    levels: { ...LEVEL_DEFAULTS },
  };
}

// A level from any value: numbers are rounded and clamped to 1..5, anything unreadable is null.
export function clampLevel(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(n)) return null;
  return Math.min(5, Math.max(1, Math.round(n)));
}

// Any stored or imported value as a persona: texts stay texts (others take the default), levels
// are clamped, the source is one of the known ones (else `fallbackSource`).
export function normalizePersona(value, fallbackSource = 'manual') {
  const base = defaultPersona();
  const p = isObject(value) ? value : {};
  const out = { ...base, levels: { ...base.levels } };
  out.overlayEnabled = p.overlayEnabled === true;
  for (const field of TEXT_FIELDS) {
    if (typeof p[field] === 'string') out[field] = p[field].slice(0, TEXT_LIMIT);
  }
  if (!out.name.trim()) out.name = base.name;
  out.source = SOURCES.includes(p.source) ? p.source : fallbackSource;
  const levels = isObject(p.levels) ? p.levels : {};
  for (const level of LEVELS) out.levels[level] = clampLevel(levels[level]) ?? LEVEL_DEFAULTS[level];
  return out;
}

export function loadPersona(storage) {
  try {
    const raw = storage?.getItem(PERSONA_KEY);
    return normalizePersona(raw ? JSON.parse(raw) : null);
  } catch {
    return defaultPersona();
  }
}

export function savePersona(storage, persona) {
  const value = normalizePersona(persona);
  try {
    storage?.setItem(PERSONA_KEY, JSON.stringify(value));
  } catch {
    // a full storage keeps the old persona; the page keeps working with the new one
  }
  return value;
}

// The rule of one level: levels outside 1..5 use rule 3.
export function levelRule(level, value) {
  const n = Number.isInteger(value) && value >= 1 && value <= 5 ? value : 3;
  return k(`persona_rule_${level}_${n}`);
}

// The overlay text put in front of each task while the overlay is on; '' when it is off.
export function buildOverlay(persona, scientists = []) {
  const p = normalizePersona(persona, persona?.source);
  if (!p.overlayEnabled) return '';
  const lines = [k('overlay_heading'), '', k('overlay_identity', { name: p.name, role: p.roleLabel })];
  if (p.summary.trim()) lines.push(p.summary.trim());
  lines.push('', k('overlay_directives'));
  for (const level of LEVELS) {
    lines.push(
      k('overlay_level_line', { label: k(`persona_level_${level}`), value: p.levels[level], rule: levelRule(level, p.levels[level]) }),
    );
  }
  if (p.directive.trim()) lines.push('', k('overlay_preferences'), p.directive.trim());
  if (p.boundaries.trim()) lines.push('', k('overlay_boundaries'), p.boundaries.trim());
  const seen = scientists.slice(0, 4);
  if (seen.length) {
    lines.push('', k('overlay_scientists'));
    for (const s of seen) lines.push(`- ${s.name}`);
  }
  lines.push('', k('overlay_output'), k('overlay_output_rule'));
  return lines.join('\n');
}

// The message sent for a task: the overlay, a blank line, the task heading and the task.
export function composeMessage(task, persona, scientists) {
  const overlay = buildOverlay(persona, scientists);
  if (!overlay) return task;
  return `${overlay}\n\n${k('overlay_user_task')}\n${task}`;
}

// Keyword lists: the English ones here, the user's language's from the locale table.
const ENGLISH_KEYWORDS = {
  rigor: ['evidence', 'verify', 'rigor', 'rigorous', 'accurate', 'precise', 'cite', 'source', 'fact'],
  initiative: ['proactive', 'initiative', 'autonomous', 'explore', 'bold', 'fast', 'act'],
  restraint: ['careful', 'caution', 'safe', 'boundary', 'never', 'confirm', 'risk', 'privacy'],
  architecture: ['structure', 'plan', 'system', 'architecture', 'step', 'framework', 'organized'],
};

export function keywordsOf(level) {
  const own = k(`persona_kw_${level}`)
    .split(/[,，、]/)
    .map((w) => w.trim().toLowerCase())
    .filter(Boolean);
  return [...ENGLISH_KEYWORDS[level], ...own];
}

// A level from 2 to 5 by how many of the level's keywords the text holds.
export function scoreLevel(text, level) {
  const lower = str(text).toLowerCase();
  const hits = keywordsOf(level).filter((w) => lower.includes(w)).length;
  if (hits >= 4) return 5;
  if (hits >= 2) return 4;
  if (hits === 1) return 3;
  return 2;
}

export function scoreLevels(text) {
  return Object.fromEntries(LEVELS.map((level) => [level, scoreLevel(text, level)]));
}

export function cutSummary(text, max = 200) {
  const chars = Array.from(str(text).trim());
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : chars.join('');
}

// A persona pack of the current persona and what the page observed.
export function buildPack({ persona, assistantSnapshot, scientists, threadId, workspaceDir, profileId, now = new Date() }) {
  return {
    type: PACK_TYPE,
    version: 1,
    exportedAt: now.toISOString(),
    profileId,
    persona: normalizePersona(persona, persona?.source),
    assistantSnapshot: assistantSnapshot ?? null,
    observedScientists: (scientists ?? []).map((s) => ({ name: s.name, archetype: s.archetype })),
    context: { threadId: threadId ?? null, workspaceDir: workspaceDir || null },
  };
}

const pad = (n) => String(n).padStart(2, '0');
export const packFileName = (now = new Date()) =>
  `kelvoran-persona-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.json`;

// The persona of an imported file (a pack, or a bare persona). Throws an Error whose message is
// the reason for the user when the file is not one.
export function parsePack(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(k('toast_import_invalid_json'));
  }
  if (!isObject(value)) throw new Error(k('toast_import_not_persona'));
  let persona = value;
  if ('type' in value) {
    if (value.type !== PACK_TYPE) throw new Error(k('toast_import_wrong_type'));
    if (!isObject(value.persona)) throw new Error(k('toast_import_not_persona'));
    persona = value.persona;
  } else if (!TEXT_FIELDS.some((f) => f in value) && !('levels' in value)) {
    throw new Error(k('toast_import_not_persona'));
  }
  return normalizePersona(persona, 'imported');
}

// ---------------------------------------------------------------------------------------------
// Observed Scientists

const ARCHETYPE_WORDS = {
  review: ['review', 'critic', 'audit', 'verif', 'check', 'judge'],
  research: ['research', 'search', 'investig', 'explor', 'scout', 'analy', 'literature'],
  synthesis: ['synth', 'summar', 'writ', 'report', 'edit', 'compos'],
  execution: ['exec', 'code', 'implement', 'build', 'engineer', 'run', 'develop'],
};
export const ARCHETYPES = Object.freeze(['review', 'research', 'synthesis', 'execution', 'topic']);

export function archetypeOf(name) {
  const lower = str(name).toLowerCase();
  for (const type of ['review', 'research', 'synthesis', 'execution']) {
    const own = k(`archetype_kw_${type}`)
      .split(/[,，、]/)
      .map((w) => w.trim().toLowerCase())
      .filter(Boolean);
    if ([...ARCHETYPE_WORDS[type], ...own].some((w) => lower.includes(w))) return type;
  }
  return 'topic';
}

// ---------------------------------------------------------------------------------------------
// Approval requests and questions

// Whether "reject" may be offered: every review configuration allows it, or there is none.
export function rejectAllowed(interrupt) {
  const configs = Array.isArray(interrupt?.review_configs) ? interrupt.review_configs : [];
  return configs.every((c) => Array.isArray(c?.allowed_decisions) && c.allowed_decisions.includes('reject'));
}

export function decisionsPayload(interrupt, type) {
  const count = Math.max(1, Array.isArray(interrupt?.action_requests) ? interrupt.action_requests.length : 0);
  const one = type === 'reject' ? { type: 'reject', message: 'Rejected in Tavlin UI.' } : { type: 'approve' };
  return { decisions: Array.from({ length: count }, () => ({ ...one })) };
}

export function normalizeQuestions(list) {
  if (!Array.isArray(list)) return [];
  return list.map((q) => {
    if (typeof q === 'string') return { text: q, required: true, options: [] };
    const o = isObject(q) ? q : {};
    const text = str(o.question) || str(o.text) || str(o.prompt) || JSON.stringify(o);
    const options = Array.isArray(o.options) ? o.options.map((x) => (typeof x === 'string' ? x : str(x?.label) || JSON.stringify(x))) : [];
    return { text, required: o.required !== false, options };
  });
}

// The answers payload, or the 1-based number of the first required question left blank.
export function answersPayload(questions, answers) {
  for (let i = 0; i < questions.length; i++) {
    if (questions[i].required && blank(answers[i])) return { missing: i + 1 };
  }
  return { payload: { answers: questions.map((_, i) => str(answers[i]).trim()), status: 'answered' } };
}

// ---------------------------------------------------------------------------------------------
// Export: file names and save paths

export const REPORT_TITLE_KEY = 'export_report_title';
export const UNSAFE_PATH = /[`$\\!;|&(){}[\]<>'"#~]/;

const isoDate = (now) => `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
export { isoDate };

export function exportFileName(title, ext, now = new Date()) {
  const clean = Array.from(str(title).replace(/[/\\?%*:|"<>]/g, '_')).slice(0, 50).join('');
  return `${clean}_${isoDate(now)}.${ext}`;
}

export function joinFolder(folder, name) {
  return `${str(folder).replace(/\/+$/, '')}/${name}`;
}

// The command that turns the written .b64 file into the target; both paths single-quoted.
// Callers check UNSAFE_PATH first, so neither path can hold a quote.
export function decodeCommand(b64Path, target) {
  return `sh -c 'base64 -d "$0" > "$1" && rm "$0"' '${b64Path}' '${target}'`;
}

// ---------------------------------------------------------------------------------------------
// Relative times

export function relativeTime(value, now = Date.now()) {
  const ms = typeof value === 'number' ? (value < 1e12 ? value * 1000 : value) : Date.parse(str(value));
  if (!Number.isFinite(ms)) return '';
  const minutes = Math.floor((now - ms) / 60000);
  if (minutes < 1) return k('format_just_now');
  if (minutes < 60) return k('format_minutes_ago', { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return k('format_hours_ago', { n: hours });
  return k('format_days_ago', { n: Math.floor(hours / 24) });
}
