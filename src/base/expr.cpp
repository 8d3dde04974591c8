/*
 * Evaluates a number or one quotient of two numbers: ReadNumber consumes each operand with its
 * surrounding blanks, and Eval accepts only when nothing is left and the value is finite.
 */
#include "base/expr.h"

#include <charconv>
#include <cmath>
#include <string>

namespace quillet {

namespace {

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
}

// A decimal number with an optional sign; consumes it from `s`.
bool ReadNumber(std::string_view& s, double& out) {
  SkipBlanks(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A digit or '.' must follow the sign at once, so "- 5" and "--5" are refused; fixed format
  // stops before an exponent, so "1e3" leaves "e3" behind and Eval rejects it.
  if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return false;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  if (negative) out = -out;
  SkipBlanks(s);
  return true;
}

}  // namespace

Result<double> Eval(std::string_view expression) {
  const auto invalid = [&] {
    return Result<double>::Error("invalid expression \"" + std::string(expression) + "\"");
  };
  std::string_view s = expression;
  double value = 0;
  if (!ReadNumber(s, value)) return invalid();
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    double divisor = 0;
    if (!ReadNumber(s, divisor)) return invalid();
    // Example: "28/10" reads 28 and 10 and yields 2.8; a divisor of "-0" compares equal to 0 and
    // is refused here too.
    if (divisor == 0)
      return Result<double>::Error("division by zero in \"" + std::string(expression) + "\"");
    value /= divisor;
  }
  if (!s.empty() || !std::isfinite(value)) return invalid();
  return value;
}

}  // namespace quillet
