// Files of a folder opened only where they lie: no symbolic link is
// followed on the way below the folder, so a link placed in the storage
// folder (to a file elsewhere, or a folder link to "/") never makes the
// program read or write anything outside it. What is opened is read from
// its descriptor, so what was checked is what is read. Any thread.
#pragma once

#include <string_view>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

/// Opens the regular file `rel` below the folder `root` for reading. `rel`
/// is a relative path (as RelativeBelow gives it); the folder `root` itself
/// may be reached through links, as the user chose it, but no element of
/// `rel` may be a link. A link on the way fails with ELOOP (or ENOTDIR), a
/// missing element with ENOENT, a folder with EISDIR, anything else that is
/// no regular file (a pipe, a device, a socket) with ENXIO, and an
/// invalid `rel` ("..", absolute, empty) with EINVAL.
[[nodiscard]] Result<Fd> OpenFileBelow(std::string_view root, std::string_view rel);

/// Makes the folder `rel` below the folder `root` with its missing parents
/// (mode 0777 less the umask), following no link below `root`: an element
/// that is a link fails with ELOOP or ENOTDIR. An existing folder is no
/// error; "" and "." name `root` itself, which must be there. A missing
/// `root` fails with ENOENT: it is never made.
[[nodiscard]] Status MakeDirBelow(std::string_view root, std::string_view rel);

namespace detail {
/// OpenFileBelow as kernels without openat2 (before Linux 5.6) do it: one
/// element at a time, each opened without following a link. Exposed for
/// the tests; OpenFileBelow picks it by itself where openat2 is missing.
[[nodiscard]] Result<Fd> OpenFileBelowByElements(std::string_view root, std::string_view rel);
}  // namespace detail

}  // namespace quillet
