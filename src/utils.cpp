/*
 * Builds requests that run `openclaw`, finds the program on disk and judges paths to it. Both
 * request builders start from one base and differ in the proxy helper they then apply. The finder
 * walks the same enhanced search path that the base puts in the child's PATH. Classifying and
 * rejecting look for fixed substrings in the normalized path, so those must be written in lower
 * case with forward slashes.
 */
#include "utils.hpp"

#include <glib.h>

#include <algorithm>

#include "commands/panel/panel.hpp"
#include "core/utf8.hpp"

namespace utils {
namespace fs = std::filesystem;

namespace {
core::ProcessRequest bare_openclaw() {
  core::ProcessRequest proc;
  proc.program = "openclaw";
  proc.env["PATH"] = commands::enhanced_path();
  return proc;
}
}  // namespace

core::ProcessRequest openclaw_command() {
  auto proc = bare_openclaw();
  commands::apply_proxy_env(proc);
  return proc;
}

core::ProcessRequest openclaw_command_async() {
  auto proc = bare_openclaw();
  commands::apply_proxy_env_async(proc);
  return proc;
}

std::optional<std::string> resolve_openclaw_cli_path() {
  std::error_code ec;
  if (auto cfg = commands::read_panel_config_value(); cfg && cfg->is_object()) {
    auto it = cfg->find("openclawCliPath");
    if (it != cfg->end() && it->is_string()) {
      const auto& configured = it->get_ref<const std::string&>();
      // With the error code passed in, a failed check counts as absent instead of throwing, and
      // the lookup goes on to the search path.
      if (!configured.empty() && fs::exists(fs::path(configured), ec)) return configured;
    }
  }
  const std::string search = commands::enhanced_path();
  size_t start = 0;
  // For "/a:/b" this tries /a/openclaw, then /b/openclaw; the last entry has no colon after it and
  // ends the loop.
  for (;;) {
    size_t end = search.find(':', start);
    fs::path candidate = fs::path(search.substr(start, end == std::string::npos ? end : end - start)) / "openclaw";
    if (fs::exists(candidate, ec)) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string normalize_cli_path(std::string_view path) {
  // g_utf8_strdown needs valid UTF-8, so broken bytes are replaced first.
  std::string text = core::utf8_lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lower ? lower : "");
  g_free(lower);
  return out;
}

std::string classify_cli_source(std::string_view path) {
  // The first match wins, so order matters: "/x/node_modules/@ostrevane/cli" gives "npm-zh"
  // because that rule stands before "/node_modules/".
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"/programs/openclaw/", "standalone"},
      {"/openclaw-bin/", "standalone"},
      {"/opt/openclaw/", "standalone"},
      {"marbrelin", "npm-zh"},
      {"@ostrevane", "npm-zh"},
      {"/npm/", "npm-official"},
      {"/node_modules/", "npm-official"},
      {"/homebrew/", "npm-global"},
      {"/usr/local/bin", "npm-global"},
  };
  const std::string norm = normalize_cli_path(path);
  for (const auto& [needle, source] : kRules) {
    if (norm.find(needle) != std::string::npos) return std::string(source);
  }
  return "unknown";
}

bool is_rejected_cli_path(std::string_view path) {
  const std::string norm = normalize_cli_path(path);
  return norm.find("/.cherrystudio/") != std::string::npos ||
         norm.find("cherry-studio") != std::string::npos;
}

}  // namespace utils
