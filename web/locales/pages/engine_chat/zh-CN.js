// Texts of pages.engine (Hermes chat, skills and memory pages) (zh-CN).
export default {
};
