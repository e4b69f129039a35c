// Texts of pages.kelvoran (fr).
export default {
};
