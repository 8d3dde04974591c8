// The daily log file: one file per local calendar day, named by a strftime
// pattern such as "<app>/logs/%Y%m%d.log", opened at the first record of
// the day. Each time a file is opened, all but the newest `keep` files of
// its folder whose names end in ".log" are deleted in the background.
// Write may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/log.h"
#include "base/status.h"

namespace quillet {

class DailyFileSink final : public LogSink {
 public:
  /// Fails when the log folder can never be made (a file stands there).
  static Result<std::unique_ptr<DailyFileSink>> Create(LogLevel level, std::string pattern,
                                                       unsigned keep);
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  void Write(const LogRecord& record) override;
  /// Waits until the deletion started by the last opening has finished.
  void WaitForPrune();

 private:
  DailyFileSink(LogLevel level, std::string pattern, unsigned keep);
  void OpenFor(const std::string& path);

  const std::string pattern_;
  const std::string folder_;
  const unsigned keep_;

  std::mutex mu_;
  std::string path_;    // guarded by mu_: the open day's file, or "" for none
  Fd fd_;               // guarded by mu_
  std::string failed_;  // guarded by mu_: the path whose opening failed last
  std::thread pruner_;  // guarded by mu_
};

/// Deletes all but the last `keep` entries of `folder` whose names end in
/// ".log", in name order.
void PruneLogFiles(const std::string& folder, unsigned keep);

}  // namespace quillet
