// Writes a copy of a file with some byte ranges replaced, streaming the
// unchanged parts; the copy takes its name only when everything is written
// (base/atomic_file.h). Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "media/file_reader.h"

namespace quillet::detail {

/// Replaces `length` bytes of the source at `offset` (0 inserts) by `bytes`.
struct Patch {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string bytes;
};

/// Copies `source` to `destination` with `patches` applied (in any order;
/// they must not overlap and must lie inside the source). The destination
/// gets mode 0666 less the umask; on any error it is left as it was.
Status WriteSpliced(FileReader& source, std::string_view destination, std::vector<Patch> patches);

}  // namespace quillet::detail
