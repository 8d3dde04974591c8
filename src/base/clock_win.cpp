// The calendar functions of clock.h over the C runtime's 64-bit time
// functions, which follow the system's time zone (or TZ when it is set).
// The C runtime knows no time before 1970: such a time is taken whole
// 400-year cycles later, where the Gregorian calendar (weekdays included)
// repeats, and its year is set back.
#include <cerrno>
#include <ctime>

#include "base/clock.h"

namespace quillet {

namespace {

constexpr int64_t kCycleSeconds = 146'097LL * 86'400;  // 400 years
constexpr int kCycleYears = 400;

// The whole cycles that bring `unix_seconds` to 1970 or later.
int CyclesBefore1970(int64_t unix_seconds) {
  return unix_seconds >= 0 ? 0 : static_cast<int>((-unix_seconds - 1) / kCycleSeconds + 1);
}

}  // namespace

std::optional<std::tm> LocalTime(int64_t unix_seconds, long* utc_offset) {
  const int cycles = CyclesBefore1970(unix_seconds);
  const __time64_t t = unix_seconds + cycles * kCycleSeconds;
  std::tm tm{};
  if (::_localtime64_s(&tm, &t) != 0) return std::nullopt;
  if (utc_offset != nullptr) {
    // The local calendar time read as UTC is ahead of the time by the
    // offset.
    std::tm as_utc = tm;
    const __time64_t shifted = ::_mkgmtime64(&as_utc);
    *utc_offset = shifted == -1 ? 0 : static_cast<long>(shifted - t);
  }
  tm.tm_year -= cycles * kCycleYears;
  return tm;
}

std::tm UtcTime(int64_t unix_seconds) {
  const int cycles = CyclesBefore1970(unix_seconds);
  const __time64_t t = unix_seconds + cycles * kCycleSeconds;
  std::tm tm{};
  ::_gmtime64_s(&tm, &t);
  tm.tm_year -= cycles * kCycleYears;
  return tm;
}

std::optional<int64_t> UnixTimeOfLocal(std::tm tm) {
  const int cycles = tm.tm_year < 70 ? (70 - tm.tm_year + kCycleYears - 1) / kCycleYears : 0;
  tm.tm_year += cycles * kCycleYears;
  errno = 0;
  const __time64_t r = ::_mktime64(&tm);
  if (r == -1) return std::nullopt;
  return static_cast<int64_t>(r) - cycles * kCycleSeconds;
}

}  // namespace quillet
