// App: the object the pages call. Each method hands the call to the media
// or settings service, shapes its result as the pages expect, or runs one
// of the long library jobs (import, synchronisation, backup, locations) on
// 20 workers with a progress event per finished item. No mutable state
// after Startup; every method may run on its own thread at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/status.h"
#include "records/media.h"
#include "records/setting.h"
#include "services/media_svc.h"
#include "services/setting_svc.h"

namespace quillet {

/// What the window shell gives App once it runs: progress events to the
/// pages and the system dialogs.
class ShellContext {
 public:
  virtual ~ShellContext() = default;
  /// Sends the pages the event `name` with (index, count).
  virtual void Emit(std::string_view name, int64_t index, int64_t count) = 0;
  /// The chosen folder, "" when cancelled.
  virtual Result<std::string> ChooseFolder() = 0;
  /// The chosen file, "" when cancelled; opens in `folder` proposing `name`.
  virtual Result<std::string> ChooseSaveFile(const std::string& folder,
                                             const std::string& name) = 0;
  /// Whether a window shows the pages, where the dialogs above can be
  /// shown; false when the pages are served to a browser.
  virtual bool HasWindow() const = 0;
};

/// The window's title for the settings' language: "青羽集" for exactly
/// "zh-CN", else "Quillet".
std::string WindowTitle(std::string_view locale);

/// The workers of each long job.
inline constexpr int kJobWorkers = 20;

/// The event, with (0, 0), that tells the pages the media records may have
/// changed: sent as each call that may change them ends, whether it
/// succeeded or not, after its records are written and before it answers.
inline constexpr const char* kMediasChanged = "mediasChanged";

// The error texts the pages show through their message tables, looked up
// by the exact text; so they hold no path or system message, which go to
// the log where the error is made.
/// No window to show a system dialog in: the pages run in a browser and use
/// their own folder chooser or the browser's download.
inline constexpr const char* kNoWindow = "noWindow";
/// A folder to import from or to list cannot be read.
inline constexpr const char* kFolderUnreadable = "folderUnreadable";
/// A folder to list is not written as an absolute path.
inline constexpr const char* kNotFolder = "notFolder";
/// A folder to make has no name a folder can have: empty, "." or "..",
/// or holding "/" or a NUL.
inline constexpr const char* kFolderNameInvalid = "folderNameInvalid";
/// A folder to make is there already, or a file of its name.
inline constexpr const char* kFolderExists = "folderExists";
/// A folder cannot be made there (the reason is in the log).
inline constexpr const char* kFolderUnwritable = "folderUnwritable";
/// The storage folder cannot be read.
inline constexpr const char* kStorageUnreadable = "storageUnreadable";
/// No backup folder is set.
inline constexpr const char* kBackupUnset = "backupUnset";
/// The backup and the storage folder lie one inside the other.
inline constexpr const char* kBackupNested = "backupNested";
/// A storage or backup folder to save is not written as a full path.
inline constexpr const char* kFolderNotAbsolute = "folderNotAbsolute";
/// The storage and backup folders to save are one, or one lies in the other.
inline constexpr const char* kFoldersNested = "foldersNested";
/// A storage or backup folder to save is or holds the program's data
/// folder, where its database and logs are.
inline constexpr const char* kFolderOfProgram = "folderOfProgram";
/// The storage folder holds no media; the backup is left as it is.
inline constexpr const char* kStorageEmpty = "storageEmpty";
// kStorageMissing, kBackupMissing and kBackupForeign, for a folder that
// is not the library's, are the library marker's (services/library_mark.h).
/// The storage folder's drive filled during an import: the files that did
/// not fit stay where they were.
inline constexpr const char* kStorageFull = "storageFull";
/// Files were filed, but their sources could not be deleted (a read-only
/// card or folder); the log names each.
inline constexpr const char* kSourcesKept = "sourcesKept";
// kNotLibraryFile, for a file named from the pages that is not one of the
// library, is the media service's (services/media_svc.h); kDatabaseFull,
// for a database whose drive is full, the database's (data/db.h), and an
// import answers it when a file could not be recorded for it.

/// A parameter for an argument the pages send and the method does not
/// read: any JSON value, null included.
struct UnusedArg {};

/// A parameter for a condition object: a JSON object whose values keep
/// their JSON types. The pages' null is the empty object; any other value
/// is refused.
struct Conditions {
  nlohmann::json value = nlohmann::json::object();
};

/// The entries ListFolders reads at most to count the media below a
/// folder: a folder chooser on "/" or a whole drive answers at once.
inline constexpr size_t kFolderCountLimit = 20'000;

/// The number of files an import names in "leftFiles".
inline constexpr size_t kLeftFilesNamed = 10;
// Why a file is still in an imported folder, as "leftFiles" says.
/// Not a photo or video by its extension.
inline constexpr const char* kLeftNotMedia = "notMedia";
/// It could not be read.
inline constexpr const char* kLeftUnreadable = "unreadable";
/// It could not be moved, or its source could not be deleted.
inline constexpr const char* kLeftNotMoved = "notMoved";

class App {
 public:
  App(const MediaSvc& media, const SettingSvc& settings)
      : media_(&media), settings_(&settings), statistics_(media) {}

  /// Called once by the shell when it runs; the dialogs and events need it.
  void Startup(ShellContext* shell) { shell_ = shell; }

  /// Whether the pages are shown in the program's window, where
  /// OpenDirDialog and SaveAsDialog can show the system's dialogs; false
  /// when they are served to a browser, which uses its own folder chooser
  /// and download.
  bool HasWindow() const { return shell_ != nullptr && shell_->HasWindow(); }
  Result<std::string> OpenDirDialog() const;
  Status SaveAsDialog(const std::string& folder, const std::string& name) const;
  /// {"rows", "count"} for the conditions of the media list; "fulltext"
  /// is searched in name, make, model and address.
  Result<nlohmann::json> ListMedias(Conditions conditions) const;
  /// The folder tree of the type, null when it is empty.
  Result<nlohmann::json> ListMediaDirs(const std::string& type) const;
  /// {"rows", "count"} for "page", "size" and "threshold" of `query`.
  Result<nlohmann::json> ListSimilarMedias(const Conditions& query) const;
  Status RemoveMedia(int64_t id) const;
  Status RemoveSimilarMedia(int64_t id) const;
  /// The record of the saved copy (MediaSvc::SaveMedia).
  Result<Media> SaveMedia(const Media& media) const;
  /// {"files", "medias"}.
  Result<nlohmann::json> StatMedias() const;
  /// {"reset": N}: the records whose address was cleared.
  Result<nlohmann::json> ResetMediaLocations() const;
  /// The settings. The pages send the record's id, which is not read.
  Setting GetSetting(UnusedArg = {}) const { return settings_->GetSetting(); }
  /// Saves the settings when their folders can hold a library: absolute,
  /// not one inside the other, and neither the program's data folder nor
  /// holding it.
  Status SaveSetting(const Setting& setting) const;
  /// {"path", "parent", "folders", "photos", "videos", "more"}: the
  /// sub-folders of `path` (the home folder when empty), for the pages' own
  /// folder chooser, and the photos and videos an import of it would take.
  /// `path` must be absolute; it is answered without "." or ".." elements
  /// or a trailing "/", so "parent" is always the folder above ("" for
  /// "/"). The count stops after kFolderCountLimit entries of the folders
  /// below, "more" true then.
  Result<nlohmann::json> ListFolders(const std::string& path) const;
  /// Makes the folder `name` in the folder `parent`, which must be
  /// absolute and exist, for the pages' own folder chooser; answers its
  /// path, written as ListFolders writes paths. Refuses kFolderNameInvalid,
  /// kFolderExists, or kFolderUnwritable for any other failure.
  Result<std::string> MakeFolder(const std::string& parent, const std::string& name) const;

  // The long jobs. A folder they read from that cannot be read is an error
  // before anything is done. Each answers what it did, or the error that
  // stopped or spoiled it.
  /// {"filed", "duplicates", "left", "leftFiles"}: the files filed, those
  /// whose bytes the library had (moved to "recyclebin"), and the files
  /// still in the folder afterwards, hidden ones left out, the first
  /// kLeftFilesNamed of them (by path) as {"name": path below the folder,
  /// "why": kLeftNotMedia, kLeftUnreadable or kLeftNotMoved}. Answers once
  /// the files are filed; the database's statistics are refreshed after.
  Result<nlohmann::json> ImportMedias(const std::string& folder) const;
  /// {"added", "removed"}: records made for files without one, records
  /// dropped whose file is gone.
  Result<nlohmann::json> SyncMedias() const;
  /// Makes the backup folder hold the storage folder's media, less
  /// "recyclebin", by their paths below each folder. Refuses, doing nothing,
  /// an empty backup folder and folders of which one holds the other.
  /// {"copied", "removed", "unchanged"}: copies made, copies deleted whose
  /// media is gone, and media whose copy was there already.
  Result<nlohmann::json> BackupMedias() const;
  /// {"resolved", "unresolved"}: of the photos with a position and no
  /// address, those given one, and the others (no place there, or the
  /// location service failed).
  Result<nlohmann::json> UpdateMediaLocations() const;

  /// Waits until no statistics refresh is asked for or under way (tests).
  void WaitForStatistics() const { statistics_.Wait(); }

 private:
  void Emit(std::string_view name, int64_t index, int64_t count) const;
  // Sends kMediasChanged.
  void MediasChanged() const { Emit(kMediasChanged, 0, 0); }
  // The first error that stops a job, such as its folder gone: the items
  // not yet begun are left as they are.
  class Stop {
   public:
    bool ok() const { return !set_; }
    void Set(const Status& error) {
      std::lock_guard lock(mu_);
      if (set_) return;
      error_ = error;
      set_ = true;
    }
    Status status() const {
      std::lock_guard lock(mu_);
      return error_;
    }

   private:
    mutable std::mutex mu_;
    Status error_;  // guarded by mu_
    std::atomic<bool> set_{false};
  };
  // What an import met.
  struct ImportTally {
    std::atomic<int64_t> filed{0};          // filed under a new record
    std::atomic<int64_t> duplicates{0};     // moved to the recycle folder
    std::atomic<int64_t> kept{0};           // filed, source not deleted
    std::atomic<int64_t> full{0};           // not filed: no room on the storage drive
    std::atomic<int64_t> database_full{0};  // not recorded: no room on the database's drive
    std::atomic<int64_t> failed{0};         // not filed, for any reason
    Stop stopped;
    std::mutex mu;
    std::map<std::string, const char*> left;  // guarded by mu: why, by path, of those tried
  };
  // The database's plan statistics, refreshed after the jobs that add or
  // remove many records on a thread of its own, so that no answer waits
  // for it. Asks made while a refresh runs make one more after it.
  class StatisticsRefresh {
   public:
    explicit StatisticsRefresh(const MediaSvc& media) : media_(&media) {}
    // Waits for a refresh under way; one only asked for is dropped.
    ~StatisticsRefresh();
    StatisticsRefresh(const StatisticsRefresh&) = delete;
    StatisticsRefresh& operator=(const StatisticsRefresh&) = delete;
    void Ask();
    void Wait();

   private:
    void Run();
    const MediaSvc* media_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool asked_ = false;     // guarded by mu_
    bool running_ = false;   // guarded by mu_
    bool stopping_ = false;  // guarded by mu_
    std::thread thread_;     // started by the first ask
  };
  // One file of an import, counted in `tally`.
  Status Import(const std::string& path, ImportTally& tally) const;
  // The summary of an import of `folder` that met `tally`.
  nlohmann::json ImportSummary(const std::string& folder, ImportTally& tally) const;

  const MediaSvc* media_;
  const SettingSvc* settings_;
  ShellContext* shell_ = nullptr;
  mutable StatisticsRefresh statistics_;
};

/// A bound method: takes the JSON array of its arguments (already checked
/// for their number) and gives its JSON result, nothing for no value, or
/// an error: an InvalidArgument for arguments it cannot take.
using JsonMethod = std::function<Result<std::optional<nlohmann::json>>(const nlohmann::json&)>;
/// Receives each bound method with its name and its number of arguments.
using BindFunction = std::function<void(std::string name, int arity, JsonMethod)>;

/// Hands every method of `app` to `bind` under its own name. The number of
/// arguments and the reading of each from JSON come from the method's
/// parameters: a text (null is ""), a whole number (null is 0, read as
/// WholeNumber reads it), JSON as sent, Conditions, a record (null is the
/// empty record; a Media's picture hash is not read), or UnusedArg; an
/// argument of another kind fails the call with an InvalidArgument before
/// the method runs. The result is nothing for a Status, the value of a
/// Result, or a record's JSON.
/// `app` must outlive the bound methods.
void BindApp(const App& app, const BindFunction& bind);

}  // namespace quillet
