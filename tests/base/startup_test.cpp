#include "base/startup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFile;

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

// The real program, copied into a folder of its own under `rel`.
class ProgramTest : public ::testing::Test {
 protected:
  std::string Install(const std::string& rel) {
    const std::string target = dir_ / rel;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(QUILLET_BIN, target);
    return target;
  }
  testing::RunResult Start(const std::string& rel) { return RunProgram({"./" + rel}, dir_.path()); }

  TempDir dir_;
};

TEST_F(ProgramTest, StartsWithoutAConfigurationFile) {
  Install("quillet");
  const auto r = Start("quillet");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("level=DEBUG"), std::string::npos) << r.output;  // console at debug
  EXPECT_EQ(r.output.find("level=ERROR"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "logs")) << "only errors reach the file";
}

TEST_F(ProgramTest, RelativeFolderNameAndConfiguration) {
  Install("photo.tool/photos.exe");
  WriteFile(dir_ / "photo.tool/conf.yaml", "log:\n  level: DEBUG\n");
  const auto r = Start("photo.tool/photos.exe");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("dir=./photo.tool name=photos"), std::string::npos) << r.output;
  const auto files = ListDir(dir_ / "photo.tool/logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}\.log)"))) << files[0];
  EXPECT_NE(ReadFile(dir_ / ("photo.tool/logs/" + files[0])).find("msg=started"), std::string::npos);
}

TEST_F(ProgramTest, BrokenConfigurationIsReportedAndIgnored) {
  for (const bool as_folder : {false, true}) {
    TempDir dir;
    std::filesystem::copy_file(QUILLET_BIN, dir / "quillet");
    if (as_folder) {
      std::filesystem::create_directories(dir / "conf.yaml");
    } else {
      WriteFile(dir / "conf.yaml", "log: [debug\n");
    }
    const auto r = RunProgram({"./quillet"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("level=ERROR"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "logs")) << "the defaults hold: error level";
  }
}

TEST_F(ProgramTest, EndsWithStatusOneWhenTheLogFileCannotBeSetUp) {
  Install("quillet");
  WriteFile(dir_ / "logs", "a file where the log folder belongs");
  const auto r = Start("quillet");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("level=ERROR"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("not a directory"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace quillet
