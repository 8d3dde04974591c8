// The descriptor functions of fd.h over POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/files.h"

namespace quillet {

Result<Fd> Fd::OpenRead(std::string_view path) {
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  return Fd(fd);
}

Result<Fd> Fd::OpenReadNow(std::string_view path) {
  // O_NONBLOCK stays set on the descriptor after opening, so later reads through it do not wait
  // either.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  return Fd(fd);
}

Result<Fd> Fd::OpenAppend(std::string_view path) {
  const int fd = ::open(std::string(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  return Fd(fd);
}

Result<Fd> Fd::Dup() const {
  // The new descriptor is the lowest free number and is closed on exec; the error names the old
  // number, as there is no path.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ErrnoStatus("dup", std::to_string(fd_), errno);
  return Fd(fd);
}

void Fd::Reset(int fd) noexcept {
  // The descriptor is gone after close whatever it answers (even EINTR on
  // Linux), so it is never closed twice.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status Fd::Close(std::string_view path) {
  if (fd_ < 0) return Status();
  // release empties fd_ before close is called, so even a failed close leaves nothing for Reset or
  // the destructor to close again.
  if (::close(release()) != 0) return ErrnoStatus("close", path, errno);
  return Status();
}

Result<size_t> ReadSome(const Fd& fd, void* buffer, size_t size, std::string_view path) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    // A read interrupted by a signal is tried again; any other failure ends the loop with its
    // errno.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return ErrnoStatus("read", path, errno);
  }
}

Result<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, uint64_t offset,
                      std::string_view path) {
  for (;;) {
    // pread takes the offset itself and leaves the descriptor's own offset where it was, so
    // duplicates sharing that offset can read at once.
    const ssize_t n = ::pread(fd.get(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return ErrnoStatus("read", path, errno);
  }
}

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("write", path, errno);
    }
    // A short write moves the view on by what was written and loops, so callers see all bytes
    // written or an error.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

Status SyncFile(const Fd& fd, std::string_view path) {
  if (::fsync(fd.get()) != 0) return ErrnoStatus("sync", path, errno);
  return Status();
}

// Offset and length 0 cover the whole file; the hint's result is ignored.
void AdviseSequential(const Fd& fd) {
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace quillet
