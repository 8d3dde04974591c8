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

#include "base/fd.h"
#include "base/status.h"
#include "media/pixel_budget.h"

namespace quillet::detail {

/// Starts libvips once per process; later calls return the first result.
Status StartVips();

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, GObjectUnref>;

/// The error libvips reported on this operation (its first line, or the
/// first from `domain`, such as "heif", when there is one), for `what`, and
/// clears libvips's error buffer.
Status VipsError(std::string_view what, std::string_view domain = {});

/// What a picture file's header says, read without decoding the picture.
struct PictureHeader {
  int width = 0;
  int height = 0;
  bool jpeg = false;    // decoded as JPEG, so its EXIF orientation applies
  int orientation = 1;  // 1 to 8 as libvips read it
  int bands = 0;
};
using VipsSourcePtr = std::unique_ptr<VipsSource, GObjectUnref>;
/// A libvips source over the open file `file`, read at offsets of its own
/// (pread) from a descriptor of its own, so that sources over one file do
/// not move each other's place; it lives as long as the source and the
/// images made from it. Null, with libvips's error set, when `file` cannot
/// be duplicated.
VipsSourcePtr SourceOf(const Fd& file);

/// An error naming `name` unless libvips takes `source`, by its first
/// bytes, for a JPEG or PNG picture. Checked before the picture is opened,
/// so the other decoders that StartVips leaves open (for HEIF and WebP
/// files, by name) never read a file named for a JPEG or PNG.
Status CheckJpegOrPng(VipsSource* source, std::string_view name);

/// The header of the JPEG or PNG picture open as `file`; `name` names it in
/// errors. Only the JPEG and PNG decoders read it.
Result<PictureHeader> ReadPictureHeader(const Fd& file, std::string_view name);
/// The same for the file at `path`.
Result<PictureHeader> ReadPictureHeader(std::string_view path);

/// Kinds of picture that their own decoder alone reads, chosen by the
/// file's name: a file of another kind under such a name is refused, never
/// handed to the decoder its bytes would pick.
enum class NamedKind { kNone, kHeif, kWebp };
/// The kind `path`'s extension names: kHeifExts, kWebpExts, else kNone.
NamedKind NamedKindOf(std::string_view path);

/// How OpenNamed opens a picture: at its own size by default.
struct OpenOptions {
  /// WebP: decoded at this scale (at most 1) by the decoder itself.
  double scale = 1;
  /// HEIF: the preview the file carries, when it has one; else the picture.
  bool preview = false;
};
/// `path` (of a NamedKind) opened by its kind's decoder: the header is
/// read, and a frame too large for CheckPixels refused, before anything
/// is decoded; the pixels are decoded when read, once, top to bottom. HEIF
/// pictures come out as the file shows them, turned and mirrored by the
/// container (libheif does it while decoding), and carry no orientation
/// for libvips to turn them by again.
Result<VipsImagePtr> OpenNamed(const Fd& file, std::string_view path, NamedKind kind,
                               const OpenOptions& options);
/// The same for the file at `path`.
Result<VipsImagePtr> OpenNamed(std::string_view path, NamedKind kind, const OpenOptions& options);

/// A vips image over 8-bit sRGB samples in memory, `bands` to a pixel, row
/// by row; `data` must outlive it. Null when libvips refuses, its error set.
VipsImagePtr WrapSrgb(const uint8_t* data, size_t size, int width, int height, int bands);

/// `*image` in sRGB with 8-bit samples: three bands, or four with an alpha
/// band (opaque when the picture has none).
Status ToSrgb(VipsImagePtr* image, bool alpha);

}  // namespace quillet::detail
