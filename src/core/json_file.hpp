// JSON files we share with the engines or the user: one canonical text form, atomic replacement,
// and one process-wide lock per file for read-modify-write.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

// Two-space indentation, object keys in byte order at every level, no final line break.
// Throws nlohmann::json::type_error for a string that is not UTF-8.
std::string canonical_json(const nlohmann::json& value);

// A JSON library's error text without its "[json.exception.…] " prefix.
std::string json_error_text(const std::exception& e);

// Strict JSON: one value, nothing but white space around it, no byte-order mark (which the
// library would skip without a word). Nothing on failure, with the parser's message in `error`.
std::optional<nlohmann::json> parse_json_strict(std::string_view text, std::string& error);

// Replaces `path` with the canonical form of `value` through core::atomic_write: an existing file
// keeps its mode, a new one gets `new_mode` (pass 0600 for files that hold secrets).
// Throws nlohmann::json::type_error (serialisation) or std::system_error (write).
void write_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                     std::optional<mode_t> new_mode = std::nullopt);

// The process-wide lock of one file, keyed by its absolute path with links resolved as far as
// they exist. Hold it around every read-compare-write of a file that several threads update.
std::unique_lock<std::mutex> lock_file(const std::filesystem::path& path);

// A failure of update_json_file, with the step that failed and the cause as a user-facing text.
struct JsonFileError : std::runtime_error {
  enum class Step { Read, Parse, Serialize, Write };
  JsonFileError(Step s, std::string cause) : std::runtime_error(cause), step(s) {}
  Step step;
};

// Under the file's lock: reads and parses `path` (nothing when it does not exist), calls `fn`
// with that, and writes what `fn` returns (nothing written when it returns nothing).
// Throws JsonFileError; exceptions from `fn` pass through unchanged and nothing is written.
void update_json_file(const std::filesystem::path& path,
                      const std::function<std::optional<nlohmann::json>(std::optional<nlohmann::json>)>& fn,
                      std::optional<mode_t> new_mode = std::nullopt);

}  // namespace core
