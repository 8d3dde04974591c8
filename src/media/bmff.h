// A small walker over ISO base media file format boxes (MP4, QuickTime):
// finds boxes by path, decodes the movie and track headers and locates the
// movie header's time fields for rewriting. Reads through a FileReader;
// one thread per reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "media/file_reader.h"

namespace quillet::detail {

/// One box as it lies in the file.
struct Box {
  std::array<char, 4> type{};
  uint64_t offset = 0;       // of its header
  uint32_t header_size = 0;  // 8, or 16 with a 64-bit size
  uint64_t size = 0;         // header and content

  uint64_t content() const { return offset + header_size; }
  uint64_t end() const { return offset + size; }
};

/// Every box at `path` (four-character types from the top down), in file
/// order. A box may run past the end of the file only at the top level (a
/// file cut short); sizes below 8, headers cut short and children that leave
/// their parent are errors.
Status FindBoxes(FileReader& file, std::span<const std::string_view> path, std::vector<Box>* out);

/// The fields of a movie header (`mvhd`) that are read and rewritten.
struct MovieHeader {
  uint8_t version = 0;
  uint64_t creation_time = 0;  // seconds since 1904; 0 for versions other than 0 and 1
  uint64_t modification_time = 0;
  uint64_t creation_offset = 0;  // file offsets of the two fields; 0 when the version has none
  uint64_t modification_offset = 0;
  uint32_t time_size = 0;  // 4 (version 0), 8 (version 1) or 0
};
Result<MovieHeader> ReadMovieHeader(FileReader& file, const Box& box);

/// The fields of a track header (`tkhd`) that give the picture size and turn.
struct TrackHeader {
  uint32_t width = 0;  // unsigned 16.16 fixed point
  uint32_t height = 0;
  std::array<int32_t, 9> matrix{};
};
/// A track header of version 0 or 1; other versions are an error.
Result<TrackHeader> ReadTrackHeader(FileReader& file, const Box& box);

}  // namespace quillet::detail
