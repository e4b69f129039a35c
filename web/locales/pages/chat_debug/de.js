// Texts of the page group pages.chat_debug (de).
export default {};
