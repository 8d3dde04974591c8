// File functions. Paths are taken literally: "[", "*" and "?" are ordinary
// characters. Copies and moves stream the content and never leave a
// half-written file under its final name. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quillet {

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

/// The folder part of `path`: "." when it has none, "/" for the root.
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

/// "<op> <path>: <system message>" for an errno value.
Status ErrnoStatus(std::string_view op, std::string_view path, int err);

}  // namespace quillet
