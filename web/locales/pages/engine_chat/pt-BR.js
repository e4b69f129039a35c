// Texts of pages.engine (Hermes chat, skills and memory pages) (pt-BR).
export default {
};
