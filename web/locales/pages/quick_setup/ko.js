// Texts of the page group pages.quick_setup (ko).
export default {
  step1_title: 'OpenClaw 상태',
  step1_desc: '빠른 설정은 먼저 OpenClaw 백엔드가 실행 중인지 확인합니다. 다른 모든 AI 기능의 기반입니다.',
  openclaw_status: 'OpenClaw 백엔드',
  openclaw_status_desc: 'Agent / 도구 / Skills를 실행하는 로컬 Node.js 서비스',
  detecting: '감지 중...',
  openclaw_ready: 'OpenClaw가 준비되었습니다',
  openclaw_missing: 'OpenClaw를 찾지 못했습니다',
  recheck: '다시 확인',
  continue: '계속',
  go_setup: '설치 마법사로 이동',
  step4_title: '설정 완료',
  step4_desc: '작업 공간이 준비되었습니다. 이제 AI Agent 기능을 사용해 보세요.',
  back: '뒤로',
  go_workbench: '작업 공간으로',
};
