// The calendar functions of clock.h over the C library's reentrant ones.
#include <cerrno>
#include <ctime>

#include "base/clock.h"

namespace quillet {

std::optional<std::tm> LocalTime(int64_t unix_seconds, long* utc_offset) {
  const auto t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  if (utc_offset != nullptr) *utc_offset = tm.tm_gmtoff;
  return tm;
}

std::tm UtcTime(int64_t unix_seconds) {
  const auto t = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::optional<int64_t> UnixTimeOfLocal(std::tm tm) {
  errno = 0;
  const time_t r = ::mktime(&tm);
  // -1 is also one second before 1970; mktime sets errno only on failure.
  if (r == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace quillet
