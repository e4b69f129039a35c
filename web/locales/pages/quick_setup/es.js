// Texts of the page group pages.quick_setup (es).
export default {
  step1_title: 'Estado de OpenClaw',
  step1_desc: 'La configuración rápida empieza por confirmar que el backend de OpenClaw funciona. Es la base de todas las demás capacidades de IA.',
  openclaw_status: 'Backend de OpenClaw',
  openclaw_status_desc: 'Servicio local de Node.js que ejecuta Agents / herramientas / Skills',
  detecting: 'Detectando...',
  openclaw_ready: 'OpenClaw está listo',
  openclaw_missing: 'OpenClaw no detectado',
  recheck: 'Volver a comprobar',
  continue: 'Continuar',
  go_setup: 'Ir al asistente de instalación',
  step4_title: 'Configuración completada',
  step4_desc: 'Tu espacio de trabajo está listo. Es hora de usar las capacidades de Agent IA.',
  back: 'Volver',
  go_workbench: 'Entrar al espacio de trabajo',
};
