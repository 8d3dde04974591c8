// The service registry: one instance per service type, built by the
// provider registered for that type on the first request, and kept as long
// as the registry (main's lives until the process ends). A provider that
// fails, a cycle, or a request for a type without a provider stops the
// process. Any thread; building is serialised.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "base/log.h"
#include "base/status.h"

namespace quillet {

class Registry {
 public:
  template <class T>
  using Provider = std::function<Result<std::shared_ptr<T>>(Registry&)>;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Registers the provider of T, replacing any earlier one that has not
  /// built yet.
  template <class T>
  void Provide(Provider<T> provider) {
    std::lock_guard lock(mu_);
    Entry& e = entries_[std::type_index(typeid(T))];
    e.name = typeid(T).name();
    e.provide = [p = std::move(provider)](Registry& r) -> Result<std::shared_ptr<void>> {
      Result<std::shared_ptr<T>> made = p(r);
      if (!made.ok()) return made.status();
      if (*made == nullptr) return Result<std::shared_ptr<void>>::Error("provider gave nothing");
      return std::shared_ptr<void>(std::move(made).value());
    };
  }

  /// The one instance of T, built on the first request.
  template <class T>
  T& Get(const std::source_location& where = std::source_location::current()) {
    return *static_cast<T*>(GetErased(std::type_index(typeid(T)), typeid(T).name(), where));
  }

  /// Registers the provider of T and builds T at once.
  template <class T>
  T& Inject(Provider<T> provider,
            const std::source_location& where = std::source_location::current()) {
    Provide<T>(std::move(provider));
    return Get<T>(where);
  }

 private:
  struct Entry {
    std::string name;
    std::function<Result<std::shared_ptr<void>>(Registry&)> provide;
    std::shared_ptr<void> instance;
    bool building = false;
  };

  void* GetErased(std::type_index type, const char* name, const std::source_location& where);

  std::recursive_mutex mu_;                             // providers may ask for other types
  std::unordered_map<std::type_index, Entry> entries_;  // guarded by mu_
};

}  // namespace quillet
