// Texts of the page group pages.chat_debug (es).
export default {};
