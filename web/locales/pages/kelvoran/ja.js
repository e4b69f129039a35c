// Texts of pages.kelvoran (ja).
export default {
};
