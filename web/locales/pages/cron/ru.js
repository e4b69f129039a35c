// Texts of the page group pages.cron (ru).
export default {};
