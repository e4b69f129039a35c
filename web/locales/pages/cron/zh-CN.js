// Texts of the page group pages.cron (zh-CN).
export default {};
