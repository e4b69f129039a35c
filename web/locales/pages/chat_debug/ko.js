// Texts of the page group pages.chat_debug (ko).
export default {};
