// Texts of the group sensitive (es).
export default {
  settings_enable: 'Activar la detección de información sensible',
  settings_intro:
    'Antes de enviar un mensaje, busca automáticamente claves API, claves privadas, números de identidad, números de móvil y tarjetas de crédito. Toda la detección es local: no se envía nada.',
  settings_save: 'Guardar',
  settings_section: 'Detección de información sensible',
  settings_types_label: 'Tipos detectados',
  type_api_key_anthropic: 'Clave API de Anthropic',
  type_api_key_google: 'Clave API de Google',
  type_api_key_openai: 'Clave API estilo OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'Número de documento de identidad chino',
  type_cn_mobile: 'Número de móvil chino',
  type_credit_card: 'Número de tarjeta de crédito',
  type_jwt: 'Token JWT',
  type_pem_private: 'Clave privada PEM',
  title: 'Se detectaron {count} elemento(s) sensible(s)',
  hint: 'Antes de enviar puedes enmascarar, quitar las líneas o confirmar el mensaje original.',
  action_cancel: 'Cancelar',
  action_strip: 'Quitar las líneas',
  action_mask: 'Enmascarar y enviar',
  action_send: 'Enviar tal cual',
  confirm_send: '⚠ ¿Enviar el mensaje original? Contiene {count} elemento(s) sensible(s).',
};
