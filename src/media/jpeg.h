// A direct JPEG decoder for the picture hash: libjpeg-turbo over the whole
// file in memory at a reduced scale. Handing libjpeg the whole compressed
// stream keeps it on its fast entropy decoder; libvips feeds it 4 KB at a
// time, which sends it down the slow path for about a third of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/status.h"

namespace quillet::detail {

/// Pixels as three 8-bit channels, row by row.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

/// Decodes a baseline or progressive JPEG in YCbCr (three components) at
/// 1/`shrink` of its size (1, 2, 4 or 8, as libjpeg scales: each side
/// rounded up), exactly as libvips's JPEG loader with the same "shrink"
/// decodes it. Nothing for a picture that is not this decoder's: another
/// colour space, or one too large to hold here, which libvips decodes in
/// strips. An error when libjpeg fails on the data (libvips, over the same
/// libjpeg, would fail too), or when the picture's scans need more memory
/// than libjpeg may take here. Warnings (a truncated scan, say) are ignored,
/// as libvips ignores them.
Result<std::optional<RgbPicture>> DecodeJpegRgb(const uint8_t* data, size_t size, int shrink);

}  // namespace quillet::detail
