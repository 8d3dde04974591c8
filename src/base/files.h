// File functions: the one place the program asks the system about files
// and folders (files_posix.cpp, files_win.cpp). Paths are UTF-8 with "/"
// between elements on every system (Windows takes a backslash too) and are taken
// literally: "[", "*" and "?" are ordinary characters. Errors carry POSIX
// error numbers (ENOENT, EEXIST, EACCES...) on every system. Copies and
// moves stream the content and never leave a half-written file under its
// final name. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

/// What a path names.
enum class FileKind { kRegular, kFolder, kLink, kOther };

/// A file time: seconds and nanoseconds since 1970 (UTC).
struct FileTime {
  int64_t sec = 0;
  int64_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
  double Seconds() const { return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9; }
};

/// What the system keeps about a file. `device` and `inode` name the file
/// itself, however it is reached (st_dev and st_ino; on Windows the
/// volume's serial number and the file index); `changed` moves on at every
/// write or change of attributes and no program can set it back (st_ctim;
/// on Windows the change time).
struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  FileTime modified;
  FileTime changed;
};

/// Whether a link at the end of a path is followed.
enum class Links { kFollowed, kNotFollowed };

/// The file at `path`. A missing one fails with ENOENT as its error number.
Result<FileInfo> StatPath(std::string_view path, Links links = Links::kFollowed);
/// The open file `fd` (`path` names it in an error).
Result<FileInfo> StatOpen(const Fd& fd, std::string_view path);

/// One entry of a folder: its name and what it is itself, a link (or on
/// Windows any reparse point: a symbolic link, a junction) as kLink.
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::kOther;
  /// Whether the system keeps it out of sight: a name starting with "."; on
  /// Windows also the hidden or system attribute (a profile's AppData and
  /// its old-style junctions such as "My Documents").
  bool hidden = false;
};

/// The entries of `folder`, without "." and "..", in the system's order.
/// At most `limit` of them; `whole`, when given, says whether that was all.
Result<std::vector<FolderEntry>> ListFolder(std::string_view folder,
                                            size_t limit = std::numeric_limits<size_t>::max(),
                                            bool* whole = nullptr);

/// Whether `folder` can be listed: an unmounted drive or a folder that
/// vanished cannot.
Status CanList(std::string_view folder);
/// Whether files may be made and deleted in `folder` (access W_OK); the
/// error says why not.
Status CanWriteIn(std::string_view folder);
/// `path` made absolute against the current folder, as it is written.
std::string AbsolutePath(std::string_view path);
/// `path` absolute, with no link and no "." or ".." left in it.
Result<std::string> RealPath(std::string_view path);

/// True when a file or folder exists at exactly `path` (links followed).
bool Exist(std::string_view path);
/// True when `path` is a folder (links followed).
bool IsDirectory(std::string_view path);
/// True when `path` is a regular file reached without a link at its end.
bool IsRegularFile(std::string_view path);

/// Creates each missing path with its missing parents, mode 0777 less the
/// umask. Stops at the first error.
Status MakeDir(std::span<const std::string_view> paths);
template <class... Paths>
Status MakeDir(const Paths&... paths) {
  const std::string_view all[] = {std::string_view(paths)...};
  return MakeDir(std::span<const std::string_view>(all));
}

/// Creates the one folder `path`, mode 0777 less the umask, whose parent
/// must exist; fails with EEXIST as its error number when anything is
/// there already, a link included.
Status MakeNewDir(std::string_view path);

/// Whether a copy or a move may create its target's missing folders. A
/// library's own folder is never made again by a copy into it: a drive
/// that is not mounted, or a folder renamed meanwhile, would get a new,
/// empty one in its place.
enum class Folders { kMake, kMustExist };

/// The whole content of the regular file at `path`, when it holds at most
/// `limit` bytes. A missing file fails with ENOENT as its error number.
Result<std::string> ReadSmallFile(std::string_view path, size_t limit);
/// Puts `bytes` at `path` whole or not at all, replacing what is there.
/// `path`'s folder must exist.
Status WriteFileWhole(std::string_view path, std::string_view bytes);

/// Copies `src` to `dst`, creating `dst`'s folder. A missing `src` is no
/// error and does nothing. The content goes to a temporary name beside
/// `dst`, is flushed, takes `src`'s modification time and is then renamed
/// over `dst`; on any failure `dst` is as it was and nothing is left behind.
/// Copying a file onto itself does nothing.
Status CopyFile(std::string_view src, std::string_view dst, Folders folders = Folders::kMake);

/// CopyFile of the regular file `rel` below the folder `folder`, opened
/// through no link (OpenFileBelow of beneath.h): a link there, or below
/// it, is refused (ELOOP or ENOTDIR), never copied as its target. A missing
/// file is no error, as for CopyFile.
Status CopyFileBelow(std::string_view folder, std::string_view rel, std::string_view dst,
                     Folders folders = Folders::kMake);

/// Checks a copy, at its temporary path, before it takes its name: an error
/// leaves nothing behind.
using CopyCheck = std::function<Status(const std::string& temp)>;

/// As CopyFile, but never replaces: answers false, copying nothing, when
/// `dst` exists, also when it appears while the copy is made. A placed
/// copy's name is made durable too, so the caller may delete the source.
/// `check`, when given, passes the copy before it is placed.
Result<bool> CopyFileIfAbsent(std::string_view src, std::string_view dst,
                              Folders folders = Folders::kMake, const CopyCheck& check = nullptr);

/// Renames `src` to `dst` on the same file system, creating `dst`'s
/// folder, unless `dst` exists (false then, nothing done); the new name is
/// made durable. Fails, leaving `src`, where a rename cannot be made (another
/// file system, a folder that may not be changed): the caller copies then.
Result<bool> RenameFileIfAbsent(std::string_view src, std::string_view dst,
                                Folders folders = Folders::kMake);

/// CopyFile, then deletes `src` once the copy is in place. A missing `src`
/// is no error; a move onto `src` itself does nothing. When the copy fails
/// `src` is untouched.
Status MoveFile(std::string_view src, std::string_view dst);

/// Deletes each path that exists (a file, a link or an empty folder);
/// missing paths are passed over. Stops at the first error.
Status Remove(std::span<const std::string_view> paths);
template <class... Paths>
Status Remove(const Paths&... paths) {
  const std::string_view all[] = {std::string_view(paths)...};
  return Remove(std::span<const std::string_view>(all));
}

/// How many leading characters of `path` are its root: 1 for "/x"; on
/// Windows also 3 for "C:/x" and the length of "//server/share/" for a
/// network path. 0 for a path relative to the working folder ("x", and on
/// Windows "C:x" too).
size_t RootLength(std::string_view path);
/// Whether `path` names one place whatever the working folder and drive:
/// "/x"; on Windows "C:/x" or "//server/share/x" ("/x" is on the working
/// folder's drive there).
bool IsFullPath(std::string_view path);
/// `path` written as the program writes paths: on Windows each "\" becomes
/// "/", which the system takes alike; elsewhere "\" is a character of a
/// name and `path` stays as given.
std::string ForwardSlashes(std::string_view path);
/// `path` without empty or "." elements, each ".." taken back with the
/// element before it (at the root, dropped), and without a trailing "/"
/// except the root's. Text only: links are not followed. "." for nothing.
std::string LexicallyNormal(std::string_view path);

/// The folder part of `path`: "." when it has none, the root for the root.
std::string DirName(std::string_view path);
/// The last element of `path`.
std::string BaseName(std::string_view path);
/// `a` + "/" + `b`, without a doubled "/".
std::string JoinPath(std::string_view a, std::string_view b);
/// The extension of the last element of `path`, from its last ".", in
/// lower case (".jpg"); "" when it has none.
std::string LowerExtension(std::string_view path);

/// Whether both paths name one existing file (same device and inode),
/// however each is written.
bool SameFile(std::string_view a, std::string_view b);

/// `path` as a path below some folder: its elements without empty and "."
/// ones, joined by "/". None when an element is "..", when it holds a NUL
/// or a backslash, or when nothing remains: so no text from outside can
/// name a place beyond the folder it is joined to.
std::optional<std::string> RelativeBelow(std::string_view path);

/// What became of a file moved into a folder by MoveChecked.
enum class Moved { kNot, kMoved, kCopied };

/// Whether the file at `path` is still the one `before` describes: the
/// same file, size and times. Any write or touch of a file sets its change
/// time, which no program can set back.
bool Unchanged(std::string_view path, const FileInfo& before);

/// Moves `src` to `dst` unless `dst` exists (kNot then, nothing done); the
/// folder of `dst` must exist. Only what the caller looked at arrives: the
/// source must still be the file `before` describes (taken before its
/// content was read), unchanged since. A file at rest is renamed where it
/// can be; else, and for a source changed within the last seconds, it is
/// copied, and the copy must pass `same_content` (the recent case) before it
/// takes its name, and the source must still be unchanged once it has; else
/// the copy goes and the source stays. A verified copy whose source cannot
/// be deleted (a read-only card, a file another program holds open) stays:
/// kCopied.
Result<Moved> MoveChecked(const std::string& src, const std::string& dst, const FileInfo& before,
                          const CopyCheck& same_content);

/// The system's text for the errno value `err` ("No such file or
/// directory").
std::string SystemMessage(int err);

/// "<op> <path>: <system message>" for an errno value.
Status ErrnoStatus(std::string_view op, std::string_view path, int err);

}  // namespace quillet
