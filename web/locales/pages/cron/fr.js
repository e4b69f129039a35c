// Texts of the page group pages.cron (fr).
export default {};
