/*
 * Converts a stored column value into a record's signed integer or text member, the two kinds
 * Field::Set sends here. ReadInt fails with a message quoting the value and leaves out untouched;
 * ReadText always succeeds.
 */
#include "data/record.h"

#include <charconv>
#include <cmath>

namespace quillet::detail {

Status ReadInt(const Value& stored, int64_t& out) {
  if (stored.is_null()) {
    out = 0;
    return Status();
  }
  if (const int64_t* i = stored.int_if()) {
    out = *i;
    return Status();
  }
  if (const double* d = stored.double_if()) {
    // A double counts only when it is whole and its size is below 2^63, so 3.0 reads as 3, while
    // 3.5 or 1e19 fall through to the error.
    if (std::trunc(*d) == *d && std::fabs(*d) < 0x1p63) {
      out = static_cast<int64_t>(*d);
      return Status();
    }
  }
  if (const std::string* t = stored.text_if()) {
    int64_t v = 0;
    const auto r = std::from_chars(t->data(), t->data() + t->size(), v);
    // An empty text reads as 0.
    if (t->empty()) {
      out = 0;
      return Status();
    }
    if (r.ec == std::errc() && r.ptr == t->data() + t->size()) {
      out = v;
      return Status();
    }
  }
  return Status::Error("cannot read \"" + stored.Text() + "\" as a whole number");
}

Status ReadText(const Value& stored, std::string& out) {
  out = stored.Text();
  return Status();
}

}  // namespace quillet::detail
