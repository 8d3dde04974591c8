/*
 * Parses and formats the date texts of attribute maps and converts them to and from Unix seconds
 * through the local-time helpers of base/clock.h.
 */
#include "media/dates.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/clock.h"

namespace quillet::detail {

namespace {

// Callers must keep at + n within text; ParseDateTime does this by checking the length of 19
// first.
bool Digits(std::string_view text, size_t at, size_t n, int* out) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<DateTime> ParseDateTime(std::string_view text) {
  // 2021-05-01 12:34:56
  // 0123456789012345678
  if (text.size() != 19) return std::nullopt;
  // Both date separators must be the same: "2021:05:01" and "2021-05-01" pass, while "2021-05:01"
  // fails.
  const char sep = text[4];
  if ((sep != '-' && sep != ':') || text[7] != sep || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  DateTime t;
  if (!Digits(text, 0, 4, &t.year) || !Digits(text, 5, 2, &t.month) ||
      !Digits(text, 8, 2, &t.day) || !Digits(text, 11, 2, &t.hour) ||
      !Digits(text, 14, 2, &t.minute) || !Digits(text, 17, 2, &t.second)) {
    return std::nullopt;
  }
  // The day is checked only against 31, so "2021-02-31 00:00:00" passes here.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::string FormatExifDate(const DateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::optional<DateTime> LocalTimeOf(int64_t unix_seconds) {
  const std::optional<std::tm> local = LocalTime(unix_seconds);
  if (!local) return std::nullopt;
  const std::tm& tm = *local;
  // std::tm counts years from 1900 and months from 0.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<int64_t> UnixTimeOfLocal(const DateTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // In std::tm, -1 means it is unknown whether daylight saving applies.
  tm.tm_isdst = -1;
  return quillet::UnixTimeOfLocal(tm);
}

}  // namespace quillet::detail
