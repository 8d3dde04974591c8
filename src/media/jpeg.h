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

/// The most bytes of decoded pixels DecodeJpegRgb makes unless told
/// otherwise: more than camera pictures need at the hash's reduced scale.
inline constexpr size_t kJpegRgbMaxOutput = size_t{64} << 20;

/// Decodes a baseline or progressive JPEG in YCbCr (three components) at
/// 1/`shrink` of its size (1, 2, 4 or 8, as libjpeg scales: each side
/// rounded up), exactly as libvips's JPEG loader with the same "shrink"
/// decodes it. Nothing for a picture that is not this decoder's: another
/// colour space, or one of more than `max_output` bytes decoded, which
/// libvips decodes in strips. An error when libjpeg fails on the data
/// (libvips, over the same libjpeg, would fail too), or when the picture's
/// scans need more memory than libjpeg may take here. Warnings are ignored
/// however many there are: a scan cut short, each restart marker missing
/// after it. libvips ignores them too, but gives up after a hundred, which
/// a cut photo with restart markers (as cameras write them) reaches.
Result<std::optional<RgbPicture>> DecodeJpegRgb(const uint8_t* data, size_t size, int shrink,
                                                size_t max_output = kJpegRgbMaxOutput);

}  // namespace quillet::detail
