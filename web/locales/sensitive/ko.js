// Texts of the group sensitive (ko).
export default {
  settings_enable: '민감 정보 감지 사용',
  settings_intro:
    '메시지를 보내기 전에 API 키, 개인 키, 신분증 번호, 휴대폰 번호, 카드 번호 등을 자동으로 검사하고 발견되면 확인 창을 띄웁니다. 모든 검사는 로컬에서 이루어지며 외부로 전송되지 않습니다.',
  settings_save: '저장',
  settings_section: '민감 정보 감지',
  settings_types_label: '감지 유형',
  type_api_key_anthropic: 'Anthropic API 키',
  type_api_key_google: 'Google API 키',
  type_api_key_openai: 'OpenAI/DeepSeek/Kimi 형식 API 키',
  type_cn_id_card: '중국 본토 신분증 번호',
  type_cn_mobile: '중국 본토 휴대폰 번호',
  type_credit_card: '신용카드 번호',
  type_jwt: 'JWT 토큰',
  type_pem_private: 'PEM 개인 키',
  title: '민감한 정보 {count}건이 감지되었습니다',
  hint: '보내기 전에 마스킹하거나, 해당 줄을 제거하거나, 원문 그대로 보낼 수 있습니다.',
  action_cancel: '취소',
  action_strip: '해당 줄 제거',
  action_mask: '마스킹 후 보내기',
  action_send: '원문 그대로 보내기',
  confirm_send: '⚠ 원문 그대로 보낼까요? 이 메시지에는 민감한 항목 {count}건이 있습니다.',
};
