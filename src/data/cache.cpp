/*
 * Keeps a thread-shared map from string keys to std::any values, each with an optional deadline
 * read from the injected clock. An expired entry is hidden from GetAny at once but stays in the
 * map, still counted by Size, until Sweep removes it. Sweep runs when called, or every kSweepEvery
 * on the optional background thread, which the destructor stops and joins. Replaced or removed
 * values are moved into locals declared before the lock, so they are destroyed after the mutex is
 * released.
 */
#include "data/cache.h"

#include <vector>

namespace quillet {

Cache::Cache(std::function<Clock::time_point()> now, bool sweeper) : now_(std::move(now)) {
  if (sweeper) sweeper_ = std::thread([this] { SweepLoop(); });
}

Cache::~Cache() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void Cache::SetAny(std::string key, std::any value, std::chrono::nanoseconds ttl) {
  Entry e{std::move(value), std::nullopt};
  // A zero or negative ttl means the entry never expires.
  if (ttl > std::chrono::nanoseconds::zero()) {
    e.expires = now_() + std::chrono::duration_cast<Clock::duration>(ttl);
  }
  std::any old;  // released outside the lock
  std::lock_guard lock(mu_);
  auto [it, added] = entries_.try_emplace(std::move(key));
  if (!added) old = std::move(it->second.value);
  it->second = std::move(e);
}

std::any Cache::GetAny(std::string_view key) const {
  const auto now = now_();
  std::lock_guard lock(mu_);
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return {};
  // An entry is gone at its deadline itself: set at t = 0 with a 5 s ttl, it is already missing at
  // t = 5 s.
  if (it->second.expires && *it->second.expires <= now) return {};
  return it->second.value;
}

void Cache::Delete(std::string_view key) {
  std::any old;
  std::lock_guard lock(mu_);
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return;
  old = std::move(it->second.value);
  entries_.erase(it);
}

void Cache::Sweep() {
  const auto now = now_();
  std::vector<std::any> old;
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.expires && *it->second.expires <= now) {
      old.push_back(std::move(it->second.value));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t Cache::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Cache::SweepLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // With the predicate, wait_for returns true only once stopping_ is set. A timeout returns
    // false and leads to a sweep. Sweep takes mu_ itself, so the lock is released around the call.
    if (wake_.wait_for(lock, kSweepEvery, [this] { return stopping_; })) break;
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

Cache& SharedCache() {
  // Never destroyed: threads may use it while the process ends.
  static Cache* const cache = new Cache();
  return *cache;
}

}  // namespace quillet
