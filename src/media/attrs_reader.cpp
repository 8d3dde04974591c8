// ReadAttrs: EXIF tags of photos, movie and track headers of videos.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "media/attrs.h"
#include "media/bmff.h"
#include "media/dates.h"
#include "media/exif.h"
#include "media/file_reader.h"
#include "media/photo_container.h"
#include "media/vips_util.h"

namespace quillet {

namespace {

using detail::FileReader;

// An EXIF block in a JPEG file is at most 64 KiB; one read of this much
// after the TIFF header holds all of nearly every block. When the decoder
// finds entries pointing further, the block is read again, to the end of
// the file but no further than kMaxExif.
constexpr size_t kExifWindow = 128 * 1024;
constexpr size_t kMaxExif = 16 * 1024 * 1024;
constexpr size_t kScanChunk = 64 * 1024;

// The offset of the first TIFF header ("II" 42 little-endian or "MM" 42
// big-endian) in the file.
Result<std::optional<uint64_t>> FindTiffHeader(FileReader& file) {
  static constexpr char kLittle[] = {'I', 'I', 42, 0};
  static constexpr char kBig[] = {'M', 'M', 0, 42};
  std::string chunk;
  for (uint64_t at = 0; at < file.size(); at += kScanChunk) {
    // Each chunk overlaps the next by three bytes, so no header is split.
    if (Status s = file.ReadUpTo(at, kScanChunk + 3, &chunk); !s.ok()) return s;
    const std::string_view text(chunk);
    const size_t first =
        std::min(text.find(std::string_view(kLittle, 4)), text.find(std::string_view(kBig, 4)));
    if (first != std::string_view::npos) {
      return std::optional<uint64_t>(at + first);
    }
  }
  return std::optional<uint64_t>();
}

// "Width" and "Height" from the dimension tags when both hold a size, else
// from `header_size()`, the picture's upright size as its header gives it
// (none when it cannot be read). Cameras write 0 there too, which is no
// size.
template <class HeaderSize>
void FillSize(Attrs* attrs, HeaderSize header_size) {
  auto tag = [&](const char* name) {
    auto it = attrs->find(name);
    if (it == attrs->end()) return std::string();
    uint64_t v = 0;
    const std::string& text = it->second;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() && v > 0 ? text : std::string();
  };
  std::string width = tag("PixelXDimension");
  std::string height = tag("PixelYDimension");
  if (width.empty() || height.empty()) {
    if (std::optional<std::pair<uint32_t, uint32_t>> size = header_size()) {
      width = std::to_string(size->first);
      height = std::to_string(size->second);
    }
  }
  (*attrs)["Width"] = width;
  (*attrs)["Height"] = height;
}

// The size of a JPEG or PNG from its header, turned upright for JPEG files.
std::optional<std::pair<uint32_t, uint32_t>> DecodedSize(std::string_view path) {
  Result<detail::PictureHeader> header = detail::ReadPictureHeader(path);
  if (!header.ok()) return std::nullopt;
  uint32_t w = static_cast<uint32_t>(header->width);
  uint32_t h = static_cast<uint32_t>(header->height);
  if (header->jpeg && header->orientation >= 5) std::swap(w, h);
  return std::pair(w, h);
}

Status ReadPhotoAttrs(std::string_view path, Attrs* attrs) {
  Result<FileReader> file = FileReader::Open(path);
  if (!file.ok()) return file.status();
  Result<std::optional<uint64_t>> start = FindTiffHeader(*file);
  if (!start.ok()) return start.status();
  if (!start->has_value()) return Status::Error(std::string(kNoExif));
  const uint64_t at = **start;
  const uint64_t tail = file->size() - at;

  std::string block;
  if (Status s = file->ReadUpTo(at, kExifWindow, &block); !s.ok()) return s;
  Result<detail::ExifTags> tags = detail::DecodeExif(block);
  if (tags.ok() && !tags->complete && block.size() < tail && block.size() < kMaxExif) {
    if (Status s = file->ReadUpTo(at, kMaxExif, &block); !s.ok()) return s;
    tags = detail::DecodeExif(block);
  }
  if (!tags.ok()) return tags.status();
  *attrs = std::move(tags->attrs);
  FillSize(attrs, [&] { return DecodedSize(path); });
  return Status();
}

// A photo whose EXIF block and size come through its container (HEIF,
// WebP) by `read`; nothing is decoded.
Status ReadContainerAttrs(std::string_view path,
                          Result<detail::ContainerPhoto> (*read)(FileReader&, size_t),
                          Attrs* attrs) {
  Result<FileReader> file = FileReader::Open(path);
  if (!file.ok()) return file.status();
  Result<detail::ContainerPhoto> photo = read(*file, kMaxExif);
  if (!photo.ok()) return photo.status();
  if (!photo->tiff) return Status::Error(std::string(kNoExif));
  Result<detail::ExifTags> tags = detail::DecodeExif(*photo->tiff);
  if (!tags.ok()) return tags.status();
  *attrs = std::move(tags->attrs);
  FillSize(attrs, [&]() -> std::optional<std::pair<uint32_t, uint32_t>> {
    if (photo->width == 0 || photo->height == 0) return std::nullopt;
    return std::pair(photo->width, photo->height);
  });
  return Status();
}

// A movie header's time as an EXIF date. Encoders that know no time write
// 0, which is no date (it would read as 1904, or 1903 west of Greenwich).
std::optional<std::string> MovieTime(uint64_t seconds_since_1904) {
  if (seconds_since_1904 == 0) return std::nullopt;
  if (seconds_since_1904 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return std::nullopt;
  }
  const int64_t unix_seconds = static_cast<int64_t>(seconds_since_1904) - detail::kMovieEpochOffset;
  std::optional<detail::DateTime> t = detail::LocalTimeOf(unix_seconds);
  if (!t) return std::nullopt;
  return detail::FormatExifDate(*t);
}

// The track's turn in degrees from the integer parts of its matrix.
std::optional<double> Rotation(const std::array<int32_t, 9>& m) {
  const double a = m[0] >> 16;
  const double b = m[1] >> 16;
  const double c = m[3] >> 16;
  const double d = m[4] >> 16;
  const double x = a / std::sqrt(a * a + c * c);
  const double y = b / std::sqrt(b * b + d * d);
  const double theta = std::atan2(y, x);
  const double degrees = (-theta * 180) / std::numbers::pi;
  if (!std::isfinite(degrees)) return std::nullopt;
  return degrees;
}

}  // namespace

Status detail::ReadVideoAttrs(FileReader& reader, std::string_view path, Attrs* attrs) {
  attrs->clear();
  FileReader* file = &reader;
  static constexpr std::string_view kMovieHeader[] = {"moov", "mvhd"};
  std::vector<detail::Box> boxes;
  if (Status s = detail::FindBoxes(*file, kMovieHeader, &boxes); !s.ok()) return s;
  if (!boxes.empty()) {
    Result<detail::MovieHeader> movie = detail::ReadMovieHeader(*file, boxes.front());
    if (!movie.ok()) return movie.status();
    if (auto t = MovieTime(movie->creation_time)) (*attrs)["CreationTime"] = *t;
    if (auto t = MovieTime(movie->modification_time)) (*attrs)["ModificationTime"] = *t;
  }

  static constexpr std::string_view kTrackHeader[] = {"moov", "trak", "tkhd"};
  if (Status s = detail::FindBoxes(*file, kTrackHeader, &boxes); !s.ok()) {
    LogError(s.message(), {{"path", path}});
    return Status();
  }
  for (const detail::Box& box : boxes) {
    Result<detail::TrackHeader> track = detail::ReadTrackHeader(*file, box);
    if (!track.ok()) {
      LogError(track.message(), {{"path", path}});
      continue;
    }
    // Audio tracks have no size.
    const uint32_t width = track->width >> 16;
    const uint32_t height = track->height >> 16;
    if (width == 0 || height == 0) continue;
    (*attrs)["Width"] = std::to_string(width);
    (*attrs)["Height"] = std::to_string(height);
    if (std::optional<double> turn = Rotation(track->matrix)) {
      (*attrs)["Orientation"] = detail::ShortestDecimal(*turn);
    } else {
      attrs->erase("Orientation");
    }
  }
  return Status();
}

namespace {

Status ReadVideoAttrs(std::string_view path, Attrs* attrs) {
  Result<FileReader> file = FileReader::Open(path);
  if (!file.ok()) return file.status();
  return detail::ReadVideoAttrs(*file, path, attrs);
}

}  // namespace

Status ReadAttrs(std::string_view path, Attrs* attrs) {
  attrs->clear();
  switch (detail::NamedKindOf(path)) {
    case detail::NamedKind::kHeif:
      return ReadContainerAttrs(path, detail::ReadHeifPhoto, attrs);
    case detail::NamedKind::kWebp:
      return ReadContainerAttrs(path, detail::ReadWebpPhoto, attrs);
    case detail::NamedKind::kNone:
      break;
  }
  if (HasSuffix(path, kImageExts)) return ReadPhotoAttrs(path, attrs);
  if (HasSuffix(path, kVideoExts)) return ReadVideoAttrs(path, attrs);
  return Status::Error("formatUnsupported");
}

}  // namespace quillet
