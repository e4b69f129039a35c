// Texts of the page group pages.quick_setup (ja).
export default {
  step1_title: 'OpenClaw の状態',
  step1_desc: 'クイックセットアップは、まず OpenClaw バックエンドが動いているかを確認します。ほかのすべての AI 機能の土台です。',
  openclaw_status: 'OpenClaw バックエンド',
  openclaw_status_desc: 'Agent / ツール / Skills を動かすローカルの Node.js サービス',
  detecting: '検出中...',
  openclaw_ready: 'OpenClaw の準備ができました',
  openclaw_missing: 'OpenClaw が見つかりません',
  recheck: '再検出',
  continue: '続ける',
  go_setup: 'インストールウィザードへ',
  step4_title: 'セットアップ完了',
  step4_desc: 'ワークスペースの準備ができました。AI Agent の機能を使い始めましょう。',
  back: '戻る',
  go_workbench: 'ワークスペースへ',
};
