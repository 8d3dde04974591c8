// A file opened read-only for one operation, with small reads at any offset
// served from a window so that walking many headers costs few system calls.
// One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/status.h"

namespace quillet::detail {

/// Read-only file; closed when the object goes. Movable.
class FileReader {
 public:
  static Result<FileReader> Open(std::string_view path);
  /// Reads the file open as `fd`; `path` names it in errors.
  static Result<FileReader> Of(Fd fd, std::string_view path);

  int fd() const { return fd_.get(); }
  const Fd& descriptor() const { return fd_; }
  uint64_t size() const { return size_; }

  /// Reads exactly `n` bytes at `offset`; fewer bytes left in the file is
  /// an error. Reads up to a few KiB go through the window.
  Status ReadAt(uint64_t offset, size_t n, void* out);
  /// Reads up to `n` bytes at `offset` into `out`, fewer at the end of the
  /// file.
  Status ReadUpTo(uint64_t offset, size_t n, std::string* out);

 private:
  FileReader(Fd fd, uint64_t size, std::string path);
  Status Fill(uint64_t offset);

  Fd fd_;
  uint64_t size_ = 0;
  std::string path_;
  std::vector<char> window_;
  uint64_t window_offset_ = 0;
  size_t window_size_ = 0;
};

}  // namespace quillet::detail
