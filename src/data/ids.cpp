#include "data/ids.h"

#include <chrono>
#include <thread>

namespace quillet {

IdGenerator::IdGenerator(int64_t worker_id, std::function<int64_t()> now_ms,
                         std::function<void()> pause)
    : worker_id_(worker_id & ((1 << kWorkerIdBits) - 1)),
      now_ms_(std::move(now_ms)),
      pause_(std::move(pause)) {}

int64_t IdGenerator::SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void IdGenerator::SleepOneMs() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int64_t IdGenerator::Next() {
  std::lock_guard lock(mu_);
  return over_cost_ ? NextOverCost() : NextNormal();
}

int64_t IdGenerator::Compose(int64_t tick) {
  const int64_t id = (tick << (kWorkerIdBits + kSeqBits)) + (worker_id_ << kSeqBits) + seq_;
  ++seq_;
  return id;
}

int64_t IdGenerator::ComposeTurnBack(int64_t tick) {
  const int64_t id =
      (tick << (kWorkerIdBits + kSeqBits)) + (worker_id_ << kSeqBits) + turn_back_index_;
  --turn_back_tick_;
  return id;
}

int64_t IdGenerator::NextNormal() {
  const int64_t now = Tick();
  if (now < last_tick_) {
    // The clock went back: count down below the last millisecond used, with
    // a reserved sequence number of its own for this episode.
    if (turn_back_tick_ < 1) {
      turn_back_tick_ = last_tick_ - 1;
      if (++turn_back_index_ > 4) turn_back_index_ = 1;
    }
    return ComposeTurnBack(turn_back_tick_);
  }
  turn_back_tick_ = 0;
  if (now > last_tick_) {
    last_tick_ = now;
    seq_ = kMinSeq;
    return Compose(last_tick_);
  }
  if (seq_ > kMaxSeq) {
    // This millisecond is used up: go on ahead of the clock.
    ++last_tick_;
    seq_ = kMinSeq;
    over_cost_ = true;
    over_cost_ms_ = 1;
    return Compose(last_tick_);
  }
  return Compose(last_tick_);
}

int64_t IdGenerator::NextOverCost() {
  const int64_t now = Tick();
  if (now > last_tick_) {
    last_tick_ = now;
    seq_ = kMinSeq;
    over_cost_ = false;
    over_cost_ms_ = 0;
    return Compose(last_tick_);
  }
  if (over_cost_ms_ >= kMaxDriftMs) {
    // Far enough ahead: wait for the clock to pass the last millisecond.
    int64_t t = Tick();
    while (t <= last_tick_) {
      pause_();
      t = Tick();
    }
    last_tick_ = t;
    seq_ = kMinSeq;
    over_cost_ = false;
    over_cost_ms_ = 0;
    return Compose(last_tick_);
  }
  if (seq_ > kMaxSeq) {
    ++last_tick_;
    seq_ = kMinSeq;
    ++over_cost_ms_;
    return Compose(last_tick_);
  }
  return Compose(last_tick_);
}

IdGenerator& Ids() {
  static IdGenerator* const ids = new IdGenerator(IdGenerator::SystemMs() / 1000 % 64);
  return *ids;
}

int64_t NextId() {
  return Ids().Next();
}

}  // namespace quillet
