// The descriptor functions of fd.h over the Windows file functions: a
// descriptor is the C runtime's over a handle opened by CreateFileW, and
// reads and writes go to the handle.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "base/win_util.h"

namespace quillet {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder opened as a file: POSIX opens it and fails its reads with
// EISDIR; Windows refuses it with "access denied", told apart here.
Status OpenError(std::string_view path, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(win::WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ErrnoStatus("open", path, EISDIR);
    }
  }
  return win::ErrorStatus("open", path, error);
}

}  // namespace

Result<Fd> Fd::OpenRead(std::string_view path) {
  // Others may go on writing, renaming or deleting the file, as on POSIX.
  const HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path, ::GetLastError());
  return win::FdOf(h, _O_RDONLY, path);
}

Result<Fd> Fd::OpenReadNow(std::string_view path) {
  return OpenRead(path);  // a named pipe is no file of a folder on Windows
}

Result<Fd> Fd::OpenAppend(std::string_view path) {
  // Appending only: every write goes to the end, whoever else writes.
  const HANDLE h = ::CreateFileW(win::WidePath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenError(path, ::GetLastError());
  return win::FdOf(h, _O_APPEND | _O_WRONLY, path);
}

Result<Fd> Fd::Dup() const {
  HANDLE copy = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, win::HandleOf(fd_), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return win::LastErrorStatus("dup", std::to_string(fd_));
  }
  return win::FdOf(copy, 0, std::to_string(fd_));
}

void Fd::Reset(int fd) noexcept {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

Status Fd::Close(std::string_view path) {
  if (fd_ < 0) return Status();
  if (::_close(release()) != 0) return ErrnoStatus("close", path, errno);
  return Status();
}

Result<size_t> ReadSome(const Fd& fd, void* buffer, size_t size, std::string_view path) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(win::HandleOf(fd), buffer, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return size_t{0};
    return win::ErrorStatus("read", path, error);
  }
  return static_cast<size_t>(got);
}

// The handles are synchronous: a read at an offset moves the handle's own
// position too, which no caller here reads after ReadAt.
Result<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, uint64_t offset,
                      std::string_view path) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(win::HandleOf(fd), buffer, want, &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return size_t{0};
    return win::ErrorStatus("read", path, error);
  }
  return static_cast<size_t>(got);
}

Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  const HANDLE h = win::HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return ErrnoStatus("write", path, EBADF);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h, bytes.data(), want, &wrote, nullptr)) {
      return win::LastErrorStatus("write", path);
    }
    bytes.remove_prefix(wrote);
  }
  return Status();
}

Status SyncFile(const Fd& fd, std::string_view path) {
  if (!::FlushFileBuffers(win::HandleOf(fd))) return win::LastErrorStatus("sync", path);
  return Status();
}

void AdviseSequential(const Fd&) {
  // Windows takes the hint only when a file is opened
  // (FILE_FLAG_SEQUENTIAL_SCAN); its read-ahead finds sequential reads anyway.
}

}  // namespace quillet
