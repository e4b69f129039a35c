// Texts of pages.engine (Hermes chat, skills and memory pages) (es).
export default {
};
