// Texts of the page group pages.cron (pt-BR).
export default {};
