// The in-process event bus: Pub puts an event on a queue of 100 and returns;
// three worker threads take events and call the event's listeners one after
// another, highest priority first. A listener's error stops the remaining
// listeners of that event. Any thread may publish or subscribe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/status.h"

namespace quillet {

/// A named event with its data: "setting.save" with {"dir": ...}.
struct Event {
  std::string name;
  nlohmann::json data;
};

using Listener = std::function<Status(const Event&)>;

enum class Priority : int { kLow = -100, kNormal = 0, kHigh = 100 };

/// True for a letter followed by letters, digits, "_", "-", "." or "*".
bool ValidEventName(std::string_view name);

class EventBus {
 public:
  explicit EventBus(size_t queue_size = 100, int workers = 3);
  /// Delivers what is queued, then stops the workers.
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  /// Adds a listener for events of exactly `name`. Listeners of equal
  /// priority are called in the order they were added.
  void Sub(std::string_view name, Listener listener, Priority priority = Priority::kNormal);
  /// Queues the event and returns; waits only while the queue is full.
  /// An event nobody listens to is dropped at once.
  void Pub(std::string_view name, nlohmann::json data = nlohmann::json::object());

  /// Waits until the queue is empty and no event is being delivered.
  void WaitIdle();
  /// Events waiting in the queue.
  size_t queued() const;
  /// Listeners that ended abnormally (threw), and the last such failure.
  size_t failures() const;
  std::string last_failure() const;

 private:
  struct Subscription {
    Listener listener;
    int priority;
    size_t order;
  };

  void Work();
  void Deliver(const Event& event);

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Event> queue_;                                             // guarded by mu_
  std::map<std::string, std::vector<Subscription>, std::less<>> subs_;  // guarded by mu_
  size_t next_order_ = 0;                                               // guarded by mu_
  int busy_ = 0;                                                        // guarded by mu_
  bool stopping_ = false;                                               // guarded by mu_
  size_t failures_ = 0;                                                 // guarded by mu_
  std::string last_failure_;                                            // guarded by mu_
  std::vector<std::thread> workers_;
};

/// The process's event bus, made on first use and kept until the process
/// ends.
EventBus& SharedEventBus();

}  // namespace quillet
