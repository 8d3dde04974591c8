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

#include "base/fd.h"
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

  /// Encodes as the extension says: ".jpg" or ".jpeg" JPEG at `quality` (1 to 100, the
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

/// Whether a box larger than the picture enlarges it: it does where the
/// box must be met exactly; a box asked for from outside (a page's request)
/// gets at most the picture's own pixels, so that a large box costs no more
/// than the picture itself.
enum class Enlarge { kYes, kNo };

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
///
/// Every picture's header is read first, and one of more than
/// kMaxPicturePixels (pixel_budget.h) pixels is refused before it is decoded; so is
/// a video whose frame would be larger.
[[nodiscard]] Result<Picture> ThumbnailMedia(std::string_view src, std::string_view dst,
                                             const std::vector<int>& sizes = {},
                                             Enlarge enlarge = Enlarge::kYes);

/// ThumbnailMedia of the photo open as `file`, named `name`: the name says
/// which kind it is and names it in errors, the descriptor gives every
/// byte, so what the caller checked of the file is what is decoded. Not a
/// photo's name: "formatUnsupported". With `dst`, also saved there.
[[nodiscard]] Result<Picture> ThumbnailFile(const Fd& file, std::string_view name,
                                            const std::vector<int>& sizes, Enlarge enlarge,
                                            std::string_view dst = {});

/// The first frame of the video open as `video`, named `name`, written by
/// ffmpeg to `dst` at the video's own upright size, the file put in place
/// only when complete. `dst` lies below `folder`, where its missing folders
/// are made through no link (MakeDirBelow); with no `folder`, `dst` is a
/// path as it is and its folder is made by MakeDir. Folders are made only
/// once the video's header has been read. ffmpeg reads the video from that
/// descriptor, not by its name.
[[nodiscard]] Status MakeVideoFrame(const Fd& video, std::string_view name, std::string_view folder,
                                    std::string_view dst);

/// Whether the file at `path`, or open as `file`, reads as a picture by its
/// header, without decoding it.
[[nodiscard]] Status CheckPicture(std::string_view path);
[[nodiscard]] Status CheckPicture(const Fd& file, std::string_view name);

namespace detail {
struct BoxSize {
  int width;
  int height;
};
/// The box for a picture of `width` x `height` and the given sizes, fitted
/// to the picture's proportions in single precision; with Enlarge::kNo, a
/// fitted box larger than the picture is the picture's own size.
BoxSize FitBox(int width, int height, const std::vector<int>& sizes,
               Enlarge enlarge = Enlarge::kYes);
}  // namespace detail

}  // namespace quillet
