// Evaluation of the small arithmetic texts found in photo attributes, such
// as "28/10" or "1/200". Pure; any thread.
#pragma once

#include <string_view>

#include "base/status.h"

namespace quillet {

/// The value of a number or of a quotient "a/b" of two numbers (blanks
/// around them allowed), without truncation: "10/2000" is 0.005. Empty or
/// malformed texts and a division by zero are errors.
Result<double> Eval(std::string_view expression);

}  // namespace quillet
