// Texts of the group sensitive (ru).
export default {
  settings_enable: 'Включить поиск конфиденциальных данных',
  settings_intro:
    'Перед отправкой сообщения автоматически ищет ключи API, закрытые ключи, номера документов, телефонов и банковских карт. Проверка выполняется локально — ничего не передаётся.',
  settings_save: 'Сохранить',
  settings_section: 'Поиск конфиденциальных данных',
  settings_types_label: 'Искать',
  type_api_key_anthropic: 'Ключ API Anthropic',
  type_api_key_google: 'Ключ API Google',
  type_api_key_openai: 'Ключ API в стиле OpenAI/DeepSeek/Kimi',
  type_cn_id_card: 'Номер удостоверения личности КНР',
  type_cn_mobile: 'Номер мобильного телефона КНР',
  type_credit_card: 'Номер банковской карты',
  type_jwt: 'Токен JWT',
  type_pem_private: 'Закрытый ключ PEM',
  title: 'Обнаружено конфиденциальных данных: {count}',
  hint: 'Перед отправкой можно замаскировать данные, удалить строки или отправить сообщение как есть.',
  action_cancel: 'Отмена',
  action_strip: 'Удалить строки',
  action_mask: 'Замаскировать и отправить',
  action_send: 'Отправить как есть',
  confirm_send: '⚠ Отправить исходное сообщение? Конфиденциальных элементов в нём: {count}.',
};
