// The AI-assisted dialogs that the agents page opens: the conversational panel, the scenario
// template dialog and the advanced wizard. Each entry takes the page's options ({mode, agent,
// availableAgents, onApplied}); the dialogs themselves are not part of this build yet, so each
// says so and opens nothing.
import { t } from '../../shell/i18n.js';
import { toast } from '../../shell/toast.js';

function notAvailable(nameKey) {
  toast(t('pages.agents.dialog_unavailable', { name: t(nameKey) }), 'info');
  return { close() {} };
}

export function openConversationPanel(_options = {}) {
  return notAvailable('pages.agents.btn_chat_add');
}

export function openTemplateDialog(_options = {}) {
  return notAvailable('pages.agents.btn_template_add');
}

export function openAdvancedWizard(_options = {}) {
  return notAvailable('pages.agents.btn_advanced_add');
}
