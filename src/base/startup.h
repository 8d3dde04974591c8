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
};

/// The folder and name for the program path `program` (argv[0]).
AppContext ContextFor(std::string_view program);

/// The file level and the number of daily files to keep, from `conf`.
LogLevel FileLogLevel(const Config& conf);
unsigned LogFileCount(const Config& conf);

/// Fixes the folder and name, reads "conf.yaml" there when present (a
/// broken one is reported on the standard error output and ignored) and
/// installs the logger: console at debug, "logs/%Y%m%d.log" at `log.level`.
/// Ends the process with status 1 when the log file cannot be set up.
void Boot(std::string_view program);

/// The context fixed by Boot (or SetContext).
const AppContext& Context();
/// Replaces the context; for start-up and tests only.
void SetContext(AppContext context);

}  // namespace quillet
