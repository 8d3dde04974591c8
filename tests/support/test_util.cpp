#include "support/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillet::testing {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/quillet-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only; give the rights back so all can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

void WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

long long MtimeNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

namespace {

// Forks `argv` with its output on a pipe; returns the pid and the read end.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env, int& read_end) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  // A variable given in `env` replaces the one of the same name: the
  // program reads the first of a name, and must see the test's HOME.
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var = *e;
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
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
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
  read_end = pipefd[0];
  return pid;
}

int DecodeStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
  pid_ = Spawn(argv, cwd, env, out_);
}

Process::~Process() {
  if (pid_ > 0 && status_ < 0) Stop();
  if (out_ >= 0) ::close(out_);
}

bool Process::ReadSome(int timeout_ms) {
  struct pollfd p {
    out_, POLLIN, 0
  };
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, static_cast<size_t>(n));
  return true;
}

bool Process::WaitFor(std::string_view text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || !ReadSome(100)) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

int Process::Wait(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (status_ < 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = DecodeStatus(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    ReadSome(50);
  }
  while (ReadSome(0) && output_.size() < (64u << 20)) {
    struct pollfd p {
      out_, POLLIN, 0
    };
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return status_;
}

int Process::Stop() {
  if (status_ >= 0) return status_;
  ::kill(pid_, SIGTERM);
  if (Wait(10) < 0) {
    ::kill(pid_, SIGKILL);
    Wait(10);
  }
  return status_;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env) {
  int out = -1;
  const pid_t pid = Spawn(argv, cwd, env, out);
  RunResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out, buf, sizeof buf)) > 0)
    r.output.append(buf, static_cast<size_t>(n));
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = DecodeStatus(status);
  return r;
}

CommaLocale::CommaLocale() : former_(std::setlocale(LC_ALL, nullptr)) {
  ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, former_.c_str());
}

SmallDrive::SmallDrive(std::string path, const std::string& size) : path_(std::move(path)) {
  std::filesystem::create_directories(path_);
  ok_ =
      RunProgram({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path_}).status ==
      0;
}

SmallDrive::~SmallDrive() {
  if (ok_) RunProgram({"/usr/bin/umount", path_});
}

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
  if (::geteuid() == 0) {
    ok_ = RunProgram({"/usr/bin/chattr", "+i", path_}).status == 0;
  } else {
    ok_ = ::chmod(path_.c_str(), 0555) == 0;
  }
  ok_ = ok_ && ::access(path_.c_str(), W_OK) != 0;
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (::geteuid() == 0) {
    (void)RunProgram({"/usr/bin/chattr", "-i", path_});
  } else {
    ::chmod(path_.c_str(), 0755);
  }
}

void ExpectWithinAddressSpace(uint64_t limit, const std::function<std::string()>& body) {
  // A fresh process: a forked copy of this one would inherit the locks and
  // thread pools of libraries other threads hold.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    rlimit rl{};
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    if (::setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
    const std::string failure = body();
    std::fputs(failure.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace quillet::testing
