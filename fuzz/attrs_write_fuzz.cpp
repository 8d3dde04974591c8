// WriteAttrs on one kind of file (QUILLET_FUZZ_EXT, as for the reader),
// with a fixed set of edits: the date taken and a position for photos, the
// creation time for videos. A copy that was written must be what the
// writer promises:
// - a photo's copy differs from the source only in the segment or chunk
//   that holds the EXIF block (and a WebP file's RIFF size, which counts
//   the new chunk), and reads back the edits whenever its one TIFF header
//   is the written block (the JPEG and PNG reader takes the first TIFF
//   header in the file, so a source holding others may read otherwise); a
//   WebP copy reads back the edits whenever the source can be read, as the
//   reader takes the first EXIF chunk, the one written;
// - a video's copy has the source's size and bytes except in the movie
//   headers' time fields, reads back as the source does, and has the new
//   creation time wherever the first movie header has time fields.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "media/attrs.h"
#include "media/bmff.h"
#include "media/file_reader.h"
#include "media/segments.h"

namespace {

using quillet::Attrs;
using quillet::Result;
using quillet::Status;
using quillet::detail::FileReader;

constexpr std::string_view kExt = QUILLET_FUZZ_EXT;
constexpr bool kVideo = kExt == ".mp4";
constexpr bool kWebp = kExt == ".webp";

const Attrs kPhotoEdits{{"DateTimeOriginal", "2021-05-01 12:34:56"},
                        {"GPSLatitude", "22.5"},
                        {"GPSLongitude", "-113.25"}};
const Attrs kPhotoRead{{"DateTimeOriginal", "2021:05:01 12:34:56"},
                       {"GPSLatitude", "22.5"},
                       {"GPSLongitude", "-113.25"}};
const Attrs kVideoEdits{{"CreationTime", "2021-05-01 12:34:56"}};
constexpr std::string_view kVideoRead = "2021:05:01 12:34:56";

std::string Describe(const Attrs& attrs) {
  std::string out;
  for (const auto& [name, value] : attrs)
    out += name + "=" + value + "\n";
  return out;
}

size_t CountTiffHeaders(std::string_view bytes) {
  size_t n = 0;
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    const std::string_view four = bytes.substr(at, 4);
    if (four == std::string_view("II*\0", 4) || four == std::string_view("MM\0*", 4)) ++n;
  }
  return n;
}

// Where the file keeps its EXIF block, and for a WebP file its RIFF size.
Result<quillet::detail::WebpPlace> FindExif(const std::string& path) {
  Result<FileReader> file = FileReader::Open(path);
  if (!file.ok()) return file.status();
  if (kWebp) return quillet::detail::FindWebpExif(*file);
  Result<quillet::detail::ExifPlace> place =
      kExt == ".png" ? quillet::detail::FindPngExif(*file) : quillet::detail::FindJpegExif(*file);
  if (!place.ok()) return place.status();
  return quillet::detail::WebpPlace{*place, 0};
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

void CheckPhoto(const std::string& src, const std::string& dst) {
  const std::string in = quillet::fuzz::ReadWhole(src);
  const std::string out = quillet::fuzz::ReadWhole(dst);
  Result<quillet::detail::WebpPlace> found_before = FindExif(src);
  Result<quillet::detail::WebpPlace> found_after = FindExif(dst);
  FUZZ_CHECK(found_before.ok(), found_before.message());
  FUZZ_CHECK(found_after.ok() && found_after->exif.found, found_after.message());
  const quillet::detail::ExifPlace& before = found_before->exif;
  const quillet::detail::ExifPlace& after = found_after->exif;
  const uint64_t start = before.found ? before.holder_offset : before.insert_at;
  const uint64_t old_end = before.found ? before.holder_offset + before.holder_size : start;
  const uint64_t new_end = after.holder_offset + after.holder_size;
  FUZZ_CHECK(after.holder_offset == start,
             std::to_string(after.holder_offset) + " != " + std::to_string(start));
  FUZZ_CHECK(out.size() - new_end == in.size() - old_end && new_end <= out.size(),
             "sizes " + std::to_string(out.size()) + " " + std::to_string(in.size()));
  // The RIFF size, at 4, counts the chunks: it grows or shrinks with the
  // EXIF chunk and nothing else.
  const size_t kept = kWebp ? 4 : start;
  FUZZ_CHECK(out.compare(0, kept, in, 0, kept) == 0, "bytes before the EXIF block changed");
  if (kWebp) {
    const uint64_t want =
        uint64_t{found_before->riff_size} - before.holder_size + after.holder_size;
    FUZZ_CHECK(Le32(out, 4) == want,
               "RIFF size " + std::to_string(Le32(out, 4)) + ", expected " + std::to_string(want));
    FUZZ_CHECK(out.compare(8, start - 8, in, 8, start - 8) == 0,
               "bytes before the EXIF chunk changed");
  }
  FUZZ_CHECK(out.compare(new_end, std::string::npos, in, old_end) == 0,
             "bytes after the EXIF block changed");

  if (kWebp) {
    Attrs source;
    if (!quillet::ReadAttrs(src, &source).ok()) return;
  } else if (CountTiffHeaders(out) != 1) {
    return;
  }
  Attrs again;
  const Status read = quillet::ReadAttrs(dst, &again);
  FUZZ_CHECK(read.ok(), read.message());
  for (const auto& [name, value] : kPhotoRead) {
    const auto it = again.find(name);
    FUZZ_CHECK(it != again.end() && it->second == value, name + " in\n" + Describe(again));
  }
}

// The byte ranges of the movie headers' time fields of the file at `path`.
std::vector<std::pair<uint64_t, uint64_t>> TimeFields(const std::string& path,
                                                      std::optional<bool>* first_has_times) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  Result<FileReader> file = FileReader::Open(path);
  FUZZ_CHECK(file.ok(), file.message());
  static constexpr std::string_view kMovieHeader[] = {"moov", "mvhd"};
  std::vector<quillet::detail::Box> boxes;
  const Status found = quillet::detail::FindBoxes(*file, kMovieHeader, &boxes);
  FUZZ_CHECK(found.ok(), found.message());
  for (const quillet::detail::Box& box : boxes) {
    Result<quillet::detail::MovieHeader> h = quillet::detail::ReadMovieHeader(*file, box);
    FUZZ_CHECK(h.ok(), h.message());
    if (!first_has_times->has_value()) *first_has_times = h->time_size != 0;
    if (h->time_size == 0) continue;
    ranges.emplace_back(h->creation_offset, h->creation_offset + h->time_size);
    ranges.emplace_back(h->modification_offset, h->modification_offset + h->time_size);
  }
  return ranges;
}

void CheckVideo(const std::string& src, const std::string& dst) {
  const std::string in = quillet::fuzz::ReadWhole(src);
  const std::string out = quillet::fuzz::ReadWhole(dst);
  FUZZ_CHECK(in.size() == out.size(),
             std::to_string(in.size()) + " became " + std::to_string(out.size()));
  std::optional<bool> first_has_times;
  const auto fields = TimeFields(src, &first_has_times);
  for (size_t at = 0; at < in.size(); ++at) {
    if (in[at] == out[at]) continue;
    bool inside = false;
    for (const auto& [begin, end] : fields)
      inside = inside || (begin <= at && at < end);
    FUZZ_CHECK(inside, "byte " + std::to_string(at) + " changed outside the time fields");
  }

  Attrs before;
  Attrs after;
  const Status read_before = quillet::ReadAttrs(src, &before);
  const Status read_after = quillet::ReadAttrs(dst, &after);
  FUZZ_CHECK(read_before.ok() == read_after.ok(),
             read_before.message() + " / " + read_after.message());
  const auto created = after.find("CreationTime");
  if (first_has_times.value_or(false)) {
    FUZZ_CHECK(created != after.end() && created->second == kVideoRead, Describe(after));
  }
  for (const char* name : {"CreationTime", "ModificationTime"}) {
    before.erase(name);
    after.erase(name);
  }
  FUZZ_CHECK(before == after, Describe(before) + "---\n" + Describe(after));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillet::fuzz::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string src = quillet::fuzz::WriteInput("in" + std::string(kExt), data, size);
  const std::string dst = quillet::fuzz::ScratchDir() + "/out" + std::string(kExt);
  std::remove(dst.c_str());
  if (!quillet::WriteAttrs(src, dst, kVideo ? kVideoEdits : kPhotoEdits).ok()) return 0;
  if (kVideo) {
    CheckVideo(src, dst);
  } else {
    CheckPhoto(src, dst);
  }
  return 0;
}
