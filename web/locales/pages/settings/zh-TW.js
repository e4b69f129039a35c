// Texts of the page group pages.settings (zh-TW).
export default {
  language: '介面語言',
  language_desc: '切換介面顯示語言，所有頁面將立即生效',
  user_css_disabled_toast: '已停用自訂 CSS',
  user_css_enabled_toast: '已啟用自訂 CSS',
  user_css_has_content: 'user.css 已有自訂內容。重新啟動後或點擊「重新載入」即可生效。',
  user_css_no_content: 'user.css 尚未建立。點擊「在編輯器開啟」會自動產生附範例的範本檔案。',
  user_css_open: '在編輯器開啟',
  user_css_open_failed: '開啟失敗：{error}',
  user_css_reload: '重新載入',
  user_css_reloaded: '自訂 CSS 已重新整理',
  user_css_title: 'CSS 自訂主題 ✨',
  user_css_toggle_hint: '讀取 ~/.tavlin/user.css 並注入到 <head>，可覆寫 Apple Design 預設 token（主色、字型、間距等）',
  user_css_toggle_label: '啟用 user.css 覆寫',
  user_css_web_notice: 'Web / Headless 模式下 user.css 僅讀取目前伺服器端環境，建議在桌面端使用。',
};
