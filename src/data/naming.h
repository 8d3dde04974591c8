// How record types and fields are named in the database and in JSON: the
// type name gives the table, each field name a column and a JSON key.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// Snake case: an upper-case letter after a lower-case one, or one followed
/// by a lower-case letter after another upper-case one, starts a new word;
/// words are joined by "_" and lowered. "FNumber" -> "f_number",
/// "DatetimeOriginal" -> "datetime_original", "Media" -> "media".
std::string SnakeCase(std::string_view name);

/// The field name with its first letter lowered: "FNumber" -> "fNumber".
std::string JsonKey(std::string_view name);

}  // namespace quillet
