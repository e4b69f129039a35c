// Texts of the page group pages.quick_setup (fr).
export default {
  step1_title: 'État d’OpenClaw',
  step1_desc: 'La configuration rapide vérifie d’abord que le backend OpenClaw fonctionne. Il alimente toutes les autres capacités IA.',
  openclaw_status: 'Backend OpenClaw',
  openclaw_status_desc: 'Service Node.js local qui exécute Agents / outils / Skills',
  detecting: 'Détection...',
  openclaw_ready: 'OpenClaw est prêt',
  openclaw_missing: 'OpenClaw non détecté',
  recheck: 'Revérifier',
  continue: 'Continuer',
  go_setup: 'Ouvrir l\'assistant d\'installation',
  step4_title: 'Configuration terminée',
  step4_desc: 'Votre espace de travail est prêt. Place aux capacités d\'Agent IA.',
  back: 'Retour',
  go_workbench: 'Entrer dans l\'espace de travail',
};
