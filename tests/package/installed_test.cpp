// The Debian package as its users get it: its files unpacked into a root
// of their own (dpkg-deb -x), its quillet started by ordinary users, not
// root, each with a home of their own. Each user's library, logs and
// configuration live in that user's folders and nothing is written beside
// the program; the window carries the program's icon and class.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::FilesBelow;
using testing::ListDir;
using testing::MakePhotos;
using testing::Process;
using testing::ReadFile;
using testing::RunProgram;
using testing::Served;
using testing::TempDir;
using testing::WindowTree;
using testing::WriteFile;
using testing::Xvfb;

constexpr char kAppId[] = "org.quillet.Quillet";

// An ordinary user, known by number only: no account is made on this
// machine for the test.
struct User {
  uid_t uid;
  std::string home;
  std::string runtime;  // XDG_RUNTIME_DIR
};

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every user passes through the test's folder; nobody but root may
    // write into the unpacked root.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    const auto unpacked = RunProgram({"/usr/bin/dpkg-deb", "-x", QUILLET_DEB, root()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    before_ = FilesBelow(root());
    ASSERT_FALSE(before_.empty());
  }

  std::string root() const { return dir_ / "root"; }
  std::string program() const { return root() + "/usr/bin/quillet"; }

  // A user's home and runtime folder, theirs alone.
  User MakeUser(uid_t uid, const std::string& name) {
    User u{uid, dir_ / ("home-" + name), dir_ / ("run-" + name)};
    for (const std::string& folder : {u.home, u.runtime}) {
      std::filesystem::create_directories(folder);
      EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
      EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
    }
    return u;
  }

  // Makes `path` and everything below it the user's, as if they had made it.
  static void GiveTo(const User& u, const std::string& path) {
    const auto given =
        RunProgram({"/bin/chown", "-R", std::to_string(u.uid) + ":" + std::to_string(u.uid), path});
    EXPECT_EQ(given.status, 0) << given.output;
  }

  // The command line that runs `argv` as the user, without any of root's
  // groups, and with the XDG variables in `unset` removed from the
  // environment.
  static std::vector<std::string> AsUser(const User& u, std::vector<std::string> argv,
                                         const std::vector<std::string>& unset = {}) {
    std::vector<std::string> line{"/usr/bin/setpriv",
                                  "--reuid=" + std::to_string(u.uid),
                                  "--regid=" + std::to_string(u.uid),
                                  "--clear-groups",
                                  "--",
                                  "/usr/bin/env"};
    for (const std::string& name : unset) {
      line.push_back("-u");
      line.push_back(name);
    }
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
  }

  // A user's environment; no display unless `display` names one.
  static std::vector<std::string> Environment(const User& u, const std::string& display = "") {
    return {"HOME=" + u.home, "XDG_RUNTIME_DIR=" + u.runtime, "DISPLAY=" + display,
            "WAYLAND_DISPLAY=", "LANGUAGE=en_US"};
  }

  TempDir dir_;
  std::vector<std::string> before_;
};

// The media records of the library in `db`, counted by sqlite3.
std::string MediaCount(const std::string& db) {
  return RunProgram({"/usr/bin/sqlite3", db, "SELECT count(*) FROM media"}).output;
}

TEST_F(InstalledProgram, EachUserGetsALibraryOfTheirOwnInTheirOwnFolders) {
  const User a = MakeUser(61'001, "a");
  const User b = MakeUser(61'002, "b");
  // The first user names the XDG folders; the second has none of the
  // variables and gets the folders the XDG rule names below the home.
  const std::string a_data = a.home + "/xdg/data", a_config = a.home + "/xdg/config";
  const std::string b_data = b.home + "/.local/share", b_config = b.home + "/.config";
  // Debug records reach the log file only when this conf.yaml is read.
  for (const std::string& conf :
       {a_config + "/quillet/conf.yaml", b_config + "/quillet/conf.yaml"}) {
    WriteFile(conf, "log:\n  level: DEBUG\n");
  }
  MakePhotos(a.home + "/camera", 3);
  MakePhotos(b.home + "/camera", 2);
  if (HasFatalFailure()) return;
  GiveTo(a, a.home);
  GiveTo(b, b.home);

  std::vector<std::string> a_env = Environment(a);
  a_env.push_back("XDG_DATA_HOME=" + a_data);
  a_env.push_back("XDG_CONFIG_HOME=" + a_config);
  Served first(AsUser(a, {program(), "--serve"}), a.home, a_env);
  Served second(AsUser(b, {program(), "--serve"}, {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}), b.home,
                Environment(b));
  // Both run at once: each user has a single-instance lock of their own.
  ASSERT_TRUE(first.Open()) << first.output();
  ASSERT_TRUE(second.Open()) << second.output();
  const auto filed = [](int n) {
    return R"({"duplicates":0,"filed":)" + std::to_string(n) + R"(,"left":0,"leftFiles":[]})";
  };
  EXPECT_EQ(first.Call("ImportMedias", "[\"" + a.home + "/camera\"]"),
            (std::pair<int, std::string>{200, filed(3)}))
      << first.output();
  EXPECT_EQ(second.Call("ImportMedias", "[\"" + b.home + "/camera\"]"),
            (std::pair<int, std::string>{200, filed(2)}))
      << second.output();
  // The icon the pages show comes from the package's share folder.
  EXPECT_EQ(first.Get("/favicon.ico"),
            (std::pair<int, std::string>{200, ReadFile(root() + "/usr/share/quillet/icon.ico")}));
  EXPECT_EQ(first.Stop(), 0) << first.output();
  EXPECT_EQ(second.Stop(), 0) << second.output();

  const struct {
    const User& user;
    std::string data, config;
    size_t photos;
  } users[] = {{a, a_data, a_config, 3}, {b, b_data, b_config, 2}};
  for (const auto& u : users) {
    SCOPED_TRACE(u.user.home);
    EXPECT_TRUE(FilesBelow(u.user.home + "/camera").empty()) << "the photos moved";
    EXPECT_EQ(FilesBelow(u.user.home + "/albums/2023/05").size(), u.photos);
    const std::string db = u.data + "/quillet/quillet.db";
    EXPECT_EQ(MediaCount(db), std::to_string(u.photos) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, u.user.uid) << "the library is the user's";
    const auto logs = ListDir(u.data + "/quillet/logs");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadFile(u.data + "/quillet/logs/" + logs[0]);
    EXPECT_NE(log.find("msg=\"data and configuration folders\""), std::string::npos) << log;
    EXPECT_NE(log.find("conf=" + u.config + "/quillet"), std::string::npos) << log;
    EXPECT_NE(log.find("level=DEBUG"), std::string::npos) << "conf.yaml was not read";
  }
  EXPECT_EQ(FilesBelow(root()), before_) << "nothing is written beside the program";
}

// The window under an X server and a window manager with a task bar
// (icewm): the window's class is the desktop entry's name and its icon is
// the program's, found in the icon theme of the package's own files. The
// screen is kept as the test's artifact.
TEST_F(InstalledProgram, TheWindowCarriesTheProgramsIconAndClass) {
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Process manager({"/usr/bin/icewm"}, dir_.path(),
                  {"DISPLAY=" + x.display(), "HOME=" + dir_.path()});
  const User a = MakeUser(61'001, "a");
  std::vector<std::string> env = Environment(a, x.display());
  env.push_back("XDG_DATA_DIRS=" + root() + "/usr/share:/usr/share");
  Process window(AsUser(a, {program()}), a.home, env);

  bool titled = false;
  for (int i = 0; i < 120 && !titled; ++i) {
    std::this_thread::sleep_for(250ms);
    titled = WindowTree(x.display()).find("\"Quillet\"") != std::string::npos;
  }
  if (!titled) window.WaitFor("never", 1);  // collects what it printed
  ASSERT_TRUE(titled) << WindowTree(x.display()) << window.output();
  const auto property = [&](const char* name) {
    return RunProgram({"/usr/bin/xprop", "-name", "Quillet", name}, "", {"DISPLAY=" + x.display()})
        .output;
  };
  EXPECT_NE(property("WM_CLASS").find(std::string("\"") + kAppId + "\", \"" + kAppId + "\""),
            std::string::npos)
      << property("WM_CLASS");
  // The theme's icon comes in the sizes the package installs; the
  // fallback beside a program that is not installed has one of 48.
  const std::string icon = property("_NET_WM_ICON");
  EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 200);

  // The window manager draws the icon, 16 pixels wide, on the maximized
  // window's title bar (the top rows) and on its button in the task bar
  // (the bottom rows): the icon's teal appears in both.
  constexpr unsigned char kTeal[] = {0x1a, 0x6b, 0x7d};
  constexpr int kBar = 20;
  const auto teal = [&](const std::string& rgb, int y0) {
    return testing::CountColour(rgb, kTeal, 0, y0, testing::kScreenWidth, y0 + kBar, 25);
  };
  // The pages' dark ground, right of the middle (where the pointer rests)
  // once they are drawn.
  constexpr unsigned char kDark[] = {0x10, 0x10, 0x14};
  std::string rgb;
  for (int i = 0; i < 80; ++i) {
    std::this_thread::sleep_for(250ms);
    rgb = testing::Screen(x.display(), dir_);
    const bool drawn = testing::IsColour(rgb, 900, 600, kDark, 10);
    if (drawn && teal(rgb, 0) >= 50 && teal(rgb, testing::kScreenHeight - kBar) >= 50) break;
  }
  // Kept whatever happened: the screen is the test's artifact.
  std::filesystem::create_directories(QUILLET_SCREENSHOTS);
  testing::KeepScreen(rgb, dir_, std::string(QUILLET_SCREENSHOTS) + "/installed_window");
  EXPECT_GE(teal(rgb, 0), 50u) << "no icon on the title bar";
  EXPECT_GE(teal(rgb, testing::kScreenHeight - kBar), 50u) << "no icon in the task bar";
  EXPECT_EQ(FilesBelow(root()), before_) << "nothing is written beside the program";
}

}  // namespace
}  // namespace quillet
