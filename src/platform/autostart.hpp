// Launch at login on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop
// (XDG_CONFIG_HOME unset, empty or relative: ~/.config), that starts the program with no extra
// arguments. Enabled exactly while the entry exists.
#pragma once
#include <filesystem>
#include <string>

#include "shell/native.hpp"

namespace platform {

class XdgAutostart : public shell::Autostart {
 public:
  // `file_name` without ".desktop"; `program` the absolute path started at login.
  XdgAutostart(std::string file_name, std::string app_name, std::filesystem::path program);

  void enable() override;   // writes the entry atomically
  void disable() override;  // removes it; no entry is no failure
  bool is_enabled() override;

  // Where the entry lives, read from the environment on every call.
  std::filesystem::path entry_path() const;
  // The entry's text.
  std::string entry_text() const;

 private:
  std::string file_name_;
  std::string app_name_;
  std::filesystem::path program_;
};

// The running program's absolute path (/proc/self/exe).
std::filesystem::path current_program_path();

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character, with
// '"', '`', '$' and '\' escaped inside the quotes and '%' doubled.
std::string desktop_exec_argument(std::string_view arg);

}  // namespace platform
