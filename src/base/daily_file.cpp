#include "base/daily_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/files.h"

namespace quillet {

namespace {

std::string PathForTime(const std::string& pattern, LogClock::time_point time) {
  const std::time_t t = LogClock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[4096];
  const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return n == 0 ? pattern : std::string(buf, n);
}

void Complain(const std::string& text) {
  const std::string line = "log file: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void PruneLogFiles(const std::string& folder, unsigned keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() > 4 && name.ends_with(".log")) names.emplace_back(name);
  }
  ::closedir(dir);
  if (names.size() <= keep) return;
  std::sort(names.begin(), names.end());
  names.resize(names.size() - keep);
  for (const std::string& name : names) {
    if (Status s = Remove(JoinPath(folder, name)); !s.ok()) Complain(s.message());
  }
}

DailyFileSink::DailyFileSink(LogLevel level, std::string pattern, unsigned keep)
    : LogSink(level), pattern_(std::move(pattern)), folder_(DirName(pattern_)), keep_(keep) {}

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::Create(LogLevel level, std::string pattern,
                                                             unsigned keep) {
  if (pattern.empty()) return Result<std::unique_ptr<DailyFileSink>>::Error("log: empty file name");
  const std::string folder = DirName(pattern);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return Result<std::unique_ptr<DailyFileSink>>(ErrnoStatus("mkdir", folder, ENOTDIR));
  }
  return std::unique_ptr<DailyFileSink>(new DailyFileSink(level, std::move(pattern), keep));
}

DailyFileSink::~DailyFileSink() {
  std::lock_guard lock(mu_);
  if (pruner_.joinable()) pruner_.join();
}

void DailyFileSink::OpenFor(const std::string& path) {
  fd_.Reset();
  path_.clear();
  if (Status s = MakeDir(folder_); !s.ok()) {
    if (failed_ != path) Complain(s.message());
    failed_ = path;
    return;
  }
  Result<Fd> fd = Fd::Open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (!fd.ok()) {
    if (failed_ != path) Complain(fd.status().message());
    failed_ = path;
    return;
  }
  fd_ = std::move(*fd);
  path_ = path;
  failed_.clear();
  if (pruner_.joinable()) pruner_.join();
  pruner_ = std::thread(PruneLogFiles, folder_, keep_);
}

void DailyFileSink::Write(const LogRecord& record) {
  const std::string path = PathForTime(pattern_, record.time);
  std::lock_guard lock(mu_);
  if (path != path_) OpenFor(path);
  if (!fd_.valid()) return;
  std::string_view text = record.line;
  while (!text.empty()) {
    const ssize_t n = ::write(fd_.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void DailyFileSink::WaitForPrune() {
  std::lock_guard lock(mu_);
  if (pruner_.joinable()) pruner_.join();
}

}  // namespace quillet
