// What the program asks the system about its user and itself: the
// environment, the user's folders, process identifiers, random bytes and
// the stop request of a terminal or service manager (system_posix.cpp,
// system_win.cpp). Any thread, but CatchStopSignals at start only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet {

/// The environment variable `name`; none when it is not set.
std::optional<std::string> GetEnv(std::string_view name);

/// The user's home folder: $HOME, else the account's (on Windows the
/// profile folder); "" when there is none.
std::string HomeFolder();
/// Where programs keep the user's data: $XDG_DATA_HOME when absolute, else
/// ~/.local/share (on Windows the local application data folder).
std::string UserDataFolder();
/// Where programs keep the user's settings: $XDG_CONFIG_HOME when
/// absolute, else ~/.config (on Windows the roaming application data
/// folder).
std::string UserConfigFolder();
/// The folder for temporary files: $TMPDIR, else /tmp (on Windows
/// GetTempPath's).
std::string TempFolder();
/// The user's private folder for this session's runtime files
/// ($XDG_RUNTIME_DIR when it exists); "" when there is none.
std::string RuntimeFolder();
/// A number for the user, to tell users apart in shared folders (the uid;
/// on Windows the session id).
uint64_t UserNumber();

/// The path of this program's executable, as the program writes paths:
/// `argv0` on POSIX systems (as the program was started); on Windows the
/// module's own path ("C:/Program Files/Quillet/quillet.exe").
std::string ProgramPath(std::string_view argv0);

/// This process's identifier.
int64_t CurrentProcessId();
/// Whether a process `pid` may still be running: false only when the
/// system says there is none.
bool ProcessMayRun(int64_t pid);

/// Fills `bytes` from the system's random source; false when it has none.
bool RandomBytes(std::span<unsigned char> bytes);

/// From now on a stop request (SIGINT or SIGTERM; on Windows Ctrl+C, the
/// console's closing or the session's end) ends WaitForStopRequest instead
/// of the process.
void CatchStopRequests();
/// Waits until a stop request comes (CatchStopRequests first).
void WaitForStopRequest();

}  // namespace quillet
