// Pictures for the screen: a photo turned upright and scaled to fit a box,
// or the first frame of a video, made once by ffmpeg and kept as a file.
// Any thread; libvips is started on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quillet {

/// A picture in memory: 8-bit RGBA samples, not premultiplied, rows from
/// the top. Cheap to copy; the samples are shared and never change.
class Picture {
 public:
  Picture(int width, int height, std::shared_ptr<const uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}

  int width() const { return width_; }
  int height() const { return height_; }
  /// width() * height() * 4 bytes.
  std::span<const uint8_t> rgba() const {
    return {rgba_.get(), static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4};
  }

  /// Encodes as the extension says: ".jpg" JPEG at `quality` (1 to 100, the
  /// alpha band dropped), ".png" PNG at the default compression; in either
  /// case as written or in upper case. Others: "formatUnsupported".
  [[nodiscard]] Result<std::string> Encode(std::string_view ext, int quality = 75) const;
  /// Writes the encoded picture to `path`, under a temporary name that is
  /// renamed into place.
  [[nodiscard]] Status Save(std::string_view path) const;

 private:
  int width_;
  int height_;
  std::shared_ptr<const uint8_t> rgba_;
};

/// Sizes: none, or one or two given as positive numbers.
///
/// Photo (image extension): decoded, turned upright by its EXIF orientation
/// (JPEG files), and scaled up or down with Lanczos 3 to the box of one
/// size (a square), two sizes (width, height), or else its own size, the
/// box first fitted to the picture's proportions. With `dst` the result is
/// also saved there, its folder made when missing.
///
/// HEIF family and WebP photos (kHeifExts, kWebpExts): the same, read only
/// by their own decoder (a file of another kind under such a name is an
/// error), shrunk while loading, and upright as the file shows them: a
/// HEIF picture turned and mirrored by its container, never again by its
/// EXIF orientation; a WebP picture as stored, as a PNG.
///
/// Video (video extension; `dst` required): when `dst` does not exist,
/// ffmpeg writes the first frame there at the video's own upright size;
/// then that frame is scaled as a photo. Others: "formatUnsupported".
[[nodiscard]] Result<Picture> ThumbnailMedia(std::string_view src, std::string_view dst,
                                             const std::vector<int>& sizes = {});

/// Whether the file at `path` reads as a picture by its header, without
/// decoding it.
[[nodiscard]] Status CheckPicture(std::string_view path);

namespace detail {
struct BoxSize {
  int width;
  int height;
};
/// The box for a picture of `width` x `height` and the given sizes, fitted
/// to the picture's proportions in single precision.
BoxSize FitBox(int width, int height, const std::vector<int>& sizes);
}  // namespace detail

}  // namespace quillet
