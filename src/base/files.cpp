#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace quillet {

namespace {

// Owns a file descriptor; closes it unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string PathString(std::string_view p) {
  return std::string(p);
}

// Streams the rest of `in` into `out`. copy_file_range lets the kernel do
// the work (and share extents where the file system can); plain reads and
// writes take over where it cannot.
bool CopyContent(int in, int out) {
  bool kernel = true;
  std::vector<char> buf;
  for (;;) {
    if (kernel) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return false;
      }
      kernel = false;
      buf.resize(size_t{1} << 20);
    }
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

std::string TempNameFor(std::string_view dst) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = DirName(dst);
  return JoinPath(dir, "." + BaseName(dst) + ".part-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter.fetch_add(1)));
}

bool SameFile(const struct stat& a, std::string_view path) {
  struct stat b {};
  return ::stat(PathString(path).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Status ErrnoStatus(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  // "No such file or directory" reads as "no such file or directory".
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return Status::Error(std::string(op) + " " + std::string(path) + ": " + text);
}

std::string DirName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/')
    --end;
  if (end == 0) return "/";
  return std::string(path.substr(0, end));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string LowerExtension(std::string_view path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos ? "" : ToLower(base.substr(dot));
}

bool SameFile(std::string_view a, std::string_view b) {
  struct stat sa {};
  return ::stat(PathString(a).c_str(), &sa) == 0 && SameFile(sa, b);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  while (!b.empty() && b.front() == '/')
    b.remove_prefix(1);
  if (out != "/") out += '/';
  out += b;
  return out;
}

std::optional<std::string> RelativeBelow(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += element;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool Exist(std::string_view path) {
  struct stat st {};
  return ::stat(PathString(path).c_str(), &st) == 0;
}

Status MakeDir(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    if (p.empty() || Exist(p)) continue;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p), ec);
    if (ec) return Status::Error("mkdir " + std::string(p) + ": " + ec.message());
  }
  return Status();
}

namespace {

enum class Place { kReplace, kIfAbsent };

// Puts `temp` at `to` unless something is there already (false then,
// and `temp` stays). The kernel decides atomically where the file system
// can (ext4, xfs, btrfs, tmpfs, vfat, exfat); else a hard link does;
// where neither is known (some network and FUSE file systems) the check
// and the rename are two steps.
Result<bool> PlaceIfAbsent(const std::string& temp, const std::string& to) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return ErrnoStatus("rename", to, errno);
  if (::link(temp.c_str(), to.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP) return ErrnoStatus("link", to, errno);
  if (Exist(to)) return false;
  if (::rename(temp.c_str(), to.c_str()) != 0) return ErrnoStatus("rename", to, errno);
  return true;
}

// Copies to a temporary name beside `dst`, then puts it in place, replacing
// or never replacing (`placed` false when `dst` was there).
Status CopyInto(std::string_view src, std::string_view dst, Place how, bool* placed) {
  if (placed != nullptr) *placed = false;
  const std::string from(src);
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrnoStatus("stat", src, errno);
  }
  if (S_ISDIR(st.st_mode)) return ErrnoStatus("copy", src, EISDIR);
  if (SameFile(st, dst)) return Status();
  if (how == Place::kIfAbsent && Exist(dst)) return Status();

  if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return ErrnoStatus("open", src, errno);

  const std::string temp = TempNameFor(dst);
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777));
  if (out.get() < 0) return ErrnoStatus("open", dst, errno);

  auto fail = [&](std::string_view op, std::string_view path) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ErrnoStatus(op, path, err);
  };
  if (!CopyContent(in.get(), out.get())) return fail("copy", dst);
  if (::fsync(out.get()) != 0) return fail("sync", dst);
  const struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return fail("chtimes", dst);
  if (::close(out.release()) != 0) return fail("close", dst);
  const std::string to(dst);
  if (how == Place::kReplace) {
    if (::rename(temp.c_str(), to.c_str()) != 0) return fail("rename", dst);
  } else {
    Result<bool> put = PlaceIfAbsent(temp, to);
    if (!put.ok() || !*put) ::unlink(temp.c_str());
    if (!put.ok()) return put.status();
    if (!*put) return Status();
  }
  if (placed != nullptr) *placed = true;
  return Status();
}

// Makes the names in `path`'s folder durable: a copy whose content is
// flushed is only safe to lose the source for once its name is too.
void SyncFolderOf(std::string_view path) {
  Fd dir(::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace

Status CopyFile(std::string_view src, std::string_view dst) {
  return CopyInto(src, dst, Place::kReplace, nullptr);
}

Result<bool> CopyFileIfAbsent(std::string_view src, std::string_view dst) {
  bool placed = false;
  if (Status s = CopyInto(src, dst, Place::kIfAbsent, &placed); !s.ok()) return s;
  if (placed) SyncFolderOf(dst);  // callers delete the source next
  return placed;
}

Status MoveFile(std::string_view src, std::string_view dst) {
  struct stat st {};
  if (::stat(std::string(src).c_str(), &st) != 0) {
    if (errno == ENOENT) return Status();
    return ErrnoStatus("stat", src, errno);
  }
  if (SameFile(st, dst)) return Status();
  if (Status s = CopyFile(src, dst); !s.ok()) return s;
  SyncFolderOf(dst);
  return Remove(src);
}

Status Remove(std::span<const std::string_view> paths) {
  for (std::string_view p : paths) {
    const std::string path(p);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return ErrnoStatus("remove", p, errno);
    }
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (rc != 0 && errno != ENOENT) return ErrnoStatus("remove", p, errno);
  }
  return Status();
}

}  // namespace quillet
