// Photo files whose EXIF block and picture size are found through their
// container rather than a scan: the HEIF family (HEIC, HEIF, AVIF), whose
// items are located by the boxes of `meta`, and WebP, a RIFF file of
// chunks. Nothing is decoded. Reads through a FileReader; one thread per
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

/// The EXIF chunk, with or without the "Exif\0\0" some writers put before
/// the TIFF header, and the canvas size of the VP8X chunk, else the frame
/// size of the first VP8 or VP8L chunk.
[[nodiscard]] Result<ContainerPhoto> ReadWebpPhoto(FileReader& file, size_t max_exif);

}  // namespace quillet::detail
