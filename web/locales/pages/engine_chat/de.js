// Texts of pages.engine (Hermes chat, skills and memory pages) (de).
export default {
};
