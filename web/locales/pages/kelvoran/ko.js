// Texts of pages.kelvoran (ko).
export default {
};
