// The read-only configuration store, filled once from "conf.yaml" at start.
// Keys are dotted paths in lower case; a key written as nested maps and the
// same key written literally at the top level ("dsn.maxIdleConns") are one.
// An absent key reads as the zero value of its type. Read from any thread
// after start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quillet {

/// A duration as Go writes them: "15s", "2m", "1h30m", "250ms", "1.5h";
/// a bare number counts nanoseconds.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

/// Configuration keys and their scalar values.
class Config {
 public:
  Config() = default;

  /// Parses YAML text whose top level is a map (or empty).
  static Result<Config> Parse(std::string_view yaml);
  /// Reads and parses a file; a missing file is an error too, so callers
  /// that treat absence as normal check for it first.
  static Result<Config> Load(const std::string& path);

  bool Has(std::string_view key) const;
  /// The text of `key`, or "".
  std::string String(std::string_view key) const;
  /// Whole numbers; 0 for absent, unparseable or (for Uint) negative values.
  int64_t Int(std::string_view key) const;
  uint64_t Uint(std::string_view key) const;
  /// 0 for absent or unparseable values.
  std::chrono::nanoseconds Duration(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace quillet
