// Texts of the page group pages.settings (pt-BR).
export default {
  language: 'Idioma',
  language_desc: 'Altera o idioma da interface. A mudança vale na hora em todas as páginas.',
  user_css_disabled_toast: 'CSS personalizado desativado',
  user_css_enabled_toast: 'CSS personalizado ativado',
  user_css_has_content:
    'O user.css tem conteúdo personalizado. As mudanças valem após recarregar ou reiniciar o aplicativo.',
  user_css_no_content:
    'O user.css ainda não existe. Clicar em "Abrir no editor" cria o arquivo com um modelo de exemplo.',
  user_css_open: 'Abrir no editor',
  user_css_open_failed: 'Falha ao abrir: {error}',
  user_css_reload: 'Recarregar',
  user_css_reloaded: 'CSS personalizado recarregado',
  user_css_title: 'Tema CSS personalizado ✨',
  user_css_toggle_hint:
    'Lê ~/.tavlin/user.css e o insere em <head>, substituindo os tokens padrão do Apple Design (cor de destaque, fontes, espaçamento etc.)',
  user_css_toggle_label: 'Ativar substituição por user.css',
  user_css_web_notice:
    'No modo Web / Headless, o user.css é lido do sistema de arquivos do servidor. Recomenda-se usar o aplicativo de desktop.',
};
