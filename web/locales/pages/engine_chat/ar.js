// Texts of pages.engine (Hermes chat, skills and memory pages) (ar).
export default {
};
