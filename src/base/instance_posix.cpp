// The single-instance lock of instance.h as a flock on a file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/instance.h"
#include "base/system.h"

namespace quillet {

// The lock file goes in the runtime folder when there is one. Otherwise it goes in the temp folder
// with the user's number in its name, so two users' locks there are different files.
Result<InstanceLock> InstanceLock::Acquire(std::string_view id) {
  std::string path;
  if (const std::string runtime = RuntimeFolder(); !runtime.empty()) {
    path = JoinPath(runtime, std::string(id) + ".lock");
  } else {
    path = JoinPath(TempFolder(), std::string(id) + "-" + std::to_string(UserNumber()) + ".lock");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ErrnoStatus("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // Another process holding the flock is a result, not an error: the lock comes back with held()
    // false and its descriptor open. Any other failure closes the descriptor.
    if (err == EWOULDBLOCK) return InstanceLock(fd, false, path);
    ::close(fd);
    return ErrnoStatus("lock", path, err);
  }
  return InstanceLock(fd, true, path);
}

// Closing the descriptor releases the flock; a moved-from lock holds kNone and closes nothing.
InstanceLock::~InstanceLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace quillet
