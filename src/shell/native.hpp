// The native facilities the shell uses: dialogs, opening a target with the default application,
// launch at login and the tray icon. Each is an interface with a real implementation (GTK, GIO,
// an XDG autostart entry, AppIndicator) and a recording fake that tests select, so everything
// above them runs without a display. Also the application as the tray and the plug-ins see it.
//
// Every method is called on the main thread; callbacks are called on the main thread too.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace shell {

// ---- dialogs -----------------------------------------------------------------------------------

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::optional<std::string> ok_label;      // OK or Yes
  std::optional<std::string> cancel_label;  // Cancel or No
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;  // pick folders instead of files (open only)
  bool multiple = false;   // allow several choices (open only)
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a message box without blocking the loop; `done` gets true for OK/Yes, false for
  // Cancel/No or a dismissed box.
  virtual void message(const MessageOptions& options, std::function<void(bool)> done) = 0;
  // File or folder picker; `done` gets the chosen paths, or nothing when cancelled.
  virtual void open(const FileDialogOptions& options,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Save dialog; `done` gets the chosen path, or nothing when cancelled.
  virtual void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
};

// ---- opening a target with the default application ------------------------------------------

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the target to the system's default application. Returns the failure text, or nothing.
  virtual std::optional<std::string> open(const std::string& target) = 0;
};

// ---- launch at login ---------------------------------------------------------------------------

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Each throws std::runtime_error with the failure text.
  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual bool is_enabled() = 0;
};

// ---- the tray icon -----------------------------------------------------------------------------

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
};

struct TraySetup {
  std::string id;
  std::string tooltip;
  std::string icon_png;  // the image's PNG bytes
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& id)> on_menu_event;
  std::function<void()> on_double_click;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Makes the menu, the image and the icon. Returns the first failure text, or nothing. Without a
  // status-notifier host the icon exists but is not shown; that is no failure.
  virtual std::optional<std::string> create(TraySetup setup) = 0;
};

// The GTK window of a label carries the label under this object-data key; dialogs find their
// parent window `main` by it.
inline constexpr const char* kWindowLabelKey = "tavlin-window-label";

// ---- all of them ---------------------------------------------------------------------------------

struct Natives {
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<TrayHost> tray;
  bool fake = false;
};

// GTK dialogs, GIO's default-application launch, the XDG autostart entry of this program and an
// AppIndicator tray icon.
Natives real_natives();

// The recording fakes (shell/native_fake.hpp), for the program started with the test flag
// --fake-native. Reads TAVLIN_FAKE_TRAY_FAIL=1 (the tray cannot be made) and
// TAVLIN_FAKE_TRAY_CLICK=<id> (the tray delivers that menu event once the loop runs).
Natives fake_natives_from_env();

// ---- the application, as the tray and the plug-ins act on it --------------------------------------

class Application {
 public:
  virtual ~Application() = default;
  // Shows the window `main`, takes it out of the minimised state and gives it the keyboard focus,
  // each request made even when an earlier one failed. Nothing when the window is gone.
  virtual void show_main_window() = 0;
  // Asks the loop to end the process with this status; ends it at once when no loop runs.
  virtual void request_exit(int code) = 0;
  // Runs a command of the dispatcher in the background and drops its outcome. Returns at once.
  virtual void run_command_detached(std::string_view command, const nlohmann::json& args) = 0;
  // A read of the window `main` (size, position, state...), or its maximise toggle; nothing when
  // the operation is not available.
  virtual std::optional<nlohmann::json> window_query(std::string_view operation) = 0;
};

// The dispatcher's way of running a command in the background: dispatch on the main thread,
// asynchronous commands continue on the worker pool, the reply is dropped.
void dispatch_detached(std::string_view command, const nlohmann::json& args);

}  // namespace shell
