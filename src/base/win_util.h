// What the Windows files of base/ share (*_win.cpp only; nothing else
// includes this): paths and text between the program's UTF-8 and the
// system's UTF-16, system errors as POSIX error numbers, and the handle
// under a C runtime descriptor. Any thread.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Our own functions of these names (files.h) are meant, not the system's.
#undef CopyFile
#undef MoveFile

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/files.h"
#include "base/status.h"

namespace quillet::win {

/// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
/// A path the system gave back ("C:\x", "\\?\C:\x") as the program
/// writes paths: UTF-8 with "/" ("C:/x"), without the "\\?\" prefix.
std::string Utf8Path(std::wstring_view wide);

/// `utf8` as a path for the ...W functions: "/" becomes "\", and an
/// absolute path (or a relative one, made absolute against the current
/// folder) takes the "\\?\" prefix ("\\?\UNC\" for "\\server\share"), with
/// its "." and ".." elements resolved in the text, so that paths longer
/// than 260 characters work and every name is taken literally (a trailing
/// dot or space, a device name such as NUL.jpg). "" stays "".
std::wstring WidePath(std::string_view utf8);

/// The POSIX error number closest to the Windows error `error`.
int ErrnoOf(DWORD error);
/// "<op> <path>: <system message>" with the error number of `error`.
Status ErrorStatus(std::string_view op, std::string_view path, DWORD error);
/// ErrorStatus of GetLastError().
Status LastErrorStatus(std::string_view op, std::string_view path);

/// The handle under the descriptor `fd` (INVALID_HANDLE_VALUE for none).
HANDLE HandleOf(const Fd& fd);
HANDLE HandleOf(int fd);
/// A descriptor over `handle`, which it then owns (closes); `flags` as for
/// _open_osfhandle (_O_RDONLY, _O_APPEND...). Closes `handle` on failure.
Result<Fd> FdOf(HANDLE handle, int flags, std::string_view path);

/// Seconds and nanoseconds since 1970 of a FILETIME count (100 ns since
/// 1601).
FileTime TimeOf(int64_t ticks);
/// The FILETIME count of `t`.
int64_t TicksOf(const FileTime& t);

/// Whether `name` is one Windows refuses or changes for a new file: a
/// device name (CON, NUL.jpg, COM1...), one ending in a dot or a space, one
/// holding < > : " | ? * or a control character.
bool ReservedName(std::wstring_view name);

}  // namespace quillet::win
