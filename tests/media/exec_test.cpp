/*
 * Tests Exec, which runs a list of commands in turn with empty input and discarded output, stops
 * at the first failure and reports it as an exit status, a signal or a time limit. A name starting
 * with a slash is looked up in the application folder first, then on PATH. The ExecTest fixture
 * sets the application folder to one temporary folder and puts another at the front of PATH, so
 * each case can place scripts in either and see which one ran.
 */
#include "media/exec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/startup.h"
#include "base/system.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Writes an executable shell script. Exec discards output, so the scripts here report by writing
// to a file named in an argument.
void Script(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(testing::FsPath(path), std::filesystem::perms(0755));
}

class ExecTest : public ::testing::Test {
 protected:
  // The old PATH is kept in path_ so TearDown can put it back after bin_ was prepended.
  void SetUp() override {
    if (testing::kWindows) {
      GTEST_SKIP() << "these cases run shell scripts; Windows' programs are started as "
                      "platform_test's Processes cases check";
    }
    AppContext context;
    context.dir = app_.path();
    SetContext(context);
    path_ = GetEnv("PATH").value_or("");
    testing::SetEnv("PATH", bin_.path() + ":" + path_);
  }
  void TearDown() override {
    // After the Windows skip, path_ is still empty, so nothing is restored.
    if (!path_.empty()) testing::SetEnv("PATH", path_);
  }

  TempDir app_;  // the application folder
  TempDir bin_;  // a folder on the search path
  TempDir work_;
  std::string path_;
};

TEST_F(ExecTest, ArgumentsArriveWholeFromTheApplicationFolderFirst) {
  Script(app_ / "tool", "printf 'app:%s\\n' \"$@\" > \"$1\"");
  Script(bin_ / "tool", "printf 'path:%s\\n' \"$@\" > \"$1\"");
  const std::string out = work_ / "out with space.txt";
  // Both folders hold a tool, and the application folder's one wins. The double space, the empty
  // string and the star arrive as single, unexpanded arguments.
  ASSERT_TRUE(Exec({{"/tool", out, "a  b", "", "-s", "1080*1920"}}).ok());
  EXPECT_EQ(ReadFile(out), "app:" + out + "\napp:a  b\napp:\napp:-s\napp:1080*1920\n");

  // Not in the application folder: by name on the search path.
  Script(bin_ / "other", "echo path > \"$1\"");
  ASSERT_TRUE(Exec({{"/other", out}}).ok());
  EXPECT_EQ(ReadFile(out), "path\n");
  ASSERT_TRUE(Exec({{"other", out}}).ok());
  EXPECT_EQ(ReadFile(out), "path\n");
}

TEST_F(ExecTest, RunsInTheGivenFolderWithARelativeApplicationFolder) {
  Script(app_ / "where", "pwd > here.txt");
  AppContext context;
  context.dir = std::filesystem::relative(app_.path()).string();
  SetContext(context);
  // The third argument is the working folder; the script's pwd must print the canonical form of
  // work_.
  ASSERT_TRUE(Exec({{"/where"}}, std::chrono::seconds(10), work_.path()).ok());
  EXPECT_EQ(ReadFile(work_ / "here.txt"), std::filesystem::canonical(work_.path()).string() + "\n");
}

TEST_F(ExecTest, StopsAtTheFirstFailure) {
  const std::string mark = work_ / "mark";
  // The first command fails, so touch never runs and the mark file never gets a modification time.
  Status s = Exec({{"sh", "-c", "exit 3"}, {"touch", mark}});
  EXPECT_EQ(s.message(), "sh: exit status 3");
  EXPECT_FALSE(testing::MtimeNs(mark) > 0);

  ASSERT_TRUE(Exec({{"true"}, {"touch", mark}}).ok());
  EXPECT_GT(testing::MtimeNs(mark), 0);

  EXPECT_EQ(Exec({{"/no-such-tool"}}).message(), "exec /no-such-tool: no such file or directory");
  EXPECT_EQ(Exec({{"no-such-tool"}}).message(), "exec no-such-tool: no such file or directory");
  EXPECT_EQ(Exec({{"sh", "-c", "kill -TERM $$"}}).message(), "sh: killed by signal 15");
  // An empty command line is an error, not a no-op.
  EXPECT_FALSE(Exec({{}}).ok());
}

TEST_F(ExecTest, InputIsEmptyAndOutputDiscarded) {
  const std::string out = work_ / "in.txt";
  // cat sees end of input at once, so the file stays empty, and the echoes to stdout and stderr
  // leave the result ok.
  ASSERT_TRUE(Exec({{"sh", "-c", "cat > '" + out + "'; echo noise; echo more >&2"}}).ok());
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(ExecTest, TimeLimitKillsTheWholeGroup) {
  const std::string pid_file = work_ / "pid";
  Status s = Exec({{"sh", "-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"}},
                  std::chrono::milliseconds(500));
  EXPECT_EQ(s.message(), "sh: time limit");
  const int64_t child = std::stoll(ReadFile(pid_file));
  // The orphaned sleep is reaped by init once killed; give it a moment.
  bool gone = false;
  // Polls up to 500 times, 10 ms apart (about five seconds), for the background sleep to be gone.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !ProcessMayRun(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quillet
