// Start-up of the process: the application folder and name, the
// configuration and the logger, fixed once on the main thread before any
// other work and only read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "base/log.h"

namespace quillet {

/// What start-up fixes for the whole process.
struct AppContext {
  std::string dir;   // the folder of the program's path as given; relative stays relative
  std::string name;  // the program's file name without its extension
  Config conf;
  // Where the database and the logs live, and where conf.yaml is read:
  // the program's folder for a program in a folder of its own (a build, a
  // portable copy); for an installed one (under /usr, or in a folder this
  // user may not write) $XDG_DATA_HOME/<name> and $XDG_CONFIG_HOME/<name>,
  // by default ~/.local/share/<name> and ~/.config/<name>.
  std::string data_dir;
  std::string config_dir;
  // The program's own read-only files (its icon): the program's folder,
  // or <prefix>/share/<name> for a program installed in <prefix>/bin.
  std::string share_dir;

  /// The program's icon, which the window and the pages show.
  std::string IconFile() const;
};

/// The folder and name for the program path `program` (argv[0]).
AppContext ContextFor(std::string_view program);

/// The file level and the number of daily files to keep, from `conf`.
LogLevel FileLogLevel(const Config& conf);
unsigned LogFileCount(const Config& conf);

/// Fixes the folder and name, chooses the data and configuration folders
/// (see AppContext), reads "conf.yaml" when present (a broken one is
/// reported on the standard error output and ignored) and installs the
/// logger: console at debug, "logs/%Y%m%d.log" in the data folder at
/// `log.level`. Its first record says which folders were chosen and why.
/// Ends the process with status 1 when the log file cannot be set up.
void Boot(std::string_view program);

/// The context fixed by Boot (or SetContext).
const AppContext& Context();
/// Replaces the context; for start-up and tests only.
void SetContext(AppContext context);

}  // namespace quillet
