/*
 * Builds Svc cache keys by joining the prefix and each argument's text form with colons, e.g.
 * "notes:3:a".
 */
#include "data/svc.h"

#include "data/value.h"

namespace quillet {

std::string Svc::FullKey(std::span<const nlohmann::json> args) const {
  std::string key = prefix_;
  for (const nlohmann::json& a : args) {
    key += ':';
    key += TextForm(a);
  }
  return key;
}

Svc NewSvc(std::string name) {
  return Svc(std::move(name), SharedCache(), SharedEventBus());
}

}  // namespace quillet
