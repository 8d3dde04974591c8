// The programs of process.h started by posix_spawn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline, long long most) {
  const long long left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max(0LL, std::min(left, most)));
}

// Kills the process group of `pid` and reaps `pid`.
void KillGroup(pid_t pid) {
  int status = 0;
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads the pipes `out` and `err` (either may be invalid) to their ends, or
// until `deadline`: false then.
bool Drain(Fd& out, Fd& err, std::string& output, std::string& errors, Clock::time_point deadline) {
  char buf[16384];
  while (out.valid() || err.valid()) {
    pollfd p[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    const int left = MillisecondsLeft(deadline, 1000);
    if (Clock::now() >= deadline) return false;
    const int n = ::poll(p, 2, left);
    if (n < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (p[i].revents == 0) continue;
      Fd& pipe = i == 0 ? out : err;
      const ssize_t r = ::read(pipe.get(), buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? output : errors).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        pipe.Reset();
      }
    }
  }
  return true;
}

// Waits until `deadline` for `pid`; kills its process group when it is
// over (timed_out then).
Result<int> Wait(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  // A process descriptor becomes readable when the process ends.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return ErrnoStatus("wait", std::to_string(pid), errno);
    if (Clock::now() >= deadline) {
      KillGroup(pid);
      timed_out = true;
      return 0;
    }
    if (pidfd.valid()) {
      struct pollfd p {
        pidfd.get(), POLLIN, 0
      };
      ::poll(&p, 1, MillisecondsLeft(deadline, 1000));
    } else {
      ::usleep(10'000);  // kernels without process descriptors
    }
  }
}

// A pipe whose reading end stays here (close-on-exec) and whose writing
// end the child gets.
Status OpenPipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ErrnoStatus("pipe", "", errno);
  read_end.Reset(ends[0]);
  write_end.Reset(ends[1]);
  return Status();
}

}  // namespace

std::optional<std::string> ProgramFile(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) {
    return p;
  }
  return std::nullopt;
}

std::optional<std::string> FindOnSearchPath(std::string_view name) {
  const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    std::string_view dir = std::string_view(dirs).substr(
        start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    if (auto found = ProgramFile(JoinPath(dir, name))) return found;
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::string GivenFileName(const Fd&) {
  return "/dev/fd/3";
}

Result<ProcessEnd> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return Status::Error("exec: no program");
  const auto deadline = Clock::now() + options.limit;
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Fd out_read, out_write, err_read, err_write;
  if (options.capture) {
    if (Status s = OpenPipe(out_read, out_write); !s.ok()) return s;
    if (Status s = OpenPipe(err_read, err_write); !s.ok()) return s;
  }
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (options.capture) {
    ::posix_spawn_file_actions_adddup2(&files, out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&files, err_write.get(), 2);
  } else {
    ::posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&files, 1, 2);
  }
  if (!options.folder.empty())
    ::posix_spawn_file_actions_addchdir_np(&files, options.folder.c_str());
  // dup2 onto 3 clears close-on-exec there; a descriptor that is 3 already
  // would keep it, so the copy taken first is never 3.
  Fd copy;
  if (options.given != nullptr) {
    copy.Reset(::fcntl(options.given->get(), F_DUPFD_CLOEXEC, 4));
    if (!copy.valid()) {
      ::posix_spawn_file_actions_destroy(&files);
      ::posix_spawnattr_destroy(&attr);
      return ErrnoStatus("exec", argv[0], errno);
    }
    ::posix_spawn_file_actions_adddup2(&files, copy.get(), 3);
  }
  // Its own process group, so that a time-out kills whatever it started;
  // default signal handling and no blocked signals, whatever ours are.
  sigset_t none;
  sigset_t reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaddset(&reset, sig);
  ::posix_spawnattr_setflags(
      &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &reset);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), &files, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&files);
  ::posix_spawnattr_destroy(&attr);
  if (err != 0) return ErrnoStatus("exec", argv[0], err);
  out_write.Reset();  // the child's ends: the pipes end when it does
  err_write.Reset();
  copy.Reset();

  ProcessEnd end;
  if (options.capture && !Drain(out_read, err_read, end.output, end.errors, deadline)) {
    KillGroup(pid);
    end.timed_out = true;
    return end;
  }
  Result<int> status = Wait(pid, deadline, end.timed_out);
  if (!status.ok()) return status.status();
  if (end.timed_out) return end;
  if (WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
  return end;
}

}  // namespace quillet
