/*
 * Renders Values and JSON values as text for cache keys and patterns. Doubles in both go through
 * FloatText, which writes fixed notation and never an exponent.
 */
#include "data/value.h"

#include <charconv>

namespace quillet {

std::string FloatText(double v) {
  char buf[400];  // the longest fixed form of a double is a little over 300 digits
  // Fixed format without a precision gives the shortest digits that read back exactly: 0.1 gives
  // "0.1", 1e20 gives "100000000000000000000".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string Value::Text() const {
  struct {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatText(v); }
    std::string operator()(const std::string& v) const { return v; }
  } text;
  return std::visit(text, v_);
}

std::string TextForm(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return FloatText(v.get<double>());
    default:
      // Null, objects, arrays and any other kind give the empty text.
      return "";
  }
}

}  // namespace quillet
