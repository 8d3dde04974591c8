// Other programs, started without a shell: each argument is passed as it
// is, so a path with spaces or quotes stays one argument
// (process_posix.cpp: posix_spawn; process_win.cpp: CreateProcessW with
// the command line quoted as the C runtime reads it back). Any thread;
// each call waits for its own program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

struct ProcessOptions {
  /// The folder the program starts in; "" for the current one.
  std::string folder;
  /// How long it may run: past this it is killed, with everything it
  /// started (its process group; on Windows its job).
  std::chrono::milliseconds limit = std::chrono::seconds(60);
  /// A file the program finds open under GivenFileName(*given).
  const Fd* given = nullptr;
  /// Whether its standard output and error are kept (read as they come,
  /// so a program that writes much never waits for us); else they are
  /// discarded. Its standard input is always empty.
  bool capture = false;
};

/// How a program ended.
struct ProcessEnd {
  bool timed_out = false;  // killed at the limit
  int exit_code = 0;       // when it exited by itself
  int signal = 0;          // when a signal ended it (POSIX only)
  std::string output;      // its standard output, when captured
  std::string errors;      // its standard error, when captured
  bool Succeeded() const { return !timed_out && signal == 0 && exit_code == 0; }
};

/// Runs the program at the path `argv[0]` with the arguments that follow,
/// and waits for its end or the limit. Fails only when it cannot start.
[[nodiscard]] Result<ProcessEnd> RunProcess(const std::vector<std::string>& argv,
                                            const ProcessOptions& options);

/// The program file `path` names, when it is one that can be run (on
/// Windows "<path>.exe" is tried too).
std::optional<std::string> ProgramFile(std::string_view path);
/// The program `name` found in the folders of $PATH; none when absent.
std::optional<std::string> FindOnSearchPath(std::string_view name);

/// The name under which a program run with `given` opens that file:
/// "/dev/fd/3", or on Windows the file's own path (which cannot change
/// while it is held open).
std::string GivenFileName(const Fd& given);

/// `argv` as one Windows command line, each argument quoted so that the C
/// runtime's parser (CommandLineToArgvW's rules) gives it back exactly:
/// backslashes count only before a quote.
std::wstring WindowsCommandLine(const std::vector<std::wstring>& argv);

}  // namespace quillet
