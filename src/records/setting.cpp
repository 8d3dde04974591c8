/*
 * Describes the Setting record to the data layer through one field table, and returns the build's
 * fixed site, service address and contact email from compile-time macros.
 */
#include "records/setting.h"

namespace quillet {

const FieldTable<Setting>& Setting::Table() {
  // The function-local static is built once, on the first call, with thread-safe initialization,
  // and every later call returns that same table. Id is the primary key. AppSite, AppUrl, AppVer
  // and Email are given Column::kNone explicitly; the other fields use the entry's default flags.
  static const FieldTable<Setting> table("Setting",
                                         {
                                             {"Id", &Setting::Id, Column::kPrimaryKey},
                                             {"AppSite", &Setting::AppSite, Column::kNone},
                                             {"AppUrl", &Setting::AppUrl, Column::kNone},
                                             {"AppVer", &Setting::AppVer, Column::kNone},
                                             {"Email", &Setting::Email, Column::kNone},
                                             {"Locale", &Setting::Locale},
                                             {"Theme", &Setting::Theme},
                                             {"PageCols", &Setting::PageCols},
                                             {"PageSize", &Setting::PageSize},
                                             {"StorageDir", &Setting::StorageDir},
                                             {"BackupDir", &Setting::BackupDir},
                                         });
  return table;
}

// Set by the build (CMake cache variables QUILLET_APP_SITE, QUILLET_APP_URL
// and QUILLET_EMAIL).
const char* AppSite() {
  // The value is fixed at compile time, so it is the same for every call and never changes while
  // the program runs.
  return QUILLET_APP_SITE;
}
const char* AppUrl() {
  return QUILLET_APP_URL;
}
const char* AppEmail() {
  return QUILLET_EMAIL;
}

}  // namespace quillet
