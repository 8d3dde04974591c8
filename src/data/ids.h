// Record identifiers: a snowflake generator with a drift-tolerant method.
// An identifier is (milliseconds since the base time) * 4096 + worker id *
// 64 + sequence number. Sequence numbers 5 to 63 are issued within a
// millisecond; when they run out the generator runs ahead of the clock, at
// most 2000 milliseconds in a row, then waits for it; when the clock goes
// back it counts down from the last millisecond used with a reserved
// sequence number 1 to 4. Issuing is serialised under the generator's own
// lock; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace quillet {

class IdGenerator {
 public:
  static constexpr int64_t kBaseTimeMs = 1582136402000;  // 2020-02-19 18:20:02 UTC
  static constexpr int kWorkerIdBits = 6;
  static constexpr int kSeqBits = 6;
  static constexpr int64_t kMinSeq = 5;
  static constexpr int64_t kMaxSeq = (1 << kSeqBits) - 1;
  static constexpr int64_t kMaxDriftMs = 2000;

  /// `now_ms` gives the time in milliseconds since the Unix epoch; `pause`
  /// is called while waiting for the clock. Tests drive both.
  explicit IdGenerator(int64_t worker_id, std::function<int64_t()> now_ms = SystemMs,
                       std::function<void()> pause = SleepOneMs);
  IdGenerator(const IdGenerator&) = delete;
  IdGenerator& operator=(const IdGenerator&) = delete;

  int64_t Next();
  int64_t worker_id() const { return worker_id_; }

  static int64_t SystemMs();
  static void SleepOneMs();

 private:
  int64_t Tick() const { return now_ms_() - kBaseTimeMs; }
  int64_t NextNormal();
  int64_t NextOverCost();
  int64_t Compose(int64_t tick);
  int64_t ComposeTurnBack(int64_t tick);

  const int64_t worker_id_;
  std::function<int64_t()> now_ms_;
  std::function<void()> pause_;

  std::mutex mu_;
  int64_t last_tick_ = 0;        // guarded by mu_
  int64_t seq_ = kMinSeq;        // guarded by mu_
  bool over_cost_ = false;       // guarded by mu_
  int64_t over_cost_ms_ = 0;     // guarded by mu_
  int64_t turn_back_tick_ = 0;   // guarded by mu_
  int64_t turn_back_index_ = 0;  // guarded by mu_
};

/// The process's generator. Its worker id is the Unix time in whole seconds
/// modulo 64 when it is first used: start-up takes it and lends it to the
/// data services.
IdGenerator& Ids();

/// Ids().Next().
int64_t NextId();

}  // namespace quillet
