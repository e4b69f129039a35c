// Texts of the page group pages.chat_debug (zh-CN).
export default {};
