// The identity of a library's folders. A library files its media into its
// storage folder and mirrors them into its backup folder; a drive that is
// not mounted leaves an empty mount point, a pulled or renamed one leaves
// nothing, and either taken at its word would cost the library its records
// and the backup its copies. So each folder carries a small hidden marker
// file that holds the library's id, written when the library first files
// into it, and whatever places or removes files there checks the marker
// first and again before each file. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "base/status.h"
#include "data/data_svc.h"
#include "records/media.h"

namespace quillet {

/// Whether a check may make a missing storage folder: an import into a
/// library that holds no records yet may; nothing else ever does.
enum class Making { kAllowed, kNever };

class LibraryMark {
 public:
  /// On the library's media table: its records tell whether a folder that
  /// has no marker is the library's.
  explicit LibraryMark(const DataSvc<Media>& media) : media_(&media) {}
  LibraryMark(const LibraryMark&) = delete;
  LibraryMark& operator=(const LibraryMark&) = delete;

  /// The library's id: made once and kept in the database.
  Result<std::string> Id() const;

  /// Before work that places or removes files in `storage`. Passes when
  /// the folder holds this library's marker. A folder without one is
  /// marked when it is the library's: the library holds no records yet
  /// (with Making::kAllowed a missing folder is made first), or most of
  /// its records' files lie in the folder at their places (a library
  /// that was kept before folders had markers). A folder marked by another
  /// library is taken, with its id, by a library that holds no records.
  /// Otherwise the storageMissing error, naming the folder.
  Status CheckStorage(const std::string& storage, Making making) const;

  /// Whether `storage` still holds this library's marker: the quick check
  /// before each file a job places or removes, after CheckStorage passed.
  Status StorageStillThere(const std::string& storage) const;

  /// Before a backup into `backup`: passes when the folder holds this
  /// library's backup marker, or when the library has never backed up
  /// into it (a new or an earlier backup folder, marked now; a missing one
  /// is made). A folder the library marked before that has lost its marker
  /// is a backup drive not mounted: the backupMissing error; one marked by
  /// another library the backupForeign error.
  Status CheckBackup(const std::string& backup) const;
  /// Whether `backup` still holds this library's backup marker.
  Status BackupStillThere(const std::string& backup) const;

 private:
  Result<std::string> Remembered(const std::string& name) const;
  Status Remember(const std::string& name, const std::string& value) const;
  // The marker of this library at `path`, or the error that it is not.
  Status Holds(const std::string& path, std::string_view kind) const;
  // Whether more than half of a sample of records lie at their places in
  // `storage`.
  Result<bool> HoldsMostMedia(const std::string& storage) const;

  const DataSvc<Media>* media_;
  mutable std::mutex mu_;
  mutable std::string id_;  // guarded by mu_; "" until read or made
};

/// The errors of the checks, texts the pages show, each followed by ": "
/// and the folder.
inline constexpr const char* kStorageMissing = "storageMissing";
inline constexpr const char* kBackupMissing = "backupMissing";
inline constexpr const char* kBackupForeign = "backupForeign";
static_assert(IsErrorCode(kStorageMissing) && IsErrorCode(kBackupMissing) &&
              IsErrorCode(kBackupForeign));

}  // namespace quillet
