// Date texts of attribute maps and the movie-header clock (seconds since
// 1904-01-01 00:00:00 UTC), converted through the computer's local time
// zone. Pure apart from reading the zone; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::detail {

/// Seconds from 1904-01-01 00:00:00 UTC to 1970-01-01 00:00:00 UTC.
inline constexpr int64_t kMovieEpochOffset = 2'082'844'800;

/// A wall-clock date and time without a zone.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// Reads "YYYY-MM-DD hh:mm:ss" (or the EXIF form "YYYY:MM:DD hh:mm:ss"):
/// exactly those digits, nothing before or after, fields in range.
std::optional<DateTime> ParseDateTime(std::string_view text);

/// "%04d:%02d:%02d %02d:%02d:%02d".
std::string FormatExifDate(const DateTime& t);

/// The local wall-clock time of `unix_seconds`; none when out of range.
std::optional<DateTime> LocalTimeOf(int64_t unix_seconds);

/// Seconds since 1970 of a local wall-clock time; none when out of range.
std::optional<int64_t> UnixTimeOfLocal(const DateTime& t);

}  // namespace quillet::detail
