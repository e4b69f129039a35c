// Plugin version checks: the installed version from the plugin's package.json, the latest from the
// public npm registry, and whether the latest is newer. Never fail: what cannot be known is null.
#include <charconv>

#include "commands/messaging/messaging.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kRegistryTimeout{8000};

// npm's rules for a package name: optional "@scope/", then lower-case URL-safe characters; no
// leading "." or "_", at most 214 characters. Anything else is never sent.
bool valid_npm_name_part(std::string_view part) {
  if (part.empty() || part.front() == '.' || part.front() == '_') return false;
  for (unsigned char c : part) {
    // A slash is not in this set, so "@a/b/c" fails on its second part "b/c", and a name cannot
    // add path segments or a query to the registry URL.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                    c == '~';
    if (!ok) return false;
  }
  return true;
}

// An unreadable file, broken JSON and a version that is no string all give nullopt. version_status
// then still reports the plugin as installed, with a null version.
std::optional<std::string> installed_version(const fs::path& package_json) {
  std::string error;
  auto text = core::read_utf8_file(package_json, error);
  if (!text) return std::nullopt;
  // The last argument makes a parse error come back as a discarded value instead of an exception.
  auto doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("version");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The name is checked before a client is built, so a refused name causes no network traffic. Later
// failures end in the outer catch as nullopt.
std::optional<std::string> latest_version(const std::string& package) {
  if (!valid_npm_package_name(package)) return std::nullopt;
  try {
    std::optional<core::HttpClient> client;
    try {
      // If the shared builder fails, a client with default options and the same timeout takes its
      // place, so the lookup can still be tried.
      client.emplace(build_http_client_opt(kRegistryTimeout, std::nullopt, true));
    } catch (...) {
      core::HttpClientOptions options;
      options.timeout = kRegistryTimeout;
      client.emplace(options);
    }
    std::string base = outside_addresses().npm_public_registry;
    while (!base.empty() && base.back() == '/') base.pop_back();
    core::HttpRequest req;
    req.url = base + "/" + package + "/latest";
    req.headers = {{"Accept", "application/json"}};
    auto res = client->request(req);
    // The HTTP status is not tested: an error reply without a string "version" ends as nullopt
    // anyway.
    auto doc = json::parse(res.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto it = doc.find("version");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (...) {
    return std::nullopt;
  }
}

ordered_json version_status(const std::string& plugin_id, const std::string& package, bool with_id) {
  const fs::path extensions = openclaw_dir() / "extensions";
  // Guards only the look at the disk. The registry is asked in either case, as it depends on the
  // package name alone.
  const bool one_dir = !plugin_id.empty() && plugin_id != "." && plugin_id != ".." &&
                       plugin_id.find('/') == std::string::npos;
  // Joined as text because the path operator would let an absolute id replace the base: "/x" gives
  // "extensions//x" here, but plain "/x" with the operator.
  const fs::path dir = fs::path(extensions.string() + "/" + plugin_id);
  bool installed = false;
  std::optional<std::string> current;
  if (one_dir) {
    std::error_code ec;
    installed = fs::is_regular_file(dir / "package.json", ec);
    if (installed) current = installed_version(dir / "package.json");
  }
  const auto latest = latest_version(package);
  // Stays false unless both versions are known.
  const bool update = current && latest && version_newer(*latest, *current);
  ordered_json out;
  out["installed"] = installed;
  out["installedVersion"] = current ? json(*current) : json(nullptr);
  out["latestVersion"] = latest ? json(*latest) : json(nullptr);
  out["updateAvailable"] = update;
  out["extensionDir"] = core::utf8_lossy(dir.native());
  if (with_id) out["pluginId"] = plugin_id;
  return out;
}

}  // namespace

bool valid_npm_package_name(std::string_view name) {
  if (name.empty() || name.size() > 214) return false;
  if (name.front() == '@') {
    auto slash = name.find('/');
    if (slash == std::string_view::npos) return false;
    // For "@a/b" the slash is at 2, which gives the parts "a" and "b". "@/b" leaves an empty
    // scope, which valid_npm_name_part refuses.
    return valid_npm_name_part(name.substr(1, slash - 1)) && valid_npm_name_part(name.substr(slash + 1));
  }
  return valid_npm_name_part(name);
}

// Splits at dots and keeps only pieces that are numbers from end to end; others are dropped, not
// read as zero. "1.2.3" gives {1, 2, 3} and "1.2.3-beta.4" gives {1, 2, 4}.
std::vector<std::uint32_t> version_numbers(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t start = 0;
  while (true) {
    auto end = version.find('.', start);
    auto piece = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // from_chars does not accept a plus sign, so one is removed first and "+5" reads as 5.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint32_t n = 0;
    if (!piece.empty()) {
      auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // The pointer test refuses trailing characters, as in "3-beta"; a number too large for 32
      // bits fails through ec.
      if (ec == std::errc() && p == piece.data() + piece.size()) out.push_back(n);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool version_newer(std::string_view latest, std::string_view installed) {
  const auto a = version_numbers(latest);
  const auto b = version_numbers(installed);
  // Compared as numbers, so "1.10.0" is newer than "1.9.5": the first numbers tie, then 10 beats
  // 9.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  // With an equal beginning the longer list wins, so "1.2.0" counts as newer than "1.2", and equal
  // versions give false.
  return a.size() > b.size();
}

void register_messaging_version_commands() {
  using dispatch::Args;
  dispatch::register_handler("check_weixin_plugin_status", [](const Args&) -> ordered_json {
    return version_status("openclaw-weixin", "@tencent-weixin/openclaw-weixin", false);
  });
  dispatch::register_handler("check_plugin_version_status", [](const Args& a) -> ordered_json {
    return version_status(a.text("pluginId"), a.text("npmPackage"), true);
  });
}

}  // namespace commands
