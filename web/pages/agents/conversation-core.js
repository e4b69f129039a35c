// The pieces of the configuration chat that do not touch the screen: ids of messages, activity
// entries and runs, the chat requests added to the notes, the create-form check, and the phase
// runner that records each step and keeps the session's status.
import { isValidAgentId } from '../../shared/agent-config.js';
import { CHAT_NOTES_HEADING } from '../../shared/agent-wizard-prompts.js';
import { t } from '../../shell/i18n.js';

const random36 = (count) => {
  let out = '';
  while (out.length < count) out += Math.random().toString(36).slice(2);
  return out.slice(0, count);
};

// "<prefix>-<time in base 36>-<six random base-36 characters>".
export function makeId(prefix, now = Date.now()) {
  return `${prefix}-${now.toString(36)}-${random36(6)}`;
}

export function makeMessage(role, text, now = Date.now()) {
  return { id: makeId('agent-config-msg', now), role: role === 'user' ? 'user' : 'assistant', text: String(text ?? ''), timestamp: now };
}

export function makeActivity(phase, title, summary, detail, now = Date.now()) {
  return {
    id: makeId('agent-config-activity', now),
    phase,
    title: String(title ?? ''),
    summary: String(summary ?? ''),
    detail: String(detail ?? ''),
    status: 'running',
    timestamp: now,
  };
}


// `customNotes` with the user's chat texts numbered under a heading; the notes alone when nothing
// was sent.
export function extendCustomNotes(notes, userNotes) {
  const base = String(notes ?? '').trim();
  const texts = (Array.isArray(userNotes) ? userNotes : []).map((n) => String(n ?? '').trim()).filter(Boolean);
  if (texts.length === 0) return base;
  const list = [CHAT_NOTES_HEADING, ...texts.map((text, index) => `${index + 1}. ${text}`)].join('\n');
  return base ? `${base}\n\n${list}` : list;
}

// The create-form check of the chat; the first problem, or null.
export function chatCreateProblem(spec, { agentIds = [], parentAgentId = '' } = {}) {
  const id = String(spec?.agentId ?? '').trim();
  if (!id) return t('comp_agent_conversation.validate_missing_id');
  if (!isValidAgentId(id)) return t('comp_agent_conversation.validate_invalid_id');
  if (!String(spec?.name ?? '').trim()) return t('comp_agent_conversation.validate_missing_name');
  if (spec?.workspaceMode === 'custom' && !String(spec?.workspace ?? '').trim()) {
    return t('comp_agent_conversation.validate_custom_workspace');
  }
  if (agentIds.includes(id)) return t('comp_agent_conversation.validate_id_exists', { id });
  if (parentAgentId && id === parentAgentId) return t('comp_agent_conversation.validate_parent_same');
  return null;
}

// Runs phases one at a time. `state` holds busy, currentRunId, error and activity (newest first);
// `session(patch)` updates the runtime snapshot; `changed()` redraws; `panelTitle()` is the title
// of the idle session.
export function createPhaseRunner({ state, session, changed, panelTitle }) {
  return async function runPhase({ phase, title, summary, detail = '', timeoutLabel = '' }, task) {
    const entry = makeActivity(phase, title, summary, detail);
    state.activity = [entry, ...state.activity];
    state.busy = true;
    state.currentRunId = makeId('agent-config-run');
    state.error = '';
    session({ status: 'streaming', streaming: true, title });
    changed();
    try {
      const result = await task();
      entry.status = 'done';
      if (timeoutLabel) entry.summary = `${entry.summary}（${timeoutLabel}）`;
      session({ status: 'idle', streaming: false, title: panelTitle() });
      return result;
    } catch (err) {
      const message = typeof err === 'string' ? err : err?.message || String(err ?? '');
      entry.status = 'error';
      entry.summary = message;
      entry.detail = `${entry.detail}\n\n${(typeof err === 'object' && err?.stack) || message}`;
      state.error = message;
      session({ status: 'error', streaming: false, title: t('comp_agent_conversation.session_status_failed') });
      throw err;
    } finally {
      state.busy = false;
      changed();
    }
  };
}
