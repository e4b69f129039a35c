// Texts of the page group pages.cron (en).
export default {};
