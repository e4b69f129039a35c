// Texts of pages.kelvoran (en).
export default {
};
