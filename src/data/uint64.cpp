/*
 * Reads Uint64 values from the database and converts them to and from JSON. FromDb accepts null,
 * non-negative integers and texts that ParseStored can read. ParseStored strips an optional plus
 * and any fraction, and picks the base from a prefix. Every failure returns before value is
 * assigned. from_json takes any non-negative whole JSON number and throws type_error otherwise.
 */
#include "data/uint64.h"

#include <charconv>
#include <cmath>

namespace quillet {

namespace {

// Digits of `text` in `base`; false when empty, a digit is out of range or
// the number does not fit.
bool ParseDigits(std::string_view text, int base, uint64_t& out) {
  if (text.empty()) return false;
  // Unsigned from_chars rejects a sign and whitespace, and the end check requires every character
  // to be used.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ParseStored(std::string_view text, uint64_t& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  if (text.front() == '+') text.remove_prefix(1);
  // With a point only decimal is read: "12.99" gives 12, ".5" gives 0, and "0x1.0" fails because x
  // is not a digit.
  if (const size_t point = text.find('.'); point != std::string_view::npos) {
    const std::string_view whole = text.substr(0, point);
    if (!AllDigits(whole) || !AllDigits(text.substr(point + 1))) return false;
    if (whole.empty()) {
      out = 0;
      return true;
    }
    return ParseDigits(whole, 10, out);
  }
  // size > 2 sends a bare "0x" on to the octal case below, where "x" fails.
  if (text.size() > 2 && text[0] == '0') {
    // Setting bit 0x20 lowercases the letter, so 0X, 0O and 0B work as well.
    const char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x') return ParseDigits(text.substr(2), 16, out);
    if (p == 'o') return ParseDigits(text.substr(2), 8, out);
    if (p == 'b') return ParseDigits(text.substr(2), 2, out);
  }
  // A leading zero means octal: "017" gives 15, "08" fails; a lone "0" falls through to decimal.
  if (text.size() > 1 && text[0] == '0') return ParseDigits(text.substr(1), 8, out);
  return AllDigits(text) && ParseDigits(text, 10, out);
}

}  // namespace

Status Uint64::FromDb(const Value& stored) {
  if (stored.is_null()) {
    value = 0;
    return Status();
  }
  if (const int64_t* i = stored.int_if()) {
    if (*i < 0) return Status::Error("cannot read " + std::to_string(*i) + " as Uint64");
    value = static_cast<uint64_t>(*i);
    return Status();
  }
  if (const std::string* t = stored.text_if()) {
    uint64_t v = 0;
    if (!ParseStored(*t, v)) return Status::Error("cannot read \"" + *t + "\" as Uint64");
    value = v;
    return Status();
  }
  return Status::Error("cannot read " + stored.Text() + " as Uint64");
}

void to_json(nlohmann::json& j, const Uint64& v) {
  j = v.value;
}

void from_json(const nlohmann::json& j, Uint64& v) {
  if (j.is_number_unsigned()) {
    v.value = j.get<uint64_t>();
  } else if (j.is_number_integer() && j.get<int64_t>() >= 0) {
    v.value = static_cast<uint64_t>(j.get<int64_t>());
  } else if (j.is_number_float() && j.get<double>() >= 0 && j.get<double>() < 0x1p64 &&
             std::trunc(j.get<double>()) == j.get<double>()) {
    v.value = static_cast<uint64_t>(j.get<double>());
  } else {
    throw nlohmann::json::type_error::create(302, "cannot read " + j.dump() + " as Uint64", &j);
  }
}

}  // namespace quillet
