#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/atomic_file.h"
#include "base/beneath.h"
#include "base/files.h"
#include "base/glob.h"
#include "base/layout.h"
#include "base/log.h"
#include "base/pool.h"
#include "base/slices.h"
#include "base/startup.h"
#include "base/system.h"
#include "base/text.h"
#include "data/query.h"
#include "data/srec.h"

namespace quillet {

namespace {

using nlohmann::json;

// A folder that can be listed; an unmounted drive or a vanished folder is
// not, and a job must not take it for an empty library. Fails with `code`,
// the folder and the system's reason logged.
Status Readable(const std::string& folder, const char* code) {
  if (Status s = CanList(folder); !s.ok()) {
    LogWarn("folder cannot be read",
            {{"error", code}, {"folder", folder}, {"reason", SystemMessage(s.error_number())}});
    return Status::Error(code);
  }
  return Status();
}

// Whether `s` is a file system's "no space" or "quota" error.
bool IsNoSpace(const Status& s) {
  return s.error_number() == ENOSPC || s.error_number() == EDQUOT;
}

// Whether `s` is the error `code`, alone or followed by ": " and what it
// names.
bool IsError(const Status& s, std::string_view code) {
  const std::string& text = s.message();
  return text.starts_with(code) &&
         (text.size() == code.size() || text.compare(code.size(), 2, ": ") == 0);
}

// `folder` without the "/" it may end in; a root ("/", "C:/") stays.
std::string_view WithoutTrailingSlash(std::string_view folder) {
  const size_t root = std::max<size_t>(RootLength(folder), 1);
  while (folder.size() > root && folder.back() == '/')
    folder.remove_suffix(1);
  return folder;
}

// `path`, found by Glob below `folder`, as a path relative to it. Glob joins
// names to the folder without doubling a "/", so the folder is cut off
// without the "/" it may end in and the key never starts with one: both
// sides of a backup key alike however each folder is written. A path that
// does not lie below `folder` is its own key.
std::string KeyBelow(std::string_view path, std::string_view folder) {
  folder = WithoutTrailingSlash(folder);
  if (!path.starts_with(folder)) return std::string(path);
  std::string_view rest = path.substr(folder.size());
  if (!rest.empty() && rest.front() != '/' && !folder.ends_with('/')) return std::string(path);
  while (!rest.empty() && rest.front() == '/')
    rest.remove_prefix(1);
  return std::string(rest);
}

// `folder` as the system finds it: absolute, links followed, without "."
// or ".." elements or a trailing "/"; the part that does not exist yet is
// taken as written.
std::string Resolved(const std::string& folder) {
  const std::string written = LexicallyNormal(AbsolutePath(folder));
  std::string head = written, rest;
  for (;;) {
    if (Result<std::string> real = RealPath(head); real.ok()) {
      return std::string(WithoutTrailingSlash(rest.empty() ? *real : JoinPath(*real, rest)));
    }
    const std::string up = DirName(head);
    if (up == head) return written;
    rest = rest.empty() ? BaseName(head) : JoinPath(BaseName(head), rest);
    head = up;
  }
}

// Whether the resolved folder `inner` is `outer` or lies below it.
bool Within(std::string_view inner, std::string_view outer) {
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || outer.ends_with('/') || inner[outer.size()] == '/';
}

// Whether the folders, as the system finds them, are one or lie one
// inside the other.
bool Nested(const std::string& a, const std::string& b) {
  const std::string ra = Resolved(a), rb = Resolved(b);
  return Within(ra, rb) || Within(rb, ra);
}

// Runs `f` as the scope it is made in ends, after the value it returns is
// made: a call's last word on however many ways it returns.
template <class F>
class AtEnd {
 public:
  explicit AtEnd(F f) : f_(std::move(f)) {}
  ~AtEnd() { f_(); }
  AtEnd(const AtEnd&) = delete;
  AtEnd& operator=(const AtEnd&) = delete;

 private:
  F f_;
};

}  // namespace

std::string WindowTitle(std::string_view locale) {
  return locale == "zh-CN" ? "青羽集" : "Quillet";
}

void App::Emit(std::string_view name, int64_t index, int64_t count) const {
  if (shell_ != nullptr) shell_->Emit(name, index, count);
}

Result<std::string> App::OpenDirDialog() const {
  if (shell_ == nullptr) return Result<std::string>::Error(kNoWindow);
  return shell_->ChooseFolder();
}

Status App::SaveAsDialog(const std::string& folder, const std::string& name) const {
  const Result<Setting> read = settings_->ReadSetting();
  if (!read.ok()) return read.status();
  const Setting& setting = *read;
  // Only a file of the library may be copied out.
  const Result<std::string> file = LibraryFile(setting.StorageDir, folder, name);
  if (!file.ok()) return file.status();
  if (shell_ == nullptr) return Status::Error(kNoWindow);
  auto chosen = shell_->ChooseSaveFile(HomeFolder(), name);
  if (!chosen.ok()) return chosen.status();
  if (chosen->empty()) return Status();  // cancelled
  return CopyFile(*file, *chosen);
}

Result<json> App::ListMedias(Conditions conditions) const {
  auto page = media_->ListMedias(std::move(conditions.value));
  if (!page.ok()) return page.status();
  return json{{"rows", ToJson(page->rows)}, {"count", page->count}};
}

Result<json> App::ListMediaDirs(const std::string& type) const {
  auto tree = media_->ListMediaDirs(type);
  if (!tree.ok()) return tree.status();
  return TreeJson(*tree);
}

Result<json> App::ListSimilarMedias(const Conditions& query) const {
  const auto number = [&](const char* key) {
    return query.value.contains(key) ? WholeNumber(query.value[key]) : 0;
  };
  auto page = media_->ListSimilarMedias(number("page"), number("size"), number("threshold"));
  if (!page.ok()) return page.status();
  json rows = ToJson(page->rows);
  for (size_t i = 0; i < rows.size() && i < page->groups.size(); ++i)
    rows[i]["group"] = page->groups[i];
  return json{{"rows", std::move(rows)}, {"count", page->count}};
}

Status App::RemoveMedia(int64_t id) const {
  const AtEnd changed([this] { MediasChanged(); });
  return media_->RemoveMedia(id);
}

Status App::RemoveSimilarMedia(int64_t id) const {
  const AtEnd changed([this] { MediasChanged(); });
  return media_->RemoveSimilarMedia(id);
}

Result<Media> App::SaveMedia(const Media& media) const {
  const AtEnd changed([this] { MediasChanged(); });
  return media_->SaveMedia(media);
}

Result<json> App::ResetMediaLocations() const {
  const AtEnd changed([this] { MediasChanged(); });
  auto reset = media_->ResetMediaLocations();
  if (!reset.ok()) return reset.status();
  return json{{"reset", *reset}};
}

Result<json> App::StatMedias() const {
  auto stat = media_->StatMedias();
  if (!stat.ok()) return stat.status();
  return json{{"files", stat->files}, {"medias", stat->medias}};
}

Status App::SaveSetting(const Setting& given) const {
  Setting setting = given;
  setting.StorageDir = ForwardSlashes(setting.StorageDir);
  setting.BackupDir = ForwardSlashes(setting.BackupDir);
  const std::string& storage = setting.StorageDir;
  const std::string& backup = setting.BackupDir;
  // A relative folder would follow the program's working folder; an empty
  // backup folder is none, which the backup refuses.
  if (!IsFullPath(storage) || (!backup.empty() && !IsFullPath(backup))) {
    LogWarn("the folders to save are not full paths",
            {{"error", kFolderNotAbsolute}, {"storage", storage}, {"backup", backup}});
    return Status::Error(kFolderNotAbsolute);
  }
  if (!backup.empty() && Nested(storage, backup)) {
    LogWarn("the folders to save lie one inside the other",
            {{"error", kFoldersNested}, {"storage", storage}, {"backup", backup}});
    return Status::Error(kFoldersNested);
  }
  // Jobs move every media file below the storage folder and delete in the
  // backup folder: never among the program's own files. A folder inside
  // the data folder is a portable copy's own albums, and stays allowed.
  if (const std::string& data = Context().data_dir; !data.empty()) {
    for (const std::string* folder : {&storage, &backup}) {
      if (!folder->empty() && Within(Resolved(data), Resolved(*folder))) {
        LogWarn("a folder to save is the program's data folder, or holds it",
                {{"error", kFolderOfProgram}, {"folder", *folder}, {"data", data}});
        return Status::Error(kFolderOfProgram);
      }
    }
  }
  return settings_->SaveSetting(setting);
}

Result<json> App::ListFolders(const std::string& path) const {
  const std::string given = ForwardSlashes(path.empty() ? HomeFolder() : path);
  if (!IsFullPath(given)) {
    LogWarn("folder to list is not absolute", {{"error", kNotFolder}, {"path", path}});
    return Result<json>::Error(kNotFolder);
  }
  // Written plainly, so that the parent is the folder above and not the
  // folder itself, as DirName makes it of "/home/u/" or "/home/u/.".
  const std::string folder = LexicallyNormal(given);
  const Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries.ok()) {
    LogWarn("folder cannot be listed",
            {{"error", kFolderUnreadable},
             {"folder", folder},
             {"reason", SystemMessage(entries.status().error_number())}});
    return Result<json>::Error(kFolderUnreadable);
  }
  std::vector<std::string> names;
  for (const FolderEntry& e : *entries) {
    const std::string& name = e.name;
    if (name.empty() || e.hidden) continue;
    // Links to folders count as the folders.
    const bool folder_link = (e.kind == FileKind::kLink || e.kind == FileKind::kOther) &&
                             IsDirectory(JoinPath(folder, name));
    if (e.kind == FileKind::kFolder || folder_link) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // As an import would take them: links to files as the files.
  int64_t photos = 0, videos = 0;
  const bool whole = WalkFiles(folder, MediaPatterns(), FileLinks::kTaken, Hidden::kWalked,
                               kFolderCountLimit, [&](const std::string& p) {
                                 if (LeftOutOfLibrary(p)) return;
                                 ++(HasSuffix(p, kImageExts) ? photos : videos);
                               });
  return json{
      {"path", folder},   {"parent", RootLength(folder) == folder.size() ? "" : DirName(folder)},
      {"folders", names}, {"photos", photos},
      {"videos", videos}, {"more", !whole}};
}

Result<std::string> App::MakeFolder(const std::string& parent, const std::string& name) const {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    LogWarn("not a name a folder can have", {{"error", kFolderNameInvalid}, {"name", name}});
    return Result<std::string>::Error(kFolderNameInvalid);
  }
  // Relative to nothing the pages know: the program's working folder.
  if (!IsFullPath(parent) || parent.find('\0') != std::string::npos) {
    LogWarn("a folder is made only in a folder written as a full path",
            {{"error", kFolderUnwritable}, {"parent", parent}});
    return Result<std::string>::Error(kFolderUnwritable);
  }
  const std::string folder = JoinPath(LexicallyNormal(ForwardSlashes(parent)), name);
  if (Status s = MakeNewDir(folder); !s.ok()) {
    const char* code = s.error_number() == EEXIST ? kFolderExists : kFolderUnwritable;
    LogWarn("folder not made", {{"error", code}, {"folder", folder}, {"reason", s.message()}});
    return Result<std::string>::Error(code);
  }
  return folder;
}

Result<json> App::ImportMedias(const std::string& given) const {
  const AtEnd changed([this] { MediasChanged(); });
  const std::string folder = ForwardSlashes(given);
  if (Status s = Readable(folder, kFolderUnreadable); !s.ok()) return s;
  const Result<Setting> read = settings_->ReadSetting();
  if (!read.ok()) return read.status();
  const Setting& setting = *read;
  // Import makes the storage folder for a new library only: one that is
  // gone, empty or another's while records point into it is a drive not
  // mounted, and files moved there would land under the bare mount point.
  if (Status s = media_->mark().CheckStorage(setting.StorageDir, Making::kAllowed); !s.ok()) {
    return s;
  }
  // A link to a file in the chosen folder brings that file.
  const std::vector<std::string> files = LibraryFiles(folder, Posters::kLeftOut, FileLinks::kTaken);
  const auto count = static_cast<int64_t>(files.size());
  ImportTally tally;
  ForFunc<std::string>(
      files, [&](const std::string& p) { return Import(p, tally); },
      [&](int64_t i, const std::string&) { Emit("importMedias", i, count); }, kJobWorkers);
  if (tally.filed > 0) statistics_.Ask();
  // A storage folder gone during the import stops it; a file that failed
  // as it went may be the last one, so the folder is asked once more.
  if (!tally.stopped.ok()) return tally.stopped.status();
  if (tally.failed > 0) {
    if (Status s = media_->mark().StorageStillThere(setting.StorageDir); !s.ok()) return s;
  }
  if (tally.database_full > 0) {
    LogWarn("the database's drive is full; files were not recorded",
            {{"error", kDatabaseFull}, {"left", std::to_string(tally.database_full.load())}});
    return Status::Error(kDatabaseFull);
  }
  if (tally.full > 0) {
    LogWarn("the storage folder's drive is full; files that did not fit stay where they were",
            {{"error", kStorageFull},
             {"storage", setting.StorageDir},
             {"left", std::to_string(tally.full.load())}});
    return Status::Error(kStorageFull);
  }
  if (tally.kept > 0) return Status::Error(kSourcesKept);
  return ImportSummary(folder, tally);
}

json App::ImportSummary(const std::string& folder, ImportTally& tally) const {
  // What is left is read from the folder itself: files the import never
  // took are there too, and a file it took may have come back.
  int64_t left = 0;
  json named = json::array();
  static const std::string kAnyFile[] = {"*"};
  const std::lock_guard lock(tally.mu);
  WalkFiles(folder, kAnyFile, FileLinks::kTaken, Hidden::kSkipped, SIZE_MAX,
            [&](const std::string& path) {
              if (++left > static_cast<int64_t>(kLeftFilesNamed)) return;
              const auto it = tally.left.find(path);
              const char* why = it != tally.left.end()        ? it->second
                                : HasSuffix(path, kMediaExts) ? kLeftNotMoved
                                                              : kLeftNotMedia;
              named.push_back({{"name", KeyBelow(path, folder)}, {"why", why}});
            });
  return json{{"filed", tally.filed.load()},
              {"duplicates", tally.duplicates.load()},
              {"left", left},
              {"leftFiles", std::move(named)}};
}

Status App::Import(const std::string& path, ImportTally& tally) const {
  if (!tally.stopped.ok()) return Status();  // left where it is
  const Imported imported = media_->ImportMedia(path);
  if (imported.source_kept) ++tally.kept;
  if (imported.filing == Filing::kFiled) ++tally.filed;
  if (imported.filing == Filing::kRecycled) ++tally.duplicates;
  if (imported.filing == Filing::kUnread || imported.filing == Filing::kLeft ||
      imported.source_kept) {
    const std::lock_guard lock(tally.mu);
    tally.left[path] = imported.filing == Filing::kUnread ? kLeftUnreadable : kLeftNotMoved;
  }
  if (!imported.error.ok()) {
    ++tally.failed;
    if (IsNoSpace(imported.error)) ++tally.full;
    if (IsDatabaseFull(imported.error)) ++tally.database_full;
    if (IsError(imported.error, kStorageMissing)) tally.stopped.Set(imported.error);
  }
  return imported.error;
}

Result<json> App::SyncMedias() const {
  const AtEnd changed([this] { MediasChanged(); });
  const Result<Setting> read = settings_->ReadSetting();
  if (!read.ok()) return read.status();
  const Setting& setting = *read;
  const std::string& storage = setting.StorageDir;
  if (Status s = Readable(storage, kStorageUnreadable); !s.ok()) return s;
  const LibraryMark& mark = media_->mark();
  if (Status s = mark.CheckStorage(storage, Making::kNever); !s.ok()) return s;
  // Copies cut off by a crash or a kill are never media; they go.
  if (const int removed = RemoveAbandonedTemporaries(storage); removed > 0) {
    LogInfo("removed copies cut off before they were complete",
            {{"storage", storage}, {"count", std::to_string(removed)}});
  }
  const std::vector<std::string> files = LibraryFiles(storage);
  auto records = media_->data().ListAll();
  if (!records.ok()) return records.status();
  // A marked folder emptied of its media is still more likely a mistake
  // than the user's wish to delete every record with its edits.
  if (files.empty() && !records->rows.empty()) {
    LogWarn("storage folder holds no media while the library holds records; nothing is changed",
            {{"error", kStorageMissing}, {"storage", storage}});
    return Status::Error(std::string(kStorageMissing) + ": " + storage);
  }

  const auto [to_import, to_remove] = DiffFunc(
      files, records->rows, [](const std::string& p) { return BaseName(p); },
      [](const std::shared_ptr<Media>& m) { return m->Name; });
  const auto imports = static_cast<int64_t>(to_import.size());
  const int64_t total = imports + static_cast<int64_t>(to_remove.size());
  Stop stopped;
  std::atomic<int64_t> added{0}, removed{0};
  ForFunc<std::string>(
      to_import,
      [&](const std::string& p) {
        if (!stopped.ok()) return Status();
        const Imported imported = media_->ImportMedia(p);
        if (imported.error.ok() && imported.filing == Filing::kFiled) ++added;
        if (IsError(imported.error, kStorageMissing)) stopped.Set(imported.error);
        return imported.error;
      },
      [&](int64_t i, const std::string&) { Emit("syncMedias", i, total); }, kJobWorkers);
  // A record goes only while its folder is there to say its file is not.
  ForFunc<std::shared_ptr<Media>>(
      to_remove,
      [&](const std::shared_ptr<Media>& m) {
        if (!stopped.ok()) return Status();
        if (Status s = mark.StorageStillThere(storage); !s.ok()) {
          stopped.Set(s);
          return s;
        }
        Status s = media_->data().Remove(*m);
        if (s.ok()) ++removed;
        return s;
      },
      [&](int64_t i, const std::shared_ptr<Media>&) { Emit("syncMedias", imports + i, total); },
      kJobWorkers);
  if (added > 0 || removed > 0) statistics_.Ask();
  if (Status s = stopped.status(); !s.ok()) return s;
  return json{{"added", added.load()}, {"removed", removed.load()}};
}

Result<json> App::BackupMedias() const {
  const Result<Setting> read = settings_->ReadSetting();
  if (!read.ok()) return read.status();
  const Setting& setting = *read;
  const std::string& storage = setting.StorageDir;
  const std::string& backup = setting.BackupDir;
  if (Status s = Readable(storage, kStorageUnreadable); !s.ok()) return s;
  // Joined to "", each copy would go below the root of the file system.
  if (backup.empty()) {
    LogWarn("no backup folder is set; nothing is copied or deleted", {{"error", kBackupUnset}});
    return Status::Error(kBackupUnset);
  }
  // A backup inside the library would be copied into itself at every run,
  // and a library inside the backup deleted as copies of nothing.
  if (Nested(storage, backup)) {
    LogWarn("backup and storage folder lie one inside the other; nothing is copied or deleted",
            {{"error", kBackupNested}, {"backup", backup}, {"storage", storage}});
    return Status::Error(kBackupNested);
  }
  const LibraryMark& mark = media_->mark();
  if (Status s = mark.CheckStorage(storage, Making::kNever); !s.ok()) return s;
  const std::vector<std::string> sources = LibraryFiles(storage, Posters::kKept);
  const std::vector<std::string> copies = Glob(backup, MediaPatterns());
  if (sources.empty() && !copies.empty()) {
    LogWarn("storage folder holds no media; the backup is left as it is",
            {{"error", kStorageEmpty}, {"storage", storage}, {"backup", backup}});
    return Status::Error(kStorageEmpty);
  }
  if (Status s = mark.CheckBackup(backup); !s.ok()) return s;
  // Copies cut off by a crash or a kill are never copies of media; they go.
  if (const int removed = RemoveAbandonedTemporaries(backup); removed > 0) {
    LogInfo("removed copies cut off before they were complete",
            {{"backup", backup}, {"count", std::to_string(removed)}});
  }
  const auto source_key = [&](const std::string& p) { return KeyBelow(p, storage); };
  const auto copy_key = [&](const std::string& p) { return KeyBelow(p, backup); };
  const auto [to_copy, to_delete] = DiffFunc(sources, copies, source_key, copy_key);

  // Both folders are asked before each file: a drive that goes away stops
  // the backup, whichever it is.
  Stop stopped;
  const auto both_there = [&]() {
    if (!stopped.ok()) return false;
    Status s = mark.StorageStillThere(storage);
    if (s.ok()) s = mark.BackupStillThere(backup);
    if (!s.ok()) stopped.Set(s);
    return s.ok();
  };
  const auto copies_count = static_cast<int64_t>(to_copy.size());
  const int64_t count = copies_count + static_cast<int64_t>(to_delete.size());
  std::atomic<bool> copies_failed{false};
  std::atomic<int64_t> copied{0}, removed{0};
  ForFunc<std::string>(
      to_copy,
      [&](const std::string& p) {
        if (!both_there()) return Status();
        // Opened through no link below the storage folder, what is copied
        // is the library's own file; its folders are made below the backup
        // folder only, never the backup folder itself.
        const std::string key = source_key(p);
        Status s = MakeDirBelow(backup, DirName(key));
        if (s.ok()) s = CopyFileBelow(storage, key, JoinPath(backup, key), Folders::kMustExist);
        if (!s.ok()) copies_failed = true;
        if (s.ok()) ++copied;
        return s;
      },
      [&](int64_t i, const std::string&) { Emit("backupMedias", i, count); }, kJobWorkers);
  // A copy deleted from the backup may be the only one left: only a run
  // whose copies all succeeded deletes.
  ForFunc<std::string>(
      to_delete,
      [&](const std::string& p) {
        if (copies_failed) return Status::Error("kept " + p + ": copies of this backup failed");
        if (!both_there()) return Status();
        Status s = Remove(p);
        if (s.ok()) ++removed;
        return s;
      },
      [&](int64_t i, const std::string&) { Emit("backupMedias", copies_count + i, count); },
      kJobWorkers);
  if (Status s = stopped.status(); !s.ok()) return s;
  return json{{"copied", copied.load()},
              {"removed", removed.load()},
              {"unchanged", static_cast<int64_t>(sources.size() - to_copy.size())}};
}

Result<json> App::UpdateMediaLocations() const {
  const AtEnd changed([this] { MediasChanged(); });
  const Result<Setting> read = settings_->ReadSetting();
  if (!read.ok()) return read.status();
  const Setting& setting = *read;
  if (Status s = media_->mark().CheckStorage(setting.StorageDir, Making::kNever); !s.ok()) {
    return s;
  }
  auto photos = media_->data().ListAll(
      Args()
          .Where(Quote("type") + " = 'Image' and " + Quote("lat") + " != '' and " + Quote("lon") +
                     " != '' and " + Quote("locale") + " != ? and " + Quote("addr") + " = ''",
                 setting.Locale)
          .OrderBy(Quote("datetime_original") + " desc"));
  if (!photos.ok()) return photos.status();
  const auto count = static_cast<int64_t>(photos->rows.size());
  std::atomic<int64_t> resolved{0};
  ForFunc<std::shared_ptr<Media>>(
      photos->rows,
      [&](const std::shared_ptr<Media>& m) {
        const Result<bool> found = media_->UpdateMediaLocation(*m);
        if (found.ok() && *found) ++resolved;
        return found.status();
      },
      [&](int64_t i, const std::shared_ptr<Media>&) { Emit("updateMediaLocations", i, count); },
      kJobWorkers);
  return json{{"resolved", resolved.load()}, {"unresolved", count - resolved.load()}};
}

App::StatisticsRefresh::~StatisticsRefresh() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void App::StatisticsRefresh::Ask() {
  {
    const std::lock_guard lock(mu_);
    asked_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

void App::StatisticsRefresh::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !asked_ && !running_; });
}

void App::StatisticsRefresh::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return asked_ || stopping_; });
    if (stopping_) break;
    asked_ = false;
    running_ = true;
    lock.unlock();
    RefreshPlanStatistics(media_->data().session());
    lock.lock();
    running_ = false;
    cv_.notify_all();
  }
  asked_ = false;
  cv_.notify_all();
}

}  // namespace quillet
