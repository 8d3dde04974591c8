// The in-memory keyed cache: text keys to values held by reference, each
// with an optional expiry. Expired entries read as absent and are removed
// by a sweep every five minutes. Safe for concurrent use from any thread.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace quillet {

class Cache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSweepEvery{300};

  /// `now` gives the time (a test may drive it); `sweeper` starts the
  /// thread that sweeps every kSweepEvery.
  explicit Cache(std::function<Clock::time_point()> now = Clock::now, bool sweeper = true);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  /// Stores `value` under `key`, replacing any entry; a `ttl` of zero (or
  /// less) keeps it until deleted.
  void SetAny(std::string key, std::any value, std::chrono::nanoseconds ttl = {});
  /// The value under `key`; empty when absent or expired.
  std::any GetAny(std::string_view key) const;
  void Delete(std::string_view key);

  /// Stores a reference: a later Get answers the same object.
  template <class V>
  void Set(std::string key, std::shared_ptr<V> value, std::chrono::nanoseconds ttl = {}) {
    SetAny(std::move(key), std::move(value), ttl);
  }
  /// The object stored under `key`, or null when absent, expired or stored
  /// as another type.
  template <class V>
  std::shared_ptr<V> Get(std::string_view key) const {
    const std::any v = GetAny(key);
    const auto* p = std::any_cast<std::shared_ptr<V>>(&v);
    return p != nullptr ? *p : nullptr;
  }

  /// Removes the expired entries now.
  void Sweep();
  /// Entries held, expired ones not yet swept included.
  size_t Size() const;

 private:
  struct Entry {
    std::any value;
    std::optional<Clock::time_point> expires;
  };

  void SweepLoop();

  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  bool stopping_ = false;                           // guarded by mu_
  std::condition_variable wake_;
  std::thread sweeper_;
};

/// The process's cache, made on first use and kept until the process ends.
Cache& SharedCache();

}  // namespace quillet
