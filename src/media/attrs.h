// Attributes embedded in media files: the EXIF tags of photos and the movie
// and track headers of videos, read into a map of texts and written back
// into a copy of the file. Files are opened for one call and closed before
// it returns; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error_codes.h"
#include "base/fd.h"
#include "base/status.h"

namespace quillet {

/// Attribute name to text, such as "DateTimeOriginal" -> "2021:05:01 12:34:56".
using Attrs = std::map<std::string, std::string>;

/// The error of a photo that carries no EXIF block (where the writer
/// cannot add one: a WebP file).
inline constexpr std::string_view kNoExif = "exifMissing";
static_assert(IsErrorCode(kNoExif));
/// The error of an edit of a photo whose format the program reads but does
/// not write (HEIC, HEIF, AVIF).
inline constexpr std::string_view kNotEditable = "formatNotEditable";
static_assert(IsErrorCode(kNotEditable));
/// The error of a file whose kind the program does not take.
inline constexpr std::string_view kFormatUnsupported = "formatUnsupported";
static_assert(IsErrorCode(kFormatUnsupported));

/// Reads the attributes of the photo or video at `path`, chosen by its
/// extension. `attrs` is cleared and then holds what was read, also when an
/// error is returned: photos (JPEG, PNG, the HEIF family and WebP) give
/// every standard EXIF tag by name (GPS positions in decimal degrees,
/// negative in the south and west) and "Width" and "Height" (HEIF and WebP
/// sizes from their container headers, never decoded); videos give
/// "CreationTime" and "ModificationTime" in local time, and "Width",
/// "Height" and "Orientation" (a rotation in degrees) of the last video
/// track. Other extensions: "formatUnsupported".
[[nodiscard]] Status ReadAttrs(std::string_view path, Attrs* attrs);

namespace detail {
class FileReader;
/// ReadAttrs of the video that `file` reads; `path` names it in the log.
[[nodiscard]] Status ReadVideoAttrs(FileReader& file, std::string_view path, Attrs* attrs);
}  // namespace detail

/// Writes a copy of the photo or video `src` to `dst` with some attributes
/// replaced: for photos (.jpg, .jpeg, .png, .webp; a JPEG or PNG file
/// without an EXIF block gets one, a WebP file must already carry one, else
/// kNoExif; HEIF files answer kNotEditable) the names
/// toIfd knows, with dates as "YYYY-MM-DD hh:mm:ss" and positions in
/// decimal degrees; for videos (.mp4, .mov) "DateTimeOriginal" or
/// "CreationTime" and "ModificationTime", dates in local time. `src` is
/// only read; `dst` is written under a temporary name and renamed into
/// place, so on an error it is as it was.
[[nodiscard]] Status WriteAttrs(std::string_view src, std::string_view dst, const Attrs& attrs);
/// The same for the file open as `src`, named `name`: the name says its
/// kind, the descriptor gives its bytes.
[[nodiscard]] Status WriteAttrs(const Fd& src, std::string_view name, std::string_view dst,
                                const Attrs& attrs);

/// An unsigned EXIF fraction, numerator and denominator.
using URational = std::pair<uint32_t, uint32_t>;

/// Where a photo attribute goes in the EXIF block and its typed value.
struct IfdValue {
  using ValueType = std::variant<std::monostate, std::string, uint16_t, std::array<URational, 3>>;
  std::string path;  // "IFD", "IFD/Exif" or "IFD/GPSInfo"; empty when not supported
  ValueType value;
};

/// Maps a photo attribute to its directory and typed value: dates to ASCII
/// "YYYY:MM:DD hh:mm:ss", "Orientation" to one SHORT, "GPSLatitude" and
/// "GPSLongitude" to degrees/1, minutes/1, hundredths of seconds/100 of the
/// value's magnitude. Other names give an empty path; a value that cannot be
/// read as its kind is an error.
[[nodiscard]] Result<IfdValue> toIfd(std::string_view name, std::string_view value);

}  // namespace quillet
