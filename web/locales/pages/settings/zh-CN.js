// Texts of the page group pages.settings (zh-CN).
export default {
  language: '界面语言',
  language_desc: '切换界面显示语言，所有页面将立即生效',
  user_css_disabled_toast: '已禁用自定义 CSS',
  user_css_enabled_toast: '已启用自定义 CSS',
  user_css_has_content: 'user.css 已有自定义内容。重启后或点击「重新加载」即可生效。',
  user_css_no_content: 'user.css 尚未创建。点击「在编辑器打开」会自动生成带示例的模板文件。',
  user_css_open: '在编辑器打开',
  user_css_open_failed: '打开失败：{error}',
  user_css_reload: '重新加载',
  user_css_reloaded: '自定义 CSS 已刷新',
  user_css_title: 'CSS 自定义主题 ✨',
  user_css_toggle_hint: '读取 ~/.tavlin/user.css 并注入到 <head>，可覆盖 Apple Design 默认 token（主色、字体、间距等）',
  user_css_toggle_label: '启用 user.css 覆盖',
  user_css_web_notice: 'Web / Headless 模式下 user.css 只读当前服务端环境，建议在桌面端使用。',
};
