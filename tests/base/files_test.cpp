/*
 * Tests the file helpers: existence checks, folder creation, copying and moving that keep the
 * modification time and create missing destination folders, removal, and the pure path-text
 * functions. Failed copies and moves are forced with a file size limit, a folder or a file in the
 * way, and a read-only destination folder; each must leave the source, any earlier destination and
 * the folder listing as they were. A missing source counts as nothing to do rather than an error.
 * Other cases check that glob characters in names are taken literally.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ListDir;
using testing::MtimeNs;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Sets a modification time in whole seconds; MtimeNs reads it back in nanoseconds, hence the
// factor of 1'000'000'000 in the checks.
void SetMtime(const std::string& path, long long sec) {
  ASSERT_TRUE(testing::SetModified(path, sec)) << path;
}

TEST(Exist, FilesAndFolders) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "x");
  EXPECT_TRUE(Exist(dir / "a.jpg"));
  EXPECT_TRUE(Exist(dir.path()));
  EXPECT_FALSE(Exist(dir / "b.jpg"));
  // A path below a regular file simply does not exist; asking is no error.
  EXPECT_FALSE(Exist(dir / "a.jpg/inner"));
}

TEST(MakeDir, CreatesParentsAndSkipsExisting) {
  TempDir dir;
  // MakeDir takes several paths; dir.path() already exists and is passed over.
  ASSERT_TRUE(MakeDir(dir / "a/b/c", dir / "d", dir.path()).ok());
  EXPECT_TRUE(Exist(dir / "a/b/c"));
  EXPECT_TRUE(Exist(dir / "d"));
  WriteFile(dir / "file", "x");
  // A file in the way of a parent is an error, and the later paths wait.
  EXPECT_FALSE(MakeDir(dir / "file/sub", dir / "e").ok());
  EXPECT_FALSE(Exist(dir / "e"));
}

TEST(CopyFile, CreatesTheFolderAndKeepsTheModificationTime) {
  TempDir dir;
  WriteFile(dir / "src.jpg", "picture");
  SetMtime(dir / "src.jpg", 1'600'000'000);
  ASSERT_TRUE(CopyFile(dir / "src.jpg", dir / "new/deeper/dst.jpg").ok());
  EXPECT_EQ(ReadFile(dir / "new/deeper/dst.jpg"), "picture");
  // 1'600'000'000 s is 1.6e18 ns, within int64_t's range of about 9.2e18.
  EXPECT_EQ(MtimeNs(dir / "new/deeper/dst.jpg"), 1'600'000'000LL * 1'000'000'000LL);
  EXPECT_EQ(ReadFile(dir / "src.jpg"), "picture");
  // Only dst.jpg: nothing temporary remains beside it.
  EXPECT_EQ(ListDir(dir / "new/deeper"), std::vector<std::string>{"dst.jpg"});
}

TEST(CopyFile, MissingSourceDoesNothing) {
  TempDir dir;
  // A missing source returns ok and does not even create the destination folder.
  EXPECT_TRUE(CopyFile(dir / "absent.jpg", dir / "out/dst.jpg").ok());
  EXPECT_FALSE(Exist(dir / "out"));
}

TEST(CopyFile, OntoItselfKeepsTheContent) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "only copy");
  // "/./" makes the text differ while naming the same file; the copy must not empty the file it
  // reads.
  ASSERT_TRUE(CopyFile(dir / "a.jpg", dir.path() + "/./a.jpg").ok());
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "only copy");
}

TEST(CopyFile, StreamsLargeFiles) {
  TempDir dir;
  // 9 MiB and 7 bytes, filled so that content depends on position and a repeated, dropped or
  // reordered block changes the copy.
  std::string big(9 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 31 + (i >> 13));
  WriteFile(dir / "big.mp4", big);
  ASSERT_TRUE(CopyFile(dir / "big.mp4", dir / "copy/big.mp4").ok());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 9 MiB strings.
  EXPECT_TRUE(ReadFile(dir / "copy/big.mp4") == big);
}

TEST(CopyFileIfAbsent, NeverReplaces) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "new");
  WriteFile(dir / "lib/taken.jpg", "first");
  auto taken = CopyFileIfAbsent(dir / "a.jpg", dir / "lib/taken.jpg");
  ASSERT_TRUE(taken.ok()) << taken.message();
  // False: the destination existed and keeps "first".
  EXPECT_FALSE(*taken);
  EXPECT_EQ(ReadFile(dir / "lib/taken.jpg"), "first");
  auto free = CopyFileIfAbsent(dir / "a.jpg", dir / "lib/free.jpg");
  ASSERT_TRUE(free.ok()) << free.message();
  EXPECT_TRUE(*free);
  EXPECT_EQ(ReadFile(dir / "lib/free.jpg"), "new");
  EXPECT_EQ(ListDir(dir / "lib"), (std::vector<std::string>{"free.jpg", "taken.jpg"}));
}

TEST(MoveFile, ReplacesAnExistingFileWithTheSourcesTime) {
  TempDir dir;
  WriteFile(dir / "src.jpg", "new");
  WriteFile(dir / "lib/dst.jpg", "old and longer");
  SetMtime(dir / "src.jpg", 1'500'000'000);
  ASSERT_TRUE(MoveFile(dir / "src.jpg", dir / "lib/dst.jpg").ok());
  EXPECT_FALSE(Exist(dir / "src.jpg"));
  EXPECT_EQ(ReadFile(dir / "lib/dst.jpg"), "new");
  // The destination carries the source's time, not the time of the move.
  EXPECT_EQ(MtimeNs(dir / "lib/dst.jpg"), 1'500'000'000LL * 1'000'000'000LL);
  EXPECT_EQ(ListDir(dir / "lib"), std::vector<std::string>{"dst.jpg"});
}

TEST(MoveFile, MissingSourceChangesNothing) {
  TempDir dir;
  WriteFile(dir / "lib/dst.jpg", "kept");
  EXPECT_TRUE(MoveFile(dir / "absent.jpg", dir / "lib/dst.jpg").ok());
  EXPECT_TRUE(MoveFile(dir / "absent.jpg", dir / "new/dst.jpg").ok());
  EXPECT_EQ(ReadFile(dir / "lib/dst.jpg"), "kept");
  EXPECT_FALSE(Exist(dir / "new"));
}

TEST(MoveFile, OntoItselfNeverDeletes) {
  TempDir dir;
  WriteFile(dir / "lib/a.jpg", "only copy");
  // Three spellings of one path, plus one through a link to lib where a link can be made.
  std::vector<std::string> sames = {dir / "lib/a.jpg", dir.path() + "/lib//a.jpg",
                                    dir.path() + "/lib/./a.jpg"};
  // Through a link where one can be made (not under Wine).
  if (testing::MakeLink(dir / "lib", dir / "link", true)) sames.push_back(dir / "link/a.jpg");
  for (const std::string& same : sames) {
    // Moving a file onto itself must keep it rather than copy and then delete the source.
    ASSERT_TRUE(MoveFile(dir / "lib/a.jpg", same).ok()) << same;
    EXPECT_EQ(ReadFile(dir / "lib/a.jpg"), "only copy") << same;
  }
}

// Runs MoveFile in a child whose file size limit is `limit` bytes, so that
// the copy fails part way even for root; none where there is no such limit.
std::optional<Status> MoveWithSizeLimit(const std::string& src, const std::string& dst,
                                        uint64_t limit) {
  // The child's string is empty for success and the error message otherwise; nullopt means no size
  // limit could be set.
  const std::optional<std::string> text = testing::WithFileSizeLimit(limit, [&] {
    const Status s = MoveFile(src, dst);
    return s.ok() ? std::string() : s.message();
  });
  if (!text) return std::nullopt;
  return text->empty() ? Status() : Status::Error(*text);
}

TEST(MoveFile, KeepsSourceWhenCopyFails) {
  TempDir dir;
  const std::string content(256 * 1024, 'v');
  WriteFile(dir / "video.mp4", content);
  WriteFile(dir / "lib/dst.mp4", "previous");

  // The copy breaks off after 4 KiB (where a file size limit exists: not on
  // Windows).
  if (const auto cut = MoveWithSizeLimit(dir / "video.mp4", dir / "lib/dst.mp4", 4096)) {
    EXPECT_FALSE(cut->ok());
    EXPECT_EQ(ReadFile(dir / "video.mp4"), content);
    EXPECT_EQ(ReadFile(dir / "lib/dst.mp4"), "previous");
    // No partial file is left in lib.
    EXPECT_EQ(ListDir(dir / "lib"), std::vector<std::string>{"dst.mp4"});
  }

  // The destination is a folder: the content is written, the rename fails.
  ASSERT_TRUE(MakeDir(dir / "lib/taken.mp4/inner").ok());
  EXPECT_FALSE(MoveFile(dir / "video.mp4", dir / "lib/taken.mp4").ok());
  EXPECT_EQ(ReadFile(dir / "video.mp4"), content);
  EXPECT_EQ(ListDir(dir / "lib"), (std::vector<std::string>{"dst.mp4", "taken.mp4"}));

  // A file stands where the destination's folder should be.
  WriteFile(dir / "blocker", "x");
  // The destination's folder cannot be made, since blocker is a file.
  EXPECT_FALSE(MoveFile(dir / "video.mp4", dir / "blocker/dst.mp4").ok());
  EXPECT_EQ(ReadFile(dir / "video.mp4"), content);
}

TEST(MoveFile, KeepsSourceWhenTheDestinationFolderIsReadOnly) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "photo");
  ASSERT_TRUE(MakeDir(dir / "ro").ok());
  {
    const testing::ReadOnlyFolder read_only(dir / "ro");
    if (!read_only.ok()) GTEST_SKIP() << "no folder can be made read-only here";
    EXPECT_FALSE(MoveFile(dir / "a.jpg", dir / "ro/a.jpg").ok());
  }
  // The move failed, so the source was never removed.
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "photo");
  // Nothing was left inside the read-only folder.
  EXPECT_TRUE(ListDir(dir / "ro").empty());
}

TEST(Remove, PassesOverMissingPathsAndStopsAtTheFirstError) {
  TempDir dir;
  WriteFile(dir / "a", "1");
  WriteFile(dir / "full/x", "2");
  WriteFile(dir / "b", "3");
  ASSERT_TRUE(MakeDir(dir / "empty").ok());
  // A missing path counts as removed, and an empty folder is removed.
  EXPECT_TRUE(Remove(dir / "absent").ok());
  EXPECT_TRUE(Remove(dir / "empty").ok());
  EXPECT_FALSE(Exist(dir / "empty"));
  // Paths go in order: a is removed, the non-empty folder full fails, and b after it is left
  // untouched.
  EXPECT_FALSE(Remove(dir / "a", dir / "full", dir / "b").ok());
  EXPECT_FALSE(Exist(dir / "a"));
  EXPECT_TRUE(Exist(dir / "full/x"));
  EXPECT_TRUE(Exist(dir / "b"));
}

TEST(FileFunctions, TakePatternCharactersLiterally) {
  // Windows refuses "*" and "?" in names; brackets it takes.
  if (testing::kWindows) GTEST_SKIP() << "Windows has no file names with * or ?";
  TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg", "[ab].jpg", "*.jpg", "?.jpg"}) {
    WriteFile(dir / (std::string("x[1]/") + name), name);
  }
  const std::string folder = dir / "x[1]";
  // As a pattern "[a].jpg" would match a.jpg; Exist must not.
  EXPECT_FALSE(Exist(folder + "/[a].jpg"));
  EXPECT_FALSE(Exist(folder + "/c*.jpg"));

  ASSERT_TRUE(MoveFile(folder + "/[ab].jpg", dir / "out[?]/[ab].jpg").ok());
  EXPECT_EQ(ReadFile(dir / "out[?]/[ab].jpg"), "[ab].jpg");
  ASSERT_TRUE(CopyFile(folder + "/?.jpg", dir / "out[?]/?.jpg").ok());
  // Removes only the file literally named "*.jpg".
  ASSERT_TRUE(Remove(folder + "/*.jpg").ok());
  EXPECT_EQ(ListDir(folder), (std::vector<std::string>{"?.jpg", "a.jpg", "b.jpg"}));
  EXPECT_EQ(ListDir(dir / "out[?]"), (std::vector<std::string>{"?.jpg", "[ab].jpg"}));
}

TEST(RelativeBelow, NeverLeavesTheFolder) {
  // Leading slashes, repeated slashes and "." elements are dropped. Any ".." element, including
  // one separated by backslashes, an embedded NUL, or a path that reduces to nothing gives
  // nullopt. Dots inside a name, as in "a..b", are kept.
  const struct {
    std::string_view path;
    std::optional<std::string> want;
  } cases[] = {
      {"2024/05/a.jpg", "2024/05/a.jpg"},
      {"/2024//05/./a.jpg", "2024/05/a.jpg"},
      {"/etc/passwd", "etc/passwd"},
      {"2024/../../x", std::nullopt},
      {"..", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"", std::nullopt},
      {"/./", std::nullopt},
      {"a..b/..c", "a..b/..c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RelativeBelow(c.path), c.want) << c.path;
}

TEST(PathText, DirBaseJoin) {
  const struct {
    std::string_view path, dir, base;
  } cases[] = {
      {"photo.tool/photos.exe", "photo.tool", "photos.exe"},
      {"quillet", ".", "quillet"},
      {"/usr/bin/quillet", "/usr/bin", "quillet"},
      {"/quillet", "/", "quillet"},
      {"./quillet", ".", "quillet"},
      {"a//b", "a", "b"},
  };
  // DirName gives "." for a bare or "./" name, "/" for a top-level one, and "a" for "a//b".
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
  // Duplicate slashes at the join are merged, and an empty first part leaves the second as it is.
  EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace quillet
