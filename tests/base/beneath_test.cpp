#include "base/beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "base/files.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The content of the file open as `fd`.
std::string Content(const Fd& fd) {
  std::string out(64, '\0');
  const ssize_t n = ::pread(fd.get(), out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

class OpenBelow : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "outside/passwd", "outside");
    WriteFile(dir_ / "lib/2019/01/a.jpg", "inside");
    const std::pair<std::string, std::string> kLinks[] = {
        {dir_ / "outside/passwd", "2019/01/passwd.mp4"},
        {dir_ / "lib/2019/01/a.jpg", "2019/01/alias.jpg"},
        {"/", "root"},
        {dir_ / "outside", "away"},
        {"2019", "same"},  // a relative link to a folder inside
    };
    for (const auto& [target, link] : kLinks)
      std::filesystem::create_symlink(target, lib_ + "/" + link);
    ASSERT_EQ(::mkfifo((lib_ + "/pipe.mp4").c_str(), 0600), 0);
    // The storage folder itself may be reached through a link.
    std::filesystem::create_symlink(lib_, dir_ / "via");
  }

  TempDir dir_;
  const std::string lib_ = dir_ / "lib";
};

// Both ways of opening, openat2 and one element at a time, give the same.
TEST_F(OpenBelow, OpensOnlyRegularFilesReachedWithoutALink) {
  const std::function<Result<Fd>(std::string_view, std::string_view)> kWays[] = {
      OpenFileBelow, detail::OpenFileBelowByElements};
  const std::string outside = (dir_ / "outside").substr(1);
  const struct {
    std::string root, rel;
    int error;  // 0: opens, and reads "inside"
  } kCases[] = {
      {lib_, "2019/01/a.jpg", 0},
      {dir_ / "via", "2019/01/a.jpg", 0},
      {lib_, "2019//01/./a.jpg", 0},
      {lib_, "2019/01/passwd.mp4", ELOOP},
      {lib_, "2019/01/alias.jpg", ELOOP},
      {lib_, "root/" + outside + "/passwd", ELOOP},
      {lib_, "root/etc/passwd", ELOOP},
      {lib_, "away/passwd", ELOOP},
      {lib_, "same/01/a.jpg", ELOOP},
      {lib_, "2019/01/missing.jpg", ENOENT},
      {lib_, "2019/01", EISDIR},
      {lib_, "pipe.mp4", ENXIO},  // and does not wait for a writer
      {lib_, "../outside/passwd", EINVAL},
      {lib_, "/etc/passwd", EINVAL},
      {lib_, "", EINVAL},
      {dir_ / "missing", "2019/01/a.jpg", ENOENT},
  };
  for (const auto& way : kWays) {
    for (const auto& c : kCases) {
      const Result<Fd> fd = way(c.root, c.rel);
      if (c.error == 0) {
        ASSERT_TRUE(fd.ok()) << c.rel << ": " << fd.message();
        EXPECT_EQ(Content(*fd), "inside") << c.rel;
      } else {
        EXPECT_FALSE(fd.ok()) << c.rel;
        // Kernels answer a link met as a folder with either.
        const int got = fd.status().error_number();
        EXPECT_TRUE(got == c.error || (c.error == ELOOP && got == ENOTDIR))
            << c.rel << ": " << fd.message();
      }
    }
  }
}

TEST_F(OpenBelow, MakesFoldersOnlyThroughNoLink) {
  ASSERT_TRUE(MakeDirBelow(lib_, "thumbnails/2019/01").ok());
  struct stat st {};
  EXPECT_EQ(::lstat((lib_ + "/thumbnails/2019/01").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MakeDirBelow(lib_, "thumbnails/2019/01").ok());  // already there
  for (const char* rel : {"away/made", "root/tmp/made-by-quillet", "same/02"}) {
    EXPECT_FALSE(MakeDirBelow(lib_, rel).ok()) << rel;
  }
  EXPECT_FALSE(Exist(dir_ / "outside/made"));
  EXPECT_FALSE(Exist("/tmp/made-by-quillet"));
  EXPECT_FALSE(Exist(lib_ + "/2019/02"));
}

TEST_F(OpenBelow, CopiesOnlyFilesReachedWithoutALink) {
  ASSERT_TRUE(CopyFileBelow(lib_, "2019/01/a.jpg", dir_ / "backup/a.jpg").ok());
  EXPECT_EQ(ReadFile(dir_ / "backup/a.jpg"), "inside");
  for (const char* rel : {"2019/01/passwd.mp4", "away/passwd", "root/etc/passwd"}) {
    EXPECT_FALSE(CopyFileBelow(lib_, rel, dir_ / "backup/copy").ok()) << rel;
  }
  EXPECT_FALSE(Exist(dir_ / "backup/copy"));
  EXPECT_TRUE(CopyFileBelow(lib_, "2019/01/gone.jpg", dir_ / "backup/gone.jpg").ok());
  EXPECT_FALSE(Exist(dir_ / "backup/gone.jpg"));
}

}  // namespace
}  // namespace quillet
