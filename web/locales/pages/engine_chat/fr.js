// Texts of pages.engine (Hermes chat, skills and memory pages) (fr).
export default {
};
