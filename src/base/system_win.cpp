// The functions of system.h over Windows: the environment in UTF-16, the
// user's known folders, process handles, the system's random source and
// the console's control events.
// windows.h first: the other system headers build on it.
#include "base/win_util.h"
// clang-format off
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <atomic>

#include "base/files.h"
#include "base/system.h"

namespace quillet {

namespace {

// A known folder of the user (FOLDERID_...), "" when it has none.
std::string KnownFolder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path != nullptr) {
    out = win::Utf8Path(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

// The folder the variable `name` names when it is set, else the known
// folder `id`: the variables are what the system sets them from, and what
// a test or a portable setup changes.
std::string FolderFrom(std::string_view name, const KNOWNFOLDERID& id) {
  if (const std::optional<std::string> v = GetEnv(name); v && !v->empty()) {
    return win::Utf8Path(win::Wide(*v));
  }
  return KnownFolder(id);
}

std::atomic<HANDLE> g_stop_event{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const HANDLE stop = g_stop_event.load();
  if (stop == nullptr) return FALSE;
  ::SetEvent(stop);
  // The process ends when this returns for these: give the waiting thread
  // the time to end it in order.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(5000);
  }
  return TRUE;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const std::wstring wide = win::Wide(name);
  const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (got >= n) return std::nullopt;
  value.resize(got);
  return win::Utf8(value);
}

std::string ProgramPath(std::string_view argv0) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string(argv0);
    if (n < path.size()) {
      path.resize(n);
      return win::Utf8Path(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string HomeFolder() {
  return FolderFrom("USERPROFILE", FOLDERID_Profile);
}

std::string UserDataFolder() {
  return FolderFrom("LOCALAPPDATA", FOLDERID_LocalAppData);
}

std::string UserConfigFolder() {
  return FolderFrom("APPDATA", FOLDERID_RoamingAppData);
}

std::string TempFolder() {
  wchar_t path[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, path);
  if (n == 0 || n > MAX_PATH + 1) return "C:/Windows/Temp";
  return win::Utf8Path(std::wstring_view(path, n));
}

std::string RuntimeFolder() {
  return "";  // the instance lock is a mutex of the session
}

uint64_t UserNumber() {
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return session;
}

int64_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

bool ProcessMayRun(int64_t pid) {
  if (pid <= 0 || pid > UINT32_MAX) return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // none such
  DWORD code = 0;
  const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

bool RandomBytes(std::span<unsigned char> bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(bytes.size() - got, 1u << 20));
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, bytes.data() + got, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    got += n;
  }
  return true;
}

void CatchStopRequests() {
  const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return;
  g_stop_event = stop;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WaitForStopRequest() {
  const HANDLE stop = g_stop_event.load();
  if (stop != nullptr) ::WaitForSingleObject(stop, INFINITE);
}

}  // namespace quillet
