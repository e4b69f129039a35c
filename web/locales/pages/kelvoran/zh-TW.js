// Texts of pages.kelvoran (zh-TW).
export default {
};
