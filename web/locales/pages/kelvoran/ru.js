// Texts of pages.kelvoran (ru).
export default {
};
