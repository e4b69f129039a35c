// Texts of the page group pages.chat_debug (ar).
export default {};
