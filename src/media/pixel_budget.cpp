#include "media/pixel_budget.h"

#include <algorithm>
#include <string>

namespace quillet {

Status CheckPixels(int64_t width, int64_t height, std::string_view path) {
  // No header gives a side beyond 2^31; the product of two such fits.
  const auto side = [](int64_t v) {
    return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
  };
  if (side(width) * side(height) > kMaxPicturePixels) {
    return Status::Error("decode " + std::string(path) + ": " + std::to_string(width) + " x " +
                         std::to_string(height) + " is too large a picture");
  }
  return Status();
}

}  // namespace quillet
