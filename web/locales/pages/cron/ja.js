// Texts of the page group pages.cron (ja).
export default {};
