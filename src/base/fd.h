// An open file descriptor with one owner, closed when the owner goes, as
// std::unique_ptr owns memory, and the reads and writes made through one.
// On Windows the descriptor is the C runtime's, over the system's handle.
// Movable, not copyable. One thread at a time per object; the descriptor
// itself may be shared by reads at offsets.
#pragma once

#include <cstddef>
#include <cstdint>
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

  /// Opens the file at `path` for reading (links followed). Not inherited
  /// by programs started meanwhile.
  static Result<Fd> OpenRead(std::string_view path);
  /// As OpenRead, but a named pipe there opens at once instead of waiting
  /// for a writer (its reads may then find nothing yet).
  static Result<Fd> OpenReadNow(std::string_view path);
  /// Opens the file at `path` for appending, creating it (mode 0644 less
  /// the umask) when it is missing.
  static Result<Fd> OpenAppend(std::string_view path);

  /// A second descriptor of the same open file (not inherited). The two
  /// share the file offset: read them at offsets (ReadAt), not in turn.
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

/// The process's standard output and error, for WriteAll.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// Reads up to `size` bytes at the descriptor's offset, moving it on;
/// 0 at the end of the file. `path` names the file in an error.
[[nodiscard]] Result<size_t> ReadSome(const Fd& fd, void* buffer, size_t size,
                                      std::string_view path);
/// Reads up to `size` bytes from `offset`, leaving the descriptor's offset
/// alone; fewer only at the end of the file (0 past it).
[[nodiscard]] Result<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, uint64_t offset,
                                    std::string_view path);
/// Writes all of `bytes` at the descriptor `fd`'s offset.
Status WriteAll(int fd, std::string_view bytes, std::string_view path);
/// Flushes what was written to the disk (fsync, FlushFileBuffers).
Status SyncFile(const Fd& fd, std::string_view path);
/// Tells the system the file will be read once from start to end.
void AdviseSequential(const Fd& fd);

}  // namespace quillet
