// Texts of pages.kelvoran (de).
export default {
};
