/*
 * Writes each log record to the file named by formatting the record's local time with a strftime
 * pattern, so a new file begins whenever that text changes. Write works out the path, and under
 * the mutex OpenFor swaps the descriptor and starts PruneLogFiles on a thread, which the next
 * opening, WaitForPrune or the destructor joins.
 */
#include "base/daily_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/clock.h"
#include "base/files.h"

namespace quillet {

namespace {

// When strftime yields nothing (the text would not fit in 4096 bytes, or it expands to nothing)
// the pattern itself is the path; a time that cannot be converted formats as a zeroed tm.
std::string PathForTime(const std::string& pattern, LogClock::time_point time) {
  const std::tm tm = LocalTime(LogClock::to_time_t(time)).value_or(std::tm{});
  char buf[4096];
  const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return n == 0 ? pattern : std::string(buf, n);
}

void Complain(const std::string& text) {
  const std::string line = "log file: " + text + "\n";
  (void)WriteAll(kStandardError, line, "");
}

}  // namespace

void PruneLogFiles(const std::string& folder, unsigned keep) {
  const Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries.ok()) return;
  std::vector<std::string> names;
  for (const FolderEntry& e : *entries) {
    if (e.name.size() > 4 && e.name.ends_with(".log")) names.push_back(e.name);
  }
  // Example: seven ".log" names and keep 5: after sorting, resize leaves the first two, which are
  // removed; with date-first names the first are the oldest.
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
  if (const Result<FileInfo> st = StatPath(folder); st.ok() && st->kind != FileKind::kFolder) {
    return Result<std::unique_ptr<DailyFileSink>>(ErrnoStatus("mkdir", folder, ENOTDIR));
  }
  return std::unique_ptr<DailyFileSink>(new DailyFileSink(level, std::move(pattern), keep));
}

DailyFileSink::~DailyFileSink() {
  std::lock_guard lock(mu_);
  if (pruner_.joinable()) pruner_.join();
}

// path_ is cleared first, so after a failure every later Write for that path tries to open it
// again; failed_ only keeps the complaint from repeating.
void DailyFileSink::OpenFor(const std::string& path) {
  fd_.Reset();
  path_.clear();
  if (Status s = MakeDir(folder_); !s.ok()) {
    if (failed_ != path) Complain(s.message());
    failed_ = path;
    return;
  }
  Result<Fd> fd = Fd::OpenAppend(path);
  if (!fd.ok()) {
    if (failed_ != path) Complain(fd.status().message());
    failed_ = path;
    return;
  }
  fd_ = std::move(*fd);
  path_ = path;
  failed_.clear();
  // Joining the previous prune before starting the next keeps one pruner thread at a time;
  // assigning over a joinable std::thread would terminate the program.
  if (pruner_.joinable()) pruner_.join();
  pruner_ = std::thread(PruneLogFiles, folder_, keep_);
}

void DailyFileSink::Write(const LogRecord& record) {
  const std::string path = PathForTime(pattern_, record.time);
  std::lock_guard lock(mu_);
  if (path != path_) OpenFor(path);
  if (!fd_.valid()) return;
  (void)WriteAll(fd_.get(), record.line, path_);
}

void DailyFileSink::WaitForPrune() {
  std::lock_guard lock(mu_);
  if (pruner_.joinable()) pruner_.join();
}

}  // namespace quillet
