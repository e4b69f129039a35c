// Texts of pages.kelvoran (pt-BR).
export default {
};
