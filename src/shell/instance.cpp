/*
 * Takes the single-instance lock by opening a lock file named after the identifier and trying an
 * exclusive flock on it without waiting. The descriptor stays open inside the returned object, so
 * the lock lasts as long as that object. A lock that another process already holds gives a result
 * with held() false rather than an error.
 */
#include "shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"

namespace quillet {

Result<InstanceLock> InstanceLock::Acquire(std::string_view id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  std::string path;
  // The runtime folder is used only when it is set, non-empty and exists. Otherwise TMPDIR or /tmp
  // is used, with the user id in the name, so id "x" for uid 1000 gives x-1000.lock.
  if (runtime != nullptr && *runtime != '\0' && Exist(runtime)) {
    path = JoinPath(runtime, std::string(id) + ".lock");
  } else {
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    path = JoinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                    std::string(id) + "-" + std::to_string(::getuid()) + ".lock");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Result<InstanceLock>(ErrnoStatus("open", path, errno));
  // errno is saved at once because close can change it before the error status is built.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // The descriptor is kept even though the lock is not held.
    if (err == EWOULDBLOCK) return InstanceLock(fd, false, path);
    ::close(fd);
    return Result<InstanceLock>(ErrnoStatus("lock", path, err));
  }
  return InstanceLock(fd, true, path);
}

// Leaves -1 in the moved-from object so that its destructor closes nothing.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(other.held_), path_(std::move(other.path_)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

}  // namespace quillet
