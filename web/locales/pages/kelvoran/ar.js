// Texts of pages.kelvoran (ar).
export default {
};
