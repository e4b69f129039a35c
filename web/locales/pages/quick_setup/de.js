// Texts of the page group pages.quick_setup (de).
export default {
  step1_title: 'OpenClaw-Status',
  step1_desc: 'Die Schnelleinrichtung prüft zuerst, ob das OpenClaw-Backend läuft. Es trägt alle anderen KI-Funktionen.',
  openclaw_status: 'OpenClaw-Backend',
  openclaw_status_desc: 'Lokaler Node.js-Dienst für Agents / Werkzeuge / Skills',
  detecting: 'Wird erkannt...',
  openclaw_ready: 'OpenClaw ist bereit',
  openclaw_missing: 'OpenClaw nicht gefunden',
  recheck: 'Erneut prüfen',
  continue: 'Weiter',
  go_setup: 'Zum Installationsassistenten',
  step4_title: 'Einrichtung abgeschlossen',
  step4_desc: 'Ihr Arbeitsbereich ist bereit. Zeit für die KI-Agent-Funktionen.',
  back: 'Zurück',
  go_workbench: 'Zum Arbeitsbereich',
};
