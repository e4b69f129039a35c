// Texts of the page group pages.cron (ar).
export default {};
