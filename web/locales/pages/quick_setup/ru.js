// Texts of the page group pages.quick_setup (ru).
export default {
  step1_title: 'Состояние OpenClaw',
  step1_desc: 'Быстрая настройка начинается с проверки, что бэкенд OpenClaw работает. На нём держатся все остальные возможности ИИ.',
  openclaw_status: 'Бэкенд OpenClaw',
  openclaw_status_desc: 'Локальная служба Node.js, на которой работают агенты / инструменты / Skills',
  detecting: 'Проверка...',
  openclaw_ready: 'OpenClaw готов',
  openclaw_missing: 'OpenClaw не найден',
  recheck: 'Проверить снова',
  continue: 'Продолжить',
  go_setup: 'К мастеру установки',
  step4_title: 'Настройка завершена',
  step4_desc: 'Рабочее пространство готово. Пора пользоваться возможностями ИИ-агентов.',
  back: 'Назад',
  go_workbench: 'В рабочее пространство',
};
