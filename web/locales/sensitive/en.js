// Texts of the group sensitive (en).
export default {
  settings_enable: 'Enable sensitive info detection',
  settings_intro:
    'Before sending a message, automatically scan for API keys, private keys, ID numbers, mobile numbers, and credit cards. All detection runs locally — nothing is uploaded.',
  settings_save: 'Save',
  settings_section: 'Sensitive info detection',
  settings_types_label: 'Detected types',
  type_api_key_anthropic: 'Anthropic API key',
  type_api_key_google: 'Google API key',
  type_api_key_openai: 'OpenAI/DeepSeek/Kimi-style API key',
  type_cn_id_card: 'Chinese ID card number',
  type_cn_mobile: 'Chinese mobile number',
  type_credit_card: 'Credit card number',
  type_jwt: 'JWT token',
  type_pem_private: 'PEM private key',
  title: '{count} sensitive item(s) detected',
  hint: 'Before sending, you can mask, strip, or confirm the original message.',
  action_cancel: 'Cancel',
  action_strip: 'Strip matching lines',
  action_mask: 'Mask & send',
  action_send: 'Send as-is',
  confirm_send: '⚠ Send the original message? It contains {count} sensitive item(s).',
};
