/*
 * Gives JSON one text form and rewrites files with it. update_json_file locks the file, reads and
 * parses it, hands the value to the callback and serialises the result before it writes, so a
 * failure in an earlier step leaves the file as it was. The locks come from a process-wide
 * registry; write_json_file takes none, so a caller that updates what it has read holds lock_file
 * itself.
 */
#include "core/json_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "core/fs.hpp"
#include "core/utf8.hpp"

namespace core {
namespace fs = std::filesystem;

std::string canonical_json(const nlohmann::json& value) {
  // nlohmann::json keeps objects in a std::map<std::string, …>, whose order is byte order.
  return value.dump(2);
}

std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ..."; a text
  // without the closing "] " is kept whole.
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text, std::string& error) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    error = "syntax error while parsing value - unexpected byte-order mark at line 1, column 1";
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    error = json_error_text(e);
    return std::nullopt;
  }
}

void write_json_file(const fs::path& path, const nlohmann::json& value, std::optional<mode_t> new_mode) {
  const std::string text = canonical_json(value);
  atomic_write(path, text, new_mode);
}

namespace {
// Different spellings of one path must share a key, or two threads would hold different locks for
// one file. A failing lookup falls back to a less resolved path instead of throwing.
fs::path lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  fs::path key = fs::weakly_canonical(abs, ec);
  if (ec) key = abs.lexically_normal();
  return key;
}
}  // namespace

std::unique_lock<std::mutex> lock_file(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::map<fs::path, std::unique_ptr<std::mutex>> registry;  // entries live for the process
  std::mutex* m;
  {
    // Covers only the map lookup and is released before the file's own mutex is locked, so waiting
    // for one file does not hold up the others.
    std::lock_guard<std::mutex> g(registry_mutex);
    auto& slot = registry[lock_key(path)];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

void update_json_file(const fs::path& path,
                      const std::function<std::optional<nlohmann::json>(std::optional<nlohmann::json>)>& fn,
                      std::optional<mode_t> new_mode) {
  using Step = JsonFileError::Step;
  // Held until return, so also while `fn` runs: the mutex is not recursive, and `fn` must not lock
  // the same file again.
  auto lock = lock_file(path);
  std::optional<nlohmann::json> current;
  std::error_code ec;
  auto text = read_file(path, ec);
  if (!text) {
    // Only a missing file counts as "no value"; after any other read error, going on would replace
    // content nobody has seen.
    if (ec != std::errc::no_such_file_or_directory) throw JsonFileError(Step::Read, error_text(ec));
  } else {
    if (!utf8_valid(*text)) throw JsonFileError(Step::Read, "stream did not contain valid UTF-8");
    try {
      current = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
      throw JsonFileError(Step::Parse, json_error_text(e));
    }
  }
  std::optional<nlohmann::json> next = fn(std::move(current));
  if (!next) return;
  std::string out;
  try {
    out = canonical_json(*next);
  } catch (const nlohmann::json::exception& e) {
    throw JsonFileError(Step::Serialize, json_error_text(e));
  }
  try {
    atomic_write(path, out, new_mode);
  } catch (const std::system_error& e) {
    throw JsonFileError(Step::Write, error_text(e.code()));
  }
}

}  // namespace core
