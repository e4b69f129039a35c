// Texts of the group sensitive (zh-TW).
export default {
  settings_enable: '啟用敏感資訊偵測',
  settings_intro: '傳送訊息前自動掃描 API 金鑰、私密金鑰、身分證號、手機號碼、銀行卡號等敏感字串，命中後彈窗確認。所有偵測均在本機進行，不會外傳。',
  settings_save: '儲存',
  settings_section: '敏感資訊偵測',
  settings_types_label: '偵測類型',
  type_api_key_anthropic: 'Anthropic API 金鑰',
  type_api_key_google: 'Google API 金鑰',
  type_api_key_openai: 'OpenAI/DeepSeek/Kimi 風格 API 金鑰',
  type_cn_id_card: '中國大陸身分證號',
  type_cn_mobile: '中國大陸手機號碼',
  type_credit_card: '銀行卡號',
  type_jwt: 'JWT 權杖',
  type_pem_private: 'PEM 私密金鑰',
};
