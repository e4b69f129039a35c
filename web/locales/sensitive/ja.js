// Texts of the group sensitive (ja).
export default {
  settings_enable: '機密情報の検出を有効にする',
  settings_intro:
    'メッセージ送信前に API キー、秘密鍵、身分証番号、携帯電話番号、カード番号などを自動で検査し、見つかった場合は確認ダイアログを表示します。検出はすべてローカルで行われ、外部には送信されません。',
  settings_save: '保存',
  settings_section: '機密情報の検出',
  settings_types_label: '検出する種類',
  type_api_key_anthropic: 'Anthropic API キー',
  type_api_key_google: 'Google API キー',
  type_api_key_openai: 'OpenAI/DeepSeek/Kimi 形式の API キー',
  type_cn_id_card: '中国大陸の身分証番号',
  type_cn_mobile: '中国大陸の携帯電話番号',
  type_credit_card: 'クレジットカード番号',
  type_jwt: 'JWT トークン',
  type_pem_private: 'PEM 秘密鍵',
  title: '{count} 件の機密情報を検出しました',
  hint: '送信前に、マスク、該当行の削除、または原文のまま送信を選べます。',
  action_cancel: 'キャンセル',
  action_strip: '該当行を削除',
  action_mask: 'マスクして送信',
  action_send: 'そのまま送信',
  confirm_send: '⚠ 原文のまま送信しますか?このメッセージには {count} 件の機密情報が含まれています。',
};
