// Texts of the page group pages.settings (fr).
export default {
  language: 'Langue',
  language_desc: 'Change la langue d\'affichage. Le changement s\'applique immédiatement à toutes les pages.',
  user_css_disabled_toast: 'CSS personnalisé désactivé',
  user_css_enabled_toast: 'CSS personnalisé activé',
  user_css_has_content:
    'user.css contient des règles personnalisées. Elles s\'appliquent après rechargement ou redémarrage de l\'application.',
  user_css_no_content:
    'user.css n\'existe pas encore. Cliquer sur « Ouvrir dans l\'éditeur » le crée avec un modèle d\'exemple.',
  user_css_open: 'Ouvrir dans l\'éditeur',
  user_css_open_failed: 'Échec de l\'ouverture : {error}',
  user_css_reload: 'Recharger',
  user_css_reloaded: 'CSS personnalisé rechargé',
  user_css_title: 'Thème CSS personnalisé ✨',
  user_css_toggle_hint:
    'Lit ~/.tavlin/user.css et l\'injecte dans <head> pour surcharger les jetons par défaut d\'Apple Design (couleur d\'accent, polices, espacements, etc.)',
  user_css_toggle_label: 'Activer la surcharge user.css',
  user_css_web_notice:
    'En mode Web / Headless, user.css est lu depuis le système de fichiers du serveur. La version de bureau est recommandée.',
};
