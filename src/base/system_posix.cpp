// The functions of system.h over POSIX calls.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/system.h"

namespace quillet {

namespace {

// The account's home folder from the user database.
std::string AccountHome() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

// The folder an XDG variable names, when it is an absolute path (the XDG
// rule: others are ignored), else `fallback` below the home folder.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else {
    home = AccountHome();
  }
  return JoinPath(home.empty() ? "/" : home, fallback);
}

// Serve mode runs until SIGINT or SIGTERM. Libraries start threads of their
// own at load, so a handler (which every thread honours) tells the waiting
// thread through a pipe rather than a signal mask.
int g_stop_pipe[2] = {-1, -1};

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string ProgramPath(std::string_view argv0) {
  return std::string(argv0);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  return AccountHome();
}

std::string UserDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string UserConfigFolder() {
  return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
  if (runtime != nullptr && *runtime != '\0' && Exist(runtime)) return runtime;
  return "";
}

uint64_t UserNumber() {
  return ::getuid();
}

int64_t CurrentProcessId() {
  return ::getpid();
}

bool ProcessMayRun(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool RandomBytes(std::span<unsigned char> bytes) {
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

void CatchStopRequests() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = [](int) {
    const char byte = 1;
    (void)!::write(g_stop_pipe[1], &byte, 1);
  };
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void WaitForStopRequest() {
  char byte = 0;
  while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace quillet
