// Texts of the page group pages.quick_setup (pt-BR).
export default {
  step1_title: 'Status do OpenClaw',
  step1_desc: 'A configuração rápida começa confirmando que o backend do OpenClaw está rodando. Ele sustenta todos os outros recursos de IA.',
  openclaw_status: 'Backend do OpenClaw',
  openclaw_status_desc: 'Serviço Node.js local que executa Agents / ferramentas / Skills',
  detecting: 'Detectando...',
  openclaw_ready: 'OpenClaw está pronto',
  openclaw_missing: 'OpenClaw não detectado',
  recheck: 'Verificar de novo',
  continue: 'Continuar',
  go_setup: 'Ir para o assistente de instalação',
  step4_title: 'Configuração concluída',
  step4_desc: 'Seu espaço de trabalho está pronto. Hora de usar os recursos de Agent de IA.',
  back: 'Voltar',
  go_workbench: 'Entrar no espaço de trabalho',
};
