/*
 * Reads a YAML document into one flat map from lowercased, dot-joined keys to scalar text, and
 * reads typed values back from it. Load reads the whole file through ReadSome and hands the text
 * to Parse, which flattens nested maps so that "Server: {Port: 80}" becomes "server.port" holding
 * "80". The getters lowercase the asked key the same way, so lookups ignore case, and a missing or
 * unreadable value comes back as an empty string or zero, never as an error.
 */
#include "base/config.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/fd.h"
#include "base/files.h"
#include "base/text.h"

namespace quillet {

namespace {

// Keys are lowercased at every level, so two keys that differ only in case land on one entry and
// the later one wins.
void Flatten(const YAML::Node& node, const std::string& prefix,
             std::map<std::string, std::string, std::less<>>& out) {
  if (node.IsMap()) {
    for (const auto& kv : node) {
      const std::string key = ToLower(kv.first.as<std::string>());
      Flatten(kv.second, prefix.empty() ? key : prefix + "." + key, out);
    }
  } else if (node.IsScalar()) {
    out[prefix] = node.Scalar();
  } else if (node.IsNull()) {
    out[prefix] = "";
  }
  // Sequences name no key of ours; they are left out.
}

// Any unit letter, or either micro sign, counts as a unit; text with none is taken as nanoseconds,
// so "1500" is read as "1500ns".
bool HasUnit(std::string_view text) {
  return text.find_first_of("nsuµmh") != std::string_view::npos ||
         text.find("\xC2\xB5") != std::string_view::npos ||
         text.find("\xCE\xBC") != std::string_view::npos;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&] {
    return Result<std::chrono::nanoseconds>::Error("time: invalid duration \"" + original + "\"");
  };
  std::string with_unit(text);
  if (!HasUnit(text)) with_unit += "ns";
  std::string_view s = with_unit;

  bool negative = false;
  // The sign applies to the whole text, not to each piece: "-1h30m" is minus 90 minutes.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0" || s == "0ns") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  static constexpr struct {
    std::string_view unit;
    double ns;
  } kUnits[] = {{"ns", 1},   {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
                {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9}};

  long double total = 0;
  // Each piece is a number and the unit that runs up to the next digit, so "ms" is never split
  // into "m" and "s". For example "1h30m" gives 1*3600e9 + 30*60e9 = 5.4e12 ns.
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.'))
      ++i;
    if (i == 0 || s.substr(0, i) == ".") return invalid();
    double number = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + i, number);
    if (ec != std::errc() || end != s.data() + i) return invalid();
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.'))
      ++u;
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    bool known = false;
    for (const auto& k : kUnits) {
      if (k.unit == unit) {
        total += number * k.ns;
        known = true;
        break;
      }
    }
    if (!known) return invalid();
  }
  // The limit is checked before the sign is applied, so the smallest result is -INT64_MAX;
  // fractions of a nanosecond are cut off by the cast.
  if (total > static_cast<long double>(INT64_MAX)) return invalid();
  const auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

Result<Config> Config::Parse(std::string_view yaml) {
  Config config;
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    if (root.IsNull()) return config;
    if (!root.IsMap()) return Result<Config>::Error("yaml: the top level is not a map");
    Flatten(root, "", config.values_);
  } catch (const YAML::Exception& e) {
    return Result<Config>::Error(std::string("yaml: ") + e.what());
  }
  return config;
}

Result<Config> Config::Load(const std::string& path) {
  Result<Fd> fd = Fd::OpenRead(path);
  if (!fd.ok()) return fd.status();
  std::string text;
  char buf[8192];
  for (;;) {
    const Result<size_t> n = ReadSome(*fd, buf, sizeof buf, path);
    if (!n.ok()) return n.status();  // a folder fails here with EISDIR
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return Parse(text);
}

bool Config::Has(std::string_view key) const {
  return values_.contains(ToLower(key));
}

std::string Config::String(std::string_view key) const {
  const auto it = values_.find(ToLower(key));
  return it == values_.end() ? std::string() : it->second;
}

// An exact integer is tried first, then a decimal such as "2.9" or "1e3", cut toward zero to 2 or
// 1000. The 9.2e18 bound keeps the cast inside int64_t; anything else gives 0.
int64_t Config::Int(std::string_view key) const {
  const std::string text = String(key);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  double d = 0;
  const auto [dend, dec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (dec == std::errc() && dend == text.data() + text.size() && std::isfinite(d) &&
      std::fabs(d) < 9.2e18) {
    return static_cast<int64_t>(d);
  }
  return 0;
}

uint64_t Config::Uint(std::string_view key) const {
  const std::string text = String(key);
  // Negative text gives 0. Values above INT64_MAX still parse exactly in the next step, and only
  // decimals fall back to Int.
  if (!text.empty() && text[0] == '-') return 0;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  const int64_t i = Int(key);
  return i > 0 ? static_cast<uint64_t>(i) : 0;
}

std::chrono::nanoseconds Config::Duration(std::string_view key) const {
  const std::string text = String(key);
  // An empty, missing or invalid duration all read as zero.
  if (text.empty()) return std::chrono::nanoseconds(0);
  auto d = ParseDuration(text);
  return d.ok() ? *d : std::chrono::nanoseconds(0);
}

}  // namespace quillet
