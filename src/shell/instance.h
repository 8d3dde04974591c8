// The single-instance lock: a second start of the program finds the
// identifier held and ends. The lock is a flock on a file named after the
// identifier in $XDG_RUNTIME_DIR (else the temp folder, per user), held
// until the process ends. Main thread, at start.
#pragma once

#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

class InstanceLock {
 public:
  /// Takes the lock named `id`; held() is false when another process has it.
  static Result<InstanceLock> Acquire(std::string_view id);

  bool held() const { return held_; }
  const std::string& path() const { return path_; }

 private:
  InstanceLock(Fd fd, bool held, std::string path)
      : fd_(std::move(fd)), held_(held), path_(std::move(path)) {}
  Fd fd_;  // the lock goes with the descriptor
  bool held_;
  std::string path_;
};

}  // namespace quillet
