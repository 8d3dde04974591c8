// The single-instance lock of instance.h as a named mutex in the user's
// session ("Local\" names are per session), held until the handle closes.
#include "base/instance.h"
#include "base/win_util.h"

namespace quillet {

Result<InstanceLock> InstanceLock::Acquire(std::string_view id) {
  // A mutex's name may hold any character but "\".
  std::string name(id);
  for (char& c : name) {
    if (c == '\\') c = '_';
  }
  name = "Local\\" + name;
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win::Wide(name).c_str());
  if (mutex == nullptr) return win::LastErrorStatus("lock", name);
  const bool taken = ::GetLastError() != ERROR_ALREADY_EXISTS;
  return InstanceLock(reinterpret_cast<intptr_t>(mutex), taken, name);
}

InstanceLock::~InstanceLock() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace quillet
