// Every size limit on what the panel reads, downloads, relays or unpacks, in one place. Each is
// chosen well above anything real use needs; past it the work stops with a clear error.
#pragma once
#include <cstdint>

namespace core::limits {

inline constexpr std::uint64_t kMiB = 1024ull * 1024;

// A file a caller names (memory, knowledge imports, skills, workspace sources, user style sheet,
// logs) is read up to this many bytes.
inline constexpr std::uint64_t kNamedFileBytes = 64 * kMiB;

// A document imported into a knowledge library (copied, not read into memory).
inline constexpr std::uint64_t kKnowledgeImportBytes = 1024 * kMiB;

// An index fetched from a hub (the skill hub's list of skills).
inline constexpr std::uint64_t kIndexBytes = 64 * kMiB;

// An answer of the Hermes API relayed to the page.
inline constexpr std::uint64_t kProxiedBodyBytes = 64 * kMiB;

// The uv archive downloaded for the Hermes install.
inline constexpr std::uint64_t kUvDownloadBytes = 300 * kMiB;

// The OpenClaw standalone archive, once unpacked: total bytes written and number of members.
inline constexpr std::uint64_t kStandaloneUnpackedBytes = 2048 * kMiB;
inline constexpr std::uint64_t kStandaloneMembers = 200'000;

}  // namespace core::limits
