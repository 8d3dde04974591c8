#include "data/event_bus.h"

#include <algorithm>
#include <exception>

#include "base/log.h"

namespace quillet {

namespace {

bool Letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool ValidEventName(std::string_view name) {
  if (name.empty() || !Letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return Letter(c) || Digit(c) || c == '_' || c == '-' || c == '.' || c == '*';
  });
}

EventBus::EventBus(size_t queue_size, int workers) : capacity_(queue_size) {
  for (int i = 0; i < workers; ++i)
    workers_.emplace_back([this] { Work(); });
}

EventBus::~EventBus() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_)
    w.join();
}

void EventBus::Sub(std::string_view name, Listener listener, Priority priority) {
  if (!ValidEventName(name)) {
    LogError("invalid event name", {{"name", name}});
    return;
  }
  std::lock_guard lock(mu_);
  auto& list = subs_[std::string(name)];
  list.push_back({std::move(listener), static_cast<int>(priority), next_order_++});
  std::stable_sort(list.begin(), list.end(), [](const Subscription& a, const Subscription& b) {
    return a.priority > b.priority;
  });
}

void EventBus::Pub(std::string_view name, nlohmann::json data) {
  if (!ValidEventName(name)) {
    LogError("invalid event name", {{"name", name}});
    return;
  }
  std::unique_lock lock(mu_);
  if (subs_.find(name) == subs_.end()) return;
  changed_.wait(lock, [this] { return queue_.size() < capacity_ || stopping_; });
  if (stopping_) return;
  queue_.push_back(Event{std::string(name), std::move(data)});
  changed_.notify_all();
}

void EventBus::WaitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

size_t EventBus::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

size_t EventBus::failures() const {
  std::lock_guard lock(mu_);
  return failures_;
}

std::string EventBus::last_failure() const {
  std::lock_guard lock(mu_);
  return last_failure_;
}

void EventBus::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;  // stopping, and nothing left to deliver
    Event event = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    changed_.notify_all();  // a publisher may wait for room
    lock.unlock();
    Deliver(event);
    lock.lock();
    --busy_;
    changed_.notify_all();
  }
}

void EventBus::Deliver(const Event& event) {
  std::vector<Subscription> listeners;
  {
    std::lock_guard lock(mu_);
    const auto it = subs_.find(event.name);
    if (it == subs_.end()) return;
    listeners = it->second;
  }
  for (const Subscription& s : listeners) {
    std::string failure;
    try {
      if (!s.listener(event).ok()) return;
      continue;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // A listener that throws ends this event's delivery; the worker goes on
    // with the next event.
    LogError(failure, {{"event", event.name}});
    std::lock_guard lock(mu_);
    ++failures_;
    last_failure_ = failure;
    return;
  }
}

EventBus& SharedEventBus() {
  // Never destroyed: workers may be delivering while the process ends.
  static EventBus* const bus = new EventBus();
  return *bus;
}

}  // namespace quillet
