// Texts of the page group pages.chat_debug (pt-BR).
export default {};
