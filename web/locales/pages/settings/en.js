// Texts of the page group pages.settings (en).
export default {
  language: 'Language',
  language_desc: 'Switch the display language. Changes take effect immediately across all pages.',
  user_css_disabled_toast: 'Custom CSS disabled',
  user_css_enabled_toast: 'Custom CSS enabled',
  user_css_has_content: 'user.css has custom content. Changes take effect after reload or app restart.',
  user_css_no_content:
    'user.css not created yet. Clicking "Open in editor" will create it with example template.',
  user_css_open: 'Open in editor',
  user_css_open_failed: 'Failed to open: {error}',
  user_css_reload: 'Reload',
  user_css_reloaded: 'Custom CSS reloaded',
  user_css_title: 'Custom CSS Theme ✨',
  user_css_toggle_hint:
    'Read ~/.tavlin/user.css and inject into <head>, overriding Apple Design default tokens (accent color, fonts, spacing, etc.)',
  user_css_toggle_label: 'Enable user.css override',
  user_css_web_notice:
    'In Web / Headless mode, user.css is read from the server\'s filesystem. Desktop mode is recommended.',
};
