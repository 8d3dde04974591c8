// What test_util.cpp asks of the system-specific files (test_util_posix.cpp,
// test_util_win.cpp); nothing else includes this.
#pragma once

namespace quillet::testing::detail {

/// Whether a folder without write permission stops this process: not for
/// root, nor under Wine (which runs as the Linux user, here root).
bool PermissionsBindUs();

}  // namespace quillet::testing::detail
