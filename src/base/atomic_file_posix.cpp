// The file writes and renames of atomic_file.h over POSIX calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/files.h"

namespace quillet {

namespace {

// Errors of copy_file_range that mean "not between these files": another
// file system, an old kernel, a file system or file kind without it, or a
// sandbox that forbids it.
bool KernelCannotCopy(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EPERM;
}

}  // namespace

// Puts `temp` at `to` unless something is there already (false then, and
// `temp` stays). The kernel decides atomically where the file system can
// (ext4, xfs, btrfs, tmpfs, vfat, exfat); else a hard link does; where
// neither is known (some network and FUSE file systems) the check and the
// rename are two steps.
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

Result<AtomicFile> AtomicFile::Create(std::string_view target, unsigned mode) {
  std::string temp = detail::TemporaryNameFor(target);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return ErrnoStatus("create", target, errno);
  return AtomicFile(std::move(fd), std::move(temp), std::string(target));
}

Status AtomicFile::Append(const Fd& source, uint64_t offset, uint64_t length) {
  const int in = source.get();
  const bool to_end = length == kToEnd;
  auto pos = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(
        in, &pos, fd_.get(), nullptr, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)), 0);
    if (n > 0) {
      if (!to_end) length -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (!KernelCannotCopy(errno)) return ErrnoStatus("copy", target_, errno);
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
    while (length > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
      const ssize_t r = ::pread(in, buf.data(), want, pos);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus("read", target_, errno);
      }
      if (r == 0) break;
      if (Status s = WriteAll(fd_.get(), {buf.data(), static_cast<size_t>(r)}, target_); !s.ok())
        return s;
      pos += r;
      if (!to_end) length -= static_cast<uint64_t>(r);
    }
    break;
  }
  if (!to_end && length > 0) return Status::Error("copy " + target_ + ": unexpected end of file");
  return Status();
}

Result<bool> AtomicFile::Commit(Replace how) {
  if (temp_.empty()) return Status::Error("commit " + target_ + ": nothing to commit");
  if (::fsync(fd_.get()) != 0) {
    const int err = errno;
    Discard();
    return ErrnoStatus("sync", target_, err);
  }
  if (Status s = fd_.Close(target_); !s.ok()) {
    Discard();
    return s;
  }
  Result<bool> placed = true;
  if (how == Replace::kAlways) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      placed = ErrnoStatus("rename", target_, errno);
  } else {
    placed = PlaceIfAbsent(temp_, target_);
  }
  if (placed.ok() && *placed) {
    temp_.clear();  // it is the target now
  } else {
    Discard();
  }
  return placed;
}

}  // namespace quillet
