// Texts of the page group pages.cron (es).
export default {};
