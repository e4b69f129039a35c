// Texts of the page group pages.settings (es).
export default {
  language: 'Idioma',
  language_desc: 'Cambia el idioma de la interfaz. El cambio se aplica al instante en todas las páginas.',
  user_css_disabled_toast: 'CSS personalizado desactivado',
  user_css_enabled_toast: 'CSS personalizado activado',
  user_css_has_content:
    'user.css tiene contenido propio. Los cambios se aplican al recargar o al reiniciar la aplicación.',
  user_css_no_content:
    'user.css aún no existe. Al pulsar "Abrir en el editor" se creará con una plantilla de ejemplo.',
  user_css_open: 'Abrir en el editor',
  user_css_open_failed: 'No se pudo abrir: {error}',
  user_css_reload: 'Recargar',
  user_css_reloaded: 'CSS personalizado recargado',
  user_css_title: 'Tema CSS personalizado ✨',
  user_css_toggle_hint:
    'Lee ~/.tavlin/user.css y lo inserta en <head>, sustituyendo los tokens predeterminados de Apple Design (color de acento, fuentes, espaciado, etc.)',
  user_css_toggle_label: 'Activar la sustitución con user.css',
  user_css_web_notice:
    'En modo Web / Headless, user.css se lee del sistema de archivos del servidor. Se recomienda la versión de escritorio.',
};
