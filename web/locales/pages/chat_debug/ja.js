// Texts of the page group pages.chat_debug (ja).
export default {};
