/*
 * Tests startup: how ContextFor splits the program path, the log level and file count read from
 * configuration, and the real program run end to end. For the end-to-end tests, the built binary
 * is copied into a temporary folder and started in serve mode. Each test waits for the served
 * address to appear, stops the process and checks its status and output. It then checks what the
 * run left on disk: log files, the user data folders of a read-only install, and the
 * single-instance lock that turns away a second start.
 */
#include "base/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/files.h"
#include "base/system.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::FsPath;
using testing::ListDir;
using testing::Process;
using testing::ProgramName;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The name drops only the last extension, so "quillet.v2.exe" keeps "quillet.v2". A bare name gets
// "." as its folder, and ".hidden" yields an empty name.
TEST(ContextFor, FolderAndNameFromTheProgramPath) {
  const struct {
    std::string_view program, dir, name;
  } cases[] = {
      {"photo.tool/photos.exe", "photo.tool", "photos"},
      {"/opt/quillet/quillet", "/opt/quillet", "quillet"},
      {"./quillet", ".", "quillet"},
      {"quillet", ".", "quillet"},
      {"bin/quillet.v2.exe", "bin", "quillet.v2"},
      {"../q/.hidden", "../q", ""},
  };
  for (const auto& c : cases) {
    const AppContext ctx = ContextFor(c.program);
    EXPECT_EQ(ctx.dir, c.dir) << c.program;
    EXPECT_EQ(ctx.name, c.name) << c.program;
  }
}

// The defaults are error level and 7 files. "INFO" and "Debug" are both accepted, the unknown
// "verbose" falls back to error while its count of 30 still applies, and a count of 0 or less
// keeps 7.
TEST(LogSettings, LevelAndCountDefaults) {
  const struct {
    std::string_view yaml;
    LogLevel level;
    unsigned count;
  } cases[] = {
      {"", LogLevel::kError, 7},
      {"log: {level: INFO, count: 0}", LogLevel::kInfo, 7},
      {"log: {level: Debug, count: 1}", LogLevel::kDebug, 1},
      {"log: {level: verbose, count: 30}", LogLevel::kError, 30},
      {"log: {count: -2}", LogLevel::kError, 7},
  };
  for (const auto& c : cases) {
    auto conf = Config::Parse(c.yaml);
    ASSERT_TRUE(conf.ok()) << c.yaml;
    EXPECT_EQ(FileLogLevel(*conf), c.level) << c.yaml;
    EXPECT_EQ(LogFileCount(*conf), c.count) << c.yaml;
  }
}

// The real program, copied into a folder of its own under `rel`, started in
// serve mode with its own single-instance lock folder.
class ProgramTest : public ::testing::Test {
 protected:
  // Creates the parent folders first, since copy_file needs the target's folder to exist.
  std::string Install(const std::string& rel, const TempDir& dir) {
    const std::string target = dir / rel;
    std::filesystem::create_directories(FsPath(target).parent_path());
    std::filesystem::copy_file(FsPath(QUILLET_BIN), FsPath(target));
    return target;
  }
  // XDG_RUNTIME_DIR points into the temp folder so each test gets its own single-instance lock.
  std::unique_ptr<Process> Start(const std::string& rel, const TempDir& dir) {
    return std::make_unique<Process>(std::vector<std::string>{"./" + rel, "--serve"}, dir.path(),
                                     std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir.path()});
  }
  // Starts the program, waits until it serves, and stops it.
  testing::RunResult StartAndStop(const std::string& rel, const TempDir& dir) {
    // The served URL appearing on the output shows the program is up; status and output are read
    // after Stop.
    auto p = Start(rel, dir);
    EXPECT_TRUE(p->WaitFor("http://127.0.0.1:")) << p->output();
    const int status = p->Stop();
    return {status, p->output()};
  }

  TempDir dir_;
};

// With no conf.yaml, the console logs at debug and the file takes only errors. No error is logged,
// so no logs folder appears.
TEST_F(ProgramTest, StartsWithoutAConfigurationFile) {
  Install(ProgramName("quillet"), dir_);
  const auto r = StartAndStop(ProgramName("quillet"), dir_);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("level=DEBUG"), std::string::npos) << r.output;  // console at debug
  EXPECT_EQ(r.output.find("level=ERROR"), std::string::npos) << r.output;
  EXPECT_FALSE(Exist(dir_ / "logs")) << "only errors reach the file";
}

TEST_F(ProgramTest, RelativeFolderNameAndConfiguration) {
  Install("photo.tool/photos.exe", dir_);
  WriteFile(dir_ / "photo.tool/conf.yaml", "log:\n  level: DEBUG\n");
  const auto r = StartAndStop("photo.tool/photos.exe", dir_);
  EXPECT_EQ(r.status, 0) << r.output;
  // Windows names the program's own file by its full path.
  const std::string folder = testing::kWindows ? dir_ / "photo.tool" : "./photo.tool";
  // The program logs its folder and name as derived from the path it was started with.
  EXPECT_NE(r.output.find("dir=" + folder + " name=photos"), std::string::npos) << r.output;
  const auto files = ListDir(dir_ / "photo.tool/logs");
  ASSERT_EQ(files.size(), 1u);
  // The single log file has an eight-digit name ending in ".log".
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}\.log)"))) << files[0];
  const std::string log = ReadFile(dir_ / ("photo.tool/logs/" + files[0]));
  EXPECT_NE(log.find("msg=started"), std::string::npos);
}

// An installed program (one whose folder this user may not write) keeps
// its library and logs in the user's XDG data folder and reads conf.yaml
// from the XDG configuration folder, below the home folder when the
// variables are unset or not absolute; nothing is written beside it.
TEST_F(ProgramTest, AnInstalledProgramKeepsItsDataInTheUsersFolders) {
  const std::string program = ProgramName("quillet");
  Install("bin/" + program, dir_);
  // A read-only bin folder makes the program treat itself as installed; ok() is false if the
  // folder could not be made read-only.
  testing::ReadOnlyFolder read_only(dir_ / "bin");
  ASSERT_TRUE(read_only.ok());
  const std::string home = dir_ / "home";
  struct Case {
    std::string data, config;  // the variables; "" for unset
    std::string want_data, want_config;
  };
  std::vector<Case> cases = {
      {dir_ / "xdg/data", dir_ / "xdg/config", dir_ / "xdg/data/quillet",
       dir_ / "xdg/config/quillet"},
  };
  // Windows' folders come from LOCALAPPDATA and APPDATA, else from the
  // profile (the user's own, not one a test may fill).
  if (!testing::kWindows) {
    // With the variables empty, data and configuration fall back to below HOME.
    cases.push_back({"", "", home + "/.local/share/quillet", home + "/.config/quillet"});
    // Relative values are ignored in the same way and fall back to below HOME.
    cases.push_back({"relative/data", "relative/config", home + "/.local/share/quillet",
                     home + "/.config/quillet"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Each case starts with no home or xdg folder, so files from an earlier case cannot satisfy
    // its checks.
    std::filesystem::remove_all(FsPath(home));
    std::filesystem::remove_all(FsPath(dir_ / "xdg"));
    // Debug records reach the file only when this conf.yaml is read.
    std::filesystem::create_directories(FsPath(c.want_config));
    WriteFile(c.want_config + "/conf.yaml", "log:\n  level: DEBUG\n");
    // The XDG and Windows variables get the same values, so one case list serves both platforms.
    Process p({dir_ / ("bin/" + program), "--serve"}, dir_.path(),
              {"HOME=" + home, "XDG_DATA_HOME=" + c.data, "XDG_CONFIG_HOME=" + c.config,
               "LOCALAPPDATA=" + c.data, "APPDATA=" + c.config, "XDG_RUNTIME_DIR=" + dir_.path()});
    ASSERT_TRUE(p.WaitFor("http://127.0.0.1:")) << p.output();
    EXPECT_EQ(p.Stop(), 0) << p.output();
    EXPECT_NE(p.output().find("the program's folder is not writable"), std::string::npos)
        << p.output();
    EXPECT_TRUE(Exist(c.want_data + "/quillet.db"));
    const auto logs = ListDir(c.want_data + "/logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadFile(c.want_data + "/logs/" + logs[0]).find("data and configuration folders"),
              std::string::npos);
    // bin must still hold only the program: no database, logs or lock beside it.
    EXPECT_EQ(ListDir(dir_ / "bin"), std::vector<std::string>{program});
  }
}

TEST_F(ProgramTest, BrokenConfigurationIsReportedAndIgnored) {
  // A conf.yaml that is a folder, or that fails to parse, must be reported as an error while the
  // program keeps running on its defaults.
  for (const bool as_folder : {false, true}) {
    TempDir dir;
    Install(ProgramName("quillet"), dir);
    if (as_folder) {
      ASSERT_TRUE(MakeDir(dir / "conf.yaml").ok());
    } else {
      WriteFile(dir / "conf.yaml", "log: [debug\n");
    }
    const auto r = StartAndStop(ProgramName("quillet"), dir);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("level=ERROR"), std::string::npos) << r.output;
    EXPECT_FALSE(Exist(dir / "logs")) << "the defaults hold: error level";
  }
}

TEST_F(ProgramTest, EndsWithStatusOneWhenTheLogFileCannotBeSetUp) {
  Install(ProgramName("quillet"), dir_);
  // A plain file named logs stands where the log folder must go. Log setup fails, the system's
  // "not a directory" text is printed, and the program exits with status 1.
  WriteFile(dir_ / "logs", "a file where the log folder belongs");
  auto p = Start(ProgramName("quillet"), dir_);
  EXPECT_EQ(p->Wait(), 1) << p->output();
  EXPECT_NE(p->output().find("level=ERROR"), std::string::npos) << p->output();
  EXPECT_NE(p->output().find("not a directory"), std::string::npos) << p->output();
}

// The second start finds the first one's lock, exits 0 without serving, and the first keeps
// running.
TEST_F(ProgramTest, SecondStartEndsAtOnceAndLeavesTheFirst) {
  Install(ProgramName("quillet"), dir_);
  auto first = Start(ProgramName("quillet"), dir_);
  ASSERT_TRUE(first->WaitFor("http://127.0.0.1:")) << first->output();
  auto second = Start(ProgramName("quillet"), dir_);
  EXPECT_EQ(second->Wait(), 0) << second->output();
  EXPECT_EQ(second->output().find("http://"), std::string::npos) << second->output();
  EXPECT_TRUE(ProcessMayRun(first->pid())) << "the first still runs";
  EXPECT_EQ(first->Stop(), 0);
}

}  // namespace
}  // namespace quillet
