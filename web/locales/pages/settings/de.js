// Texts of the page group pages.settings (de).
export default {
  language: 'Sprache',
  language_desc: 'Wechselt die Anzeigesprache. Die Änderung gilt sofort auf allen Seiten.',
  user_css_disabled_toast: 'Eigenes CSS deaktiviert',
  user_css_enabled_toast: 'Eigenes CSS aktiviert',
  user_css_has_content:
    'user.css enthält eigene Regeln. Sie wirken nach dem Neuladen oder einem Neustart der App.',
  user_css_no_content:
    'user.css gibt es noch nicht. Ein Klick auf „Im Editor öffnen“ legt die Datei mit einer Beispielvorlage an.',
  user_css_open: 'Im Editor öffnen',
  user_css_open_failed: 'Öffnen fehlgeschlagen: {error}',
  user_css_reload: 'Neu laden',
  user_css_reloaded: 'Eigenes CSS neu geladen',
  user_css_title: 'Eigenes CSS-Design ✨',
  user_css_toggle_hint:
    'Liest ~/.tavlin/user.css und fügt es in <head> ein; überschreibt die Standard-Tokens von Apple Design (Akzentfarbe, Schriften, Abstände usw.)',
  user_css_toggle_label: 'Überschreiben mit user.css aktivieren',
  user_css_web_notice:
    'Im Web-/Headless-Modus wird user.css aus dem Dateisystem des Servers gelesen. Empfohlen wird die Desktop-App.',
};
