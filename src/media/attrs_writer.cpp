// WriteAttrs: a copy of a photo with EXIF tags replaced, or of a video with
// new movie-header times. Only the EXIF block or the time fields change;
// every other byte is copied as it is.
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "media/attrs.h"
#include "media/bmff.h"
#include "media/dates.h"
#include "media/exif.h"
#include "media/file_reader.h"
#include "media/segments.h"
#include "media/splice.h"

namespace quillet {

namespace {

using detail::FileReader;
using detail::Patch;

// Opens the file a copy is made of, once the edits are known to be good.
using Opener = std::function<Result<FileReader>()>;

// A position text as a number; anything that is not one counts as 0.
double PositionOf(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return 0;
  return v;
}

const char* GroupOf(const std::string& ifd_path) {
  if (ifd_path == "IFD") return "Image";
  if (ifd_path == "IFD/Exif") return "Photo";
  return "GPSInfo";
}

Result<std::vector<detail::ExifEdit>> ExifEdits(const Attrs& attrs) {
  std::vector<detail::ExifEdit> edits;
  for (const auto& [name, value] : attrs) {
    Result<IfdValue> v = toIfd(name, value);
    if (!v.ok()) return v.status();
    if (v->path.empty()) {
      return Result<std::vector<detail::ExifEdit>>::Error("unsupported attribute " + name);
    }
    edits.push_back({GroupOf(v->path), name, *v});
    // The magnitude goes into the fractions; the reference tag keeps the
    // hemisphere.
    if (name == "GPSLatitude" || name == "GPSLongitude") {
      const bool negative = PositionOf(value) < 0;
      const bool lat = name == "GPSLatitude";
      IfdValue ref{v->path, std::string(lat ? (negative ? "S" : "N") : (negative ? "W" : "E"))};
      edits.push_back({"GPSInfo", name + "Ref", std::move(ref)});
    }
  }
  return edits;
}

// Reads exactly the TIFF block of `place`, or nothing when there is none.
Status ReadBlock(FileReader& file, const detail::ExifPlace& place, std::string* block) {
  block->clear();
  if (!place.found) return Status();
  block->resize(place.tiff_size);
  return file.ReadAt(place.tiff_offset, place.tiff_size, block->data());
}

Status WritePhoto(const Opener& open, std::string_view dst, const Attrs& attrs, bool png) {
  Result<std::vector<detail::ExifEdit>> edits = ExifEdits(attrs);
  if (!edits.ok()) return edits.status();
  Result<FileReader> file = open();
  if (!file.ok()) return file.status();
  Result<detail::ExifPlace> place = png ? detail::FindPngExif(*file) : detail::FindJpegExif(*file);
  if (!place.ok()) return place.status();
  // A photo without an EXIF block (most PNG files, many edited JPEG
  // files) gets a new one holding only the edits, where readers look for
  // it (FindJpegExif, FindPngExif).
  if (!place->found && place->insert_at == 0) return Status::Error("PNG file without image data");

  std::string block;
  if (Status s = ReadBlock(*file, *place, &block); !s.ok()) return s;
  Result<std::string> encoded = detail::EncodeExif(block, *edits);
  if (!encoded.ok()) return encoded.status();
  Result<std::string> holder =
      png ? detail::PngChunk("eXIf", *encoded) : detail::JpegExifSegment(*encoded);
  if (!holder.ok()) return holder.status();

  Patch patch;
  patch.offset = place->found ? place->holder_offset : place->insert_at;
  patch.length = place->found ? place->holder_size : 0;
  patch.bytes = std::move(holder).value();
  return detail::WriteSpliced(*file, dst, {std::move(patch)});
}

// A WebP photo: its "EXIF" chunk replaced, and the RIFF chunk's size with
// it. A WebP file without one gets none (adding one would turn a simple
// file into an extended one): kNoExif.
Status WriteWebp(const Opener& open, std::string_view dst, const Attrs& attrs) {
  Result<std::vector<detail::ExifEdit>> edits = ExifEdits(attrs);
  if (!edits.ok()) return edits.status();
  Result<FileReader> file = open();
  if (!file.ok()) return file.status();
  Result<detail::WebpPlace> place = detail::FindWebpExif(*file);
  if (!place.ok()) return place.status();
  const detail::ExifPlace& exif = place->exif;
  if (!exif.found) return Status::Error(std::string(kNoExif));

  std::string block;
  if (Status s = ReadBlock(*file, exif, &block); !s.ok()) return s;
  Result<std::string> encoded = detail::EncodeExif(block, *edits);
  if (!encoded.ok()) return encoded.status();
  Result<std::string> chunk = detail::WebpChunk("EXIF", *encoded);
  if (!chunk.ok()) return chunk.status();
  const uint64_t riff = uint64_t{place->riff_size} - exif.holder_size + chunk->size();
  if (riff > 0xfffffff0u) return Status::Error("EXIF block too large for a WebP file");

  Patch size;
  size.offset = 4;
  size.length = 4;
  size.bytes = detail::RiffSize(static_cast<uint32_t>(riff));
  Patch holder;
  holder.offset = exif.holder_offset;
  holder.length = exif.holder_size;
  holder.bytes = std::move(chunk).value();
  return detail::WriteSpliced(*file, dst, {std::move(size), std::move(holder)});
}

// Seconds since 1904 of a local date text.
Result<uint64_t> MovieTimeOf(const std::string& text) {
  std::optional<detail::DateTime> t = detail::ParseDateTime(text);
  if (!t) return Result<uint64_t>::Error("bad date " + text);
  std::optional<int64_t> unix_seconds = detail::UnixTimeOfLocal(*t);
  if (!unix_seconds || *unix_seconds < -detail::kMovieEpochOffset) {
    return Result<uint64_t>::Error("date out of range " + text);
  }
  return static_cast<uint64_t>(*unix_seconds + detail::kMovieEpochOffset);
}

std::string BigEndian(uint64_t v, uint32_t size) {
  std::string out(size, '\0');
  for (uint32_t i = 0; i < size; ++i)
    out[size - 1 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

Status WriteVideo(const Opener& open, std::string_view dst, const Attrs& attrs) {
  std::optional<uint64_t> creation, modification;
  for (const auto& [name, value] : attrs) {
    if (name != "DateTimeOriginal" && name != "CreationTime" && name != "ModificationTime") {
      continue;
    }
    Result<uint64_t> t = MovieTimeOf(value);
    if (!t.ok()) return t.status();
    (name == "ModificationTime" ? modification : creation) = *t;
  }

  Result<FileReader> file = open();
  if (!file.ok()) return file.status();
  static constexpr std::string_view kMovieHeader[] = {"moov", "mvhd"};
  std::vector<detail::Box> boxes;
  if (Status s = detail::FindBoxes(*file, kMovieHeader, &boxes); !s.ok()) return s;
  std::vector<Patch> patches;
  for (const detail::Box& box : boxes) {
    Result<detail::MovieHeader> h = detail::ReadMovieHeader(*file, box);
    if (!h.ok()) return h.status();
    if (h->time_size == 0) continue;  // a version without these fields
    const uint64_t limit = h->time_size == 4 ? std::numeric_limits<uint32_t>::max()
                                             : std::numeric_limits<uint64_t>::max();
    auto patch = [&](std::optional<uint64_t> t, uint64_t offset) -> Status {
      if (!t) return Status();
      if (*t > limit) return Status::Error("date does not fit the movie header");
      patches.push_back({offset, h->time_size, BigEndian(*t, h->time_size)});
      return Status();
    };
    if (Status s = patch(creation, h->creation_offset); !s.ok()) return s;
    if (Status s = patch(modification, h->modification_offset); !s.ok()) return s;
  }
  return detail::WriteSpliced(*file, dst, std::move(patches));
}

}  // namespace

Result<IfdValue> toIfd(std::string_view name, std::string_view value) {
  if (name == "DateTime" || name == "DateTimeOriginal" || name == "DateTimeDigitized") {
    std::optional<detail::DateTime> t = detail::ParseDateTime(value);
    if (!t) return Result<IfdValue>::Error("bad date " + std::string(value));
    return IfdValue{name == "DateTime" ? "IFD" : "IFD/Exif", detail::FormatExifDate(*t)};
  }
  if (name == "Orientation") {
    uint16_t v = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), v);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) {
      return Result<IfdValue>::Error("bad orientation " + std::string(value));
    }
    return IfdValue{"IFD", v};
  }
  if (name == "GPSLatitude" || name == "GPSLongitude") {
    const double v = std::fabs(PositionOf(value));
    if (!std::isfinite(v) || v > 180) {
      return Result<IfdValue>::Error("bad position " + std::string(value));
    }
    const double d = std::floor(v);
    const double m = std::floor(60 * (v - d));
    const double s = std::max(0.0, std::floor((v - d - m / 60) * 100 * 3600));
    return IfdValue{"IFD/GPSInfo",
                    std::array<URational, 3>{URational{static_cast<uint32_t>(d), 1},
                                             URational{static_cast<uint32_t>(m), 1},
                                             URational{static_cast<uint32_t>(s), 100}}};
  }
  return IfdValue{};
}

namespace {

// `name`'s extension says what `open` gives.
Status WriteOpened(const Opener& open, std::string_view name, std::string_view dst,
                   const Attrs& attrs) {
  const std::string ext = LowerExtension(name);
  if (ext == ".jpg" || ext == ".jpeg") return WritePhoto(open, dst, attrs, false);
  if (ext == ".png") return WritePhoto(open, dst, attrs, true);
  if (ext == ".webp") return WriteWebp(open, dst, attrs);
  if (ext == ".mov" || ext == ".mp4") return WriteVideo(open, dst, attrs);
  // HEIF files keep their EXIF block as an item whose place the item
  // location box gives, among the picture's own items: the program does
  // not rewrite them.
  if (HasSuffix(name, kHeifExts)) return Status::Error(std::string(kNotEditable));
  return Status::Error("formatUnsupported");
}

}  // namespace

Status WriteAttrs(std::string_view src, std::string_view dst, const Attrs& attrs) {
  return WriteOpened([src] { return FileReader::Open(src); }, src, dst, attrs);
}

Status WriteAttrs(const Fd& src, std::string_view name, std::string_view dst, const Attrs& attrs) {
  return WriteOpened(
      [&]() -> Result<FileReader> {
        Result<Fd> own = src.Dup();
        if (!own.ok()) return own.status();
        return FileReader::Of(std::move(own).value(), name);
      },
      name, dst, attrs);
}

}  // namespace quillet
