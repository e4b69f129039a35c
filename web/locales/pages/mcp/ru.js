// Texts of the page group pages.mcp (ru).
export default {
  btn_from_template: 'Из шаблона',
  btn_new: '+ Добавить сервер',
  btn_use_template: 'Использовать шаблон',
  delete_confirm: 'Удалить сервер MCP «{name}»?',
  delete_success: 'Сервер MCP «{name}» удалён',
  editor_title_edit: 'Изменить сервер MCP — {name}',
  editor_title_new: 'Добавить сервер MCP',
  empty_desc:
    'Выберите шаблон, чтобы быстро добавить популярные инструменты (файловая система, GitHub, загрузка веб-страниц, долговременная память), или введите JSON вручную',
  empty_title: 'Серверы MCP ещё не настроены',
  err_command_required: 'JSON должен содержать поле command',
  err_json_parse: 'Ошибка разбора JSON: {error}',
  err_json_shape: 'JSON должен быть объектом (не массивом и не простым значением)',
  err_name_format: 'Имя может содержать только латинские буквы, цифры, подчёркивания или дефисы',
  err_name_required: 'Введите имя сервера',
  field_json: 'Настройки JSON',
  field_json_hint: 'Содержит поля command, args, env. См. официальную спецификацию MCP',
  field_name: 'Имя сервера',
  field_name_hint:
    'Только латинские буквы, цифры, подчёркивания и дефисы — служит уникальным идентификатором',
  field_name_placeholder: 'например, filesystem',
  info_desc:
    'Настройки MCP хранятся в ~/.openclaw/mcp.json и общие для OpenClaw / Hermes и любого подключённого агента. Включение и отключение действуют сразу.',
  info_title: 'Одна настройка для всех агентов',
  load_failed: 'Не удалось загрузить настройки MCP: {error}',
  page_desc:
    'MCP (Model Context Protocol) — общий протокол инструментов для агентов: настройте один раз и используйте везде',
  save_failed: 'Не удалось сохранить: {error}',
  save_success: 'Настройки MCP сохранены',
  template_picker_title: 'Выберите шаблон сервера MCP',
  title: 'Инструменты MCP',
  toggle_disabled: '«{name}» отключён',
  toggle_enabled: '«{name}» включён',
  toggle_hint: 'Включить/отключить этот сервер',
};
