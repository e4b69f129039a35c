// Texts of the group sensitive (fr).
export default {
  settings_enable: 'Activer la détection d\'informations sensibles',
  settings_intro:
    'Avant l\'envoi d\'un message, recherche automatiquement les clés API, clés privées, numéros d\'identité, numéros de mobile et cartes bancaires. Toute la détection est locale : rien n\'est envoyé.',
  settings_save: 'Enregistrer',
  settings_section: 'Détection d\'informations sensibles',
  settings_types_label: 'Types détectés',
  type_api_key_anthropic: 'Clé API Anthropic',
  type_api_key_google: 'Clé API Google',
  type_api_key_openai: 'Clé API de type OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'Numéro de carte d\'identité chinoise',
  type_cn_mobile: 'Numéro de mobile chinois',
  type_credit_card: 'Numéro de carte bancaire',
  type_jwt: 'Jeton JWT',
  type_pem_private: 'Clé privée PEM',
  title: '{count} élément(s) sensible(s) détecté(s)',
  hint: 'Avant l’envoi, vous pouvez masquer, retirer les lignes ou confirmer le message d’origine.',
  action_cancel: 'Annuler',
  action_strip: 'Retirer les lignes concernées',
  action_mask: 'Masquer et envoyer',
  action_send: 'Envoyer tel quel',
  confirm_send: '⚠ Envoyer le message d’origine ? Il contient {count} élément(s) sensible(s).',
};
