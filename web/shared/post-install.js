// Steps that follow an install or upgrade of OpenClaw, shared by the setup and about pages and
// the shell's progress dialog.
import { api } from '../shell/api.js';
import { escapeMarkup } from './escape.js';

// Per-window key from which the doctor assistant's page takes a prompt once and sends it.
export const ASSISTANT_AUTO_PROMPT_KEY = 'assistant-auto-prompt';

// Hands `prompt` to the doctor assistant: stores it for the assistant page and opens /assistant.
// Never throws; without per-window storage the page still opens, just without the prompt.
export function navigateToAIAssistant(prompt) {
  try {
    globalThis.sessionStorage?.setItem(ASSISTANT_AUTO_PROMPT_KEY, String(prompt ?? ''));
  } catch {
    // storage switched off
  }
  try {
    globalThis.location.hash = '#/assistant';
  } catch {
    // no window to navigate
  }
}

const failureText = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The settings a freshly installed OpenClaw needs to work with the panel, applied to `config` in
// place: a local gateway, and the full tool profile with sessions visible to every agent (keys of
// the user's own tool settings kept). True when anything changed.
export function applyPostInstallDefaults(config) {
  let changed = false;
  if (!isObject(config.gateway)) {
    config.gateway = {};
    changed = true;
  }
  if (!config.gateway.mode) {
    config.gateway.mode = 'local';
    changed = true;
  }
  if (!isObject(config.tools) || config.tools.profile !== 'full') {
    const tools = { profile: 'full', sessions: { visibility: 'all' }, ...(isObject(config.tools) ? config.tools : {}) };
    tools.profile = 'full';
    if (!isObject(tools.sessions)) tools.sessions = {};
    tools.sessions.visibility = 'all';
    config.tools = tools;
    changed = true;
  }
  return changed;
}

// Installs the gateway service again (an npm install unloads it) and brings openclaw.json to the
// settings above. `modal` is the progress dialog; the texts are markup, `gatewayFail` holding
// "{error}" for the failure text. Never throws: a failed service install is one line in the
// dialog, a failed configuration update goes unreported.
export async function runPostInstall(modal, { gatewayMsg, gatewayOk, gatewayFail } = {}) {
  modal.appendLog(gatewayMsg);
  try {
    await api.installGateway();
    modal.appendHtmlLog(gatewayOk);
  } catch (err) {
    modal.appendHtmlLog(String(gatewayFail ?? '').replace('{error}', () => escapeMarkup(failureText(err))));
  }
  try {
    const config = await api.readOpenclawConfig();
    if (!isObject(config)) return;
    if (applyPostInstallDefaults(config)) await api.writeOpenclawConfig(config);
  } catch {
    // the panel works on; the dashboard forces these settings again when it loads
  }
}
