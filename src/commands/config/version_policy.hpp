// The OpenClaw version policy compiled into the panel: which OpenClaw version the panel recommends
// for each edition, where the standalone archives come from, and how versions are compared.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace commands {

struct StandaloneConfig {
  std::string base_url;
  bool enabled = false;
};

// A second download base; read with the rest of the policy, consulted by nothing.
struct R2Config {
  std::string base_url;
  bool enabled = false;
};

struct VersionPolicySource {
  std::string recommended;
};

// The recommendations of one panel version; an absent edition recommends nothing.
struct VersionPolicyEntry {
  std::optional<VersionPolicySource> official;
  std::optional<VersionPolicySource> chinese;
};

struct VersionPolicy {
  std::optional<StandaloneConfig> standalone;
  std::optional<R2Config> r2;
  VersionPolicyEntry default_entry;                   // applies when `panels` has no row
  std::map<std::string, VersionPolicyEntry> panels;  // keyed by the panel's exact version text
};

// The policy document as compiled in.
std::string_view version_policy_document();

// A policy document read into its structure; a text of any other shape gives the empty policy.
VersionPolicy parse_version_policy(std::string_view text);

// The compiled-in policy, parsed afresh on every call.
VersionPolicy load_version_policy();

// The recommendation of `policy` for an edition ("chinese" exactly; any other name means the
// official package) and a panel version: the panel's row when it has one for that edition, else
// the default entry's.
std::optional<std::string> recommended_version_in(const VersionPolicy& policy, std::string_view edition,
                                                  std::string_view panel_version);

// The recommended OpenClaw version of an edition for this panel's own version.
std::optional<std::string> recommended_version_for(std::string_view edition);

// The standalone download source of the compiled-in policy.
std::optional<StandaloneConfig> standalone_config();

// The version before its first "-" (the edition or fix suffix dropped).
std::string base_version(std::string_view version);

// The numbers of a text: the runs of ASCII digits, each read as a 32-bit unsigned number; runs
// whose value does not fit are dropped.
std::vector<std::uint32_t> numeric_parts(std::string_view text);

// Whether the base version of `a` is numerically newer than that of `b` (the parts compared from
// the left; a longer list with an equal prefix is newer).
bool recommended_is_newer(std::string_view a, std::string_view b);

// Whether two versions are the same text or have the same base version text.
bool versions_match(std::string_view a, std::string_view b);

}  // namespace commands
