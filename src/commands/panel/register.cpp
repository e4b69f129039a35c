// Registers the panel's own commands: its settings and side files, the search path, the log
// viewer and the user's style sheet.
namespace commands {

void register_settings_commands();
void register_path_commands();
void register_log_commands();
void register_theme_commands();

void register_panel_commands() {
  register_theme_commands();
  register_path_commands();
  register_settings_commands();
  register_log_commands();
}

}  // namespace commands
