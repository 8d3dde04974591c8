// The helpers of test_util.h that POSIX systems do their own way: programs
// forked with their output on a pipe, the environment, the locale and the
// address-space limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "base/files.h"
#include "base/process.h"
#include "support/test_util.h"
#include "support/test_util_detail.h"

extern char** environ;

namespace quillet::testing {

namespace detail {

// A process with effective user ID 0 (root) is not held back by missing write permission, so
// permissions are reported as binding only for any other user.
bool PermissionsBindUs() {
  return ::geteuid() != 0;
}

}  // namespace detail

namespace {

// Follows the shell's convention: the exit code for a normal exit, else 128 plus the signal
// number, so a child killed by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool MakeLink(const std::string& target, const std::string& link, bool /*folder*/) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

// fcntl with F_GETFD fails on a descriptor that is not open, so any non-negative result means the
// descriptor is in use.
bool DescriptorOpen(int fd) {
  return ::fcntl(fd, F_GETFD) >= 0;
}

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Both entries get the same time, so the access and modification times of the file become equal.
bool SetModified(const std::string& path, int64_t sec, int64_t nsec) {
  const struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  return ::utimensat(AT_FDCWD, path.c_str(), t, 0) == 0;
}

// umask returns the previous mask, which is passed back so the caller can restore it.
int SetUmask(int mask) {
  return static_cast<int>(::umask(static_cast<mode_t>(mask)));
}

// On Linux ru_maxrss counts kilobytes, hence the factor of 1024; a failed getrusage yields 0.
uint64_t PeakMemoryBytes() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// The body runs in a forked child under RLIMIT_FSIZE, and its result comes back through a pipe.
// SIGXFSZ is ignored so that writing past the limit fails with an error instead of killing the
// child.
std::optional<std::string> WithFileSizeLimit(uint64_t limit,
                                             const std::function<std::string()>& body) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit rl { limit, limit };
    ::setrlimit(RLIMIT_FSIZE, &rl);
    // The body runs in the child, so changes it makes to memory are lost when the child exits.
    const std::string text = body();
    (void)!::write(pipefd[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  // This reads until end of file, which comes only when the child exits, because the parent closed
  // its own write end first.
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// tzset makes a change to TZ take effect for later local-time conversions.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
  ::tzset();
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  // A variable given in `env` replaces the one of the same name: the
  // program reads the first of a name, and must see the test's HOME.
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var = *e;
    // The name keeps its '=', so "HOME=" matches a given "HOME=/tmp/x" but not "HOMEDIR=/y".
    const std::string_view name = var.substr(0, var.find('=') + 1);
    const bool replaced = std::any_of(
        env.begin(), env.end(), [&](const std::string& given) { return given.starts_with(name); });
    if (!replaced) envs.emplace_back(var);
  }
  for (const auto& e : env)
    envs.push_back(e);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    // Standard input is /dev/null, so a program that reads input gets end of file at once.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // As in the shell, 126 means the program could not be started (here, a failed chdir) and 127
    // means exec failed. execve does no PATH search, so argv[0] must be a path.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : envs)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  out_ = pipefd[0];
  pid_ = pid;
}

Process::~Process() {
  // A child that has not been reaped is stopped, so none outlives its Process object.
  if (pid_ > 0 && status_ < 0) Stop();
  if (out_ >= 0) ::close(static_cast<int>(out_));
}

// Returns true after a timeout or after reading data; returns false only at end of file or on a
// read error.
bool Process::ReadSome(int timeout_ms) {
  const int fd = static_cast<int>(out_);
  struct pollfd p {
    fd, POLLIN, 0
  };
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

// With WNOHANG, waitpid returns 0 while the child still runs, and that gives -1 here.
int Process::Poll() {
  int status = 0;
  if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != pid_) return -1;
  return DecodeStatus(status);
}

void Process::Kill() {
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

// SIGTERM gives the child a chance to end on its own; only if Wait(10) still sees it running does
// SIGKILL follow.
int Process::Stop() {
  if (status_ >= 0) return status_;
  ::kill(static_cast<pid_t>(pid_), SIGTERM);
  if (Wait(10) < 0) {
    Kill();
    Wait(10);
  }
  return status_;
}

bool HaveTools() {
  return true;
}

// A bare tool name is looked up in /usr/bin, then /usr/sbin. For example, "tar" becomes
// "/usr/bin/tar" if that file exists; otherwise argv[0] is left as given.
RunResult RunTool(std::vector<std::string> argv, const std::string& cwd) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/"}) {
    if (Exist(dir + argv[0])) {
      argv[0] = dir + argv[0];
      break;
    }
  }
  ProcessOptions options;
  options.folder = cwd;
  options.capture = true;
  options.limit = std::chrono::minutes(10);
  const Result<ProcessEnd> end = RunProcess(argv, options);
  if (!end.ok()) return {-1, end.message()};
  // The result is -1 on timeout, 128 plus the signal number, or the exit code, matching
  // DecodeStatus. Standard output comes before standard error.
  const int status = end->timed_out ? -1 : end->signal != 0 ? 128 + end->signal : end->exit_code;
  return {status, end->output + end->errors};
}

// If the de_DE.UTF-8 locale is missing, setlocale fails, ok_ stays false and the locale is left
// unchanged.
CommaLocale::CommaLocale() : former_(std::setlocale(LC_ALL, nullptr)) {
  ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, former_.c_str());
}

void ExpectWithinAddressSpace(uint64_t limit, const std::function<std::string()>& body) {
  // A fresh process: a forked copy of this one would inherit the locks and
  // thread pools of libraries other threads hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    rlimit rl{};
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    // Exit code 3 marks a failed setrlimit, so it is not mistaken for a body failure (1).
    if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    const std::string failure = body();
    std::fputs(failure.c_str(), stderr);
    // _Exit skips the flushing of stdio buffers, so the failure text is flushed here first.
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace quillet::testing
