// The functions of beneath.h on Windows, which has no openat: each
// element below the folder is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT),
// refused when it is a link or a junction, and held open without leave to
// delete or rename it until the file is open, so that no element can be
// swapped for a link meanwhile; the file's final path must then lie below
// the folder's.
#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/files.h"
#include "base/win_util.h"

namespace quillet {

namespace {

// Shared with readers and writers, never with a rename or a deletion.
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::string Named(std::string_view root, std::string_view rel) {
  return JoinPath(root, rel);
}

// The elements of `rel`, or none when it is not a plain relative path.
std::optional<std::vector<std::string>> Elements(std::string_view rel) {
  const std::optional<std::string> clean = RelativeBelow(rel);
  if (!clean || rel.starts_with('/') || rel.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= clean->size()) {
    size_t end = clean->find('/', at);
    if (end == std::string::npos) end = clean->size();
    out.push_back(clean->substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The path the system knows `h` by, in the "\\?\" form.
std::optional<std::wstring> FinalPath(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n + 1);
  }
}

// What `h` is: a link (a name-surrogate reparse point), a folder or a
// file; 0 when the system cannot tell.
struct Kind {
  bool link = false;
  bool folder = false;
  bool disk_file = false;
};

std::optional<Kind> KindOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tags{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tags, sizeof tags)) {
    BY_HANDLE_FILE_INFORMATION by{};
    if (!::GetFileInformationByHandle(h, &by)) return std::nullopt;
    tags.FileAttributes = by.dwFileAttributes;
    tags.ReparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  Kind k;
  k.link = (tags.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(tags.ReparseTag);
  k.folder = (tags.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  k.disk_file =
      ::GetFileType(h) == FILE_TYPE_DISK && (tags.FileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  return k;
}

// Opens the element `name` of the folder at `dir` (its final path) as
// itself, never through a link.
HANDLE OpenElement(const std::wstring& dir, const std::string& name, DWORD access) {
  const std::wstring path = dir + L"\\" + win::Wide(name);
  return ::CreateFileW(path.c_str(), access, kShareNoDelete, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The folder `root` itself, reached as the user named it (links followed).
Result<Handle> OpenRoot(std::string_view root) {
  Handle h(::CreateFileW(win::WidePath(root).c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win::LastErrorStatus("open", root);
  const std::optional<Kind> k = KindOf(h.get());
  if (!k) return win::LastErrorStatus("open", root);
  if (!k->folder) return ErrnoStatus("open", root, ENOTDIR);
  return h;
}

// Walks the folders `elements` below `root`, each held open; `make`
// creates those that are missing. `dir` ends as the last one's final path.
Status WalkFolders(std::string_view root, std::string_view rel,
                   const std::vector<std::string>& elements, size_t count, bool make,
                   std::vector<Handle>& held, std::wstring& dir) {
  Result<Handle> top = OpenRoot(root);
  if (!top.ok()) return top.status();
  const std::optional<std::wstring> root_path = FinalPath(top->get());
  if (!root_path) return win::LastErrorStatus("open", root);
  held.push_back(std::move(top).value());
  dir = *root_path;
  const char* op = make ? "mkdir" : "open";
  for (size_t i = 0; i < count; ++i) {
    const std::string& element = elements[i];
    if (win::ReservedName(win::Wide(element))) return ErrnoStatus(op, Named(root, rel), EINVAL);
    if (make) {
      const std::wstring path = dir + L"\\" + win::Wide(element);
      if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return win::LastErrorStatus(op, Named(root, rel));
      }
    }
    Handle next(OpenElement(dir, element, FILE_READ_ATTRIBUTES));
    if (!next.valid()) return win::LastErrorStatus(op, Named(root, rel));
    const std::optional<Kind> k = KindOf(next.get());
    if (!k) return win::LastErrorStatus(op, Named(root, rel));
    if (k->link) return ErrnoStatus(op, Named(root, rel), ELOOP);
    if (!k->folder) return ErrnoStatus(op, Named(root, rel), ENOTDIR);
    dir += L"\\" + win::Wide(element);
    held.push_back(std::move(next));
  }
  return Status();
}

}  // namespace

namespace detail {

Result<Fd> OpenFileBelowByElements(std::string_view root, std::string_view rel) {
  const std::optional<std::vector<std::string>> elements = Elements(rel);
  if (!elements) return ErrnoStatus("open", Named(root, rel), EINVAL);
  std::vector<Handle> held;
  std::wstring dir;
  if (Status s = WalkFolders(root, rel, *elements, elements->size() - 1, false, held, dir);
      !s.ok()) {
    return s;
  }
  const std::wstring root_path = held.front().get() != INVALID_HANDLE_VALUE
                                     ? FinalPath(held.front().get()).value_or(L"")
                                     : L"";
  Handle file(OpenElement(dir, elements->back(), GENERIC_READ));
  if (!file.valid()) return win::LastErrorStatus("open", Named(root, rel));
  const std::optional<Kind> k = KindOf(file.get());
  if (!k) return win::LastErrorStatus("open", Named(root, rel));
  if (k->link) return ErrnoStatus("open", Named(root, rel), ELOOP);
  if (k->folder) return ErrnoStatus("open", Named(root, rel), EISDIR);
  if (!k->disk_file) return ErrnoStatus("open", Named(root, rel), ENXIO);
  // What was opened lies below the folder, whatever happened on the way.
  const std::optional<std::wstring> final_path = FinalPath(file.get());
  if (!final_path || root_path.empty() || !final_path->starts_with(root_path + L"\\")) {
    return ErrnoStatus("open", Named(root, rel), ELOOP);
  }
  return win::FdOf(file.release(), _O_RDONLY, Named(root, rel));
}

}  // namespace detail

Result<Fd> OpenFileBelow(std::string_view root, std::string_view rel) {
  return detail::OpenFileBelowByElements(root, rel);
}

Status MakeDirBelow(std::string_view root, std::string_view rel) {
  if (rel.empty() || rel == ".") return OpenRoot(root).status();  // the folder itself
  const std::optional<std::vector<std::string>> elements = Elements(rel);
  if (!elements) return ErrnoStatus("mkdir", Named(root, rel), EINVAL);
  std::vector<Handle> held;
  std::wstring dir;
  return WalkFolders(root, rel, *elements, elements->size(), true, held, dir);
}

}  // namespace quillet
