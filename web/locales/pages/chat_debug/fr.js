// Texts of the page group pages.chat_debug (fr).
export default {};
