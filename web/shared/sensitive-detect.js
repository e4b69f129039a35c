// The check every outgoing chat text passes before it leaves the panel for a model. It answers
// {action, text}: "cancel" (text null) stops the send; any other action sends the text it gives.
//
// The detector itself (patterns, dialog, masking) is not part of this build yet: every text is
// sent as it is.
export async function checkOutgoingText(text) {
  return { action: 'send', text };
}
