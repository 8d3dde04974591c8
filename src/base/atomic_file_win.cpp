// The file writes and renames of atomic_file.h over the Windows file
// functions: MoveFileExW never replaces unless told to, and writes the new
// name through to the disk before it returns.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/files.h"
#include "base/win_util.h"

namespace quillet {

namespace {

Status CheckTarget(std::string_view op, const std::string& target) {
  if (win::ReservedName(win::Wide(BaseName(target)))) return ErrnoStatus(op, target, EINVAL);
  return Status();
}

}  // namespace

// Puts `temp` at `to` unless something is there already (false then, and
// `temp` stays). The system decides atomically; a move to another volume
// is refused (EXDEV), never made as a copy here.
Result<bool> PlaceIfAbsent(const std::string& temp, const std::string& to) {
  if (Status s = CheckTarget("rename", to); !s.ok()) return s;
  if (::MoveFileExW(win::WidePath(temp).c_str(), win::WidePath(to).c_str(),
                    MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return win::ErrorStatus("rename", to, error);
}

Result<AtomicFile> AtomicFile::Create(std::string_view target, unsigned) {
  const std::string whole(target);
  if (Status s = CheckTarget("create", whole); !s.ok()) return s;
  std::string temp = detail::TemporaryNameFor(target);
  // Other programs may write it by name (ffmpeg's output) while it is open.
  const HANDLE h = ::CreateFileW(win::WidePath(temp).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::LastErrorStatus("create", target);
  Result<Fd> fd = win::FdOf(h, _O_RDWR, target);
  if (!fd.ok()) return fd.status();
  return AtomicFile(std::move(fd).value(), std::move(temp), whole);
}

Status AtomicFile::Append(const Fd& source, uint64_t offset, uint64_t length) {
  const bool to_end = length == kToEnd;
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
  uint64_t pos = offset;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    const Result<size_t> r = ReadAt(source, buf.data(), want, pos, target_);
    if (!r.ok()) return r.status();
    if (*r == 0) break;
    if (Status s = WriteAll(fd_.get(), {buf.data(), *r}, target_); !s.ok()) return s;
    pos += *r;
    if (!to_end) length -= *r;
  }
  if (!to_end && length > 0) return Status::Error("copy " + target_ + ": unexpected end of file");
  return Status();
}

Result<bool> AtomicFile::Commit(Replace how) {
  if (temp_.empty()) return Status::Error("commit " + target_ + ": nothing to commit");
  if (Status s = SyncFile(fd_, target_); !s.ok()) {
    Discard();
    return s;
  }
  if (Status s = fd_.Close(target_); !s.ok()) {
    Discard();
    return s;
  }
  Result<bool> placed = true;
  if (how == Replace::kAlways) {
    // The one rename that replaces: a saved file over its older self.
    if (!::MoveFileExW(win::WidePath(temp_).c_str(), win::WidePath(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      placed = win::LastErrorStatus("rename", target_);
    }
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
