// Texts of pages.kelvoran (zh-CN).
export default {
};
