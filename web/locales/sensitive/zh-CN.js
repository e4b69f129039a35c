// Texts of the group sensitive (zh-CN).
export default {
  settings_enable: '启用敏感信息检测',
  settings_intro: '发送消息前自动扫描 API Key、私钥、身份证号、手机号、银行卡号等敏感串,命中后弹窗确认。所有检测均在本地进行,不外发。',
  settings_save: '保存',
  settings_section: '敏感信息检测',
  settings_types_label: '检测类型',
  type_api_key_anthropic: 'Anthropic API Key',
  type_api_key_google: 'Google API Key',
  type_api_key_openai: 'OpenAI/DeepSeek/Kimi 风格 API Key',
  type_cn_id_card: '中国大陆身份证号',
  type_cn_mobile: '中国大陆手机号',
  type_credit_card: '银行卡号',
  type_jwt: 'JWT Token',
  type_pem_private: 'PEM 私钥',
};
