// The user's preferred language as a BCP 47 tag. Reads the environment;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

/// A POSIX locale name ("zh_CN.UTF-8", "en_US@euro", "de") as a canonical
/// BCP 47 tag ("zh-CN", "en-US", "de"); "" for "C", "POSIX" or junk.
std::string LanguageTagFromPosix(std::string_view locale);

/// The first preferred language of LANGUAGE, LC_ALL, LC_MESSAGES and LANG,
/// in that order, as a BCP 47 tag; "und" when none names one.
std::string SystemLanguageTag();

}  // namespace quillet
