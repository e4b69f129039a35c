// What OpenClaw is installed and what it could move to (get_version_info), the published versions
// of one edition (list_openclaw_versions), and whether the panel itself has a newer release
// (check_panel_update).
#include <algorithm>

#include "app/config.hpp"
#include "commands/config/version_policy.hpp"
#include "commands/install/discovery.hpp"
#include "commands/panel/addresses.hpp"
#include "commands/panel/panel.hpp"
#include "core/http.hpp"
#include "core/json_file.hpp"
#include "dispatch/dispatcher.hpp"
#include "utils.hpp"

namespace commands {
using dispatch::CommandError;

namespace {

using namespace std::chrono_literals;

// The registry's latest-version query runs as pages open: keep it short.
constexpr auto kLatestTimeout = 2s;
constexpr auto kListTimeout = 10s;
constexpr auto kReleaseTimeout = 8s;

// Every edition other than "chinese" gets the official package name.
std::string package_of(std::string_view edition) {
  return edition == "chinese" ? "@ostrevane/marbrelin" : "openclaw";
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The registry's latest version of the edition's package, or nothing on any failure.
std::optional<std::string> get_latest_version_for(std::string_view edition) {
  // "@ostrevane/marbrelin" becomes "%40ostrevane%2Fmarbrelin", so the scope's slash does not split
  // the path.
  const std::string encoded = replace_all(replace_all(package_of(edition), "/", "%2F"), "@", "%40");
  const std::string url = fmt::format("{}/{}/latest", get_configured_registry(), encoded);
  try {
    core::HttpClient client = build_http_client_opt(kLatestTimeout, std::nullopt, true);
    core::HttpResponse res = client.request({.url = url});
    // With exceptions off, bad JSON gives a discarded value that is not an object. The HTTP status
    // is not looked at: an error answer counts as "no version" unless it holds a "version" text.
    json body = json::parse(res.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("version");
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const core::HttpError&) {
    return std::nullopt;
  }
}

// Collects everything before comparing, since the flags depend on three values that may each be
// missing. A failed registry query leaves `latest` empty and does not fail the command.
models::VersionInfo get_version_info() {
  models::VersionInfo info;
  info.current = get_local_version();

  std::string edition = detect_installed_source();
  // A Homebrew or /usr/local link says "official" whatever it points into; the version knows better.
  if (info.current && info.current->find("-zh") != std::string::npos) edition = "chinese";

  info.cli_path = utils::resolve_openclaw_cli_path();
  if (info.cli_path) info.cli_source = utils::classify_cli_source(*info.cli_path);

  // With no known edition there is no package to ask about, so both versions stay empty and the
  // update flags below come out false.
  if (edition != "unknown") {
    info.latest = get_latest_version_for(edition);
    info.recommended = recommended_version_for(edition);
  }

  const auto& current = info.current;
  const auto& recommended = info.recommended;
  const auto& latest = info.latest;
  // With nothing installed, any version on offer counts as an update, and the two flags that
  // compare against an installed version keep their defaults.
  if (!current) {
    info.update_available = recommended.has_value();
    info.latest_update_available = latest.has_value();
  } else {
    info.update_available = recommended && recommended_is_newer(*recommended, *current);
    info.latest_update_available = latest && recommended_is_newer(*latest, *current);
    info.is_recommended = recommended && versions_match(*current, *recommended);
    // The same test as for update_available with the arguments swapped, for an installed version
    // past the recommended one.
    info.ahead_of_recommended = recommended && recommended_is_newer(*current, *recommended);
  }

  info.all_installations = scan_all_installations(info.cli_path);
  info.panel_version = app::kVersion;
  info.source = edition;
  return info;
}

// Unlike get_latest_version_for, this throws on a failed request or unreadable JSON, because the
// list is all the caller asked for. A body without a "versions" object gives an empty list, to
// which the recommended version is still added.
json list_openclaw_versions(const std::string& source) {
  std::optional<core::HttpClient> client;
  try {
    client.emplace(build_http_client_opt(kListTimeout, std::nullopt, true));
  } catch (const core::HttpError& e) {
    throw CommandError(fmt::format("HTTP 初始化失败: {}", e.what()));
  }
  const std::string url =
      fmt::format("{}/{}", get_configured_registry(), replace_all(package_of(source), "/", "%2F"));
  core::HttpResponse res;
  try {
    res = client->request({.url = url, .headers = {{"Accept", "application/json"}}});
  } catch (const core::HttpError& e) {
    throw CommandError(fmt::format("查询版本失败: {}", e.what()));
  }
  json body;
  try {
    body = json::parse(res.body);
  } catch (const json::exception& e) {
    throw CommandError(fmt::format("解析响应失败: {}", core::json_error_text(e)));
  }

  // Object keys come in ascending byte order; the stable sort keeps that order among equals.
  std::vector<std::string> versions;
  if (auto it = body.find("versions"); body.is_object() && it != body.end() && it->is_object()) {
    for (const auto& [key, _] : it->items()) versions.push_back(key);
  }
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> keyed;
  // std::move is only a cast here; the text is taken when the pair is built, after numeric_parts
  // has read it.
  for (auto& v : versions) keyed.emplace_back(numeric_parts(v), std::move(v));
  // Newest first, comparing number by number: {1, 10, 0} goes ahead of {1, 9, 0}, which a text
  // comparison would turn round. The comparison must stay strict (`>`), as the sort requires.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  versions.clear();
  for (auto& [_, v] : keyed) versions.push_back(std::move(v));

  if (auto recommended = recommended_version_for(source)) {
    if (auto it = std::find(versions.begin(), versions.end(), *recommended); it != versions.end()) {
      // Moves the recommended version to the front and keeps the order of the rest: A, B, C, D
      // with C recommended becomes C, A, B, D.
      std::rotate(versions.begin(), it, it + 1);
    } else {
      // The recommended version is offered even when this registry does not list it.
      versions.insert(versions.begin(), *recommended);
    }
  }
  return versions;
}

// `endpoint` is what gets queried, `page` is the address handed to the user, and `name` marks both
// the result and the failure texts.
struct ReleaseFeed {
  std::string name;
  std::string endpoint;
  std::string page;
};

// Asks the feeds in order and returns the first usable tag. A failed request, a bad status or a
// missing tag moves on to the next feed, while unreadable JSON ends the command at once. Nothing
// is compared with the running version here.
json check_panel_update() {
  std::optional<core::HttpClient> client;
  try {
    client.emplace(build_http_client_opt(kReleaseTimeout, std::string("Tavlin"), true));
  } catch (const core::HttpError& e) {
    throw CommandError(fmt::format("创建 HTTP 客户端失败: {}", e.what()));
  }
  const auto& addresses = outside_addresses();
  const std::vector<ReleaseFeed> feeds{{"github", addresses.releases_api_url, addresses.releases_page_url}};

  std::string last_failure;
  for (const auto& feed : feeds) {
    core::HttpResponse res;
    try {
      res = client->request({.url = feed.endpoint});
    } catch (const core::HttpError& e) {
      last_failure = fmt::format("{}: {}", feed.name, e.what());
      continue;
    }
    if (!res.ok()) {
      last_failure = fmt::format("{}: HTTP {}", feed.name, core::status_text(res.status));
      continue;
    }
    json release;
    try {
      release = json::parse(res.body);
    } catch (const json::exception& e) {
      throw CommandError(fmt::format("解析响应失败: {}", core::json_error_text(e)));
    }
    std::string_view tag;
    if (auto it = release.find("tag_name"); release.is_object() && it != release.end() && it->is_string()) {
      // The view points into `release`, which must stay alive and unchanged until the tag is
      // copied into the result.
      tag = it->get_ref<const std::string&>();
    }
    while (tag.starts_with('v')) tag.remove_prefix(1);
    // Also reached when the tag was nothing but "v"; "v1.4.0" arrives here as "1.4.0".
    if (tag.empty()) {
      last_failure = fmt::format("{}: 未找到版本号", feed.name);
      continue;
    }
    // The feed's own page stands in when the answer carries no "html_url".
    json url = feed.page;
    if (auto it = release.find("html_url"); release.is_object() && it != release.end()) url = *it;
    return json{{"downloadUrl", feed.page}, {"latest", std::string(tag)}, {"source", feed.name}, {"url", url}};
  }
  // Holds the last feed's failure only; earlier ones have been overwritten.
  throw CommandError(last_failure);
}

}  // namespace

void register_version_commands() {
  using dispatch::Args;
  dispatch::register_handler("get_version_info", [](const Args&) -> ordered_json { return models::to_json(get_version_info()); });
  dispatch::register_handler("list_openclaw_versions",
                             [](const Args& args) -> ordered_json { return list_openclaw_versions(args.text("source")); });
  dispatch::register_handler("check_panel_update", [](const Args&) -> ordered_json { return check_panel_update(); });
}

}  // namespace commands
