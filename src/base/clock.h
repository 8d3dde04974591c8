// Calendar time in the local time zone and in UTC, from the system's time
// zone rules (clock_posix.cpp, clock_win.cpp). Any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace quillet {

/// `unix_seconds` as a local calendar time, and, when `utc_offset` is
/// given, that time's offset from UTC in seconds (east positive).
std::optional<std::tm> LocalTime(int64_t unix_seconds, long* utc_offset = nullptr);
/// `unix_seconds` as a UTC calendar time.
std::tm UtcTime(int64_t unix_seconds);
/// The seconds since 1970 of the local calendar time `tm` (its tm_isdst
/// decides as mktime's does); none when it cannot be told.
std::optional<int64_t> UnixTimeOfLocal(std::tm tm);

}  // namespace quillet
