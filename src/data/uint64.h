// Uint64: a record field that holds a full unsigned 64-bit number although
// the databases' integers are signed. It is stored as its decimal text and
// written to JSON as a plain number with all its digits. A plain value;
// any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/status.h"
#include "data/value.h"

namespace quillet {

struct Uint64 {
  uint64_t value = 0;

  /// The decimal text: no sign, no leading zeros, "0" for zero.
  std::string ToDb() const { return std::to_string(value); }
  /// Reads a stored value: a non-negative integer; a text that is empty
  /// (0), or an optional "+", digits and an optional "." with digits that
  /// are dropped; without a point a prefix 0x, 0o or 0b selects base 16, 8
  /// or 2 and a leading 0 base 8; null reads as 0. Anything else, negative
  /// numbers included, fails and leaves the value as it was.
  Status FromDb(const Value& stored);

  friend bool operator==(const Uint64&, const Uint64&) = default;
};

void to_json(nlohmann::json& j, const Uint64& v);
/// Accepts a non-negative whole JSON number; throws nlohmann's type_error
/// otherwise, as nlohmann's own conversions do.
void from_json(const nlohmann::json& j, Uint64& v);

}  // namespace quillet
