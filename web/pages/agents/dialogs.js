// The AI-assisted dialogs that the agents page opens: the conversational panel, the scenario
// template dialog and the advanced wizard. Each entry takes the page's options ({mode, agent,
// availableAgents, onApplied}).
import { openConversationPanel as openPanel } from './conversation.js';
import { openTemplateDialog as openTemplates } from './template-dialog.js';

export function openConversationPanel(options = {}) {
  return openPanel(options);
}

// "立即去聊天微调/验证" of the template dialog go on in the configuration chat.
export function openTemplateDialog(options = {}) {
  return openTemplates(options, { openPanel });
}

export { openAdvancedWizard } from './wizard.js';
