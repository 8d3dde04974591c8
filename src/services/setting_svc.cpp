/*
 * Gives the user's settings from the stored record or, failing that, from the defaults, with the
 * four fixed values put over either one, and saves a record before announcing its storage folder
 * on the event bus.
 */
#include "services/setting_svc.h"

#include "base/files.h"
#include "base/locale.h"
#include "base/system.h"

namespace quillet {

Setting DefaultSetting() {
  const std::string home = HomeFolder();
  Setting s;
  s.Locale = SystemLanguageTag();
  s.Theme = "dark";
  s.PageCols = 3;
  s.PageSize = 30;
  // With no home folder, the bare relative names are used for both folders.
  s.StorageDir = home.empty() ? "albums" : JoinPath(home, "albums");
  s.BackupDir = home.empty() ? "albums_backup" : JoinPath(home, "albums_backup");
  return s;
}

namespace {

Setting WithFixedValues(Setting s) {
  // These four overwrite whatever the stored record holds, so saved values for them never reach a
  // reader.
  s.AppSite = AppSite();
  s.AppUrl = AppUrl();
  s.AppVer = kAppVersion;
  s.Email = AppEmail();
  return s;
}

}  // namespace

Setting SettingSvc::GetSetting() const {
  auto stored = data_.Get();
  return WithFixedValues(stored.ok() && *stored != nullptr ? **stored : DefaultSetting());
}

Result<Setting> SettingSvc::ReadSetting() const {
  auto stored = data_.Get();
  if (!stored.ok()) return stored.status();
  return WithFixedValues(*stored != nullptr ? **stored : DefaultSetting());
}

Status SettingSvc::SaveSetting(Setting setting) const {
  if (Status s = data_.Save(&setting); !s.ok()) return s;
  // Sent only once the save has succeeded.
  data_.svc().Pub(kSettingSaved, {{"dir", setting.StorageDir}});
  return Status();
}

std::shared_ptr<SettingSvc> NewSettingSvc(Db& db, IdGenerator& ids) {
  return std::make_shared<SettingSvc>(NewDataSvc<Setting>("olvan:settings", db, ids));
}

}  // namespace quillet
