#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/files.h"

namespace quillet {

Result<Fd> Fd::Open(std::string_view path, int flags, mode_t mode) {
  const int fd = ::open(std::string(path).c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  return Fd(fd);
}

Result<Fd> Fd::Dup() const {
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
  if (::close(release()) != 0) return ErrnoStatus("close", path, errno);
  return Status();
}

}  // namespace quillet
