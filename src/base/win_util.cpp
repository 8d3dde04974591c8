// The shared helpers of the Windows files of base/ (win_util.h).
#include "base/win_util.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <vector>

namespace quillet::win {

std::wstring Wide(std::string_view utf8) {
  // Empty input returns before the calls, so neither call is made with a zero length. The first
  // call only measures the UTF-16 length, and the second fills a string of exactly that size.
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  // Same two-pass pattern as Wide: measure first, then convert into a buffer of the measured size.
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string Utf8Path(std::wstring_view wide) {
  // "\\?\UNC\srv\share\x" loses its 8-character prefix and gets "//" in its place, giving
  // "//srv/share/x".
  if (wide.starts_with(L"\\\\?\\UNC\\")) {
    wide.remove_prefix(8);
    std::string out = "//" + Utf8(wide);
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return out;
  }
  // "\\?\C:\x" becomes "C:\x" and then "C:/x". A path such as "C:/x/" then loses its trailing
  // slash.
  if (wide.starts_with(L"\\\\?\\")) wide.remove_prefix(4);
  std::string out = Utf8(wide);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  // "C:\" keeps its slash; any other trailing one goes.
  while (out.size() > 3 && out.back() == '/')
    out.pop_back();
  return out;
}

namespace {

bool IsSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The current folder, as the system gives it ("C:\Users\u").
std::wstring CurrentFolder() {
  // The size query counts the terminating null. The filling call returns the length without it, so
  // the resize drops the null.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, dir.data());
  dir.resize(got);
  return dir;
}

// `rest`'s elements after the root `prefix`, "." dropped and ".." taking
// one back (never above the root), joined by "\".
std::wstring Normalized(std::wstring prefix, std::wstring_view rest) {
  std::vector<std::wstring_view> elements;
  size_t at = 0;
  // Using <= rather than < visits the element after the last slash, and visits an empty rest once.
  // A doubled slash yields an empty element, which is skipped. With prefix "\\?\C:\" and rest
  // "a\.\b\..\c", only a and c remain, giving "\\?\C:\a\c". A ".." at the root has nothing to
  // remove, so "..\x" gives "\\?\C:\x".
  while (at <= rest.size()) {
    size_t end = at;
    while (end < rest.size() && !IsSlash(rest[end]))
      ++end;
    const std::wstring_view e = rest.substr(at, end - at);
    at = end + 1;
    if (e.empty() || e == L".") continue;
    if (e == L"..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    elements.push_back(e);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) prefix += L'\\';
    prefix += elements[i];
  }
  return prefix;
}

}  // namespace

std::wstring WidePath(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::wstring w = Wide(utf8);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Already in the system's own form.
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return w;
  // For "\\srv\share\a\..\b", rest is "srv\share\a\..\b", server_end is 3 and share_end is 9. The
  // root is "srv\share" and the result is "\\?\UNC\srv\share\b". A bare "\\srv" keeps only the
  // server.
  if (w.size() >= 2 && IsSlash(w[0]) && IsSlash(w[1])) {
    // \\server\share\rest: the server and the share stay the root.
    std::wstring_view rest(w);
    rest.remove_prefix(2);
    const size_t server_end = rest.find(L'\\');
    if (server_end == std::wstring_view::npos) return L"\\\\?\\UNC\\" + std::wstring(rest);
    const size_t share_end = rest.find(L'\\', server_end + 1);
    const std::wstring_view root = rest.substr(0, share_end);
    const std::wstring_view below =
        share_end == std::wstring_view::npos ? std::wstring_view() : rest.substr(share_end + 1);
    return Normalized(L"\\\\?\\UNC\\" + std::wstring(root) + L"\\", below);
  }
  // "C:/a/b", whose slashes are already turned, gives "\\?\C:\a\b". Normalized never climbs above
  // "C:\".
  if (w.size() >= 3 && IsDriveLetter(w[0]) && w[1] == L':' && IsSlash(w[2])) {
    return Normalized(L"\\\\?\\" + w.substr(0, 2) + L"\\", std::wstring_view(w).substr(3));
  }
  // Relative to the current folder, to its drive's root ("\x"), or to a
  // drive's current folder ("D:x").
  std::wstring base;
  std::wstring_view rest(w);
  // For "D:x", GetFullPathNameW("D:") gives that drive's current folder, say "D:\work". It falls
  // back to "D:\" when the call fails or the result does not fit. The rest is then "x", and the
  // final Normalized gives "\\?\D:\work\x".
  if (w.size() >= 2 && IsDriveLetter(w[0]) && w[1] == L':') {
    std::vector<wchar_t> full(4 * MAX_PATH);
    const std::wstring drive = w.substr(0, 2);
    const DWORD n =
        ::GetFullPathNameW(drive.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    base = n > 0 && n < full.size() ? std::wstring(full.data(), n) : drive + L"\\";
    rest.remove_prefix(2);
  } else if (IsSlash(w[0])) {
    base = CurrentFolder().substr(0, 2) + L"\\";
  } else {
    base = CurrentFolder();
  }
  // When the current folder is on a share, the base is joined with the rest and run through
  // WidePath again, which then takes the UNC branch above.
  if (base.size() >= 2 && IsSlash(base[0]) && IsSlash(base[1])) {  // a share
    return WidePath(Utf8(base + L"\\" + std::wstring(rest)));
  }
  // A base not in "X:\..." form leaves the converted path as it is, without the prefix.
  if (base.size() < 3 || base[1] != L':') return w;  // nothing better known
  return Normalized(L"\\\\?\\" + base.substr(0, 2) + L"\\",
                    base.substr(3) + L"\\" + std::wstring(rest));
}

int ErrnoOf(DWORD error) {
  // Codes not listed fall to EIO, so every input yields some POSIX number. Only ERROR_SUCCESS
  // gives 0.
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_DELETE_PENDING:
      return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
    case 681:  // ERROR_STOPPED_ON_SYMLINK, not in every SDK
      return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

Status ErrorStatus(std::string_view op, std::string_view path, DWORD error) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system allocates the text and writes its pointer
  // through the cast argument, so the text must be freed with LocalFree. n is the length in UTF-16
  // units.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = Utf8(std::wstring_view(text, n));
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a period and a line break. Trimming them lets the message follow "op
  // path: " as a clause.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // A code with no system text still gets a message, built from the number itself.
  if (message.empty()) message = "system error " + std::to_string(error);
  // "The system cannot find the file specified" reads as "the system ...".
  if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' &&
      message[1] <= 'z') {
    // Only a capital followed by a small letter is lowered, so a message that opens with an
    // acronym keeps its capitals.
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return Status::SystemError(std::string(op) + " " + std::string(path) + ": " + message,
                             ErrnoOf(error));
}

Status LastErrorStatus(std::string_view op, std::string_view path) {
  return ErrorStatus(op, path, ::GetLastError());
}

HANDLE HandleOf(int fd) {
  // A negative descriptor is answered without asking the C runtime.
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

HANDLE HandleOf(const Fd& fd) {
  return HandleOf(fd.get());
}

Result<Fd> FdOf(HANDLE handle, int flags, std::string_view path) {
  // _O_BINARY is always added, so the runtime does no text-mode newline translation on the
  // descriptor.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    // Any failure of _open_osfhandle is reported as EMFILE, after the handle has been closed.
    return ErrnoStatus("open", path, EMFILE);
  }
  return Fd(fd);
}

namespace {

// 100 ns ticks from 1601 to 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;

}  // namespace

FileTime TimeOf(int64_t ticks) {
  // Division truncates toward zero, so a negative remainder is moved into [0, 10^7) by borrowing a
  // second. One tick before 1970 gives since = -1, then sec -1 and rest 9'999'999, which is {-1,
  // 999'999'900}.
  const int64_t since = ticks - kTicksTo1970;
  int64_t sec = since / 10'000'000;
  int64_t rest = since % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    --sec;
  }
  return {sec, rest * 100};
}

int64_t TicksOf(const FileTime& t) {
  // Nanoseconds below 100 are dropped: {0, 150} gives kTicksTo1970 + 1, and TimeOf then turns that
  // back into {0, 100}.
  return t.sec * 10'000'000 + t.nsec / 100 + kTicksTo1970;
}

bool ReservedName(std::wstring_view name) {
  // Empty, "." and ".." never name a new file of their own.
  if (name.empty() || name == L"." || name == L"..") return true;
  if (name.back() == L'.' || name.back() == L' ') return true;
  for (const wchar_t c : name) {
    // Codes below 32 are the control characters.
    if (c < 32 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos) {
      return true;
    }
  }
  // A device name is one with or without an extension ("NUL", "nul.jpg"),
  // spaces before the dot not counting.
  std::wstring stem(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == L' ')
    stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  static constexpr std::wstring_view kDevices[] = {L"CON", L"PRN",    L"AUX",
                                                   L"NUL", L"CONIN$", L"CONOUT$"};
  for (const std::wstring_view d : kDevices) {
    if (stem == d) return true;
  }
  // Matches COM or LPT followed by exactly one digit: "COM1" and "lpt9" match, while "COM10" does
  // not.
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'0' && stem[3] <= L'9';
}

}  // namespace quillet::win
