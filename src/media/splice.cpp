#include "media/splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/files.h"

namespace quillet::detail {

namespace {

// Owns a file being written under a temporary name; removes it unless kept.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }

  Status Create() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return ErrnoStatus("create", path_, errno);
    return Status();
  }
  int fd() const { return fd_; }
  // Flushes, closes and renames the file over `destination`.
  Status Commit(std::string_view destination) {
    if (::fsync(fd_) != 0) return ErrnoStatus("sync", path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return ErrnoStatus("close", path_, errno);
    if (::rename(path_.c_str(), std::string(destination).c_str()) != 0) {
      return ErrnoStatus("rename", destination, errno);
    }
    kept_ = true;
    return Status();
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status();
}

// Copies [offset, offset + length) of `in` to the current end of `out`.
// copy_file_range lets the kernel move the bytes (or share extents); plain
// reads and writes take over where it cannot.
Status CopyRange(FileReader& in, int out, uint64_t offset, uint64_t length,
                 std::string_view out_path) {
  auto pos = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(
        in.fd(), &pos, out, nullptr, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)), 0);
    if (n > 0) {
      length -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return Status::Error("unexpected end of file");
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
        errno != EPERM) {
      return ErrnoStatus("copy", out_path, errno);
    }
    std::string buf;
    while (length > 0) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 1u << 20));
      if (Status s = in.ReadUpTo(static_cast<uint64_t>(pos), chunk, &buf); !s.ok()) return s;
      if (buf.size() != chunk) return Status::Error("unexpected end of file");
      if (Status s = WriteAll(out, buf, out_path); !s.ok()) return s;
      pos += static_cast<off_t>(chunk);
      length -= chunk;
    }
  }
  return Status();
}

}  // namespace

std::string TempPathFor(std::string_view path, std::string_view stem) {
  static std::atomic<unsigned> counter{0};
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
  return JoinPath(DirName(path), "." + (stem.empty() ? base : std::string(stem)) + ".part-" +
                                     std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ext);
}

Status WriteSpliced(FileReader& source, std::string_view destination, std::vector<Patch> patches) {
  std::sort(patches.begin(), patches.end(),
            [](const Patch& a, const Patch& b) { return a.offset < b.offset; });
  uint64_t at = 0;
  for (const Patch& p : patches) {
    if (p.offset < at || p.offset > source.size() || p.length > source.size() - p.offset) {
      return Status::Error("bad patch");
    }
    at = p.offset + p.length;
  }

  TempFile temp(TempPathFor(destination));
  if (Status s = temp.Create(); !s.ok()) return s;
  at = 0;
  for (const Patch& p : patches) {
    if (Status s = CopyRange(source, temp.fd(), at, p.offset - at, destination); !s.ok()) return s;
    if (Status s = WriteAll(temp.fd(), p.bytes, destination); !s.ok()) return s;
    at = p.offset + p.length;
  }
  if (Status s = CopyRange(source, temp.fd(), at, source.size() - at, destination); !s.ok()) {
    return s;
  }
  return temp.Commit(destination);
}

}  // namespace quillet::detail
