// Taking the JSON out of what a command-line program printed: colour codes, progress lines drawn
// with box characters, terminal mode codes and npm's summary may stand around it.
#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core {

// The first JSON value found in `text` (a child's standard output, invalid UTF-8 already replaced),
// or nothing. Pure; never fails.
std::optional<nlohmann::json> extract_json_pub(std::string_view text);

}  // namespace core
