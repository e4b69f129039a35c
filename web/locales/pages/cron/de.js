// Texts of the page group pages.cron (de).
export default {};
