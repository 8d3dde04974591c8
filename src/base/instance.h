// The single-instance lock: a second start of the program finds the
// identifier held and ends. On POSIX systems the lock is a flock on a file
// named after the identifier in $XDG_RUNTIME_DIR (else the temp folder,
// per user); on Windows a named mutex of the user's session. Held until
// the object or the process ends. Main thread, at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"

namespace quillet {

class InstanceLock {
 public:
  /// Takes the lock named `id`; held() is false when another process has it.
  static Result<InstanceLock> Acquire(std::string_view id);

  InstanceLock(InstanceLock&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)), held_(other.held_), path_(other.path_) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  bool held() const { return held_; }
  /// The lock's file, or on Windows the mutex's name.
  const std::string& path() const { return path_; }

 private:
  static constexpr intptr_t kNone = -1;
  InstanceLock(intptr_t handle, bool held, std::string path)
      : handle_(handle), held_(held), path_(std::move(path)) {}
  intptr_t handle_;  // the descriptor or handle the lock goes with
  bool held_;
  std::string path_;
};

}  // namespace quillet
