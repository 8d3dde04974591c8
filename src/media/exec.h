// Runs external programs (ffmpeg) without a shell: each command's words
// are passed as they are, so a path with spaces stays one argument. Any
// thread; each call waits for its own programs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

/// A program and its arguments. A program that begins with "/" is looked
/// for in the application folder first ("/ffmpeg" is ffmpeg there) and then
/// by its name on the search path; any other name is looked up as execvp
/// would.
using CommandLine = std::vector<std::string>;

/// Runs `commands` one after another in `folder` (else the current
/// folder), with an empty standard input and the output discarded, and
/// stops at the first that cannot start, ends with a non-zero status or
/// outlives `limit` (everything it started is then killed). With `given`,
/// each program has that file open under GivenFileName(*given) of
/// base/process.h.
[[nodiscard]] Status Exec(const std::vector<CommandLine>& commands,
                          std::chrono::milliseconds limit = std::chrono::seconds(60),
                          const std::string& folder = "", const Fd* given = nullptr);

}  // namespace quillet
