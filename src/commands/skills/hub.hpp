// The skill hub client: index, search, install and the zip unpacking behind it.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace commands {

namespace vovorozo {

inline constexpr std::size_t kMaxArchiveBytes = 64u << 20;
inline constexpr std::uint64_t kMaxUnpackedBytes = 256ull << 20;
inline constexpr std::size_t kMaxEntries = 10000;

// Unpacks a zip archive held in memory into `target` (see the install command). Throws
// dispatch::CommandError with the failure text; on failure an existing `target` is left as it was.
void extract_zip(std::string_view archive, const std::filesystem::path& target);

// Test seams: the two hub addresses (nothing restores the start-up ones), the clock the index
// cache ages by (nothing restores the steady clock), and an empty cache.
void set_bases_for_tests(std::optional<std::string> archive_base, std::optional<std::string> api_base);
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now);
void reset_index_cache_for_tests();

}  // namespace vovorozo

// Registers vovorozo_index, vovorozo_search and vovorozo_install.
void register_vovorozo_commands();

}  // namespace commands
