// Texts of the page group pages.settings (ja).
export default {
  language: '表示言語',
  language_desc: '表示言語を切り替えます。すべてのページにすぐ反映されます',
  user_css_disabled_toast: 'カスタム CSS を無効にしました',
  user_css_enabled_toast: 'カスタム CSS を有効にしました',
  user_css_has_content: 'user.css にカスタム内容があります。再読み込みまたはアプリの再起動後に反映されます。',
  user_css_no_content: 'user.css はまだ作成されていません。「エディタで開く」をクリックすると、サンプル付きのテンプレートが作成されます。',
  user_css_open: 'エディタで開く',
  user_css_open_failed: '開けませんでした：{error}',
  user_css_reload: '再読み込み',
  user_css_reloaded: 'カスタム CSS を再読み込みしました',
  user_css_title: 'CSS カスタムテーマ ✨',
  user_css_toggle_hint:
    '~/.tavlin/user.css を読み込んで <head> に挿入し、Apple Design の既定トークン（アクセントカラー、フォント、余白など）を上書きします',
  user_css_toggle_label: 'user.css による上書きを有効にする',
  user_css_web_notice: 'Web / Headless モードでは user.css はサーバー側の環境から読み込まれます。デスクトップ版での利用をおすすめします。',
};
