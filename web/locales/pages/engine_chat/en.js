// Texts of pages.engine (Hermes chat, skills and memory pages) (en).
export default {
};
