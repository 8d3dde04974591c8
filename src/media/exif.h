// The EXIF (TIFF) block through Exiv2: decoding it into named texts and
// encoding it again with some tags replaced. Exiv2's exceptions and
// messages stop here. Any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "media/attrs.h"

namespace quillet::detail {

/// What DecodeExif found.
struct ExifTags {
  Attrs attrs;
  /// False when the decoder met an entry it could not read, such as an
  /// offset pointing past the data it was given.
  bool complete = true;
};

/// Decodes the block that starts with a TIFF header at `tiff[0]`: every
/// tag of IFD0, the Exif, GPS and interoperability directories and IFD1,
/// named by the standard tables, in file order, later names overwriting
/// earlier ones.
Result<ExifTags> DecodeExif(std::string_view tiff);

/// One tag to set: `group` is "Image", "Photo" or "GPSInfo"; `name` the
/// tag's standard name in it.
struct ExifEdit {
  std::string group;
  std::string name;
  IfdValue value;
};

/// `tiff` (or a new big-endian block when it is empty) with `edits` made,
/// creating directories as needed; every other tag is kept.
Result<std::string> EncodeExif(std::string_view tiff, std::span<const ExifEdit> edits);

/// The shortest decimal text that reads back as `v`, without an exponent:
/// 22.538097222222223, 90, -0.
std::string ShortestDecimal(double v);

}  // namespace quillet::detail
