/*
 * Guards a library's storage and backup folders with small marker files that hold the library's
 * id, so file work is refused in a folder that is empty, foreign or gone. The id is made once and
 * kept in a library_mark table through Remember and Remembered, then cached in id_ under mu_.
 * CheckStorage and CheckBackup run once before a job and may write a marker. StorageStillThere and
 * BackupStillThere then recheck through Holds before each file. When a storage folder has no
 * marker, the media records decide: with none the folder is marked, otherwise HoldsMostMedia must
 * find most sampled files in place.
 */
#include "services/library_mark.h"

#include <cerrno>
#include <cstdint>
#include <random>

#include "base/files.h"
#include "base/layout.h"
#include "base/log.h"
#include "base/text.h"

namespace quillet {

namespace {

// What the library keeps of its folders: its id, and the backup folder it
// marked last. A table of its own, made when first needed.
constexpr const char* kMarkTable =
    "CREATE TABLE IF NOT EXISTS library_mark "
    "(item varchar(100) NOT NULL PRIMARY KEY, content varchar(4000) NOT NULL)";

// A marker's first word says which folder it marks; its id follows.
constexpr std::string_view kStorageKind = "quillet-library";
constexpr std::string_view kBackupKind = "quillet-backup";
// Passed as the limit to ReadSmallFile on every marker read.
constexpr size_t kMarkerLimit = 4096;
// Records sampled, at each end of the id order, to tell whether a folder
// without a marker is the library's.
constexpr int kSample = 50;

// Each of the four std::random_device draws is printed as eight zero-padded lowercase hex digits,
// giving a 32-character id.
std::string NewLibraryId() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    id += part;
  }
  return id;
}

// Trims spaces, tabs, CRs and LFs from both ends; text made only of these becomes an empty view.
std::string_view Stripped(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

// The id a marker's text holds for `kind`, "" when it holds none.
std::string MarkerId(std::string_view text, std::string_view kind) {
  // For example, "quillet-library abc\n" strips to "quillet-library abc", passes every test and
  // yields "abc". "quillet-library" alone, "quillet-libraryX abc" or a backup marker read as
  // storage all yield "", so the two kinds never match each other.
  text = Stripped(text);
  if (!text.starts_with(kind) || text.size() <= kind.size() + 1 || text[kind.size()] != ' ')
    return "";
  return std::string(Stripped(text.substr(kind.size() + 1)));
}

// This is the form MarkerId reads back; the trailing newline is stripped on reading.
std::string MarkerText(std::string_view kind, std::string_view id) {
  return std::string(kind) + " " + std::string(id) + "\n";
}

// The returned message is the code, ": " and the folder, for example "storageMissing:
// /mnt/photos"; the reason goes only to the log.
Status Refused(const char* code, const std::string& folder, std::string_view why) {
  LogWarn(why, {{"error", code}, {"folder", folder}});
  return Status::Error(std::string(code) + ": " + folder);
}

}  // namespace

Result<std::string> LibraryMark::Remembered(const std::string& name) const {
  Session& s = media_->session();
  // The table is created with IF NOT EXISTS on every call, so the first read on a fresh database
  // finds an empty table rather than an error.
  if (auto made = s.Exec(kMarkTable); !made.ok()) return made.status();
  const Value key(name);
  auto rows = s.Query("SELECT content FROM library_mark WHERE item = ?", std::span(&key, 1));
  if (!rows.ok()) return rows.status();
  // A missing row reads as "", which Id takes as "no id yet" and CheckBackup as "no backup folder
  // marked".
  if (rows->rows.empty() || rows->rows[0].empty()) return std::string();
  return rows->rows[0][0].Text();
}

Status LibraryMark::Remember(const std::string& name, const std::string& value) const {
  Session& s = media_->session();
  if (auto made = s.Exec(kMarkTable); !made.ok()) return made.status();
  // Delete and insert run in one transaction, so the key holds exactly one row and a failure keeps
  // the old value.
  return s.Trans([&](Tx& tx) -> Status {
    const Value key(name);
    if (auto gone = tx.Exec("DELETE FROM library_mark WHERE item = ?", std::span(&key, 1));
        !gone.ok()) {
      return gone.status();
    }
    const Value row[] = {Value(name), Value(value)};
    return tx.Exec("INSERT INTO library_mark (item, content) VALUES (?, ?)", row).status();
  });
}

Result<std::string> LibraryMark::Id() const {
  // The lock is held across the read and any creation, so two threads cannot each make and store a
  // different id.
  std::lock_guard lock(mu_);
  if (!id_.empty()) return id_;
  auto stored = Remembered("id");
  if (!stored.ok()) return stored.status();
  // If storing the new id fails, nothing is cached and the next call tries again with a new id.
  if (stored->empty()) {
    const std::string made = NewLibraryId();
    if (Status s = Remember("id", made); !s.ok()) return s;
    stored = made;
  }
  id_ = *stored;
  return id_;
}

Status LibraryMark::Holds(const std::string& path, std::string_view kind) const {
  // Any failure to read the marker, including a missing file, comes back as that error; a marker
  // for another id or another kind gives the mismatch error.
  auto id = Id();
  if (!id.ok()) return id.status();
  auto text = ReadSmallFile(path, kMarkerLimit);
  if (!text.ok()) return text.status();
  const std::string found = MarkerId(*text, kind);
  if (found != *id) return Status::Error("another library's marker: " + found);
  return Status();
}

Result<bool> LibraryMark::HoldsMostMedia(const std::string& storage) const {
  int sampled = 0, present = 0;
  // Both the first and the last kSample records by id are read. A library with 50 or fewer records
  // gets the same rows twice, which doubles both counts and leaves the ratio unchanged.
  for (const char* order : {"asc", "desc"}) {
    auto rows = media_->session().Query(std::string("SELECT dir, name FROM media ORDER BY id ") +
                                        order + " LIMIT " + std::to_string(kSample));
    if (!rows.ok()) return rows.status();
    for (const auto& row : rows->rows) {
      if (row.size() < 2) continue;
      // When RelativeBelow yields nothing, the record counts as sampled but not present.
      const std::optional<std::string> below = RelativeBelow(row[0].Text() + "/" + row[1].Text());
      ++sampled;
      if (below && IsRegularFile(JoinPath(storage, *below))) ++present;
    }
  }
  // A strict majority is needed: with 100 sampled, 51 present passes and 50 does not. With no
  // rows, the result is false.
  return sampled > 0 && present * 2 > sampled;
}

Status LibraryMark::CheckStorage(const std::string& storage, Making making) const {
  // A relative path is refused before the id or the disk is touched.
  if (!IsFullPath(storage)) {
    return Refused(kStorageMissing, storage, "the storage folder is not a full path");
  }
  auto id = Id();
  if (!id.ok()) return id.status();
  const std::string marker = JoinPath(storage, kLibraryMarker);
  auto text = ReadSmallFile(marker, kMarkerLimit);
  // This is the usual case: the folder carries this library's marker, and nothing is counted or
  // written.
  if (text.ok() && MarkerId(*text, kStorageKind) == *id) return Status();

  auto records = media_->Count();
  if (!records.ok()) return records.status();
  if (text.ok()) {
    const std::string other = MarkerId(*text, kStorageKind);
    // A marker for another id is taken over only by a library with no records; a marker whose id
    // cannot be read is never taken over.
    if (*records > 0 || other.empty()) {
      return Refused(kStorageMissing, storage,
                     "the storage folder belongs to another library; nothing is changed");
    }
    // A new library on the folder of an earlier one (its database lost or
    // made anew) carries on that library, whose backup knows its id.
    if (Status s = Remember("id", other); !s.ok()) return s;
    // The adopted id is persisted before it is cached, so a failed Remember leaves id_ and the
    // database agreeing on the old id; the lock is retaken because Id released it.
    std::lock_guard lock(mu_);
    id_ = other;
    LogInfo("the library takes on the storage folder's earlier library",
            {{"storage", storage}, {"id", other}});
    return Status();
  }
  // A read error other than "no such file", such as missing permission, is refused rather than
  // answered by overwriting the marker.
  if (text.status().error_number() != ENOENT) {
    LogWarn("the storage folder's marker cannot be read",
            {{"storage", storage}, {"reason", text.message()}});
    return Refused(kStorageMissing, storage, "the storage folder cannot be checked");
  }

  if (*records > 0) {
    // A missing folder counts as not holding the media, without any query.
    auto most = IsDirectory(storage) ? HoldsMostMedia(storage) : Result<bool>(false);
    if (!most.ok()) return most.status();
    if (!*most) {
      return Refused(kStorageMissing, storage,
                     "the storage folder is missing or does not hold the library's media while "
                     "the library holds records: its drive is likely not mounted; nothing is "
                     "changed");
    }
    LogInfo("the storage folder holds the library's media and is marked as its own",
            {{"storage", storage}});
  } else if (!IsDirectory(storage)) {
    // With Making::kNever, success is returned without making the folder or writing a marker, so
    // the next check sees a folder with no marker again.
    if (making == Making::kNever) return Status();  // nothing there to change
    if (Status s = MakeDir(storage); !s.ok()) return s;
  }
  // This is reached when a library with records finds most of its files here, or when a library
  // with no records has an existing or just-made folder; either way the folder gets this library's
  // storage marker.
  return WriteFileWhole(marker, MarkerText(kStorageKind, *id));
}

Status LibraryMark::StorageStillThere(const std::string& storage) const {
  // Any failure from Holds is reported as storageMissing: missing, unreadable, or another
  // library's marker.
  if (Status s = Holds(JoinPath(storage, kLibraryMarker), kStorageKind); !s.ok()) {
    return Refused(kStorageMissing, storage,
                   "the storage folder's marker is gone: the folder was moved or its drive "
                   "removed; the files not yet done stay where they are");
  }
  return Status();
}

Status LibraryMark::CheckBackup(const std::string& backup) const {
  auto id = Id();
  if (!id.ok()) return id.status();
  const std::string marker = JoinPath(backup, kBackupMarker);
  auto text = ReadSmallFile(marker, kMarkerLimit);
  // A marker with this id passes; the folder is then remembered as the last backup marked, so its
  // later loss of the marker can be recognised.
  if (text.ok()) {
    if (MarkerId(*text, kBackupKind) != *id) {
      return Refused(kBackupForeign, backup,
                     "the backup folder holds another library's backup; nothing is copied or "
                     "deleted");
    }
    return Remember("backup", backup);
  }
  // As with storage, an unreadable marker is refused rather than replaced.
  if (text.status().error_number() != ENOENT) {
    LogWarn("the backup folder's marker cannot be read",
            {{"backup", backup}, {"reason", text.message()}});
    return Refused(kBackupMissing, backup, "the backup folder cannot be checked");
  }
  auto marked = Remembered("backup");
  if (!marked.ok()) return marked.status();
  // The comparison is of exact strings, so "/b" and "/b/" count as different folders.
  if (*marked == backup) {
    return Refused(kBackupMissing, backup,
                   "the backup folder has lost its marker: its drive is likely not mounted; "
                   "nothing is copied or deleted");
  }
  // The marker is written before the folder is remembered, so a failed write leaves the remembered
  // backup folder as it was.
  if (Status s = MakeDir(backup); !s.ok()) return s;
  if (Status s = WriteFileWhole(marker, MarkerText(kBackupKind, *id)); !s.ok()) return s;
  return Remember("backup", backup);
}

Status LibraryMark::BackupStillThere(const std::string& backup) const {
  // Any failure from Holds becomes backupMissing, including a marker that now names another
  // library.
  if (Status s = Holds(JoinPath(backup, kBackupMarker), kBackupKind); !s.ok()) {
    return Refused(kBackupMissing, backup,
                   "the backup folder's marker is gone: its drive was removed; the files not "
                   "yet done are left as they are");
  }
  return Status();
}

}  // namespace quillet
