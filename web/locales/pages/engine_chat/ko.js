// Texts of pages.engine (Hermes chat, skills and memory pages) (ko).
export default {
};
