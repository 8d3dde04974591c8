// Quillet: a desktop library of photos and videos.
//
//   quillet                  opens the window (serve mode when there is no display)
//   quillet --serve [--port N]
//                            serves the pages on 127.0.0.1 and prints their address
//   quillet --help | --version
//                            says so and ends, touching nothing
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/file_handler.h"
#include "base/instance.h"
#include "base/net.h"
#include "base/registry.h"
#include "base/startup.h"
#include "base/system.h"
#include "data/db.h"
#include "data/ids.h"
#include "http/pages.h"
#include "http/server.h"
#include "net/htp.h"
#include "records/setting.h"
#include "services/media_svc.h"
#include "services/setting_svc.h"
#include "shell/window.h"

namespace {

using namespace quillet;

struct Options {
  bool serve = false;
  int port = 0;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      o.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      o.port = std::atoi(argv[++i]);
    }
  }
  return o;
}

constexpr const char* kUsage =
    "Usage: quillet [--serve [--port N]]\n"
    "A library of photos and videos: it files the photos and videos of a folder\n"
    "by the date they were taken and shows them in its window.\n"
    "\n"
    "  --serve      serve the pages on 127.0.0.1 and print their address instead\n"
    "               of opening the window (also when there is no display)\n"
    "  --port N     the port to serve on (default: any free one)\n"
    "  --help       print this and end\n"
    "  --version    print the version and end\n";

// --help and --version are answered before anything is read or written.
bool AnswerInfoOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (arg == "--version") {
      std::printf("quillet %s\n", kAppVersion);
      return true;
    }
  }
  return false;
}

// The shell as App sees it: events go to the pages' event streams, dialogs
// to the window when there is one.
class Shell final : public ShellContext {
 public:
  explicit Shell(WebServer& server) : server_(server) {}
  void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

  void Emit(std::string_view name, int64_t index, int64_t count) override {
    server_.Publish(name, nlohmann::json::array({index, count}));
  }
  Result<std::string> ChooseFolder() override {
    if (dialogs_ == nullptr) return Result<std::string>::Error(kNoWindow);
    return dialogs_.load()->ChooseFolder();
  }
  Result<std::string> ChooseSaveFile(const std::string& folder, const std::string& name) override {
    if (dialogs_ == nullptr) return Result<std::string>::Error(kNoWindow);
    return dialogs_.load()->ChooseSaveFile(folder, name);
  }
  // The window hands its dialogs over before it loads the pages, so the
  // pages never ask before they are there.
  bool HasWindow() const override { return dialogs_ != nullptr; }

 private:
  WebServer& server_;
  std::atomic<Dialogs*> dialogs_{nullptr};
};

}  // namespace

int main(int argc, char** argv) {
  if (AnswerInfoOptions(argc, argv)) return 0;
  // The folder, name, configuration and logger; exits with status 1 when
  // the log file cannot be set up.
  Boot(ProgramPath(argc > 0 && argv[0] != nullptr ? argv[0] : "quillet"));
  const Options options = ParseOptions(argc, argv);
  LogDebug("started", {{"dir", Context().dir}, {"name", Context().name}});

  // A second start ends here, before it touches the library.
  auto lock = InstanceLock::Acquire("olvan");
  if (!lock.ok()) {
    LogError(lock.message());
  } else if (!lock->held()) {
    return 0;
  }

  // What the services share, made here and lent to them: the library's
  // database (the program ends with status 1 when it cannot be opened),
  // the identifier generator, whose worker id is fixed now, and the client
  // of the location service.
  auto opened = OpenDatabase(Context());
  if (!opened.ok()) Fatal(opened.message());
  Db& db = **opened;
  IdGenerator& ids = Ids();
  const HtpClient htp(HtpOptionsFrom(Context().conf));
  // A location service is one the build or conf.yaml names; the default
  // host (this machine, port 3080) serves nothing, so without a name the
  // places come from this machine's own data.
  const bool location_service = *AppUrl() != '\0' || !Context().conf.String("htp.ip").empty();
  LogInfo("positions become addresses",
          {{"by", location_service ? "the location service" : "this machine"}});

  // The settings service, then the media service, each bringing its table
  // up to date.
  Registry services;
  const SettingSvc& settings =
      services.Inject<SettingSvc>([&](Registry&) { return NewSettingSvc(db, ids); });
  const MediaSvc& media = services.Inject<MediaSvc>([&](Registry& r) {
    return NewMediaSvc(db, ids, r.Get<SettingSvc>(), location_service ? &htp : nullptr);
  });

  App app(media, settings);
  const Setting setting = settings.GetSetting();
  // A library kept before its folders had markers gets its marker now,
  // when its storage folder holds its media; one that is not there now
  // (a drive not mounted) is left alone and asked again by each job.
  if (Status s = media.mark().CheckStorage(setting.StorageDir, Making::kNever); !s.ok()) {
    LogWarn("the storage folder is not the library's now",
            {{"storage", setting.StorageDir}, {"error", s.message()}});
  }

  const std::shared_ptr<FileHandler> files = NewFileHandler(setting.StorageDir);
  WebServer server(NewSessionToken(), &EmbeddedPages());
  server.SetMediaHandler([files](const MediaRequest& req) { return files->Answer(req); });
  Shell shell(server);
  app.Startup(&shell);
  BindApp(app, [&server](std::string name, int arity, JsonMethod method) {
    server.Bind(std::move(name), arity, std::move(method));
  });
  LogInfo("connections the server can hold",
          {{"descriptors", std::to_string(RaiseDescriptorLimit())}});
  if (Status s = server.Start(options.port); !s.ok()) Fatal(s.message());

  if (!options.serve && OpenDisplay()) {
    const WindowOptions window{.title = WindowTitle(setting.Locale),
                               .icon_file = Context().IconFile(),
                               .url = server.EntryUrl()};
    if (Status s = RunWindow(window, [&shell](Dialogs& d) { shell.SetDialogs(&d); }); !s.ok()) {
      LogError(s.message());
    }
  } else {
    CatchStopRequests();
    std::printf("%s\n", server.EntryUrl().c_str());
    std::fflush(stdout);
    WaitForStopRequest();
  }
  // Jobs still running end with the process; what they finished is stored.
  std::fflush(stdout);
  std::_Exit(0);
}
