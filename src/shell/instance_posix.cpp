/*
 * Takes the same lock as a flock on a per-identifier file, but opens it through Fd::Open. The Fd
 * then moves into the returned InstanceLock, which keeps the lock for the rest of its life.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "shell/instance.h"

namespace quillet {

Result<InstanceLock> InstanceLock::Acquire(std::string_view id) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  std::string path;
  // For id "x" and uid 1000 the fallback file is x-1000.lock in TMPDIR, or in /tmp when TMPDIR is
  // unset or empty.
  if (runtime != nullptr && *runtime != '\0' && Exist(runtime)) {
    path = JoinPath(runtime, std::string(id) + ".lock");
  } else {
    const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
    path = JoinPath(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                    std::string(id) + "-" + std::to_string(::getuid()) + ".lock");
  }
  Result<Fd> fd = Fd::Open(path, O_RDWR | O_CREAT, 0600);
  if (!fd.ok()) return fd.status();
  // LOCK_NB makes a busy lock fail at once with EWOULDBLOCK. That case is a result with held()
  // false, and any other errno is an error.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return InstanceLock(std::move(*fd), false, path);
    return ErrnoStatus("lock", path, errno);
  }
  return InstanceLock(std::move(*fd), true, path);
}

}  // namespace quillet
