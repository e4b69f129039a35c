/*
 * Answers the shell's native calls from preset fields and records them, so a test can check what
 * was asked. A dialog call stores its options, logs a line and passes its answer through one
 * delivery step, which runs the callback at once or queues it until release. The opener, autostart
 * and tray answer directly, and a set failure text turns their calls into failures. The factory at
 * the end wires one log to standard error into all four fakes and sets their answers from
 * environment variables. Nothing here takes a lock, so the main-thread rule of the interfaces must
 * hold.
 */
#include "shell/native_fake.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/runtime.hpp"

namespace shell {
namespace {

// The log is optional: calling an empty std::function would throw std::bad_function_call.
void note(const FakeLog& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace

// ---- dialogs -----------------------------------------------------------------------------------

void FakeDialogs::deliver(std::function<void()> fn) {
  if (hold) {
    held_.push_back(std::move(fn));
  } else {
    fn();
  }
}

void FakeDialogs::release() {
  // Emptied before the first callback runs: a callback may open another dialog while `hold` is
  // set, and a push into the vector being walked would break the loop. Such an answer waits for
  // the next release().
  auto held = std::move(held_);
  held_.clear();
  for (auto& fn : held) fn();
}

void FakeDialogs::message(const MessageOptions& options, std::function<void(bool)> done) {
  calls.push_back({"message", options, {}});
  // Dumped as JSON so that quotes and line breaks are escaped and the record stays on one line.
  note(log, "dialog message " + json(options.message).dump());
  // The answer is copied now, so changing `answer` later does not alter a held box.
  deliver([done = std::move(done), answer = answer] { done(answer); });
}

void FakeDialogs::open(const FileDialogOptions& options,
                       std::function<void(std::optional<std::vector<std::string>>)> done) {
  calls.push_back({"open", {}, options});
  note(log, std::string("dialog open") + (options.directory ? " directory" : ""));
  deliver([done = std::move(done), result = open_result] { done(result); });
}

void FakeDialogs::save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  calls.push_back({"save", {}, options});
  note(log, "dialog save");
  deliver([done = std::move(done), result = save_result] { done(result); });
}

// ---- opener -----------------------------------------------------------------------------------

std::optional<std::string> FakeOpener::open(const std::string& target) {
  opened.push_back(target);
  note(log, "opener open " + target);
  return fail;
}

// ---- launch at login -------------------------------------------------------------------------

void FakeAutostart::enable() {
  calls.push_back("enable");
  note(log, "autostart enable");
  // Thrown after the call is recorded but before the state changes, so a failed attempt shows in
  // `calls` and leaves `enabled` as it was.
  if (fail) throw std::runtime_error(*fail);
  enabled = true;
}

void FakeAutostart::disable() {
  calls.push_back("disable");
  note(log, "autostart disable");
  if (fail) throw std::runtime_error(*fail);
  enabled = false;
}

bool FakeAutostart::is_enabled() {
  calls.push_back("is_enabled");
  if (fail) throw std::runtime_error(*fail);
  return enabled;
}

// ---- tray ---------------------------------------------------------------------------------------

std::optional<std::string> FakeTrayHost::create(TraySetup setup) {
  if (fail) {
    note(log, "tray create failed");
    return fail;
  }
  std::string items;
  // A separator prints as a bar: the ids "show", "" and "quit" log "tray created show | quit".
  for (const auto& item : setup.menu) items += " " + (item.id.empty() ? std::string("|") : item.id);
  note(log, "tray created" + items);
  created = std::move(setup);
  return std::nullopt;
}

void FakeTrayHost::click(const std::string& id) {
  note(log, "tray menu event " + id);
  if (created && created->on_menu_event) created->on_menu_event(id);
}

void FakeTrayHost::double_click() {
  note(log, "tray double click");
  if (created && created->on_double_click) created->on_double_click();
}

// ---- the program's test mode ---------------------------------------------------------------------

namespace {

// Delivers TAVLIN_FAKE_TRAY_CLICK once the tray exists and the loop runs.
class ScriptedTrayHost : public FakeTrayHost {
 public:
  std::optional<std::string> create(TraySetup setup) override {
    auto result = FakeTrayHost::create(std::move(setup));
    if (!result && click_on_start) {
      // Posted, not called here, so the handler does not run inside create(). The id is copied,
      // but `this` is not: the host must still exist when the function runs.
      core::post_main([this, id = *click_on_start] { click(id); });
    }
    return result;
  }
  std::optional<std::string> click_on_start;
};

}  // namespace

Natives fake_natives_from_env() {
  FakeLog log = [](const std::string& line) {
    std::fprintf(stderr, "[fake-native] %s\n", line.c_str());
    std::fflush(stderr);
  };
  auto dialogs = std::make_unique<FakeDialogs>();
  dialogs->log = log;
  auto opener = std::make_unique<FakeOpener>();
  opener->log = log;
  auto autostart = std::make_unique<FakeAutostart>();
  autostart->log = log;
  auto tray = std::make_unique<ScriptedTrayHost>();
  tray->log = log;
  if (const char* v = std::getenv("TAVLIN_FAKE_TRAY_FAIL"); v && std::string_view(v) == "1") {
    tray->fail = "the tray icon could not be made (TAVLIN_FAKE_TRAY_FAIL)";
  }
  // An empty variable counts as unset.
  if (const char* v = std::getenv("TAVLIN_FAKE_TRAY_CLICK"); v && *v) tray->click_on_start = v;
  // What the save dialog answers (a chosen path); without it the dialog is cancelled.
  if (const char* v = std::getenv("TAVLIN_FAKE_SAVE_PATH"); v && *v) dialogs->save_result = v;

  Natives natives;
  natives.dialogs = std::move(dialogs);
  natives.opener = std::move(opener);
  natives.autostart = std::move(autostart);
  natives.tray = std::move(tray);
  natives.fake = true;
  return natives;
}

}  // namespace shell
