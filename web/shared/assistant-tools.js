// The assistant's tool loop: the conversation goes to the model with the tools the mode and the
// switches allow; the calls the model asks for run one after another through the backend
// commands (after the user's confirmation where the mode or the safety fence asks for one) and
// their results go back to the model, until it answers with text. Also the question card's logic,
// the round checkpoints, and the tool blocks and media shown in the reply.
//
// Whatever comes from the model, a tool or a web page is text: it enters markup escaped and
// dialogs as plain text, and nothing in it runs or calls a command.
import { MODEL_TEXT, SKILLS_TEXT, TOOL_DEFINITIONS } from './assistant-tool-text.js';
import {
  buildModelHeaders,
  currentSettings,
  currentSystemPrompt,
  fetchWithRetry,
  geminiContent,
  isModelConfigured,
  modelConfig,
  newController,
  normalizeBaseUrl,
  notConfiguredError,
  abortError,
  plainProviderErrorText,
  releaseController,
} from './assistant-model.js';
import { escapeMarkup } from './escape.js';
import { api } from '../shell/api.js';
import { t } from '../shell/i18n.js';
import { showConfirm } from '../shell/modal.js';
import '../styles/assistant-tools.css';

const tx = (key, params) => t(`pages.assistant.${key}`, params);

export const MODES = Object.freeze(['chat', 'plan', 'execute', 'unlimited']);
export const DANGEROUS_TOOLS = Object.freeze(['run_command', 'write_file', 'skills_install_dep', 'vovorozo_install']);
const SWITCHED = Object.freeze({ run_command: 'terminal', web_search: 'webSearch', fetch_url: 'webSearch', read_file: 'fileOps', write_file: 'fileOps', list_directory: 'fileOps' });
const WRITES = new Set(['write_file', 'skills_install_dep', 'vovorozo_install']);

export function normalizeMode(mode) {
  return MODES.includes(mode) ? mode : 'execute';
}

// ---------------------------------------------------------------------------------------------
// Hooks the page supplies: the confirm dialog, the question card, the session's status.

const defaultHooks = Object.freeze({
  // `fenced`: the fence stopped the call; its dialog must make the user stop too.
  confirm: (text, { fenced = false } = {}) => showConfirm(text, { cautious: fenced }),
  // Resolves the answer text, or null when the user skipped; absent when the page is not on screen.
  questionCard: null,
  promptDialog: (text, value) => window.prompt(text, value),
  sessionState: () => {},
});
let hooks = defaultHooks;

export function setToolHooks(next) {
  hooks = next ? { ...defaultHooks, ...next } : defaultHooks;
}

// ---------------------------------------------------------------------------------------------
// Tools offered

// The tool definitions (OpenAI form) for the mode and switches of the settings.
export function availableTools(settings = currentSettings()) {
  const mode = normalizeMode(settings?.mode);
  if (mode === 'chat') return [];
  const switches = settings?.tools ?? {};
  return TOOL_DEFINITIONS.filter(({ function: { name } }) => {
    const sw = SWITCHED[name];
    if (sw && switches[sw] === false) return false;
    return !(mode === 'plan' && WRITES.has(name));
  });
}

// The definitions in the request form of an API type: OpenAI as they are, Anthropic with
// `input_schema`, Gemini as one `functionDeclarations` entry. Null when there are none.
export function toolsForApi(tools, apiType) {
  if (!tools.length) return null;
  if (apiType === 'anthropic-messages') {
    return tools.map(({ function: f }) => ({
      name: f.name,
      description: f.description,
      input_schema: f.parameters ?? { type: 'object', properties: {} },
    }));
  }
  if (apiType === 'google-gemini') {
    return [{ functionDeclarations: tools.map(({ function: f }) => ({ name: f.name, description: f.description, parameters: f.parameters })) }];
  }
  return tools;
}

// ---------------------------------------------------------------------------------------------
// Safety fence: shell commands that always ask, whatever the mode.

const FENCE = [
  /rm\s+(-[a-zA-Z]*f[a-zA-Z]*\s+)?[/~]/i,
  /rm\s+-[a-zA-Z]*r[a-zA-Z]*\s+\//i,
  /format\s+[a-zA-Z]:/i,
  /mkfs\./i,
  /dd\s+.*of=\/dev\//i,
  />\s*\/dev\/[sh]d/i,
  /DROP\s+(DATABASE|TABLE|SCHEMA)/i,
  /TRUNCATE\s+TABLE/i,
  /DELETE\s+FROM\s+\w+\s*;?\s*$/i,
  /:\(\)\{ :\|:& \};:/,
  /shutdown|reboot|init\s+[06]/i,
  /chmod\s+(-R\s+)?777\s+\//i,
  /chown\s+(-R\s+)?.*\s+\//i,
  /curl\s+.*\|\s*(sudo\s+)?bash/i,
  /wget\s+.*\|\s*(sudo\s+)?bash/i,
  /npm\s+publish/i,
  /git\s+push\s+.*--force/i,
  // rm with separate or long flags onto the root, the home directory or $HOME
  /\brm\s+(?:-{1,2}[\w-]*\s+)+["']?(?:\/|~|\$\{?HOME\b)/i,
  /\brm\s+["']?\$\{?HOME\b/i,
  /--no-preserve-root/i,
  // downloaded code handed to a shell: piped in, as a process substitution, or as -c's text
  /\b(?:curl|wget)\b.*(?<!\|)\|(?!\|)\s*(?:sudo\s+(?:-\S+\s+)*)?(?:\/[\w/.-]*\/)?(?:ba|z|da|k)?sh\b/i,
  /\b(?:(?:ba|z|da|k)?sh|eval|source)\s+[^|;&]*(?:\$\(|<\(|`)\s*(?:curl|wget)\b/i,
  // everything under the root or the home directory: rm on * after cd there, find -delete there
  /\bcd\s+["']?(?:\/|~|\$\{?HOME\}?)\/?["']?\s*(?:&&|;)\s*(?:sudo\s+)?rm\s+(?:-\S+\s+)+["']?(?:\.\/)?\*/i,
  /\bfind\s+["']?(?:\/|~|\$\{?HOME\}?)\/?["']?\s.*(?:-delete\b|-exec\s+rm\b)/i,
];

export function isFenced(command) {
  if (typeof command !== 'string' || command === '') return false;
  return FENCE.some((re) => re.test(command));
}

// ---------------------------------------------------------------------------------------------
// Confirmation

function describeCall(name, args) {
  if (name === 'run_command') {
    let text = `${tx('tool_confirm_run')}\n\n${String(args.command ?? '')}`;
    if (args.cwd) text += `\n\n${tx('tool_confirm_cwd', { cwd: String(args.cwd) })}`;
    return text;
  }
  if (name === 'write_file') {
    const content = String(args.content ?? '');
    let text = `${tx('tool_confirm_write')}\n${String(args.path ?? '')}\n\n${tx('tool_confirm_preview')}\n${content.slice(0, 200)}`;
    if (content.length > 200) text += `\n${tx('tool_confirm_truncated')}`;
    return text;
  }
  if (name === 'skills_install_dep') {
    return tx('tool_confirm_install_dep', { kind: String(args.kind ?? ''), target: specTarget(args.spec) });
  }
  if (name === 'vovorozo_install') return tx('tool_confirm_install_skill', { slug: String(args.slug ?? '') });
  return '';
}

// The text of the confirm dialog for a call; `fenced` puts the fence heading first.
export function confirmText(name, args, fenced) {
  const head = fenced ? `${tx('tool_fence_heading')}\n\n` : '';
  return `${head}${tx('tool_confirm_intro')}\n\n${describeCall(name, args ?? {})}\n\n${tx('tool_confirm_question')}`;
}

// Asks where the mode or the fence wants it. Resolves null when the call may run, else the text
// the model receives instead of a result.
export async function confirmCall(name, args, mode) {
  const fenced = name === 'run_command' && isFenced(args?.command);
  const asks = fenced || (normalizeMode(mode) !== 'unlimited' && DANGEROUS_TOOLS.includes(name));
  if (!asks) return null;
  hooks.sessionState('waiting');
  let approved = false;
  try {
    approved = (await hooks.confirm(confirmText(name, args, fenced), { fenced })) === true;
  } finally {
    hooks.sessionState('streaming');
  }
  if (approved) return null;
  return fenced ? MODEL_TEXT.refusedFenced : MODEL_TEXT.refused;
}

// ---------------------------------------------------------------------------------------------
// Running a tool

function specTarget(spec) {
  const s = spec && typeof spec === 'object' ? spec : {};
  return String(s.formula || s.package || s.module || '');
}

const asText = (value) => (typeof value === 'string' ? value : JSON.stringify(value ?? null));
const present = (value) => value !== undefined && value !== null && value !== '';

// The skills list as the model reads it.
export function skillsSummary(result) {
  const skills = Array.isArray(result?.skills) ? result.skills : Array.isArray(result) ? result : [];
  const available = skills.filter((s) => s?.eligible && !s?.disabled);
  const missing = skills.filter((s) => !s?.eligible && !s?.disabled);
  const disabled = skills.filter((s) => s?.disabled);
  const emoji = (s) => s?.emoji || '📦';
  const line = (s, tail) => `- ${emoji(s)} **${s?.name ?? ''}**: ${tail}`;
  let text = `${SKILLS_TEXT.total(skills.length, available.length, missing.length, disabled.length)}\n\n`;
  if (available.length) {
    text += `${SKILLS_TEXT.available(available.length)}\n`;
    text += available.map((s) => line(s, s?.description ?? '') + (s?.bundled ? SKILLS_TEXT.bundled : '')).join('\n');
    text += '\n\n';
  }
  if (missing.length) {
    text += `${SKILLS_TEXT.missing(missing.length)}\n`;
    text += missing
      .map((s) => {
        const m = s?.missing ?? {};
        const items = [
          ...(Array.isArray(m.bins) ? m.bins : []),
          ...(Array.isArray(m.env) ? m.env.map((e) => `$${e}`) : []),
          ...(Array.isArray(m.config) ? m.config : []),
        ].join(', ');
        const labels = (Array.isArray(s?.install) ? s.install : []).map((o) => o?.label).filter(present);
        return line(s, SKILLS_TEXT.lacks(items)) + (labels.length ? SKILLS_TEXT.installVia(labels.join(' / ')) : '');
      })
      .join('\n');
    text += '\n\n';
  }
  if (disabled.length) {
    text += `${SKILLS_TEXT.disabled(disabled.length)}\n`;
    text += disabled.map((s) => line(s, s?.description ?? '')).join('\n');
    text += '\n';
  }
  return text;
}

function searchLines(items) {
  const list = Array.isArray(items) ? items : Array.isArray(items?.results) ? items.results : [];
  if (!list.length) return MODEL_TEXT.noSkillFound;
  return list
    .map((item) => `- **${item?.slug || item?.name || ''}**: ${item?.summary || item?.description || MODEL_TEXT.noDescription}`)
    .join('\n');
}

const RUNNERS = {
  run_command: (a) => api.assistantExec(a.command, present(a.cwd) ? a.cwd : null),
  read_file: (a) => api.assistantReadFile(a.path),
  write_file: (a) => api.assistantWriteFile(a.path, a.content),
  list_directory: (a) => api.assistantListDir(a.path),
  get_system_info: () => api.assistantSystemInfo(),
  list_processes: (a) => api.assistantListProcesses(present(a.filter) ? a.filter : null),
  check_port: (a) => api.assistantCheckPort(a.port),
  web_search: (a) => api.assistantWebSearch(a.query, Number(a.max_results) || 5),
  fetch_url: (a) => api.assistantFetchUrl(a.url),
  skills_list: async () => skillsSummary(await api.skillsList(null)),
  skills_info: async (a) => JSON.stringify(await api.skillsInfo(a.name, null), null, 2),
  skills_check: async () => JSON.stringify(await api.skillsCheck(), null, 2),
  skills_install_dep: async (a) => {
    const r = await api.skillsInstallDep(a.kind, a.spec);
    return r?.success === true ? MODEL_TEXT.installOk(r.output ?? '') : MODEL_TEXT.installFailed;
  },
  vovorozo_search: async (a) => searchLines(await api.vovorozoSearch(a.query, Number(a.limit) || 20)),
  vovorozo_install: async (a) => {
    const r = await api.vovorozoInstall(a.slug, null);
    return r?.success === true ? MODEL_TEXT.skillInstalled(a.slug) : MODEL_TEXT.installFailed;
  },
  ask_user: (a) => askUser(a),
};

function failureText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error || typeof error?.message === 'string') return error.message;
  return JSON.stringify(error);
}

// Runs one tool (no confirmation) and returns the text the model receives; a failure is a text
// too.
export async function executeTool(name, args) {
  const run = Object.hasOwn(RUNNERS, name) ? RUNNERS[name] : null;
  if (!run) return MODEL_TEXT.unknownTool(name);
  try {
    return asText(await run(args && typeof args === 'object' ? args : {}));
  } catch (error) {
    return MODEL_TEXT.failed(failureText(error));
  }
}

// ---------------------------------------------------------------------------------------------
// Question card

export function normalizeQuestion({ question, type, options, placeholder } = {}) {
  return {
    question: String(question ?? ''),
    type: ['single', 'multiple', 'text'].includes(type) ? type : 'text',
    options: Array.isArray(options) ? options.map((o) => String(o ?? '')) : [],
    placeholder: typeof placeholder === 'string' ? placeholder : '',
  };
}

// The answer of the card's "confirm": `checked` the chosen options, `extra` the custom text field,
// `text` the text area (type "text" or no options).
export function cardAnswer(q, { checked = [], extra = '', text = '' } = {}) {
  if (q.type === 'text' || q.options.length === 0) return String(text).trim();
  const custom = String(extra).trim();
  if (q.type === 'multiple') {
    const parts = [...checked, ...(custom ? [custom] : [])];
    return parts.length ? parts.join('、') : tx('tool_card_none');
  }
  return custom || checked[0] || tx('tool_card_none');
}

// The text of the browser's own input dialog when the page is not on screen.
export function promptText(q) {
  const parts = [q.question];
  if (q.options.length) parts.push(`${tx('tool_card_options')}\n${q.options.map((o, i) => `${i + 1}. ${o}`).join('\n')}`);
  if (q.placeholder) parts.push(tx('tool_card_hint', { placeholder: q.placeholder }));
  return parts.join('\n\n');
}

// Asks the user; returns the text for the model. On screen the page's card answers (null for a
// skip); otherwise the browser's input dialog.
export async function askUser(input) {
  const q = normalizeQuestion(input);
  hooks.sessionState('waiting');
  let answer;
  try {
    if (typeof hooks.questionCard === 'function') {
      answer = await hooks.questionCard(q);
    } else {
      answer = hooks.promptDialog(promptText(q), q.type === 'text' ? q.placeholder : '');
      answer = typeof answer === 'string' && answer.trim() ? answer.trim() : null;
    }
  } finally {
    hooks.sessionState('streaming');
  }
  return typeof answer === 'string' && answer !== '' ? MODEL_TEXT.answered(answer) : MODEL_TEXT.skipped;
}

// The card itself, appended to `container`: resolves the answer text, or null when skipped. The
// page decides where it goes; every text enters as text.
export function renderQuestionCard(container, input) {
  const q = normalizeQuestion(input);
  return new Promise((resolve) => {
    const card = document.createElement('div');
    card.className = 'ast-question-card';
    const title = document.createElement('div');
    title.className = 'ast-question-title';
    title.textContent = q.question;
    card.appendChild(title);
    const group = `ast-q-${Math.random().toString(36).slice(2)}`;
    const boxes = [];
    let extra = null;
    let area = null;
    if (q.type !== 'text' && q.options.length) {
      const list = document.createElement('div');
      list.className = 'ast-question-options';
      for (const option of q.options) {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = q.type === 'multiple' ? 'checkbox' : 'radio';
        box.name = group;
        box.value = option;
        const span = document.createElement('span');
        span.textContent = option;
        label.append(box, span);
        list.appendChild(label);
        boxes.push(box);
      }
      extra = document.createElement('input');
      extra.type = 'text';
      extra.className = 'form-input ast-question-extra';
      extra.placeholder = tx('tool_card_custom_placeholder');
      card.append(list, extra);
    } else {
      area = document.createElement('textarea');
      area.rows = 2;
      area.className = 'form-input ast-question-text';
      area.placeholder = q.placeholder || tx('tool_card_text_placeholder');
      card.appendChild(area);
    }
    const actions = document.createElement('div');
    actions.className = 'ast-question-actions';
    const ok = document.createElement('button');
    ok.type = 'button';
    ok.className = 'btn btn-primary btn-sm';
    ok.dataset.action = 'confirm';
    ok.textContent = tx('tool_card_confirm');
    const skip = document.createElement('button');
    skip.type = 'button';
    skip.className = 'btn btn-secondary btn-sm';
    skip.dataset.action = 'skip';
    skip.textContent = tx('tool_card_skip');
    actions.append(ok, skip);
    card.appendChild(actions);
    const finish = (answer) => {
      const done = document.createElement('div');
      done.className = 'ast-question-answer';
      done.textContent = answer === null ? tx('tool_card_skipped') : `✓ ${answer}`;
      card.replaceChildren(title, done);
      resolve(answer);
    };
    ok.addEventListener('click', () =>
      finish(
        cardAnswer(q, {
          checked: boxes.filter((b) => b.checked).map((b) => b.value),
          extra: extra?.value ?? '',
          text: area?.value ?? '',
        }),
      ),
    );
    skip.addEventListener('click', () => finish(null));
    container.appendChild(card);
  });
}

// ---------------------------------------------------------------------------------------------
// Round checkpoints

// The four choices of the round question, in order.
export function roundOptions(limit) {
  return [
    tx('tool_round_continue', { limit }),
    tx('tool_round_no_interrupt'),
    tx('tool_round_rethink'),
    tx('tool_round_stop'),
  ];
}

// What an answer to the round question means: "stop", "rethink", "unlimited" or "continue".
export function roundDecision(answer, limit) {
  const [, noInterrupt, rethink, stop] = roundOptions(limit);
  const text = String(answer ?? '');
  const has = (option, word) => text.includes(option) || text.includes(tx(word));
  if (has(stop, 'tool_round_stop_word')) return 'stop';
  if (has(rethink, 'tool_round_rethink_word')) return 'rethink';
  if (has(noInterrupt, 'tool_round_no_interrupt_word')) return 'unlimited';
  return 'continue';
}

// ---------------------------------------------------------------------------------------------
// The loop

function parseArgs(text) {
  if (text && typeof text === 'object') return text;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

async function requestJson(url, headers, body, signal) {
  const response = await fetchWithRetry(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  const text = await response.text();
  if (!response.ok) throw new Error(plainProviderErrorText(response.status, text));
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(tx('tool_no_valid_reply'));
  }
}

// Gemini contents of the loop's messages: tool results as role "function", the model's own
// parts sent back as they came.
function geminiContents(messages) {
  return messages.map((m) => {
    if (m.role === 'tool') {
      return { role: 'function', parts: [{ functionResponse: { name: m.name, response: { result: m.content } } }] };
    }
    if (m.role === 'assistant' && Array.isArray(m.parts)) return { role: 'model', parts: m.parts };
    return geminiContent(m);
  });
}

// One model request; answers {text, calls: [{id, name, args}], commit(results)} where `commit`
// appends the assistant turn and the results to the message list.
async function askModel(ctx, messages, signal) {
  const { config, base, tools } = ctx;
  const system = messages[0]?.role === 'system' ? String(messages[0].content ?? '') : '';
  const rest = messages.filter((m) => m.role !== 'system');
  if (config.apiType === 'anthropic-messages') {
    const body = { model: config.model, max_tokens: 8192, temperature: config.temperature, messages: rest };
    if (system) body.system = system;
    const wire = toolsForApi(tools, config.apiType);
    if (wire) body.tools = wire;
    const data = await requestJson(`${base}/messages`, buildModelHeaders(config.apiType, config.apiKey, config.baseUrl), body, signal);
    const blocks = Array.isArray(data?.content) ? data.content : [];
    const uses = blocks.filter((b) => b?.type === 'tool_use');
    return {
      text: blocks
        .filter((b) => b?.type === 'text')
        .map((b) => b.text ?? '')
        .join(''),
      calls: uses.map((b) => ({ id: b.id, name: b.name, args: parseArgs(b.input) })),
      commit(results) {
        messages.push({ role: 'assistant', content: blocks });
        messages.push({
          role: 'user',
          content: uses.map((b, i) => ({ type: 'tool_result', tool_use_id: b.id, content: results[i] })),
        });
      },
    };
  }
  if (config.apiType === 'google-gemini') {
    const body = { contents: geminiContents(rest), generationConfig: { temperature: config.temperature } };
    if (system) body.systemInstruction = { parts: [{ text: system }] };
    const wire = toolsForApi(tools, config.apiType);
    if (wire) body.tools = wire;
    const url = `${base}/models/${encodeURIComponent(config.model)}:generateContent?key=${encodeURIComponent(config.apiKey)}`;
    const data = await requestJson(url, buildModelHeaders('google-gemini'), body, signal);
    const parts = Array.isArray(data?.candidates?.[0]?.content?.parts) ? data.candidates[0].content.parts : [];
    const calls = parts.filter((p) => p?.functionCall);
    const text = parts
      .filter((p) => typeof p?.text === 'string')
      .map((p) => p.text)
      .join('');
    return {
      text,
      calls: calls.map((p) => ({ name: p.functionCall.name, args: parseArgs(p.functionCall.args ?? {}) })),
      commit(results) {
        messages.push({ role: 'assistant', content: text, parts });
        calls.forEach((p, i) => messages.push({ role: 'tool', name: p.functionCall.name, content: results[i] }));
      },
    };
  }
  const body = { model: config.model, messages, temperature: config.temperature };
  const wire = toolsForApi(tools, config.apiType);
  if (wire) body.tools = wire;
  const data = await requestJson(`${base}/chat/completions`, buildModelHeaders(config.apiType, config.apiKey, config.baseUrl), body, signal);
  const message = data?.choices?.[0]?.message;
  if (!message) throw new Error(tx('tool_no_valid_reply'));
  const toolCalls = Array.isArray(message.tool_calls) ? message.tool_calls : [];
  return {
    text: message.content || message.reasoning_content || '',
    calls: toolCalls.map((c) => ({ id: c.id, name: c?.function?.name, args: parseArgs(c?.function?.arguments) })),
    commit(results) {
      messages.push(message);
      toolCalls.forEach((c, i) => messages.push({ role: 'tool', tool_call_id: c.id, content: results[i] }));
    },
  };
}

// Runs the loop over `history`; `onStatus` gets short progress texts, `onToolHistory` the whole
// tool history whenever an entry is added or finished. Resolves {text, toolHistory}; rejects with
// the text to show, or as aborted when the user stopped.
export async function runToolLoop(history, onStatus, onToolHistory) {
  const settings = currentSettings();
  const config = modelConfig(settings);
  if (!isModelConfigured(config)) throw notConfiguredError();
  const base = normalizeBaseUrl(config.baseUrl, config.apiType);
  const mode = normalizeMode(settings?.mode);
  const tools = availableTools(settings);
  const limit = Number(settings?.autoRounds ?? 8) || 0;
  const system = await currentSystemPrompt(settings);
  const messages = [{ role: 'system', content: system }, ...(Array.isArray(history) ? history : [])];
  const toolHistory = [];
  const report = () => onToolHistory?.(toolHistory.map((entry) => ({ ...entry })));
  const ctx = { config, base, tools };
  let checkpoint = limit > 0 ? limit : null;
  let stopped = false;
  let own = null;
  const watch = (controller) => controller.signal.addEventListener('abort', () => (stopped = true), { once: true });

  try {
    for (let round = 0; ; round++) {
      if (stopped) throw abortError();
      if (checkpoint !== null && round >= checkpoint) {
        const options = roundOptions(limit);
        const answer = await askUser({ question: tx('tool_round_question', { round, limit }), type: 'single', options });
        if (stopped) throw abortError();
        const decision = roundDecision(answer, limit);
        if (decision === 'stop') return { text: tx('tool_round_stopped'), toolHistory };
        if (decision === 'rethink') messages.push({ role: 'user', content: MODEL_TEXT.changeApproach });
        checkpoint = decision === 'unlimited' ? null : round + limit;
      }
      releaseController(own);
      own = newController();
      watch(own);
      onStatus?.(round === 0 ? t('pages.assistant.status_ai_thinking') : tx('tool_status_round', { n: round + 1 }));
      const reply = await askModel(ctx, messages, own.signal);
      if (!reply.calls.length) return { text: reply.text, toolHistory };
      const results = [];
      for (const call of reply.calls) {
        if (stopped) throw abortError();
        const entry = { name: call.name, args: call.args, result: '', approved: true, pending: true };
        toolHistory.push(entry);
        report();
        const refusal = await confirmCall(call.name, call.args, mode);
        entry.result = refusal ?? (await executeTool(call.name, call.args));
        entry.approved = refusal === null;
        entry.pending = false;
        report();
        results.push(entry.result);
      }
      reply.commit(results);
    }
  } finally {
    releaseController(own);
  }
}

// ---------------------------------------------------------------------------------------------
// Tool blocks and media in the reply

const LABEL_KEYS = Object.freeze({
  run_command: 'tool_run_command',
  read_file: 'tool_read_file',
  write_file: 'tool_write_file',
  list_directory: 'tool_list_directory',
  get_system_info: 'tool_system_info',
  list_processes: 'tool_process_list',
  check_port: 'tool_check_port',
  skills_list: 'tool_skills_list',
  skills_info: 'tool_skills_info',
  skills_check: 'tool_skills_check',
  skills_install_dep: 'tool_skills_install',
  vovorozo_search: 'tool_vovorozo_search',
  vovorozo_install: 'tool_vovorozo_install',
});
const ICONS = Object.freeze({
  run_command: '⌨️',
  read_file: '📄',
  write_file: '✏️',
  list_directory: '📁',
  get_system_info: '💻',
  list_processes: '📊',
  check_port: '🔌',
  web_search: '🔍',
  fetch_url: '🌐',
  skills_list: '🧩',
  skills_info: '🧩',
  skills_check: '🧩',
  skills_install_dep: '📦',
  vovorozo_search: '🔎',
  vovorozo_install: '⬇️',
});

export function toolLabel(name) {
  return Object.hasOwn(LABEL_KEYS, name) ? tx(LABEL_KEYS[name]) : String(name ?? '');
}

export function toolArgSummary(name, args) {
  const a = args && typeof args === 'object' ? args : {};
  switch (name) {
    case 'run_command':
      return String(a.command ?? '');
    case 'read_file':
    case 'write_file':
    case 'list_directory':
      return String(a.path ?? '');
    case 'get_system_info':
    case 'skills_list':
    case 'skills_check':
      return '';
    case 'list_processes':
      return present(a.filter) ? String(a.filter) : tx('tool_filter_all');
    case 'check_port':
      return String(a.port ?? '');
    case 'skills_info':
      return String(a.name ?? '');
    case 'skills_install_dep':
      return `${String(a.kind ?? '')}: ${specTarget(a.spec)}`;
    case 'web_search':
    case 'vovorozo_search':
      return String(a.query ?? '');
    case 'vovorozo_install':
      return String(a.slug ?? '');
    default:
      return JSON.stringify(a);
  }
}

const cutResult = (text) => {
  const s = String(text ?? '');
  return s.length > 500 ? `${s.slice(0, 500)}...` : s;
};

// The markup of the tool blocks (every entry but `ask_user`); every value enters escaped.
export function renderToolBlocks(entries) {
  return (Array.isArray(entries) ? entries : [])
    .filter((e) => e && e.name !== 'ask_user')
    .map((e) => {
      const icon = ICONS[e.name] ?? '🔧';
      const head =
        `<span class="ast-tool-icon">${icon}</span>` +
        `<span class="ast-tool-label">${escapeMarkup(toolLabel(e.name))}</span>` +
        `<code class="ast-tool-args">${escapeMarkup(toolArgSummary(e.name, e.args))}</code>`;
      if (e.pending) {
        return `<div class="ast-tool-block pending">${head}<span class="ast-tool-status">${escapeMarkup(tx('tool_status_running'))}</span></div>`;
      }
      const status = e.approved === false ? tx('tool_status_denied') : tx('tool_status_done');
      return (
        `<details class="ast-tool-block${e.approved === false ? ' denied' : ''}"><summary>${head}` +
        `<span class="ast-tool-status">${escapeMarkup(status)}</span></summary>` +
        `<pre class="ast-tool-result">${escapeMarkup(cutResult(e.result))}</pre></details>`
      );
    })
    .join('');
}

const MEDIA_URL = /^https?:\/\/\S+\.(mp4|webm|mp3|wav|ogg|png|jpg|jpeg|gif|webp)$/i;
const isWebUrl = (value) => {
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
};

// The media a tool result stands for: {kind: "video"|"audio"|"image", url, type, caption}, or null.
export function mediaOf(result) {
  const text = String(result ?? '').trim();
  const m = MEDIA_URL.exec(text);
  if (m && isWebUrl(text)) {
    const ext = m[1].toLowerCase();
    if (ext === 'mp4' || ext === 'webm') return { kind: 'video', url: text, type: `video/${ext}`, caption: '' };
    if (ext === 'mp3' || ext === 'wav' || ext === 'ogg') return { kind: 'audio', url: text, type: `audio/${ext}`, caption: '' };
    return { kind: 'image', url: text, type: '', caption: '' };
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!data || typeof data !== 'object' || typeof data.media_url !== 'string' || !isWebUrl(data.media_url)) return null;
  const kind = data.media_type === 'video' ? 'video' : data.media_type === 'audio' ? 'audio' : 'image';
  return { kind, url: data.media_url, type: '', caption: typeof data.caption === 'string' ? data.caption : '' };
}

// The markup of the media among the results: players and images for web addresses only, every
// value escaped.
export function renderToolMedia(entries) {
  return (Array.isArray(entries) ? entries : [])
    .filter((e) => e && e.name !== 'ask_user' && !e.pending)
    .map((e) => mediaOf(e.result))
    .filter(Boolean)
    .map((m) => {
      const src = escapeMarkup(m.url);
      const type = m.type ? ` type="${escapeMarkup(m.type)}"` : '';
      let body;
      if (m.kind === 'video') body = `<video controls preload="metadata"><source src="${src}"${type}></video>`;
      else if (m.kind === 'audio') body = `<audio controls preload="metadata"><source src="${src}"${type}></audio>`;
      else body = `<img src="${src}" alt="" loading="lazy">`;
      const caption = m.caption ? `<div class="ast-media-caption">${escapeMarkup(m.caption)}</div>` : '';
      return `<div class="ast-tool-media">${body}${caption}</div>`;
    })
    .join('');
}
