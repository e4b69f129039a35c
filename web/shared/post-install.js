// Steps that follow an install or upgrade of OpenClaw, shared by the setup and about pages and
// the shell's progress dialog.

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
