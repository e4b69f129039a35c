/*
 * Turns launch at login on and off by writing, deleting and looking for one desktop entry file.
 * All three operations compute the file's path afresh through entry_path, so they agree only while
 * the environment stays the same. The entry's text is built from the names and program path fixed
 * at construction, passing through two layers of escaping: first the Exec quoting, then the string
 * escaping shared by every value. Failures to write or delete surface as std::runtime_error, while
 * is_enabled answers false when the lookup itself fails.
 */
#include "platform/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "core/fs.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

// A value of a desktop entry string key: backslash, newline, tab and return escaped.
std::string desktop_value(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

fs::path config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v && fs::path(v).is_absolute()) return v;
  auto home = core::home_dir();
  // With no usable XDG_CONFIG_HOME and no home directory there is nowhere to put the entry, so
  // enable, disable and is_enabled all throw here.
  if (!home) throw std::runtime_error("the home directory is unknown");
  return *home / ".config";
}

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
  // '%' is absent from this set because doubling alone protects it: "/opt/a%b" becomes /opt/a%%b
  // without quotes, while "/opt/my app" becomes "/opt/my app" inside quotes.
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string body;
  for (char c : arg) {
    if (c == '%') {
      body += "%%";
    } else {
      body += c;
    }
  }
  // An empty argument has no reserved character but must still be quoted, or it would vanish from
  // the command line.
  if (!arg.empty() && arg.find_first_of(reserved) == std::string_view::npos) return body;
  std::string quoted = "\"";
  for (char c : body) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

fs::path current_program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own path: " + core::error_text(ec));
  return p;
}

XdgAutostart::XdgAutostart(std::string file_name, std::string app_name, fs::path program)
    : file_name_(std::move(file_name)), app_name_(std::move(app_name)), program_(std::move(program)) {}

fs::path XdgAutostart::entry_path() const { return config_home() / "autostart" / (file_name_ + ".desktop"); }

std::string XdgAutostart::entry_text() const {
  // Exec is escaped twice, in this order, because a reader undoes the string escapes first and the
  // quoting second: a '$' in the path becomes \$ inside the quotes and then \\$ in the file.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + desktop_value(app_name_) + "\n"
         "Comment=" + desktop_value(app_name_) + " startup script\n"
         "Exec=" + desktop_value(desktop_exec_argument(program_.string())) + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

void XdgAutostart::enable() {
  try {
    const fs::path entry = entry_path();
    fs::create_directories(entry.parent_path());
    core::atomic_write(entry, entry_text(), 0644);
  } catch (const fs::filesystem_error& e) {
    // The unknown-home error from config_home is a plain runtime_error, so neither handler catches
    // it and its own message reaches the caller.
    throw std::runtime_error("failed to enable launch at login: " + core::error_text(e.code()));
  } catch (const std::system_error& e) {
    throw std::runtime_error("failed to enable launch at login: " + core::error_text(e.code()));
  }
}

void XdgAutostart::disable() {
  std::error_code ec;
  const fs::path entry = entry_path();
  // remove returns false both for a missing file and for a failure; only the failure sets ec.
  if (!fs::remove(entry, ec) && ec) {
    throw std::runtime_error("failed to disable launch at login: " + core::error_text(ec));
  }
}

bool XdgAutostart::is_enabled() {
  std::error_code ec;
  return fs::exists(entry_path(), ec);
}

}  // namespace platform
