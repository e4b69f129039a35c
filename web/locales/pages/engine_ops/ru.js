// Texts of pages.engine (Hermes dashboard, logs, scheduled jobs and placeholder pages) (ru).
export default {
};
