// JPEG segments and PNG chunks: finds where a file keeps its EXIF block and
// builds the segment or chunk that replaces it. The rest of the file is
// never decoded; it is copied as it is. One thread per reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "media/file_reader.h"

namespace quillet::detail {

/// Where an EXIF block lies in a file: the whole segment or chunk that
/// holds it, and the TIFF data inside. `found` false with `insert_at` set
/// when the file has none.
struct ExifPlace {
  bool found = false;
  uint64_t holder_offset = 0;  // the segment's marker or the chunk's length field
  uint64_t holder_size = 0;
  uint64_t tiff_offset = 0;
  uint64_t tiff_size = 0;
  uint64_t insert_at = 0;  // where a new holder goes when there is none; 0: nowhere
};

/// One JPEG segment with a length: its marker's second byte, where the
/// marker is, and the size of marker, length and content.
struct JpegSegment {
  unsigned char marker;
  uint64_t offset;
  uint64_t size;
};
/// Calls `visit` for each segment before the first scan, in file order,
/// until it returns false. Not a JPEG, or segments that run past the end
/// of the file, are errors.
Status WalkJpegSegments(FileReader& file, const std::function<bool(const JpegSegment&)>& visit);

/// The size a JPEG file's frame header gives.
struct JpegFrame {
  int width;
  int height;
};
Result<JpegFrame> ReadJpegFrame(FileReader& file);

/// The first APP1 segment that starts with "Exif\0\0", looked for among the
/// segments before the first scan. Not a JPEG, or segments that run past
/// the end of the file, are errors.
Result<ExifPlace> FindJpegExif(FileReader& file);
/// The first "eXIf" chunk. Not a PNG, or a chunk that runs past the end of
/// the file, is an error.
Result<ExifPlace> FindPngExif(FileReader& file);

/// Where a WebP file keeps its EXIF block: the "EXIF" chunk inside the RIFF
/// chunk, whose size (`riff_size`, at offset 4) counts every chunk.
struct WebpPlace {
  ExifPlace exif;
  uint32_t riff_size = 0;
};
/// The first "EXIF" chunk of a WebP file (its TIFF data after a leading
/// "Exif\0\0", which some writers put there). Not a WebP file, or chunks
/// that run past the RIFF chunk or the file, are errors.
Result<WebpPlace> FindWebpExif(FileReader& file);
/// A WebP chunk of `type` holding `data`, padded to an even size.
Result<std::string> WebpChunk(std::string_view type, std::string_view data);
/// The RIFF chunk's size field for `size`.
std::string RiffSize(uint32_t size);

/// An APP1 segment holding `tiff`; an error when it is too large for one.
Result<std::string> JpegExifSegment(std::string_view tiff);
/// A PNG chunk of `type` holding `data`, with its length and CRC.
Result<std::string> PngChunk(std::string_view type, std::string_view data);

}  // namespace quillet::detail
