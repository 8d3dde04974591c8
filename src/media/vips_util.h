// The process's one libvips: started on first use with its own thread pool
// kept small (callers already run many pictures side by side) and its
// operation cache off (files change under the same names). Owning handles
// for its images and its error text. Any thread.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/status.h"

namespace quillet::detail {

/// Starts libvips once per process; later calls return the first result.
Status StartVips();

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

/// The error libvips reported on this operation (its first line), for
/// `what`, and clears libvips's error buffer.
Status VipsError(std::string_view what);

/// What a picture file's header says, read without decoding the picture.
struct PictureHeader {
  int width = 0;
  int height = 0;
  bool jpeg = false;    // decoded as JPEG, so its EXIF orientation applies
  int orientation = 1;  // 1 to 8 as libvips read it
  int bands = 0;
};
/// The most samples a picture's frame may hold: 1 GiB, as the JPEG
/// decoder's memory (over 350 megapixels in colour). A header claiming more
/// is refused before anything is decoded: a few bytes of compressed data
/// can claim gigapixels and cost minutes.
inline constexpr uint64_t kMaxFrameSamples = uint64_t{1} << 30;
/// An error naming `path` when a header's frame holds more than that.
Status CheckFrameSize(int width, int height, int bands, std::string_view path);

/// `path` must end in an image extension: libvips would take a name that
/// ends in "[...]" as load options.
Result<PictureHeader> ReadPictureHeader(std::string_view path);

/// A vips image over 8-bit sRGB samples in memory, `bands` to a pixel, row
/// by row; `data` must outlive it. Null when libvips refuses, its error set.
VipsImagePtr WrapSrgb(const uint8_t* data, size_t size, int width, int height, int bands);

/// `*image` in sRGB with 8-bit samples: three bands, or four with an alpha
/// band (opaque when the picture has none).
Status ToSrgb(VipsImagePtr* image, bool alpha);

}  // namespace quillet::detail
