/*
 * Works out where the program's files live, loads its configuration, installs the logger and
 * stores the result as the process-wide context. Boot runs these steps in order: ContextFor, then
 * InstalledBecause to choose the folders, then the configuration, then the logger, and SetContext
 * last. Context() returns the stored context until SetContext replaces it.
 */
#include "base/startup.h"

#include <memory>
#include <vector>

#include "base/daily_file.h"
#include "base/files.h"
#include "base/system.h"

namespace quillet {

namespace {

AppContext& MutableContext() {
  // Never deleted, so Context() still works while static objects are destroyed at exit.
  static AppContext* const context = new AppContext();
  return *context;
}

}  // namespace

std::string AppContext::IconFile() const {
  return JoinPath(share_dir, "icon.ico");
}

AppContext ContextFor(std::string_view program) {
  AppContext c;
  c.dir = DirName(program);
  c.name = BaseName(program);
  // Only the part after the last dot is cut: "quillet.exe" gives "quillet" and "a.b.c" gives
  // "a.b".
  if (const size_t dot = c.name.find_last_of('.'); dot != std::string::npos) c.name.resize(dot);
  c.data_dir = c.config_dir = c.share_dir = c.dir;
  return c;
}

namespace {

// Why the program counts as installed, or "" when it keeps its data beside
// itself.
std::string InstalledBecause(const std::string& dir) {
  // An empty dir is read as the current folder.
  const std::string folder = dir.empty() ? "." : dir;
  // The resolved path is tested, so a link to a program under /usr also counts as installed. When
  // the path cannot be resolved, only the writability test decides.
  if (const Result<std::string> resolved = RealPath(folder);
      resolved.ok() && resolved->starts_with("/usr/")) {
    return "installed under /usr";
  }
  if (!CanWriteIn(folder).ok()) return "the program's folder is not writable";
  return "";
}

}  // namespace

LogLevel FileLogLevel(const Config& conf) {
  return ParseLogLevel(conf.String("log.level"));
}

unsigned LogFileCount(const Config& conf) {
  const uint64_t n = conf.Uint("log.count");
  // An unset or zero count keeps 7 files. Counts above the cap are cut, so 5,000,000 becomes
  // 1,000,000 and always fits an unsigned.
  if (n == 0) return 7;
  return n > 1'000'000 ? 1'000'000u : static_cast<unsigned>(n);
}

void Boot(std::string_view program) {
  AppContext context = ContextFor(program);
  const std::string installed = InstalledBecause(context.dir);
  if (!installed.empty()) {
    context.data_dir = JoinPath(UserDataFolder(), context.name);
    context.config_dir = JoinPath(UserConfigFolder(), context.name);
    // Only the data folder is created here; the configuration folder is only read if it already
    // exists.
    if (Status s = MakeDir(context.data_dir); !s.ok()) Fatal(s.message());
    // <prefix>/bin/<name> finds its files in <prefix>/share/<name>.
    if (const Result<std::string> bin = RealPath(context.dir.empty() ? "." : context.dir);
        bin.ok()) {
      // For example, a resolved folder of /opt/x/bin gives /opt/x/share/<name>. If resolving
      // fails, share_dir stays the program's folder.
      context.share_dir = JoinPath(DirName(*bin), "share/" + context.name);
    }
  }

  const std::string conf_path = JoinPath(context.config_dir, "conf.yaml");
  if (Exist(conf_path)) {
    Result<Config> conf = Config::Load(conf_path);
    if (conf.ok()) {
      context.conf = std::move(conf).value();
    } else {
      // A broken file leaves the default configuration in place.
      LogError(conf.message());  // still the default logger: standard error
    }
  }

  auto file = DailyFileSink::Create(FileLogLevel(context.conf),
                                    JoinPath(context.data_dir, "logs/%Y%m%d.log"),
                                    LogFileCount(context.conf));
  if (!file.ok()) Fatal(file.message());

  std::vector<std::unique_ptr<LogSink>> sinks;
  // The console gets every level, whatever log.level says.
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, kStandardOutput));
  sinks.push_back(std::move(file).value());
  InstallLogger(std::make_unique<Logger>(std::move(sinks)));
  LogInfo("data and configuration folders",
          {{"data", context.data_dir.empty() ? "." : context.data_dir},
           {"conf", context.config_dir.empty() ? "." : context.config_dir},
           {"why", installed.empty() ? "the program keeps them beside itself" : installed}});

  // Stored last, so until Boot returns, Context() gives the earlier context.
  SetContext(std::move(context));
}

const AppContext& Context() {
  return MutableContext();
}

void SetContext(AppContext context) {
  MutableContext() = std::move(context);
}

}  // namespace quillet
