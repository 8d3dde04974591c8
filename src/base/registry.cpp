/*
 * Hands out one instance per registered type: GetErased takes the recursive lock, returns an
 * instance already built, or else builds it by calling the type's provider. While the provider
 * runs, the entry is marked as building, so a provider that asks again for its own type, directly
 * or through other providers, is caught as a cycle rather than recursing forever.
 */
#include "base/registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>

namespace quillet {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text != nullptr ? text : name;
  std::free(text);  // NOLINT: allocated by the ABI with malloc
  return out;
}

}  // namespace

void* Registry::GetErased(std::type_index type, const char* name,
                          const std::source_location& where) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(type);
  if (it == entries_.end() || !it->second.provide) {
    Fatal("no provider for " + Demangle(name), where);
  }
  if (it->second.instance) return it->second.instance.get();
  if (it->second.building) Fatal("provider cycle at " + Demangle(name), where);

  it->second.building = true;
  // A copy, so the provider stays alive even if a nested Provide replaces it while it runs.
  auto provide = it->second.provide;
  Result<std::shared_ptr<void>> made = Result<std::shared_ptr<void>>::Error("unknown failure");
  try {
    made = provide(*this);
  } catch (const std::exception& e) {
    made = Result<std::shared_ptr<void>>::Error(e.what());
  }
  // Looked up again because new entries may rehash the map, which makes `it` unusable.
  Entry& entry = entries_[type];  // the provider may have added entries
  entry.building = false;
  if (!made.ok()) Fatal(made.message(), where);
  entry.instance = std::move(made).value();
  return entry.instance.get();
}

}  // namespace quillet
