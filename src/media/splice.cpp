/*
 * Checks every patch against the source and the patches before it, and only then streams the
 * unchanged ranges and the patch bytes, in offset order, into an atomic file that is committed
 * last.
 */
#include "media/splice.h"

#include <algorithm>

#include "base/atomic_file.h"

namespace quillet::detail {

Status WriteSpliced(FileReader& source, std::string_view destination, std::vector<Patch> patches) {
  std::sort(patches.begin(), patches.end(),
            [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  uint64_t at = 0;
  for (const Patch& p : patches) {
    // The offset is checked first, so `size() - offset` cannot wrap below zero.
    if (p.offset < at || p.offset > source.size() || p.length > source.size() - p.offset) {
      return Status::Error("bad patch");
    }
    at = p.offset + p.length;
  }

  Result<AtomicFile> out = AtomicFile::Create(destination);
  if (!out.ok()) return out.status();
  at = 0;
  for (const Patch& p : patches) {
    if (Status s = out->Append(source.descriptor(), at, p.offset - at); !s.ok()) return s;
    if (Status s = out->Write(p.bytes); !s.ok()) return s;
    at = p.offset + p.length;
  }
  // Example: a 10-byte source with one patch at 4, length 2, copies bytes 0–3, the patch, then
  // bytes 6–9.
  if (Status s = out->Append(source.descriptor(), at, source.size() - at); !s.ok()) return s;
  return out->Commit().status();
}

}  // namespace quillet::detail
