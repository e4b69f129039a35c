// The user's own style sheet: ~/.tavlin/user.css, read, replaced and located for the page.
#include <cerrno>
#include <system_error>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;
namespace {

// Only builds the path; write_user_css creates the folder. With no home folder it throws, so all
// three commands fail alike.
fs::path tavlin_dir() {
  auto home = core::home_dir();
  if (!home) throw dispatch::CommandError("无法定位 home 目录");
  return *home / ".tavlin";
}

json read_user_css(const dispatch::Args&) {
  const fs::path file = tavlin_dir() / "user.css";
  std::error_code ec;
  auto text = core::read_file(file, ec);
  if (!text) {
    // A sheet that was never saved reads as empty text; other read errors are reported.
    if (ec == std::errc::no_such_file_or_directory) return "";
    throw dispatch::CommandError("读取 user.css 失败: " + core::error_text(ec));
  }
  // JSON strings must hold UTF-8, and serialising other bytes would throw later, so they are
  // refused here.
  if (!core::utf8_valid(*text)) throw dispatch::CommandError("读取 user.css 失败: stream did not contain valid UTF-8");
  return std::move(*text);
}

json write_user_css(const dispatch::Args& args) {
  const fs::path dir = tavlin_dir();
  std::error_code ec;
  // An existing folder is no error here, so later saves take the same path as the first.
  fs::create_directories(dir, ec);
  if (ec) throw dispatch::CommandError("创建 .tavlin 目录失败: " + core::error_text(ec));
  try {
    // Replaced whole, so a failed write leaves the previous sheet in place.
    core::atomic_write(dir / "user.css", args.text("content"));
  } catch (const std::system_error& e) {
    throw dispatch::CommandError("写入 user.css 失败: " + core::error_text(e.code()));
  }
  return nullptr;
}

json get_user_css_path(const dispatch::Args&) {
  // The file need not exist. Path bytes may not be valid UTF-8, hence the lossy conversion before
  // they enter JSON.
  return core::utf8_lossy((tavlin_dir() / "user.css").native());
}

}  // namespace

void register_theme_commands() {
  dispatch::register_handler("read_user_css", read_user_css);
  dispatch::register_handler("write_user_css", write_user_css);
  dispatch::register_handler("get_user_css_path", get_user_css_path);
}

}  // namespace commands
