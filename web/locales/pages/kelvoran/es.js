// Texts of pages.kelvoran (es).
export default {
};
