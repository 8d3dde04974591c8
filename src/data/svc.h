// Svc: what a service shares with the others. It forms the service's cache
// keys from its name, reaches the one shared cache and publishes and
// subscribes on the one event bus. A Svc is a small value that services
// hold (DataSvc keeps one for its cached lists); any thread.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "data/cache.h"
#include "data/event_bus.h"

namespace quillet {

class Svc {
 public:
  /// A service named `prefix` over the given cache and bus.
  Svc(std::string prefix, Cache& cache, EventBus& bus)
      : prefix_(std::move(prefix)), cache_(&cache), bus_(&bus) {}

  const std::string& prefix() const { return prefix_; }
  Cache& cache() const { return *cache_; }
  EventBus& bus() const { return *bus_; }

  /// The prefix followed by ":" and the text form (TextForm) of each
  /// argument: GetFullKey("similars") is "<prefix>:similars".
  template <class... A>
  std::string GetFullKey(const A&... args) const {
    const nlohmann::json all[] = {nlohmann::json(), nlohmann::json(args)...};
    return FullKey(std::span(all).subspan(1));
  }
  std::string FullKey(std::span<const nlohmann::json> args) const;

  /// Publishes asynchronously; see EventBus::Pub.
  void Pub(std::string_view name, nlohmann::json data) const { bus_->Pub(name, std::move(data)); }
  /// Listens to events of exactly `name`, at normal priority.
  void Sub(std::string_view name, Listener listener) const { bus_->Sub(name, std::move(listener)); }

  /// The shared cache's operations, with keys exactly as given.
  template <class V>
  std::shared_ptr<V> Get(std::string_view key) const {
    return cache_->Get<V>(key);
  }
  template <class V>
  void Set(std::string key, std::shared_ptr<V> value, std::chrono::nanoseconds ttl = {}) const {
    cache_->Set(std::move(key), std::move(value), ttl);
  }
  void Delete(std::string_view key) const { cache_->Delete(key); }

 private:
  std::string prefix_;
  Cache* cache_;
  EventBus* bus_;
};

/// A service named `name` over the process's cache and event bus.
Svc NewSvc(std::string name);

}  // namespace quillet
