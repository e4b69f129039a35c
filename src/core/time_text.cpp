/*
 * One routine splits a time point into whole seconds and nanoseconds, breaks the seconds down as
 * UTC or local time, then appends fraction and offset; the file stamp reads the clock itself.
 */
#include "core/time_text.hpp"

#include <fmt/format.h>

#include <ctime>

namespace core {
namespace {

std::string rfc3339(std::chrono::system_clock::time_point t, bool utc) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // The cast truncates toward zero, so times before 1970 can leave a negative remainder: -0.25 s
  // becomes -1 s plus 750000000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (utc) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  long off = utc ? 0 : tm.tm_gmtoff;
  const char sign = off < 0 ? '-' : '+';
  // With the sign already taken, the fields divide a positive number: -12600 gives "-03:30".
  if (off < 0) off = -off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) { return rfc3339(t, true); }

std::string rfc3339_local(std::chrono::system_clock::time_point t) { return rfc3339(t, false); }

// Two calls within the same second return the same text.
std::string local_file_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace core
