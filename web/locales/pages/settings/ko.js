// Texts of the page group pages.settings (ko).
export default {
  language: '인터페이스 언어',
  language_desc: '표시 언어를 전환합니다. 모든 페이지에 즉시 적용됩니다.',
  user_css_disabled_toast: '사용자 CSS를 껐습니다',
  user_css_enabled_toast: '사용자 CSS를 켰습니다',
  user_css_has_content: 'user.css에 사용자 내용이 있습니다. 다시 불러오거나 앱을 다시 시작하면 적용됩니다.',
  user_css_no_content: 'user.css가 아직 없습니다. "편집기에서 열기"를 클릭하면 예제가 포함된 템플릿이 생성됩니다.',
  user_css_open: '편집기에서 열기',
  user_css_open_failed: '열기 실패: {error}',
  user_css_reload: '다시 불러오기',
  user_css_reloaded: '사용자 CSS를 다시 불러왔습니다',
  user_css_title: 'CSS 사용자 테마 ✨',
  user_css_toggle_hint: '~/.tavlin/user.css를 읽어 <head>에 삽입하여 Apple Design 기본 토큰(강조 색상, 글꼴, 간격 등)을 덮어씁니다',
  user_css_toggle_label: 'user.css 덮어쓰기 사용',
  user_css_web_notice: 'Web / Headless 모드에서는 user.css를 서버 환경에서 읽습니다. 데스크톱 앱 사용을 권장합니다.',
};
