// Texts of the page group pages.chat_debug (en).
export default {};
