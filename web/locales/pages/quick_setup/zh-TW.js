// Texts of the page group pages.quick_setup (zh-TW).
export default {
  step1_title: 'OpenClaw 狀態',
  step1_desc: '一鍵設定會先確認 OpenClaw 後端執行環境。這是其餘 AI 能力的基礎。',
  openclaw_status: 'OpenClaw 後端',
  openclaw_status_desc: '本機 Node.js 服務，執行 Agent / 工具 / Skills',
  detecting: '偵測中...',
  openclaw_ready: 'OpenClaw 已就緒',
  openclaw_missing: '尚未偵測到 OpenClaw',
  recheck: '重新偵測',
  continue: '繼續',
  go_setup: '前往安裝精靈',
  step4_title: '設定完成',
  step4_desc: '工作台已準備就緒，可以開始使用 AI Agent 能力。',
  back: '返回',
  go_workbench: '進入工作台',
};
