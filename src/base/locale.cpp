/*
 * Turns POSIX locale names from the environment into BCP 47 tags. LanguageTagFromPosix strips the
 * code set and modifier, checks for a two- or three-letter language, then appends script and
 * region subtags in canonical case. SystemLanguageTag tries each variable's colon-separated items
 * in order and returns the first tag that is not empty.
 */
#include "base/locale.h"

#include <cstdlib>

#include "base/text.h"

namespace quillet {

namespace {

bool AllLetters(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  // An empty string counts as neither all letters nor all digits.
  return !s.empty();
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

}  // namespace

std::string LanguageTagFromPosix(std::string_view locale) {
  // Drop the code set and the modifier: "zh_CN.UTF-8@x" -> "zh_CN".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return "";
  const std::vector<std::string> parts = Split(locale, "_-");
  if (parts.empty() || !AllLetters(parts[0]) || parts[0].size() < 2 || parts[0].size() > 3) {
    return "";
  }
  std::string tag = ToLower(parts[0]);
  // Parts after the language are taken while they look like a script (four letters, "hant" to
  // "Hant") or a region (two letters or three digits, "cn" to "CN"). The first other part ends the
  // tag, so "en_US_POSIX" gives "en-US".
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (AllLetters(p) && p.size() == 4) {  // script: Hant
      tag += "-" + ToUpper(p.substr(0, 1)) + ToLower(p.substr(1));
    } else if ((AllLetters(p) && p.size() == 2) || (AllDigits(p) && p.size() == 3)) {  // region
      tag += "-" + ToUpper(p);
    } else {
      break;
    }
  }
  return tag;
}

std::string SystemLanguageTag() {
  // LANGUAGE is a priority list ("zh_CN:en"); the others hold one locale.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
    if (value == nullptr) continue;
    for (const std::string& item : Split(value, ":")) {
      // An item such as "C" gives "", and the next item, then the next variable, is tried.
      if (std::string tag = LanguageTagFromPosix(item); !tag.empty()) return tag;
    }
  }
  return "und";
}

}  // namespace quillet
