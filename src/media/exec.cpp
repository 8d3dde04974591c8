// Exec over the programs of base/process.h: where each program is found,
// and what its end means.
#include "media/exec.h"

#include <cerrno>

#include "base/files.h"
#include "base/process.h"
#include "base/startup.h"

namespace quillet {

namespace {

// A leading "/" means the application folder: "/ffmpeg" is tried there, and then "ffmpeg" on the
// search path, but only when no other "/" follows. A word with a "/" elsewhere is used as it is.
Result<std::string> ProgramPath(const std::string& word) {
  if (word.empty()) return Result<std::string>::Error("exec: no program");
  std::optional<std::string> found;
  if (word.front() == '/') {
    const std::string& app = Context().dir;
    found = ProgramFile(JoinPath(app.empty() ? "." : app, word));
    if (!found && word.find('/', 1) == std::string::npos) found = FindOnSearchPath(word.substr(1));
  } else if (word.find('/') != std::string::npos) {
    found = word;
  } else {
    found = FindOnSearchPath(word);
  }
  // Reports a missing program as ENOENT, the same error a failed exec would give.
  if (!found) return ErrnoStatus("exec", word, ENOENT);
  // The program may start in another folder.
  return AbsolutePath(*found);
}

// Runs one command with its first word replaced by the resolved path. The end is checked in order:
// time-out, then signal, then non-zero exit.
Status Run(const CommandLine& command, std::chrono::milliseconds limit, const std::string& folder,
           const Fd* given) {
  if (command.empty()) return Status::Error("exec: no program");
  Result<std::string> program = ProgramPath(command[0]);
  if (!program.ok()) return program.status();
  std::vector<std::string> argv = command;
  argv[0] = *program;
  Result<ProcessEnd> end = RunProcess(argv, {.folder = folder, .limit = limit, .given = given});
  // Keeps the system error number of a process that could not be started.
  if (!end.ok()) return Status::SystemError(end.message(), end.status().error_number());
  const std::string name = BaseName(command[0]);
  if (end->timed_out) return Status::Error(name + ": time limit");
  if (end->signal != 0) {
    return Status::Error(name + ": killed by signal " + std::to_string(end->signal));
  }
  if (end->exit_code != 0) {
    return Status::Error(name + ": exit status " + std::to_string(end->exit_code));
  }
  return Status();
}

}  // namespace

// Stops at the first failure, so later commands do not run.
Status Exec(const std::vector<CommandLine>& commands, std::chrono::milliseconds limit,
            const std::string& folder, const Fd* given) {
  for (const CommandLine& command : commands) {
    if (Status s = Run(command, limit, folder, given); !s.ok()) return s;
  }
  return Status();
}

}  // namespace quillet
