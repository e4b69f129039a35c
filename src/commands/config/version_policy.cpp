// The version policy compiled into the panel and the version comparisons built on it.
#include "commands/config/version_policy.hpp"

#include "app/config.hpp"
#include "commands/panel/addresses.hpp"

namespace commands {
namespace {

// The policy document: recommendations per panel version, the default ones, and the standalone
// download sources. Changing a recommendation means changing this text.
constexpr std::string_view kPolicyDocument = R"policy({
  "standalone": {
    "baseUrl": "https://files.tavlin.io/pavendrel",
    "enabled": true
  },
  "r2": {
    "baseUrl": "https://files.tavlin.io/marbrelin",
    "enabled": true
  },
  "default": {
    "official": {
      "recommended": "2026.4.12"
    },
    "chinese": {
      "recommended": "2026.4.12-zh.1"
    }
  },
  "panels": {
    "0.9.0": {
      "official": {
        "recommended": "2026.3.13"
      },
      "chinese": {
        "recommended": "2026.3.13-zh.1"
      }
    },
    "0.9.1": {
      "official": {
        "recommended": "2026.3.13"
      },
      "chinese": {
        "recommended": "2026.3.13-zh.1"
      }
    },
    "1.0.30": {
      "official": {
        "recommended": "2026.3.24"
      },
      "chinese": {
        "recommended": "2026.3.24-zh.1"
      }
    },
    "1.1.4": {
      "official": {
        "recommended": "2026.3.28"
      },
      "chinese": {
        "recommended": "2026.3.28-zh.1"
      }
    },
    "1.2.0": {
      "official": {
        "recommended": "2026.3.28"
      },
      "chinese": {
        "recommended": "2026.3.28-zh.1"
      }
    },
    "1.2.1": {
      "official": {
        "recommended": "2026.4.1"
      },
      "chinese": {
        "recommended": "2026.4.1-zh.1"
      }
    },
    "1.2.3-fix1": {
      "official": {
        "recommended": "2026.4.2"
      },
      "chinese": {
        "recommended": "2026.4.1-zh.1"
      }
    },
    "1.2.8": {
      "official": {
        "recommended": "2026.4.8"
      },
      "chinese": {
        "recommended": "2026.4.8-zh.1"
      }
    },
    "1.2.3": {
      "official": {
        "recommended": "2026.4.2"
      },
      "chinese": {
        "recommended": "2026.4.1-zh.1"
      }
    },
    "1.2.2": {
      "official": {
        "recommended": "2026.4.2"
      },
      "chinese": {
        "recommended": "2026.4.1-zh.1"
      }
    },
    "1.3.0": {
      "official": {
        "recommended": "2026.4.9"
      },
      "chinese": {
        "recommended": "2026.4.9-zh.1"
      }
    },
    "1.4.0": {
      "official": {
        "recommended": "2026.4.11"
      },
      "chinese": {
        "recommended": "2026.4.11-zh.1"
      }
    },
    "1.4.1": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.2": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.3": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.4": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.5": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.5-fix1": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    },
    "1.4.5-fix2": {
      "official": {
        "recommended": "2026.4.12"
      },
      "chinese": {
        "recommended": "2026.4.12-zh.1"
      }
    }
  }
}
)policy";

// False covers both a missing key and a value that is not text, and `out` then keeps what it had.
// Empty text is accepted.
bool read_text(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A download base: an object with a text `baseUrl` and a boolean `enabled`.
template <typename Config>
bool read_download_base(const json& doc, const char* key, std::optional<Config>& out) {
  // The result tells whether the document is well formed, not whether a base was found: a missing
  // or null `key` leaves `out` empty and still returns true. False makes parse_version_policy
  // reject the whole document.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // Filled as a local and moved into `out` only after both fields have been read, so a failure
  // halfway never leaves a base without its `enabled` value.
  Config c;
  if (!read_text(*it, "baseUrl", c.base_url)) return false;
  auto enabled = it->find("enabled");
  // Nothing is converted here: 1 or "true" in place of a JSON boolean fails the read, and so does
  // leaving `enabled` out.
  if (enabled == it->end() || !enabled->is_boolean()) return false;
  c.enabled = enabled->get<bool>();
  out = std::move(c);
  return true;
}

// Same contract as read_download_base: an absent or null edition is fine and leaves `out` empty,
// but an edition that is present must be an object with a text `recommended`.
bool read_source(const json& entry, const char* key, std::optional<VersionPolicySource>& out) {
  auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  VersionPolicySource s;
  if (!read_text(*it, "recommended", s.recommended)) return false;
  out = std::move(s);
  return true;
}

bool read_entry(const json& value, VersionPolicyEntry& out) {
  if (!value.is_object()) return false;
  // When "chinese" fails, `out.official` may already be set. That does no harm because
  // parse_version_policy then drops everything it has read.
  return read_source(value, "official", out.official) && read_source(value, "chinese", out.chinese);
}

}  // namespace

std::string_view version_policy_document() { return kPolicyDocument; }

VersionPolicy parse_version_policy(std::string_view text) {
  // The `false` turns exceptions off: malformed or empty text yields a discarded value, which the
  // next line tests, instead of a throw.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  VersionPolicy policy;
  // From here on each failure returns a fresh empty policy rather than `policy`, so a half-read
  // one never gets out. The price is that one bad entry loses the download bases and every
  // recommendation with it.
  if (!read_download_base(doc, "standalone", policy.standalone)) return {};
  if (!read_download_base(doc, "r2", policy.r2)) return {};
  if (auto it = doc.find("default"); it != doc.end() && !it->is_null()) {
    if (!read_entry(*it, policy.default_entry)) return {};
  }
  if (auto it = doc.find("panels"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return {};
    for (const auto& [version, value] : it->items()) {
      VersionPolicyEntry entry;
      if (!read_entry(value, entry)) return {};
      policy.panels[version] = std::move(entry);
    }
  }
  return policy;
}

// A mistake in kPolicyDocument still compiles and raises no error here; it shows only as an empty
// policy, with no recommendations and no standalone source.
VersionPolicy load_version_policy() { return parse_version_policy(kPolicyDocument); }

std::optional<std::string> recommended_version_in(const VersionPolicy& policy, std::string_view edition,
                                                  std::string_view panel_version) {
  const bool chinese = edition == "chinese";
  // The spelled-out return type makes this hand back a reference into `policy`; a deduced one
  // would copy the optional on each call.
  auto pick = [&](const VersionPolicyEntry& e) -> const std::optional<VersionPolicySource>& {
    return chinese ? e.chinese : e.official;
  };
  // The match is on the exact text, so "1.4.5-fix1" needs a row of its own, and a version without
  // one, such as "1.4.6", gets the default "2026.4.12" for the official edition. A row that lacks
  // the wanted edition falls through to the default too.
  if (auto row = policy.panels.find(std::string(panel_version)); row != policy.panels.end()) {
    if (const auto& s = pick(row->second)) return s->recommended;
  }
  if (const auto& s = pick(policy.default_entry)) return s->recommended;
  return std::nullopt;
}

std::optional<std::string> recommended_version_for(std::string_view edition) {
  // The policy is a temporary that dies with this statement, which is fine because the result
  // holds its own copy of the text.
  return recommended_version_in(load_version_policy(), edition, app::kVersion);
}

std::optional<StandaloneConfig> standalone_config() {
  auto standalone = load_version_policy().standalone;
  // The download source can be pointed elsewhere from the environment (tests use loopback).
  if (standalone && outside_addresses().standalone_base) standalone->base_url = *outside_addresses().standalone_base;
  // An override changes `base_url` alone: `enabled` still comes from the policy, and a policy
  // without a standalone entry stays without one.
  return standalone;
}

std::string base_version(std::string_view version) {
  // Without a "-", find gives npos and substr keeps the whole text. "2026.4.12-zh.1" becomes
  // "2026.4.12".
  return std::string(version.substr(0, version.find('-')));
}

// Digits in a suffix count as well: "2026.4.12-zh.1" gives {2026, 4, 12, 1}. Callers that want the
// release alone must pass it through base_version first.
std::vector<std::uint32_t> numeric_parts(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Once a run is too large, its remaining digits are still consumed, or they would be read as
      // a new number. Stopping the arithmetic also keeps `value` from wrapping: the largest it can
      // reach is 4294967295 * 10 + 9, well within 64 bits.
      if (!fits) continue;
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFull) fits = false;
    }
    if (fits) parts.push_back(static_cast<std::uint32_t>(value));
  }
  return parts;
}

// Comparing numbers puts "2026.4.12" above "2026.4.9", which a text comparison would reverse.
// Equal bases give false both ways, so "2026.4.12-zh.1" is not newer than "2026.4.12".
bool recommended_is_newer(std::string_view a, std::string_view b) {
  // std::vector orders element by element; a longer list with an equal prefix is the greater.
  return numeric_parts(base_version(a)) > numeric_parts(base_version(b));
}

bool versions_match(std::string_view a, std::string_view b) {
  // The bases are compared as text, unlike in recommended_is_newer: "2026.4.12" matches
  // "2026.4.12-zh.1", but "2026.4.01" does not match "2026.4.1", although neither counts as newer.
  return a == b || base_version(a) == base_version(b);
}

}  // namespace commands
