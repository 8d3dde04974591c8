// The functions of beneath.h over openat2 (Linux 5.6 and later), with
// O_NOFOLLOW on each element where the kernel lacks it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/files.h"

namespace quillet {

namespace {

// A pipe under a media name would hold its reader; a device may do
// anything when opened: neither blocks here, and both are refused next.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Set once openat2 has answered ENOSYS (an older kernel) or been refused
// by a system call filter (EPERM from some container runtimes).
std::atomic<bool> no_openat2{false};

std::string Named(std::string_view root, std::string_view rel) {
  return JoinPath(root, rel);
}

// The elements of `rel`, or none when it is not a plain relative path.
std::optional<std::vector<std::string>> Elements(std::string_view rel) {
  const std::optional<std::string> clean = RelativeBelow(rel);
  if (!clean || rel.starts_with('/')) return std::nullopt;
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

Result<Fd> OpenRoot(std::string_view root) {
  Fd dir(::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return ErrnoStatus("open", root, errno);
  return dir;
}

// The opened file if it is a regular one.
Result<Fd> RegularOnly(Fd file, std::string_view root, std::string_view rel) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return ErrnoStatus("stat", Named(root, rel), errno);
  if (S_ISREG(st.st_mode)) {
    // Reads of a regular file never block; the flag only guarded the open.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
  }
  return ErrnoStatus("open", Named(root, rel), S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
}

// openat2 below `dir`: nothing above it, no link. ENOSYS where the kernel
// has no openat2.
int OpenAt2(int dir, const std::string& rel, int flags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EAGAIN);  // a rename below raced the lookup
  return fd;
}

}  // namespace

namespace detail {

Result<Fd> OpenFileBelowByElements(std::string_view root, std::string_view rel) {
  const std::optional<std::vector<std::string>> elements = Elements(rel);
  if (!elements) return ErrnoStatus("open", Named(root, rel), EINVAL);
  Result<Fd> dir = OpenRoot(root);
  if (!dir.ok()) return dir.status();
  Fd at = std::move(dir).value();
  for (size_t i = 0; i + 1 < elements->size(); ++i) {
    Fd next(::openat(at.get(), (*elements)[i].c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return ErrnoStatus("open", Named(root, rel), errno);
    at = std::move(next);
  }
  Fd file(::openat(at.get(), elements->back().c_str(), kReadFlags | O_NOFOLLOW));
  if (!file.valid()) return ErrnoStatus("open", Named(root, rel), errno);
  return RegularOnly(std::move(file), root, rel);
}

}  // namespace detail

Result<Fd> OpenFileBelow(std::string_view root, std::string_view rel) {
  if (no_openat2.load(std::memory_order_relaxed)) {
    return detail::OpenFileBelowByElements(root, rel);
  }
  const std::optional<std::vector<std::string>> elements = Elements(rel);
  if (!elements) return ErrnoStatus("open", Named(root, rel), EINVAL);
  Result<Fd> dir = OpenRoot(root);
  if (!dir.ok()) return dir.status();
  Fd file(OpenAt2(dir->get(), *RelativeBelow(rel), kReadFlags));
  if (!file.valid()) {
    const int err = errno;
    if (err == ENOSYS || err == EPERM) {
      no_openat2 = true;
      return detail::OpenFileBelowByElements(root, rel);
    }
    // RESOLVE_BENEATH answers EXDEV for an escape, which the elements
    // cannot hold; a link is ELOOP.
    return ErrnoStatus("open", Named(root, rel), err == EXDEV ? ELOOP : err);
  }
  return RegularOnly(std::move(file), root, rel);
}

Status MakeDirBelow(std::string_view root, std::string_view rel) {
  if (rel.empty() || rel == ".") return OpenRoot(root).status();  // the folder itself
  const std::optional<std::vector<std::string>> elements = Elements(rel);
  if (!elements) return ErrnoStatus("mkdir", Named(root, rel), EINVAL);
  Result<Fd> dir = OpenRoot(root);
  if (!dir.ok()) return dir.status();
  Fd at = std::move(dir).value();
  for (const std::string& element : *elements) {
    if (::mkdirat(at.get(), element.c_str(), 0777) != 0 && errno != EEXIST) {
      return ErrnoStatus("mkdir", Named(root, rel), errno);
    }
    Fd next(::openat(at.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return ErrnoStatus("mkdir", Named(root, rel), errno);
    at = std::move(next);
  }
  return Status();
}

}  // namespace quillet
