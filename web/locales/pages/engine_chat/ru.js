// Texts of pages.engine (Hermes chat, skills and memory pages) (ru).
export default {
};
