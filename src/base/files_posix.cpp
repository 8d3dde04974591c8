// The file system functions of files.h over POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/beneath.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/text.h"

namespace quillet {

namespace {

// Compares device and inode, so two names for one file, hard links or a followed symbolic link,
// match; a `path` that cannot be stat'ed never matches.
bool SameFile(const struct stat& a, std::string_view path) {
  struct stat b {};
  return ::stat(std::string(path).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the file open as `in` (`st` its stat, `src` its name) beside
// `dst` and puts the copy in place, replacing or never replacing (`placed`
// false when `dst` was there), once `check` passes it.
Status CopyOpened(const Fd& in, const struct stat& st, std::string_view src, std::string_view dst,
                  Replace how, Folders folders, const CopyCheck& check, bool* placed) {
  // Cleared first so that every early return below, including the no-op ones, reports that nothing
  // was placed.
  if (placed != nullptr) *placed = false;
  if (S_ISDIR(st.st_mode)) return ErrnoStatus("copy", src, EISDIR);
  // Copying a file onto itself is a no-op that returns success, so MoveFile must check for the
  // same file before it deletes `src`.
  if (SameFile(st, dst)) return Status();
  // With kNever an existing `dst` ends the call early, before any bytes are copied.
  if (how == Replace::kNever && Exist(dst)) return Status();

  if (folders == Folders::kMake) {
    if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  }
  // The copy is written under a temporary name and only gets `dst`'s name at Commit; 0777 is
  // reduced by the process umask.
  Result<AtomicFile> out = AtomicFile::Create(dst, 0777);
  if (!out.ok()) return out.status();
  if (Status s = out->Append(in, 0); !s.ok()) return s;
  // The access time is set to now and the modification time is taken from the source, so the copy
  // keeps the source's mtime.
  const struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
  if (::futimens(out->fd(), times) != 0) return ErrnoStatus("chtimes", dst, errno);
  // `check` sees the finished temporary file before it takes `dst`'s name; a failing check leaves
  // `dst` untouched.
  if (check) {
    if (Status s = check(out->temp_path()); !s.ok()) return s;
  }
  // `*put` is whether the copy took the name; with kNever it can be false if `dst` appeared after
  // the check above.
  Result<bool> put = out->Commit(how);
  if (!put.ok()) return put.status();
  if (placed != nullptr) *placed = *put;
  return Status();
}

// Copies `src` as CopyOpened does; a missing `src` is no error.
Status CopyInto(std::string_view src, std::string_view dst, Replace how, Folders folders,
                const CopyCheck& check, bool* placed) {
  if (placed != nullptr) *placed = false;
  const std::string from(src);
  struct stat st {};
  // A missing source is success with nothing placed.
  if (::stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrnoStatus("stat", src, errno);
  }
  if (S_ISDIR(st.st_mode)) return ErrnoStatus("copy", src, EISDIR);
  // The folder test above stops a folder from being opened as a file; the fstat after the open
  // describes the file actually opened, and that result is what CopyOpened checks.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return ErrnoStatus("open", src, errno);
  if (::fstat(in.get(), &st) != 0) return ErrnoStatus("stat", src, errno);
  return CopyOpened(in, st, src, dst, how, folders, check, placed);
}

// Only lstat can report a link; sockets, pipes and devices all fall to kOther.
FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = KindOf(st.st_mode);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.size = static_cast<uint64_t>(st.st_size);
  info.modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  info.changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return info;
}

// Makes the names in `path`'s folder durable: a copy whose content is
// flushed is only safe to lose the source for once its name is too.
void SyncFolderOf(std::string_view path) {
  // Errors are ignored: failing to open or fsync the folder leaves the data written but its name
  // possibly not yet on disk.
  Fd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

Result<FileInfo> StatPath(std::string_view path, Links links) {
  const std::string name(path);
  struct stat st {};
  // kFollowed describes what a link points to; otherwise the link itself is described.
  const int rc = links == Links::kFollowed ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st);
  if (rc != 0) return ErrnoStatus("stat", path, errno);
  return InfoOf(st);
}

Result<FileInfo> StatOpen(const Fd& fd, std::string_view path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoStatus("stat", path, errno);
  return InfoOf(st);
}

Result<std::vector<FolderEntry>> ListFolder(std::string_view folder, size_t limit, bool* whole) {
  if (whole != nullptr) *whole = true;
  const std::string name(folder);
  DIR* dir = ::opendir(name.c_str());
  if (dir == nullptr) return ErrnoStatus("list", folder, errno);
  std::vector<FolderEntry> entries;
  // Entries come in the order readdir gives them, with no sorting.
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // `whole` turns false only when one more entry exists past `limit`: with limit 2, three
    // entries give two and false, and exactly two give two and true. Limit 0 gives none, and false
    // if the folder has any entry.
    if (entries.size() == limit) {
      if (whole != nullptr) *whole = false;
      break;
    }
    FileKind kind = e->d_type == DT_REG   ? FileKind::kRegular
                    : e->d_type == DT_DIR ? FileKind::kFolder
                    : e->d_type == DT_LNK ? FileKind::kLink
                                          : FileKind::kOther;
    // If lstat fails, the kind stays kOther.
    if (e->d_type == DT_UNKNOWN) {  // some file systems do not say
      struct stat st {};
      if (::lstat(JoinPath(folder, entry).c_str(), &st) == 0) kind = KindOf(st.st_mode);
    }
    // The third field is true for names starting with a dot.
    entries.push_back({std::string(entry), kind, entry.starts_with('.')});
  }
  ::closedir(dir);
  return entries;
}

Status CanList(std::string_view folder) {
  DIR* dir = ::opendir(std::string(folder).c_str());
  if (dir == nullptr) return ErrnoStatus("list", folder, errno);
  ::closedir(dir);
  return Status();
}

Status CanWriteIn(std::string_view folder) {
  // access checks the process's real user and group IDs, not the effective ones.
  if (::access(std::string(folder).c_str(), W_OK) != 0) return ErrnoStatus("access", folder, errno);
  return Status();
}

size_t RootLength(std::string_view path) {
  // "/a/b" gives 1 and "a/b" gives 0.
  return path.starts_with('/') ? 1 : 0;
}

bool IsFullPath(std::string_view path) {
  return path.starts_with('/');
}

std::string ForwardSlashes(std::string_view path) {
  // POSIX paths already use forward slashes, so the path comes back unchanged.
  return std::string(path);
}

std::string AbsolutePath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  // absolute() joins the path to the current folder without resolving links or "..". On error the
  // input is returned as given.
  return ec ? std::string(path) : absolute.string();
}

Result<std::string> RealPath(std::string_view path) {
  char resolved[PATH_MAX];
  // realpath resolves every link, ".", and "..", and fails if any part is missing.
  if (::realpath(std::string(path).c_str(), resolved) == nullptr) {
    return ErrnoStatus("realpath", path, errno);
  }
  return std::string(resolved);
}

bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  // Both names follow links, so a link and its target count as one file.
  return ::stat(std::string(a).c_str(), &sa) == 0 && SameFile(sa, b);
}

bool Exist(std::string_view path) {
  struct stat st {};
  // Follows links, so a dangling link counts as absent.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
  struct stat st {};
  // lstat is used, so a link to a regular file is not reported as one.
  return ::lstat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status MakeDir(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    // Empty entries and names that already exist are skipped, even when the existing name is a
    // file and not a folder.
    if (p.empty() || Exist(p)) continue;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p), ec);
    if (ec) return Status::SystemError("mkdir " + std::string(p) + ": " + ec.message(), ec.value());
  }
  return Status();
}

Status MakeNewDir(std::string_view path) {
  // Fails with EEXIST if the name exists, and needs the parent to exist already.
  if (::mkdir(std::string(path).c_str(), 0777) != 0) return ErrnoStatus("mkdir", path, errno);
  return Status();
}

Result<std::string> ReadSmallFile(std::string_view path, size_t limit) {
  const std::string name(path);
  // O_NOFOLLOW refuses a link at the end of the path. O_NONBLOCK keeps the open from waiting on a
  // FIFO before the regular-file test below rejects it.
  Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return ErrnoStatus("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoStatus("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return ErrnoStatus("read", path, EINVAL);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("read", path, errno);
    }
    text.append(buf, static_cast<size_t>(n));
    // The limit is tested after each chunk: with limit 10, a 10-byte file is returned and an
    // 11-byte one fails with EFBIG.
    if (text.size() > limit) return ErrnoStatus("read", path, EFBIG);
  }
  return text;
}

Status WriteFileWhole(std::string_view path, std::string_view bytes) {
  Result<AtomicFile> out = AtomicFile::Create(path);
  if (!out.ok()) return out.status();
  if (Status s = out->Write(bytes); !s.ok()) return s;
  Result<bool> put = out->Commit(Replace::kAlways);
  if (!put.ok()) return put.status();
  // Commit only renames; the folder's fsync makes the new name durable as well.
  SyncFolderOf(path);
  return Status();
}

Status CopyFile(std::string_view src, std::string_view dst, Folders folders) {
  return CopyInto(src, dst, Replace::kAlways, folders, nullptr, nullptr);
}

Status CopyFileBelow(std::string_view folder, std::string_view rel, std::string_view dst,
                     Folders folders) {
  Result<Fd> in = OpenFileBelow(folder, rel);
  // As with CopyInto, a missing file below `folder` is success with nothing copied.
  if (!in.ok()) return in.status().error_number() == ENOENT ? Status() : in.status();
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return ErrnoStatus("stat", JoinPath(folder, rel), errno);
  return CopyOpened(*in, st, JoinPath(folder, rel), dst, Replace::kAlways, folders, nullptr,
                    nullptr);
}

Result<bool> CopyFileIfAbsent(std::string_view src, std::string_view dst, Folders folders,
                              const CopyCheck& check) {
  bool placed = false;
  if (Status s = CopyInto(src, dst, Replace::kNever, folders, check, &placed); !s.ok()) return s;
  // Syncing only when a copy was placed makes the new name durable before any caller acts on the
  // result.
  if (placed) SyncFolderOf(dst);  // callers delete the source next
  return placed;
}

Result<bool> RenameFileIfAbsent(std::string_view src, std::string_view dst, Folders folders) {
  if (folders == Folders::kMake) {
    if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  }
  auto placed = PlaceIfAbsent(std::string(src), std::string(dst));
  // An error or a false result is returned as PlaceIfAbsent gave it, with no folder sync.
  if (placed.ok() && *placed) SyncFolderOf(dst);
  return placed;
}

Status MoveFile(std::string_view src, std::string_view dst) {
  struct stat st {};
  if (::stat(std::string(src).c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrnoStatus("stat", src, errno);
  }
  // Without this test, CopyFile would do nothing for the same file and Remove would then delete
  // its only copy.
  if (SameFile(st, dst)) return Status();
  if (Status s = CopyFile(src, dst); !s.ok()) return s;
  SyncFolderOf(dst);
  return Remove(src);
}

Status Remove(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    const std::string path(p);
    struct stat st {};
    // lstat is used so a link is removed, never its target. rmdir below fails on a folder that is
    // not empty.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return ErrnoStatus("remove", p, errno);
    }
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    // A name that vanished between lstat and removal is not an error. The first failure stops the
    // loop, and earlier paths stay removed.
    if (rc != 0 && errno != ENOENT) return ErrnoStatus("remove", p, errno);
  }
  return Status();
}

}  // namespace quillet
