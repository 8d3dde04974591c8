// The one limit on the pictures the program decodes. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace quillet {

/// The most pixels a picture may have for the program to decode it: 2^28,
/// 16384 x 16384 or over 268 megapixels, more than any camera's frame or an
/// ordinary stitched panorama. A few kilobytes of compressed data can claim
/// a frame of 65500 x 65500 and cost gigabytes and minutes to decode,
/// whatever is asked of the picture afterwards; so every decoder of the
/// program (thumbnails at any size, picture hashes, video frames) checks
/// the size a header claims against this, through CheckPixels, before it
/// decodes anything.
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 28;

/// An error naming `path` when a picture of `width` x `height` has more
/// pixels than kMaxPicturePixels.
[[nodiscard]] Status CheckPixels(int64_t width, int64_t height, std::string_view path);

}  // namespace quillet
