// Setting: the one record of the user's preferences, and four fixed values
// of the build that are never stored. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "data/record.h"

namespace quillet {

struct Setting {
  int64_t Id = 0;
  std::string AppSite;  // the makers' web site; not stored
  std::string AppUrl;   // the location service's base address; not stored
  std::string AppVer;   // not stored
  std::string Email;    // the makers' contact address; not stored
  std::string Locale;   // language tag of the pages and place names
  std::string Theme;    // "dark" or "light"
  int64_t PageCols = 0;
  int64_t PageSize = 0;
  std::string StorageDir;
  std::string BackupDir;

  static const FieldTable<Setting>& Table();
};

/// The fixed values of this build; the version is the project's, set in
/// the top CMakeLists.txt.
inline constexpr const char* kAppVersion = QUILLET_VERSION;
const char* AppSite();
const char* AppUrl();
const char* AppEmail();

}  // namespace quillet
