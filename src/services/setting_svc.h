// SettingSvc: the user's preferences, read with their defaults when nothing
// is stored, and saved with an announcement of the storage folder on the
// event bus ("setting.save" with {"dir": StorageDir}). Any thread.
#pragma once

#include <memory>
#include <string_view>

#include "base/status.h"
#include "data/data_svc.h"
#include "records/setting.h"

namespace quillet {

/// Published when the settings are saved, with {"dir": StorageDir}.
inline constexpr std::string_view kSettingSaved = "setting.save";

class SettingSvc {
 public:
  explicit SettingSvc(DataSvc<Setting> data) : data_(std::move(data)) {}

  /// The first stored record in identifier order, or the defaults when none
  /// is stored or it cannot be read; the four fixed values set either way.
  /// Never fails.
  Setting GetSetting() const;
  /// As GetSetting, but a stored record that cannot be read is an error,
  /// not the defaults: for whatever moves, writes or removes files, which
  /// would otherwise do it in the default folders.
  Result<Setting> ReadSetting() const;
  /// Stores the record whole (Id 0: a new row), then announces its storage
  /// folder without waiting for the listeners.
  Status SaveSetting(Setting setting) const;

  const DataSvc<Setting>& data() const { return data_; }

 private:
  DataSvc<Setting> data_;
};

/// The defaults: system language, "dark", 3 columns, 30 per page, and the
/// folders "albums" and "albums_backup" in the home folder.
Setting DefaultSetting();

/// The settings service of the program on `db`, its table brought up to
/// date.
std::shared_ptr<SettingSvc> NewSettingSvc(Db& db, IdGenerator& ids);

}  // namespace quillet
