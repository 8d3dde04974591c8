/*
 * Runs external programs on POSIX systems. Run resolves the program path, then starts it with
 * posix_spawn in its own process group, with /dev/null as its standard streams, default signal
 * handling and, when a file is given, that file on descriptor 3. Wait polls until the program ends
 * or the deadline passes; after a time-out it kills the whole group. Exec runs each command in
 * turn and returns the first failure.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/fd.h"
#include "base/files.h"
#include "base/startup.h"
#include "base/text.h"
#include "media/exec.h"

// The child is given this process's environment unchanged.
extern char** environ;

namespace quillet {

namespace {

// Only an executable regular file counts, so a directory of the same name is passed over.
bool IsProgram(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string OnSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current folder: "a::b" searches "a", then ".", then "b".
    if (dir.empty()) dir = ".";
    if (std::string candidate = JoinPath(dir, name); IsProgram(candidate)) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

Result<std::string> ProgramPath(const std::string& word) {
  if (word.empty()) return Result<std::string>::Error("exec: no program");
  std::string found;
  if (word.front() == '/') {
    const std::string& app = Context().dir;
    if (std::string local = JoinPath(app.empty() ? "." : app, word); IsProgram(local)) {
      found = local;
    } else if (word.find('/', 1) == std::string::npos) {
      found = OnSearchPath(word.substr(1));
    }
  } else if (word.find('/') != std::string::npos) {
    found = word;
  } else {
    found = OnSearchPath(word);
  }
  if (found.empty()) return ErrnoStatus("exec", word, ENOENT);
  // The program may start in another folder.
  return std::filesystem::absolute(found).string();
}

// Waits up to `limit` for `pid`; kills its process group when it is over.
Result<int> Wait(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A process descriptor becomes readable when the process ends.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // The exit is checked before the deadline, so a program that has ended in time is never
    // reported as timed out.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return ErrnoStatus("wait", std::to_string(pid), errno);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      // Reaps the killed child so that it does not stay a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return Result<int>::Error("time limit");
    }
    if (pidfd.valid()) {
      struct pollfd p {
        pidfd.get(), POLLIN, 0
      };
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(10'000);  // kernels without process descriptors
    }
  }
}

Status Run(const CommandLine& command, std::chrono::milliseconds limit, const std::string& folder,
           const Fd* given) {
  if (command.empty()) return Status::Error("exec: no program");
  Result<std::string> program = ProgramPath(command[0]);
  if (!program.ok()) return program.status();

  // argv points into program and command, which outlive the posix_spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program->c_str()));
  for (size_t i = 1; i < command.size(); ++i)
    argv.push_back(const_cast<char*>(command[i].c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&files, 1, 2);
  if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
  // dup2 onto 3 clears close-on-exec there; a descriptor that is 3 already
  // would keep it, so the copy taken first is never 3.
  Fd copy;
  if (given != nullptr) {
    // Our own copy is close-on-exec and is closed when copy goes out of scope; only descriptor 3
    // reaches the child.
    copy.Reset(::fcntl(given->get(), F_DUPFD_CLOEXEC, 4));
    if (!copy.valid()) {
      ::posix_spawn_file_actions_destroy(&files);
      ::posix_spawnattr_destroy(&attr);
      return ErrnoStatus("exec", command[0], errno);
    }
    ::posix_spawn_file_actions_adddup2(&files, copy.get(), 3);
  }
  // Its own process group, so that a time-out kills whatever it started;
  // default signal handling and no blocked signals, whatever ours are.
  sigset_t none;
  sigset_t reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  // The child starts with these signals at their default action, even if this process ignores or
  // catches them.
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaddset(&reset, sig);
  ::posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &reset);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program->c_str(), &files, &attr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not set errno.
  if (err != 0) return ErrnoStatus("exec", command[0], err);

  Result<int> status = Wait(pid, limit);
  const std::string name = BaseName(command[0]);
  if (!status.ok()) return Status::Error(name + ": " + status.message());
  // Any end that is neither a zero exit nor a signal is reported with its exit status.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return Status();
  if (WIFSIGNALED(*status)) {
    return Status::Error(name + ": killed by signal " + std::to_string(WTERMSIG(*status)));
  }
  return Status::Error(name + ": exit status " + std::to_string(WEXITSTATUS(*status)));
}

}  // namespace

Status Exec(const std::vector<CommandLine>& commands, std::chrono::milliseconds limit,
            const std::string& folder, const Fd* given) {
  for (const CommandLine& command : commands) {
    if (Status s = Run(command, limit, folder, given); !s.ok()) return s;
  }
  return Status();
}

}  // namespace quillet
