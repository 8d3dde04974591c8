// Fingerprints of media files: the MD5 digest of a file's bytes, which
// finds equal files, and 64-bit picture hashes, which find pictures that
// look alike (compared by Hamming distance). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quillet {

/// The MD5 digest of the file's bytes as 32 lower-case hexadecimal digits,
/// read as a stream.
[[nodiscard]] Result<std::string> HashFile(std::string_view path);

/// Kinds of picture hash.
enum HashKind : unsigned {
  kAverageHash = 1,
  kDifferenceHash = 2,
  kPerceptionHash = 3,
};

/// The picture hash of `kind` of the picture at `path` (which must end in
/// an image extension, else "formatUnsupported"), decoded by its content
/// and not turned by its orientation. Bit 63 is the first of the 64.
/// HEIF family and WebP files (kHeifExts, kWebpExts) are decoded by their
/// own decoder only, a HEIF picture as its container turns it.
[[nodiscard]] Result<uint64_t> HashImage(std::string_view path, HashKind kind);

namespace detail {
/// The hashes from grey values (0.299 R + 0.587 G + 0.114 B), row by row:
/// 8 x 8 for the average hash, 9 wide x 8 high for the difference hash,
/// 64 x 64 for the perception hash.
uint64_t AverageHash(const double* grey8x8);
uint64_t DifferenceHash(const double* grey9x8);
uint64_t PerceptionHash(const double* grey64x64);
}  // namespace detail

}  // namespace quillet
