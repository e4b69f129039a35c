// Recording fakes of the native facilities. Unit tests use them directly; the program uses them
// when started with the test flag --fake-native (then each record is also echoed to standard
// error as a line "[fake-native] ...", for tests that drive the program from outside).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/native.hpp"

namespace shell {

using FakeLog = std::function<void(const std::string& line)>;

class FakeDialogs : public Dialogs {
 public:
  struct Call {
    std::string kind;  // "message", "open" or "save"
    MessageOptions message;
    FileDialogOptions file;
  };

  void message(const MessageOptions& options, std::function<void(bool)> done) override;
  void open(const FileDialogOptions& options,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const FileDialogOptions& options, std::function<void(std::optional<std::string>)> done) override;

  // Delivers the answers that `hold` kept back, in order.
  void release();

  std::vector<Call> calls;
  bool answer = true;  // what every message box answers
  std::optional<std::vector<std::string>> open_result;
  std::optional<std::string> save_result;
  bool hold = false;  // keep answers back until release(), as a person who has not clicked yet
  FakeLog log;

 private:
  void deliver(std::function<void()> fn);
  std::vector<std::function<void()>> held_;
};

class FakeOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& target) override;

  std::vector<std::string> opened;
  std::optional<std::string> fail;  // the failure text every open gives, when set
  FakeLog log;
};

class FakeAutostart : public Autostart {
 public:
  void enable() override;
  void disable() override;
  bool is_enabled() override;

  bool enabled = false;
  std::vector<std::string> calls;   // "enable", "disable", "is_enabled"
  std::optional<std::string> fail;  // the failure text every call throws, when set
  FakeLog log;
};

class FakeTrayHost : public TrayHost {
 public:
  std::optional<std::string> create(TraySetup setup) override;

  // What the icon's user does: a menu event with this id, or a double click on the icon.
  void click(const std::string& id);
  void double_click();

  std::optional<TraySetup> created;
  std::optional<std::string> fail;  // make create() fail with this text
  FakeLog log;
};

}  // namespace shell
