// RFC 3339 time stamps as the panel writes them into its own files: seconds, then a fraction of
// milli-, micro- or nanoseconds only as long as it needs to be (none for a whole second), then
// the offset ("+00:00" for UTC, never "Z").
#pragma once
#include <chrono>
#include <string>

namespace core {

// `t` in UTC, e.g. "2026-01-01T00:00:00.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// `t` in the local time zone with its offset, e.g. "2026-01-01T08:00:00+08:00".
std::string rfc3339_local(std::chrono::system_clock::time_point t);

// The local time now as it goes into file names, e.g. "20260101-080000".
std::string local_file_stamp();

}  // namespace core
