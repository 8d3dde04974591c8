// Photo files whose EXIF block and picture size are found through their
// container rather than a scan: the HEIF family (HEIC, HEIF, AVIF), whose
// items are located by the boxes of `meta`, and WebP, a RIFF file of
// chunks. Nothing is decoded. Reads through a FileReader; one thread per
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "media/file_reader.h"

namespace quillet::detail {

/// What a container holds that the attribute reader needs.
struct ContainerPhoto {
  /// The EXIF block from its TIFF header on, at most the cap the reader
  /// was given; none when the file carries no EXIF block.
  std::optional<std::string> tiff;
  /// The upright size of the picture as the headers give it; 0 when they
  /// give none.
  uint32_t width = 0;
  uint32_t height = 0;
};

/// The primary item's Exif item and its size from the `ispe` property,
/// swapped when an `irot` property turns it a quarter. Every size, offset
/// and extent is checked against its box and the file; an Exif item that
/// lies past the end of the file is an error.
[[nodiscard]] Result<ContainerPhoto> ReadHeifPhoto(FileReader& file, size_t max_exif);

/// A chunk of a WebP file: its type, where its content starts, and its
/// size without the byte that pads an odd size.
struct RiffChunk {
  std::string_view type;
  uint64_t content = 0;
  uint32_t size = 0;
};
/// Calls `visit` with each chunk of a WebP file in order until it answers
/// false, and answers the RIFF chunk's size field. The chunks end where
/// that field says or, earlier, where the file does. Not a WebP file, a
/// chunk header cut short, a chunk whose content runs past that end, and
/// the visitor's errors are errors.
[[nodiscard]] Result<uint32_t> WalkWebpChunks(
    FileReader& file, const std::function<Result<bool>(const RiffChunk&)>& visit);

/// The EXIF chunk, with or without the "Exif\0\0" some writers put before
/// the TIFF header, and the canvas size of the VP8X chunk, else the frame
/// size of the first VP8 or VP8L chunk.
[[nodiscard]] Result<ContainerPhoto> ReadWebpPhoto(FileReader& file, size_t max_exif);

}  // namespace quillet::detail
