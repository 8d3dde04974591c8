// The calendar functions of clock.h over the C runtime's 64-bit time
// functions, which follow the system's time zone (or TZ when it is set).
#include <cerrno>
#include <ctime>

#include "base/clock.h"

namespace quillet {

std::optional<std::tm> LocalTime(int64_t unix_seconds, long* utc_offset) {
  const __time64_t t = unix_seconds;
  std::tm tm{};
  if (::_localtime64_s(&tm, &t) != 0) return std::nullopt;
  if (utc_offset != nullptr) {
    // The local calendar time read as UTC is ahead of the time by the
    // offset.
    std::tm as_utc = tm;
    const __time64_t shifted = ::_mkgmtime64(&as_utc);
    *utc_offset = shifted == -1 ? 0 : static_cast<long>(shifted - t);
  }
  return tm;
}

std::tm UtcTime(int64_t unix_seconds) {
  const __time64_t t = unix_seconds;
  std::tm tm{};
  ::_gmtime64_s(&tm, &t);
  return tm;
}

std::optional<int64_t> UnixTimeOfLocal(std::tm tm) {
  errno = 0;
  const __time64_t r = ::_mktime64(&tm);
  // The C runtime knows no time before 1970: -1 is always a failure here.
  if (r == -1) return std::nullopt;
  return static_cast<int64_t>(r);
}

}  // namespace quillet
