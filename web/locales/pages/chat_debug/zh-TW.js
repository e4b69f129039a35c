// Texts of the page group pages.chat_debug (zh-TW).
export default {};
