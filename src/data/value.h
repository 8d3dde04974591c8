// Values bound to the "?" places of a statement and read from its result
// columns, and the text form of values used in cache keys and patterns.
// Plain values; any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace quillet {

/// Null, a signed 64-bit integer, a double or a text.
class Value {
 public:
  using Variant = std::variant<std::monostate, int64_t, double, std::string>;

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design, as are the others
  template <std::integral I>
  Value(I v) : v_(static_cast<int64_t>(v)) {}  // NOLINT
  template <std::floating_point F>
  Value(F v) : v_(static_cast<double>(v)) {}         // NOLINT
  Value(std::string v) : v_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string(v)) {}       // NOLINT

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  const int64_t* int_if() const { return std::get_if<int64_t>(&v_); }
  const double* double_if() const { return std::get_if<double>(&v_); }
  const std::string* text_if() const { return std::get_if<std::string>(&v_); }
  const Variant& variant() const { return v_; }

  /// The text form (see TextForm); null gives "".
  std::string Text() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

/// The shortest decimal text that reads back as `v`, never with an
/// exponent: 2.5, 0.1, 100.
std::string FloatText(double v);

/// The text form of a JSON value: a text unchanged, a number in decimal
/// (FloatText for fractions), true or false, and "" for null, objects and
/// arrays.
std::string TextForm(const nlohmann::json& v);

}  // namespace quillet
