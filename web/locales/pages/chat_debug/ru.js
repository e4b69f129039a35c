// Texts of the page group pages.chat_debug (ru).
export default {};
