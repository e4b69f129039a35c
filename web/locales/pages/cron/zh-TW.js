// Texts of the page group pages.cron (zh-TW).
export default {};
