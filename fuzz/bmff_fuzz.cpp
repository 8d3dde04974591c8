// The ISO-BMFF box walker (FindBoxes, ReadMovieHeader, ReadTrackHeader)
// over a FileReader on each input, written as a file. The writer patches
// the offsets these give, so what they answer must hold against the bytes:
// every box found lies in the file and inside a box of its parent path,
// its header says its type, and the header fields read are the bytes at
// the offsets given, inside the box.
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "media/bmff.h"
#include "media/file_reader.h"

namespace {

using quillet::Result;
using quillet::Status;
using quillet::detail::Box;
using quillet::detail::FileReader;

uint64_t BigEndian(std::string_view bytes, uint64_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::string Where(const Box& box) {
  return std::string(box.type.begin(), box.type.end()) + " at " + std::to_string(box.offset) +
         " size " + std::to_string(box.size) + " header " + std::to_string(box.header_size);
}

// The boxes at `path`, each checked against the file and its parents.
std::vector<Box> Find(FileReader& file, std::string_view bytes,
                      std::span<const std::string_view> path) {
  std::vector<Box> boxes;
  if (!quillet::detail::FindBoxes(file, path, &boxes).ok()) return {};
  std::vector<Box> parents;
  if (path.size() > 1) parents = Find(file, bytes, path.first(path.size() - 1));
  for (const Box& box : boxes) {
    FUZZ_CHECK(box.header_size == 8 || box.header_size == 16, Where(box));
    FUZZ_CHECK(box.size >= box.header_size && box.end() <= bytes.size() && box.end() > box.offset,
               Where(box));
    FUZZ_CHECK(std::memcmp(bytes.data() + box.offset + 4, box.type.data(), 4) == 0 &&
                   std::string_view(box.type.data(), 4) == path.back(),
               Where(box));
    bool inside = path.size() == 1;
    for (const Box& parent : parents)
      inside = inside || (parent.content() <= box.offset && box.end() <= parent.end());
    FUZZ_CHECK(inside, Where(box) + " lies in no " + std::string(path[path.size() - 2]));
    // The window of the reader gives the bytes of the file.
    std::string head;
    FUZZ_CHECK(file.ReadUpTo(box.offset, box.header_size, &head).ok() &&
                   head == bytes.substr(box.offset, box.header_size),
               Where(box));
  }
  return boxes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillet::fuzz::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = quillet::fuzz::WriteInput("in.mp4", data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<FileReader> file = FileReader::Open(path);
  FUZZ_CHECK(file.ok(), file.message());
  FUZZ_CHECK(file->size() == size, std::to_string(file->size()));

  static constexpr std::string_view kMovie[] = {"moov", "mvhd"};
  for (const Box& box : Find(*file, bytes, kMovie)) {
    Result<quillet::detail::MovieHeader> h = quillet::detail::ReadMovieHeader(*file, box);
    if (!h.ok()) continue;
    FUZZ_CHECK(h->version == static_cast<uint8_t>(bytes[box.content()]), Where(box));
    if (h->time_size == 0) {
      FUZZ_CHECK(h->version > 1 && h->creation_time == 0 && h->modification_time == 0, Where(box));
      continue;
    }
    FUZZ_CHECK(h->time_size == (h->version == 0 ? 4u : 8u), Where(box));
    FUZZ_CHECK(h->creation_offset >= box.content() &&
                   h->modification_offset + h->time_size <= box.end() &&
                   h->creation_offset + h->time_size <= h->modification_offset,
               Where(box));
    FUZZ_CHECK(h->creation_time == BigEndian(bytes, h->creation_offset, h->time_size) &&
                   h->modification_time == BigEndian(bytes, h->modification_offset, h->time_size),
               Where(box));
  }

  static constexpr std::string_view kTrack[] = {"moov", "trak", "tkhd"};
  for (const Box& box : Find(*file, bytes, kTrack)) {
    Result<quillet::detail::TrackHeader> t = quillet::detail::ReadTrackHeader(*file, box);
    if (!t.ok()) continue;
    const uint8_t version = static_cast<uint8_t>(bytes[box.content()]);
    FUZZ_CHECK(version <= 1, Where(box));
    const uint64_t end = box.content() + (version == 0 ? 84 : 96);
    FUZZ_CHECK(end <= box.end(), Where(box));
    FUZZ_CHECK(
        t->width == BigEndian(bytes, end - 8, 4) && t->height == BigEndian(bytes, end - 4, 4),
        Where(box));
    for (size_t i = 0; i < t->matrix.size(); ++i) {
      FUZZ_CHECK(static_cast<uint32_t>(t->matrix[i]) == BigEndian(bytes, end - 44 + 4 * i, 4),
                 Where(box));
    }
  }

  // Deeper paths of the boxes a reader of these files meets.
  static constexpr std::string_view kMedia[] = {"moov", "trak", "mdia", "mdhd"};
  static constexpr std::string_view kMeta[] = {"moov", "udta", "meta"};
  static constexpr std::string_view kTop[] = {"mdat"};
  (void)Find(*file, bytes, kMedia);
  (void)Find(*file, bytes, kMeta);
  (void)Find(*file, bytes, kTop);
  return 0;
}
