// Fixtures for the media tests, made on the spot: pictures by vips and
// ffmpeg, EXIF by exiftool, videos by ffmpeg, and byte-exact EXIF blocks
// and ISO-BMFF boxes built here where a tool cannot forge what a test needs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::testing {

/// Runs the Linux tool argv[0] with the rest as arguments (RunTool of
/// test_util.h); throws with the tool's output when it fails. Returns its
/// output.
std::string Tool(std::vector<std::string> argv);

/// A w x h picture of grey noise, in the format of the extension (vips).
void MakeNoise(const std::string& path, int w, int h);
/// A w x h colour test pattern, in the format of the extension (ffmpeg).
void MakePattern(const std::string& path, int w, int h);
/// A w x h picture with the colour `rgb` gives each pixel, without EXIF,
/// in the format of the extension (written by vips).
void MakePixels(const std::string& path, int w, int h,
                const std::function<std::array<uint8_t, 3>(int x, int y)>& rgb);

/// exiftool -overwrite_original `args` `path`.
void ExifWrite(const std::string& path, std::vector<std::string> args);
/// exiftool's value of `tag` (such as "DateTimeOriginal" or
/// "GPS:GPSLatitude"); numeric when `numeric`.
std::string ExifRead(const std::string& path, const std::string& tag, bool numeric = false);
/// exiftool's values of `tags` in the order given, "-" for a tag the file
/// lacks; numeric when `numeric`.
std::vector<std::string> ExifValues(const std::string& path, const std::vector<std::string>& tags,
                                    bool numeric);
/// Every EXIF tag exiftool finds, one "-Group:Name=value" line each, sorted.
std::vector<std::string> ExifLines(const std::string& path);

/// A short video made by ffmpeg: mpeg4 in the container of the extension,
/// created at `creation_time` (ISO 8601 in UTC, such as
/// 2021-04-30T20:00:00Z) when given, with a silent audio track before or
/// after the picture when asked.
enum class Audio { kNone, kFirst, kLast };
void MakeVideo(const std::string& path, int width, int height,
               const std::string& creation_time = "", Audio audio = Audio::kNone);

/// `jpeg` with its frame header claiming `width` x `height`: a few
/// kilobytes that a decoder takes for a picture of that size.
std::string WithJpegFrame(std::string jpeg, uint16_t width, uint16_t height);
/// `png` with its header claiming `width` x `height`, its CRC made anew.
std::string WithPngSize(std::string png, uint32_t width, uint32_t height);
/// A video made by ffmpeg whose track header claims `width` x `height`.
std::string WithTrackSize(std::string video, uint16_t width, uint16_t height);

/// Big-endian integers.
std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
std::string Be64(uint64_t v);

/// A box with a 32-bit size (or `size` as written when given).
std::string Box(std::string_view type, std::string_view content);
std::string BoxWithSize(uint32_t size, std::string_view type, std::string_view content);
/// A box with the 64-bit size form.
std::string LargeBox(std::string_view type, std::string_view content);
/// Movie and track headers of version 0 or 1.
std::string Mvhd(uint8_t version, uint64_t creation, uint64_t modification);
std::string Tkhd(uint8_t version, uint32_t width, uint32_t height,
                 const std::vector<int32_t>& abcd = {1, 0, 0, 1});
/// ftyp, moov holding `moov_content`, then an mdat of `mdat` bytes.
std::string Movie(std::string_view moov_content, std::string_view mdat = "frames");

/// A HEIF file's bytes with an `irot` property of `quarters` anticlockwise
/// quarter turns added to `ipco` and tied to the primary item in `ipma`
/// (exiftool cannot write one). The file offsets in `iloc` move with the
/// grown meta box, which must come before the data it locates.
std::string WithHeifRotation(const std::string& heif, uint8_t quarters);

/// Builds an EXIF (TIFF) block entry by entry, in the order given, in either
/// byte order. Directories: IFD0, Exif, GPS, IFD1; the pointer tags are
/// added at the end of IFD0.
class TiffBuilder {
 public:
  enum Dir { kIfd0, kExif, kGps, kIfd1 };
  explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}

  TiffBuilder& Ascii(Dir dir, uint16_t tag, std::string_view text);  // adds the zero
  TiffBuilder& Short(Dir dir, uint16_t tag, std::vector<uint16_t> values);
  TiffBuilder& Long(Dir dir, uint16_t tag, std::vector<uint32_t> values);
  TiffBuilder& Rational(Dir dir, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values);
  TiffBuilder& SRational(Dir dir, uint16_t tag, std::vector<std::pair<int32_t, int32_t>> values);
  /// Any entry: `data` is the value's bytes in this block's byte order.
  TiffBuilder& Raw(Dir dir, uint16_t tag, uint16_t type, uint32_t count, std::string data);

  std::string Build() const;

 private:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data;
  };
  std::string U16(uint16_t v) const;
  std::string U32(uint32_t v) const;

  bool big_;
  std::vector<Entry> dirs_[4];
};

/// A JPEG file's bytes with an APP1 EXIF segment holding `tiff` right
/// after its start-of-image marker.
std::string WithExifSegment(const std::string& jpeg, const std::string& tiff);

}  // namespace quillet::testing
