/*
 * Turns the agent's config.yaml and .env into edited text line by line, and reads the model, API
 * server key and gateway address back out of such text. The merge functions only compute strings,
 * so locking and writing are left to their callers; the on-disk repair and the key provisioning
 * write their files themselves. Every merged config.yaml ends in the same `delegation:` repair
 * that the on-disk check applies. The server key is made once under a mutex, kept in its own file
 * and handed out for .env. The gateway URL prefers the panel setting and falls back to the port
 * found in config.yaml.
 */
#include "commands/hermes/config.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <stdexcept>

#include "commands/hermes/providers.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/json_file.hpp"
#include "core/utf8.hpp"

namespace hermes {
namespace fs = std::filesystem;

namespace {

using commands::trim_ws;

// Two spaces or a tab are needed: a line with a single leading space counts as top level
// throughout the merge and the repair.
bool is_indented(std::string_view line) { return line.starts_with("  ") || line.starts_with("\t"); }
bool is_blank(std::string_view line) { return trim_ws(line).empty(); }

// Line feeds go only between lines, so each caller has to settle the final one itself.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// `value` trimmed, then without every leading and trailing '"', then every leading and trailing '\''.
std::string unquoted(std::string_view value) {
  value = trim_ws(value);
  // The order of the two passes matters: "'x'" in double quotes outside loses both kinds, while
  // '"x"' in single quotes outside keeps its double quotes.
  for (char q : {'"', '\''}) {
    while (!value.empty() && value.front() == q) value.remove_prefix(1);
    while (!value.empty() && value.back() == q) value.remove_suffix(1);
  }
  return std::string(value);
}

void append_block(std::string& text, std::initializer_list<std::string_view> lines) {
  // Closes an unfinished last line first; otherwise the block's first key would be glued onto it.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  for (auto l : lines) {
    text += l;
    text += '\n';
  }
}

constexpr std::string_view kServerKeyFile = "hermes-api-server.key";
// Held over the whole read-or-create of the key, so two threads that both find no key file cannot
// make two different keys.
std::mutex g_key_mutex;

}  // namespace

// ---- config.yaml ---------------------------------------------------------------------------------

std::string base_url_line(const std::optional<std::string>& base_url) {
  if (!base_url) return "";
  std::string_view url = trim_ws(*base_url);
  if (url.empty()) return "";
  // The two spaces make the line a child of `model:`. The line feed serves fresh_config_yaml,
  // which concatenates; the merge trims it off again.
  return "  base_url: " + std::string(url) + "\n";
}

std::string fresh_config_yaml(const std::string& model, const std::optional<std::string>& base_url) {
  std::string out = "# Hermes Agent configuration (managed by Tavlin)\nmodel:\n  default: " + model + "\n";
  out += base_url_line(base_url);
  // `delegation: {}` already has the form the repair produces, so a fresh file passes it
  // unchanged.
  out +=
      "platform_toolsets:\n  api_server:\n    - hermes-api-server\n"
      "terminal:\n  backend: local\n"
      "delegation: {}\n"
      "platforms:\n  api_server:\n    enabled: true\n";
  return out;
}

std::string merge_hermes_config_yaml(std::string_view existing, const std::string& model,
                                     std::string_view base_line) {
  std::string_view base = base_line;
  // Only the end is trimmed. The leading spaces must survive, or `base_url:` would leave the model
  // block and become a top-level key.
  while (!base.empty() && (base.back() == '\n' || base.back() == '\r' || base.back() == ' ' || base.back() == '\t')) {
    base.remove_suffix(1);
  }
  auto model_block = [&](std::vector<std::string>& out) {
    out.emplace_back("model:");
    out.push_back("  default: " + model);
    if (!base.empty()) out.emplace_back(base);
  };

  const auto lines = core::split_lines(existing);
  std::vector<std::string> out;
  bool written = false;
  for (size_t i = 0; i < lines.size();) {
    std::string_view line = lines[i];
    // The colon is part of the match, so a key such as `model_aliases:` is not taken for the model
    // block, while an inline `model: x` is.
    if (!is_indented(line) && trim_ws(line).starts_with("model:")) {
      if (!written) {
        // The new block takes the place of the first old one; later ones are skipped without a
        // replacement.
        model_block(out);
        written = true;
      }
      // Skips the rest of the old block: indented and blank lines up to the next top-level line.
      // Other keys the block held, such as `provider:`, go with it.
      ++i;
      while (i < lines.size() && (is_blank(lines[i]) || is_indented(lines[i]))) ++i;
      continue;
    }
    out.emplace_back(line);
    ++i;
  }
  // A file without a model block gets one at its end.
  if (!written) model_block(out);

  std::string text = join_lines(out);
  // These are plain text searches over the whole file, so a mention at any depth counts as present
  // and no second block is added.
  if (text.find("platform_toolsets:") == std::string::npos) {
    append_block(text, {"platform_toolsets:", "  api_server:", "    - hermes-api-server"});
  }
  if (text.find("terminal:") == std::string::npos) append_block(text, {"terminal:", "  backend: local"});
  if (text.find("platforms:") == std::string::npos) {
    append_block(text, {"platforms:", "  api_server:", "    enabled: true"});
  }
  if (!text.ends_with('\n')) text += '\n';
  return normalize_hermes_config_yaml_content(text);
}

std::string normalize_hermes_config_yaml_content(std::string_view text) {
  const auto lines = core::split_lines(text);
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A bare key is null in YAML, whereas `{}` is an empty mapping. "delegation:", a blank line
    // and "terminal:" become "delegation: {}", the blank line and "terminal:".
    if (!is_indented(line) && trim_ws(line) == "delegation:") {
      size_t next = i + 1;
      while (next < lines.size() && is_blank(lines[next])) ++next;
      // Blank lines are only looked past, not dropped: `i` stays where it is, and the main loop
      // still copies them.
      if (next == lines.size() || !is_indented(lines[next])) {
        out.emplace_back("delegation: {}");
        continue;
      }
    }
    out.emplace_back(line);
  }
  std::string result = join_lines(out);
  if (text.ends_with('\n') && !result.ends_with('\n')) result += '\n';
  return result;
}

bool sanitize_hermes_config_file_if_needed(const fs::path& config) {
  std::error_code ec;
  // Tested before locking, so a missing file is simply nothing to repair.
  if (!fs::exists(config, ec)) return false;
  // Taken before the read, so a writer that uses the same lock, as the configure command does,
  // cannot change the file between the read and the rewrite.
  auto lock = core::lock_file(config);
  std::string error;
  auto text = core::read_utf8_file(config, error);
  if (!text) throw std::runtime_error("读取 config.yaml 失败: " + error);
  std::string repaired = normalize_hermes_config_yaml_content(*text);
  // Unchanged text is not written back. A repaired file no longer has the bare key, so the next
  // call ends here.
  if (repaired == *text) return false;
  try {
    core::atomic_write(config, repaired);
  } catch (const std::system_error& e) {
    throw std::runtime_error("修正 config.yaml 失败: " + core::error_text(e.code()));
  }
  return true;
}

std::optional<std::string> read_config_model(std::string_view text) {
  std::optional<std::string> model;
  bool in_block = false;
  for (std::string_view line : core::split_lines(text)) {
    std::string_view t = trim_ws(line);
    if (t.starts_with("model:")) {
      std::string value = unquoted(t.substr(6));
      // An inline value such as `model: gpt-4o` settles the answer at once; an empty one opens a
      // block to search.
      if (!value.empty()) return value;
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    // Any non-blank line that starts in the first column ends the block; blank lines do not.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' && !t.empty()) break;
    if (t.starts_with("default:")) {
      std::string value = unquoted(t.substr(8));
      // The loop goes on, so of several non-empty `default:` lines in the block the last one wins.
      if (!value.empty()) model = value;
    }
  }
  return model;
}

// ---- .env ---------------------------------------------------------------------------------------

EnvEdit hermes_env_edit(std::string_view provider_id, const std::string& api_key,
                        const std::optional<std::string>& base_url, const std::string& server_key) {
  EnvEdit edit;
  // Removing the variables of all listed providers keeps the previous provider's key and URL from
  // staying behind after a switch. The two fixed names written below are listed too, so repeated
  // runs replace them instead of piling up duplicates.
  edit.remove = {"OPENAI_API_KEY",     "ANTHROPIC_API_KEY",   "OPENROUTER_API_KEY",  "GOOGLE_API_KEY",
                 "GEMINI_API_KEY",     "GLM_API_KEY",         "ZAI_API_KEY",         "Z_AI_API_KEY",
                 "KIMI_API_KEY",       "KIMI_CN_API_KEY",     "MINIMAX_API_KEY",     "MINIMAX_CN_API_KEY",
                 "DEEPSEEK_API_KEY",   "XAI_API_KEY",         "DASHSCOPE_API_KEY",   "OPENAI_BASE_URL",
                 "OPENROUTER_BASE_URL", "ANTHROPIC_BASE_URL", "GEMINI_BASE_URL",     "GLM_BASE_URL",
                 "KIMI_BASE_URL",      "MINIMAX_BASE_URL",    "MINIMAX_CN_BASE_URL", "DEEPSEEK_BASE_URL",
                 "XAI_BASE_URL",       "DASHSCOPE_BASE_URL",  "GATEWAY_ALLOW_ALL_USERS", "API_SERVER_KEY"};
  edit.write.emplace_back(hermes_api_key_env_key(provider_id), api_key);
  edit.write.emplace_back("GATEWAY_ALLOW_ALL_USERS", "true");
  edit.write.emplace_back("API_SERVER_KEY", server_key);
  if (base_url) {
    std::string_view url = trim_ws(*base_url);
    auto var = hermes_base_url_env_key(provider_id);
    // A provider without a base URL variable gets no such line.
    if (!url.empty() && var) edit.write.emplace_back(*var, std::string(url));
  }
  return edit;
}

std::string merge_env_file(std::string_view existing, const std::vector<std::string>& remove,
                           const EnvPairs& write) {
  std::vector<std::string> out;
  for (std::string_view line : core::split_lines(existing)) {
    std::string_view t = trim_ws(line);
    auto eq = t.find('=');
    // Comments, blank lines and lines without "=" are kept. The name is trimmed before the
    // comparison, so " GLM_API_KEY = x" is dropped when GLM_API_KEY is to be removed.
    if (!t.empty() && !t.starts_with('#') && eq != std::string_view::npos) {
      std::string name(trim_ws(t.substr(0, eq)));
      bool drop = false;
      for (const auto& r : remove) drop |= r == name;
      if (drop) continue;
    }
    out.emplace_back(line);
  }
  // Values are written raw, without quoting or escaping, so a line break in one would start a new
  // entry; callers have to refuse such values beforehand.
  for (const auto& [name, value] : write) out.push_back(name + "=" + value);
  return join_lines(out) + "\n";
}

std::string new_env_file(const EnvPairs& write) { return merge_env_file("", {}, write); }

// ---- API server key -----------------------------------------------------------------------------

std::string api_server_key() {
  std::error_code ec;
  auto bytes = core::read_file(hermes_home() / ".env", ec);
  if (!bytes) return "";
  const std::string text = core::utf8_lossy(*bytes);
  for (std::string_view line : core::split_lines(text)) {
    std::string_view t = trim_ws(line);
    // 15 is the length of "API_SERVER_KEY=". The first such line decides, even when its value is
    // empty.
    if (t.starts_with("API_SERVER_KEY=")) return std::string(trim_ws(t.substr(15)));
  }
  return "";
}

bool is_api_server_key(std::string_view text) {
  if (text.size() != 15 || text[7] != '-') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != 7 && (text[i] < 'a' || text[i] > 'z')) return false;
  }
  return true;
}

fs::path api_server_key_file() { return commands::panel_runtime_dir() / kServerKeyFile; }

std::string provisioned_api_server_key() {
  std::lock_guard<std::mutex> guard(g_key_mutex);
  const fs::path file = api_server_key_file();
  std::error_code ec;
  if (auto kept = core::read_file(file, ec)) {
    std::string_view k = trim_ws(*kept);
    // Content of any other shape is treated as no key, and the file is replaced below.
    if (is_api_server_key(k)) return std::string(k);
  }
  // Letters by rejection sampling: 256 is not a multiple of 26, and the first 234 values are.
  std::string key;
  while (key.size() < 15) {
    // The inner loop stops adding at seven letters, and the rest of that random block goes unused.
    // This pass then adds the "-", and a new block supplies the last seven.
    if (key.size() == 7) {
      key += '-';
      continue;
    }
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("生成 API Server 密钥失败");
    for (unsigned char c : b) {
      // 234 is 9 times 26, so each letter comes from exactly nine byte values: 233 gives 233 % 26
      // = 25, "z". Using 234 to 255 as well would favour the first letters.
      if (c < 234 && key.size() < 15 && key.size() != 7) key += static_cast<char>('a' + c % 26);
    }
  }
  try {
    // Stored before it is returned: a key that could not be kept would differ from the one the
    // next call makes.
    core::atomic_write(file, key + "\n", 0600);
  } catch (const std::system_error& e) {
    throw std::runtime_error("保存 API Server 密钥失败: " + core::error_text(e.code()));
  }
  ::chmod(file.c_str(), 0600);  // a damaged file that was replaced keeps no wider mode
  return key;
}

// ---- gateway address ------------------------------------------------------------------------------

std::uint16_t gateway_port_from_text(std::string_view text) {
  for (std::string_view line : core::split_lines(text)) {
    std::string_view t = trim_ws(line);
    if (!t.starts_with("api_server_port:")) continue;
    std::string_view v = trim_ws(t.substr(16));
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) continue;
    std::uint32_t n = 0;
    bool ok = true;
    for (char c : v) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
      // Stopping at the first excess keeps `n` at 655359 or less, so 32 bits cannot overflow on a
      // long run of digits.
      if (n > 65535) {
        ok = false;
        break;
      }
    }
    // An unusable value, such as 0, 70000 or "8642 # main", does not end the search; a later
    // `api_server_port:` line may still supply the port.
    if (ok && n > 0) return static_cast<std::uint16_t>(n);
  }
  return kDefaultGatewayPort;
}

std::uint16_t hermes_gateway_port() {
  std::error_code ec;
  auto bytes = core::read_file(hermes_home() / "config.yaml", ec);
  // Invalid UTF-8 anywhere in the file counts as no file, so the default port is used.
  if (!bytes || !core::utf8_valid(*bytes)) return kDefaultGatewayPort;
  return gateway_port_from_text(*bytes);
}

std::string hermes_gateway_url() {
  auto settings = commands::read_panel_config_value();
  if (settings && settings->is_object()) {
    auto h = settings->find("hermes");
    if (h != settings->end() && h->is_object()) {
      auto u = h->find("gatewayUrl");
      if (u != h->end() && u->is_string()) {
        std::string url = u->get<std::string>();
        // A setting of white space only counts as not set and leads to the loopback address below.
        if (!trim_ws(url).empty()) {
          while (url.ends_with('/')) url.pop_back();
          return url;
        }
      }
    }
  }
  return fmt::format("http://127.0.0.1:{}", hermes_gateway_port());
}

bool hermes_gateway_url_is_local() {
  const std::string url = core::ascii_lower(trim_ws(hermes_gateway_url()));
  for (std::string_view prefix : {"http://127.0.0.1:", "https://127.0.0.1:", "http://localhost:",
                                  "https://localhost:", "http://[::1]:", "https://[::1]:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace hermes
