// Texts of the page group pages.cron (ko).
export default {};
