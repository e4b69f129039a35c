// Texts of pages.engine (Hermes chat, skills and memory pages) (ja).
export default {
};
