// An open file descriptor with one owner, closed when the owner goes, as
// std::unique_ptr owns memory. Movable, not copyable. One thread at a time
// per object; the descriptor itself may be shared by reads at offsets.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <utility>

#include "base/status.h"

namespace quillet {

class Fd {
 public:
  Fd() = default;
  /// Takes ownership of `fd` (-1 for none).
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  /// Opens `path` with `flags` (O_CLOEXEC added) and `mode` for a new file.
  static Result<Fd> Open(std::string_view path, int flags, mode_t mode = 0);

  /// A second descriptor of the same open file (close-on-exec). The two
  /// share the file offset: read them at offsets (pread), not in turn.
  [[nodiscard]] Result<Fd> Dup() const;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor now, if any, and takes `fd` in its place.
  void Reset(int fd = -1) noexcept;
  /// Closes the descriptor now and says whether the system reported an
  /// error (a write that failed late shows here); `path` names it.
  Status Close(std::string_view path);

 private:
  int fd_ = -1;
};

}  // namespace quillet
