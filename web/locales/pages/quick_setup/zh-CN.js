// Texts of the page group pages.quick_setup (zh-CN).
export default {
  step1_title: 'OpenClaw 状态',
  step1_desc: '一键配置首先确认 OpenClaw 后端运行环境。这是其余 AI 能力的基础。',
  openclaw_status: 'OpenClaw 后端',
  openclaw_status_desc: '本地 Node.js 服务,运行 Agent / 工具 / Skills',
  detecting: '检测中...',
  openclaw_ready: 'OpenClaw 已就绪',
  openclaw_missing: '尚未检测到 OpenClaw',
  recheck: '重新检测',
  continue: '继续',
  go_setup: '前往安装向导',
  step4_title: '配置完成',
  step4_desc: '工作台已准备就绪,可以开始使用 AI Agent 能力。',
  back: '返回',
  go_workbench: '进入工作台',
};
