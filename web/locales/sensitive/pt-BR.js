// Texts of the group sensitive (pt-BR).
export default {
  settings_enable: 'Ativar detecção de informações sensíveis',
  settings_intro:
    'Antes de enviar uma mensagem, procura automaticamente chaves de API, chaves privadas, números de identidade, celulares e cartões de crédito. Toda a detecção é local — nada é enviado.',
  settings_save: 'Salvar',
  settings_section: 'Detecção de informações sensíveis',
  settings_types_label: 'Tipos detectados',
  type_api_key_anthropic: 'Chave de API da Anthropic',
  type_api_key_google: 'Chave de API do Google',
  type_api_key_openai: 'Chave de API no estilo OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'Número de identidade chinesa',
  type_cn_mobile: 'Número de celular chinês',
  type_credit_card: 'Número de cartão de crédito',
  type_jwt: 'Token JWT',
  type_pem_private: 'Chave privada PEM',
  title: '{count} item(ns) sensível(is) detectado(s)',
  hint: 'Antes de enviar, você pode mascarar, remover as linhas ou confirmar a mensagem original.',
  action_cancel: 'Cancelar',
  action_strip: 'Remover linhas afetadas',
  action_mask: 'Mascarar e enviar',
  action_send: 'Enviar como está',
  confirm_send: '⚠ Enviar a mensagem original? Ela contém {count} item(ns) sensível(is).',
};
