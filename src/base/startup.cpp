#include "base/startup.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "base/daily_file.h"
#include "base/files.h"

namespace quillet {

namespace {

AppContext& MutableContext() {
  static AppContext* const context = new AppContext();
  return *context;
}

}  // namespace

AppContext ContextFor(std::string_view program) {
  AppContext c;
  c.dir = DirName(program);
  c.name = BaseName(program);
  if (const size_t dot = c.name.find_last_of('.'); dot != std::string::npos) c.name.resize(dot);
  return c;
}

LogLevel FileLogLevel(const Config& conf) {
  return ParseLogLevel(conf.String("log.level"));
}

unsigned LogFileCount(const Config& conf) {
  const uint64_t n = conf.Uint("log.count");
  if (n == 0) return 7;
  return n > 1'000'000 ? 1'000'000u : static_cast<unsigned>(n);
}

void Boot(std::string_view program) {
  AppContext context = ContextFor(program);

  const std::string conf_path = JoinPath(context.dir, "conf.yaml");
  if (Exist(conf_path)) {
    Result<Config> conf = Config::Load(conf_path);
    if (conf.ok()) {
      context.conf = std::move(conf).value();
    } else {
      LogError(conf.message());  // still the default logger: standard error
    }
  }

  auto file =
      DailyFileSink::Create(FileLogLevel(context.conf), JoinPath(context.dir, "logs/%Y%m%d.log"),
                            LogFileCount(context.conf));
  if (!file.ok()) Fatal(file.message());

  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, STDOUT_FILENO));
  sinks.push_back(std::move(file).value());
  InstallLogger(std::make_unique<Logger>(std::move(sinks)));

  SetContext(std::move(context));
}

const AppContext& Context() {
  return MutableContext();
}

void SetContext(AppContext context) {
  MutableContext() = std::move(context);
}

}  // namespace quillet
