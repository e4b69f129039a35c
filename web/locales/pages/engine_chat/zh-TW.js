// Texts of pages.engine (Hermes chat, skills and memory pages) (zh-TW).
export default {
};
