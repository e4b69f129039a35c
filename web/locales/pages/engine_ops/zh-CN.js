// Texts of pages.engine (Hermes dashboard, logs, scheduled jobs and placeholder pages) (zh-CN).
export default {
};
