// Texts of the group sensitive (de).
export default {
  settings_enable: 'Erkennung sensibler Daten aktivieren',
  settings_intro:
    'Vor dem Senden einer Nachricht wird automatisch nach API-Schlüsseln, privaten Schlüsseln, Ausweis-, Mobil- und Kartennummern gesucht. Die Erkennung läuft vollständig lokal – nichts wird hochgeladen.',
  settings_save: 'Speichern',
  settings_section: 'Erkennung sensibler Daten',
  settings_types_label: 'Erkannte Arten',
  type_api_key_anthropic: 'Anthropic-API-Schlüssel',
  type_api_key_google: 'Google-API-Schlüssel',
  type_api_key_openai: 'API-Schlüssel im Stil von OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'Chinesische Ausweisnummer',
  type_cn_mobile: 'Chinesische Mobilnummer',
  type_credit_card: 'Kreditkartennummer',
  type_jwt: 'JWT-Token',
  type_pem_private: 'PEM-Privatschlüssel',
  title: '{count} sensible Angabe(n) gefunden',
  hint: 'Vor dem Senden kannst du maskieren, die Zeilen entfernen oder die Nachricht unverändert senden.',
  action_cancel: 'Abbrechen',
  action_strip: 'Betroffene Zeilen entfernen',
  action_mask: 'Maskieren & senden',
  action_send: 'Unverändert senden',
  confirm_send: '⚠ Originalnachricht senden? Sie enthält {count} sensible Angabe(n).',
};
