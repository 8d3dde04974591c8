/*
 * Tests the functions that open a file, make folders and copy from below a storage folder. They
 * refuse any path that passes through a symbolic link, leaves the folder, or ends at something
 * other than a regular file. The OpenBelow fixture builds a lib folder with links pointing
 * outside, at the root, back inside, and at a file inside, plus a named pipe, and skips where
 * links cannot be made. One table runs through both OpenFileBelow and
 * detail::OpenFileBelowByElements, so the two must agree on every success and error number.
 */
#include "base/beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "base/fd.h"
#include "base/files.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The content of the file open as `fd`.
std::string Content(const Fd& fd) {
  // Reads at most 64 bytes from offset 0, enough for the short contents written here; a failed
  // read gives "".
  std::string out(64, '\0');
  const Result<size_t> n = ReadAt(fd, out.data(), out.size(), 0, "content");
  out.resize(n.ok() ? *n : 0);
  return out;
}

class OpenBelow : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "outside/passwd", "outside");
    WriteFile(dir_ / "lib/2019/01/a.jpg", "inside");
    // Pairs of target and link name below lib_. MakeLink's third argument marks links to folders,
    // which are the names not ending in .jpg or .mp4.
    const std::pair<std::string, std::string> kLinks[] = {
        {dir_ / "outside/passwd", "2019/01/passwd.mp4"},
        {dir_ / "lib/2019/01/a.jpg", "2019/01/alias.jpg"},
        {"/", "root"},
        {dir_ / "outside", "away"},
        {"2019", "same"},  // a relative link to a folder inside
    };
    for (const auto& [target, link] : kLinks) {
      if (!testing::MakeLink(target, lib_ + "/" + link,
                             !link.ends_with(".jpg") && !link.ends_with(".mp4"))) {
        GTEST_SKIP() << "no symbolic links here (Wine makes none)";
      }
    }
    fifo_ = testing::MakeFifo(lib_ + "/pipe.mp4");
    // The storage folder itself may be reached through a link.
    ASSERT_TRUE(testing::MakeLink(lib_, dir_ / "via", true));
  }

  TempDir dir_;
  // dir_ is declared first and so built first, which makes its path available here.
  const std::string lib_ = dir_ / "lib";
  bool fifo_ = false;  // pipe.mp4 is a named pipe (none on Windows)
};

// Both ways of opening, openat2 and one element at a time, give the same.
TEST_F(OpenBelow, OpensOnlyRegularFilesReachedWithoutALink) {
  const std::function<Result<Fd>(std::string_view, std::string_view)> kWays[] = {
      OpenFileBelow, detail::OpenFileBelowByElements};
  // The outside folder's absolute path without its leading slash, so "root/" + it reaches the same
  // folder through the link to "/".
  const std::string outside = (dir_ / "outside").substr(1);
  // Each case with error 0 reaches lib/2019/01/a.jpg; repeated slashes and "." elements are
  // accepted. A link anywhere on the way gives ELOOP, even "same", which stays inside. A relative
  // path that is empty, absolute or starts with ".." gives EINVAL.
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
      // Where no pipe could be made, its case is skipped.
      if (c.rel == "pipe.mp4" && !fifo_) continue;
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
  const Result<FileInfo> st = StatPath(lib_ + "/thumbnails/2019/01", Links::kNotFollowed);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(st->kind, FileKind::kFolder);
  EXPECT_TRUE(MakeDirBelow(lib_, "thumbnails/2019/01").ok());  // already there
  // Each path passes through a link, to outside, to the root, or to 2019, so each must fail.
  for (const char* rel : {"away/made", "root/tmp/made-by-quillet", "same/02"}) {
    EXPECT_FALSE(MakeDirBelow(lib_, rel).ok()) << rel;
  }
  EXPECT_FALSE(Exist(dir_ / "outside/made"));
  EXPECT_FALSE(Exist("/tmp/made-by-quillet"));
  // "same" links to 2019, so a folder made through it would show up here.
  EXPECT_FALSE(Exist(lib_ + "/2019/02"));
}

TEST_F(OpenBelow, CopiesOnlyFilesReachedWithoutALink) {
  ASSERT_TRUE(CopyFileBelow(lib_, "2019/01/a.jpg", dir_ / "backup/a.jpg").ok());
  EXPECT_EQ(ReadFile(dir_ / "backup/a.jpg"), "inside");
  for (const char* rel : {"2019/01/passwd.mp4", "away/passwd", "root/etc/passwd"}) {
    // Each source is reached through a link and is refused; no copy is made.
    EXPECT_FALSE(CopyFileBelow(lib_, rel, dir_ / "backup/copy").ok()) << rel;
  }
  EXPECT_FALSE(Exist(dir_ / "backup/copy"));
  // A missing source is no error and produces no file.
  EXPECT_TRUE(CopyFileBelow(lib_, "2019/01/gone.jpg", dir_ / "backup/gone.jpg").ok());
  EXPECT_FALSE(Exist(dir_ / "backup/gone.jpg"));
}

}  // namespace
}  // namespace quillet
