// Texts of the page group pages.settings (ru).
export default {
  language: 'Язык интерфейса',
  language_desc: 'Переключает язык интерфейса. Изменение сразу действует на всех страницах.',
  user_css_disabled_toast: 'Свой CSS отключён',
  user_css_enabled_toast: 'Свой CSS включён',
  user_css_has_content:
    'В user.css есть собственные правила. Они применятся после перезагрузки или перезапуска приложения.',
  user_css_no_content: 'Файл user.css ещё не создан. Кнопка «Открыть в редакторе» создаст его с примером.',
  user_css_open: 'Открыть в редакторе',
  user_css_open_failed: 'Не удалось открыть: {error}',
  user_css_reload: 'Перезагрузить',
  user_css_reloaded: 'Свой CSS перезагружен',
  user_css_title: 'Своя тема CSS ✨',
  user_css_toggle_hint:
    'Читает ~/.tavlin/user.css и вставляет его в <head>, переопределяя стандартные токены Apple Design (акцентный цвет, шрифты, отступы и т. д.)',
  user_css_toggle_label: 'Включить переопределение через user.css',
  user_css_web_notice:
    'В режиме Web / Headless файл user.css читается из файловой системы сервера. Рекомендуется настольное приложение.',
};
