// The file system functions of files.h over the Windows file functions.
// Paths go to the system in UTF-16 with the "\\?\" prefix (win::WidePath),
// so long paths work and names are taken literally; links and junctions
// (name-surrogate reparse points) count as links do on POSIX systems.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/atomic_file.h"
#include "base/beneath.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/system.h"
#include "base/text.h"
#include "base/win_util.h"

namespace quillet {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

// Whether a reparse point of `tag` stands for another name (a symbolic
// link, a junction, a WSL link): those count as links. Others (a cloud
// placeholder, a deduplicated file) are the file itself.
bool IsLinkTag(DWORD tag) {
  return IsReparseTagNameSurrogate(tag);
}

FileKind KindOf(DWORD attributes, DWORD tag, DWORD file_type) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(tag)) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0 || file_type != FILE_TYPE_DISK) {
    return FileKind::kOther;
  }
  return FileKind::kRegular;
}

// What the system keeps about the open `h`; `opened_link` when it was
// opened as the link itself (FILE_FLAG_OPEN_REPARSE_POINT).
Result<FileInfo> InfoOf(HANDLE h, std::string_view path, bool opened_link) {
  FileInfo info;
  const DWORD type = ::GetFileType(h);
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(h, &by)) {
    if (type != FILE_TYPE_DISK) return info;  // a pipe or a device
    return win::LastErrorStatus("stat", path);
  }
  DWORD tag = 0;
  if ((by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tags{};
    tag = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tags, sizeof tags)
              ? tags.ReparseTag
              : IO_REPARSE_TAG_SYMLINK;
  }
  info.kind = KindOf(
      opened_link ? by.dwFileAttributes : by.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, tag,
      type);
  info.device = by.dwVolumeSerialNumber;
  info.inode = (uint64_t{by.nFileIndexHigh} << 32) | by.nFileIndexLow;
  info.size = (uint64_t{by.nFileSizeHigh} << 32) | by.nFileSizeLow;
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    info.modified = win::TimeOf(basic.LastWriteTime.QuadPart);
    info.changed = win::TimeOf(basic.ChangeTime.QuadPart);
  } else {
    const auto ticks = [](const FILETIME& t) {
      return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    info.modified = win::TimeOf(ticks(by.ftLastWriteTime));
    info.changed = info.modified;
  }
  return info;
}

// Opens `path` to read what the system keeps about it (not its content).
HANDLE OpenForAttributes(std::string_view path, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  if (links == Links::kNotFollowed) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(win::WidePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

bool SameFile(const FileInfo& a, std::string_view path) {
  const Result<FileInfo> b = StatPath(path);
  return b.ok() && a.device == b->device && a.inode == b->inode;
}

// Refuses a name Windows would refuse or change: it is reported, never
// made under another name or one no other program can open.
Status CheckNewName(std::string_view op, std::string_view path) {
  if (win::ReservedName(win::Wide(BaseName(path)))) return ErrnoStatus(op, path, EINVAL);
  return Status();
}

// Copies the file open as `in` (`st` its stat, `src` its name) beside
// `dst` and puts the copy in place, replacing or never replacing (`placed`
// false when `dst` was there), once `check` passes it.
Status CopyOpened(const Fd& in, const FileInfo& st, std::string_view src, std::string_view dst,
                  Replace how, Folders folders, const CopyCheck& check, bool* placed) {
  if (placed != nullptr) *placed = false;
  if (st.kind == FileKind::kFolder) return ErrnoStatus("copy", src, EISDIR);
  if (SameFile(st, dst)) return Status();
  if (how == Replace::kNever && Exist(dst)) return Status();

  if (folders == Folders::kMake) {
    if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  }
  Result<AtomicFile> out = AtomicFile::Create(dst, 0777);
  if (!out.ok()) return out.status();
  if (Status s = out->Append(in, 0); !s.ok()) return s;
  const int64_t ticks = win::TicksOf(st.modified);
  FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!::SetFileTime(win::HandleOf(out->fd()), nullptr, nullptr, &modified)) {
    return win::LastErrorStatus("chtimes", dst);
  }
  if (check) {
    if (Status s = check(out->temp_path()); !s.ok()) return s;
  }
  Result<bool> put = out->Commit(how);
  if (!put.ok()) return put.status();
  if (placed != nullptr) *placed = *put;
  return Status();
}

// Copies `src` as CopyOpened does; a missing `src` is no error.
Status CopyInto(std::string_view src, std::string_view dst, Replace how, Folders folders,
                const CopyCheck& check, bool* placed) {
  if (placed != nullptr) *placed = false;
  const Result<FileInfo> st = StatPath(src);
  if (!st.ok()) return st.status().error_number() == ENOENT ? Status() : st.status();
  if (st->kind == FileKind::kFolder) return ErrnoStatus("copy", src, EISDIR);
  Result<Fd> in = Fd::OpenRead(src);
  if (!in.ok()) return in.status();
  const Result<FileInfo> opened = StatOpen(*in, src);
  if (!opened.ok()) return opened.status();
  return CopyOpened(*in, *opened, src, dst, how, folders, check, placed);
}

// Makes `path` and its missing parents.
Status MakeDirs(const std::string& path) {
  if (IsDirectory(path)) return Status();
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/" && !Exist(parent)) {
    if (Status s = MakeDirs(parent); !s.ok()) return s;
  }
  if (Status s = CheckNewName("mkdir", path); !s.ok()) return s;
  if (::CreateDirectoryW(win::WidePath(path).c_str(), nullptr)) return Status();
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return Status();
  return win::ErrorStatus("mkdir", path, error);
}

}  // namespace

Result<FileInfo> StatPath(std::string_view path, Links links) {
  const Handle h(OpenForAttributes(path, links));
  if (!h.valid()) return win::LastErrorStatus("stat", path);
  return InfoOf(h.get(), path, links == Links::kNotFollowed);
}

Result<FileInfo> StatOpen(const Fd& fd, std::string_view path) {
  return InfoOf(win::HandleOf(fd), path, false);
}

Result<std::vector<FolderEntry>> ListFolder(std::string_view folder, size_t limit, bool* whole) {
  if (whole != nullptr) *whole = true;
  std::wstring pattern = win::WidePath(folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;  // a drive's empty root
    return win::ErrorStatus("list", folder, error);
  }
  bool cut = false;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entries.size() == limit) {
      cut = true;
      if (whole != nullptr) *whole = false;
      break;
    }
    // dwReserved0 holds the reparse tag of a reparse point.
    entries.push_back(
        {win::Utf8(name), KindOf(found.dwFileAttributes, found.dwReserved0, FILE_TYPE_DISK),
         name.starts_with(L'.') ||
             (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0});
  } while (::FindNextFileW(find, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  if (!cut && error != ERROR_NO_MORE_FILES) {
    return win::ErrorStatus("list", folder, error);
  }
  return entries;
}

Status CanList(std::string_view folder) {
  std::wstring pattern = win::WidePath(folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Status();
    return win::ErrorStatus("list", folder, error);
  }
  ::FindClose(find);
  return Status();
}

Status CanWriteIn(std::string_view folder) {
  // Windows grants the right to make a file through access lists, which
  // only trying tells for sure: a hidden file that goes when it closes.
  // Named apart for each call: the import's workers ask about one folder
  // at once, often within one tick of the clock. A name left by a process
  // that ended without closing is passed over.
  static std::atomic<uint64_t> calls{0};
  DWORD error = ERROR_FILE_EXISTS;
  for (int tries = 0; tries < 8 && error == ERROR_FILE_EXISTS; ++tries) {
    const std::string probe =
        JoinPath(folder, ".write-probe-" + std::to_string(CurrentProcessId()) + "-" +
                             std::to_string(calls++) + "-" + std::to_string(::GetTickCount64()));
    const HANDLE h = ::CreateFileW(
        win::WidePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return Status();
    }
    error = ::GetLastError();
  }
  return win::ErrorStatus("access", folder, error);
}

size_t RootLength(std::string_view path) {
  const auto slash = [&](size_t i) {
    return i < path.size() && (path[i] == '/' || path[i] == '\\');
  };
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return slash(2) ? 3 : 0;  // "C:x" is relative to the drive's own folder
  }
  if (slash(0) && slash(1)) {
    // "//server/share/": the server and the share are the root.
    size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !slash(at))
        ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return slash(0) ? 1 : 0;
}

bool IsFullPath(std::string_view path) {
  return RootLength(path) > 1;
}

std::string ForwardSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string AbsolutePath(std::string_view path) {
  if (path.empty()) return std::string(path);
  return win::Utf8Path(win::WidePath(path));
}

Result<std::string> RealPath(std::string_view path) {
  const Handle h(OpenForAttributes(path, Links::kFollowed));
  if (!h.valid()) return win::LastErrorStatus("realpath", path);
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(h.get(), name.data(), static_cast<DWORD>(name.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return win::LastErrorStatus("realpath", path);
    if (n < name.size()) {
      name.resize(n);
      return win::Utf8Path(name);
    }
    name.resize(n + 1);
  }
}

bool SameFile(std::string_view a, std::string_view b) {
  const Result<FileInfo> sa = StatPath(a);
  return sa.ok() && SameFile(*sa, b);
}

bool Exist(std::string_view path) {
  return StatPath(path).ok();
}

bool IsDirectory(std::string_view path) {
  const Result<FileInfo> st = StatPath(path);
  return st.ok() && st->kind == FileKind::kFolder;
}

bool IsRegularFile(std::string_view path) {
  const Result<FileInfo> st = StatPath(path, Links::kNotFollowed);
  return st.ok() && st->kind == FileKind::kRegular;
}

Status MakeDir(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    if (p.empty() || Exist(p)) continue;
    if (Status s = MakeDirs(std::string(p)); !s.ok()) return s;
  }
  return Status();
}

Status MakeNewDir(std::string_view path) {
  if (Status s = CheckNewName("mkdir", path); !s.ok()) return s;
  if (!::CreateDirectoryW(win::WidePath(path).c_str(), nullptr)) {
    return win::LastErrorStatus("mkdir", path);
  }
  return Status();
}

Result<std::string> ReadSmallFile(std::string_view path, size_t limit) {
  // Not through a link at its end, as O_NOFOLLOW; a folder opens, to be
  // refused as POSIX refuses it.
  const HANDLE h =
      ::CreateFileW(win::WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::LastErrorStatus("open", path);
  Result<Fd> fd = win::FdOf(h, _O_RDONLY, path);
  if (!fd.ok()) return fd.status();
  const Result<FileInfo> st = InfoOf(h, path, true);
  if (!st.ok()) return st.status();
  if (st->kind == FileKind::kLink) return ErrnoStatus("open", path, ELOOP);
  if (st->kind != FileKind::kRegular) return ErrnoStatus("read", path, EINVAL);
  std::string text;
  char buf[4096];
  for (;;) {
    const Result<size_t> n = ReadSome(*fd, buf, sizeof buf, path);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    text.append(buf, *n);
    if (text.size() > limit) return ErrnoStatus("read", path, EFBIG);
  }
  return text;
}

Status WriteFileWhole(std::string_view path, std::string_view bytes) {
  Result<AtomicFile> out = AtomicFile::Create(path);
  if (!out.ok()) return out.status();
  if (Status s = out->Write(bytes); !s.ok()) return s;
  // The rename is written through: the new name is on the disk when it
  // returns.
  return out->Commit(Replace::kAlways).status();
}

Status CopyFile(std::string_view src, std::string_view dst, Folders folders) {
  return CopyInto(src, dst, Replace::kAlways, folders, nullptr, nullptr);
}

Status CopyFileBelow(std::string_view folder, std::string_view rel, std::string_view dst,
                     Folders folders) {
  Result<Fd> in = OpenFileBelow(folder, rel);
  if (!in.ok()) return in.status().error_number() == ENOENT ? Status() : in.status();
  const Result<FileInfo> st = StatOpen(*in, JoinPath(folder, rel));
  if (!st.ok()) return st.status();
  return CopyOpened(*in, *st, JoinPath(folder, rel), dst, Replace::kAlways, folders, nullptr,
                    nullptr);
}

Result<bool> CopyFileIfAbsent(std::string_view src, std::string_view dst, Folders folders,
                              const CopyCheck& check) {
  bool placed = false;
  if (Status s = CopyInto(src, dst, Replace::kNever, folders, check, &placed); !s.ok()) return s;
  return placed;
}

Result<bool> RenameFileIfAbsent(std::string_view src, std::string_view dst, Folders folders) {
  if (folders == Folders::kMake) {
    if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  }
  // Never across volumes (the caller copies then, checking the copy), and
  // never over a file: PlaceIfAbsent.
  return PlaceIfAbsent(std::string(src), std::string(dst));
}

Status MoveFile(std::string_view src, std::string_view dst) {
  const Result<FileInfo> st = StatPath(src);
  if (!st.ok()) return st.status().error_number() == ENOENT ? Status() : st.status();
  if (SameFile(*st, dst)) return Status();
  if (Status s = CopyFile(src, dst); !s.ok()) return s;
  return Remove(src);
}

Status Remove(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    const std::wstring path = win::WidePath(p);
    // The attributes of the name itself: a link or a junction goes, never
    // what it points to.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
      return win::ErrorStatus("remove", p, error);
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    BOOL done = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    // A read-only file is deleted as unlink deletes it, whatever its mode.
    if (!done && error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      done = folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
      error = done ? ERROR_SUCCESS : ::GetLastError();
      if (!done) ::SetFileAttributesW(path.c_str(), attributes);
    }
    // A file another program holds open without letting it be deleted
    // stays, and says so (EBUSY).
    if (!done && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return win::ErrorStatus("remove", p, error);
    }
  }
  return Status();
}

}  // namespace quillet
