/*
 * Tests Glob, which walks a folder tree and returns the files whose names match any of the given
 * patterns, and DiffFunc, which splits two lists by key. The media patterns match all-lower and
 * all-upper extensions, not mixed case, and include ".jpeg". Results list each folder's files
 * before its subfolders, folders in name order, with a folder's files grouped by pattern. Missing
 * roots, folders named like media, pipes, devices, dangling links and links to folders give
 * nothing.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

#include "base/slices.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Strips the TempDir path and its slash from each result.
std::vector<std::string> Relative(const TempDir& dir, std::vector<std::string> paths) {
  for (auto& p : paths)
    p = p.substr(dir.path().size() + 1);
  return paths;
}

TEST(Glob, WalksFoldersInNameOrderGroupingByPattern) {
  TempDir dir;
  for (const char* f : {"a.jpg", "b.JPG", "c.Jpg", "sub/d.mp4", "sub/e.txt", "A.PNG", "z.mov",
                        "sub/inner/f.MOV", "t/g.png"}) {
    WriteFile(dir / f, "x");
  }
  // c.Jpg, with a mixed-case extension, and e.txt are left out; the root's files come first, then
  // sub and its inner folder, then t.
  EXPECT_EQ(Relative(dir, Glob(dir.path(), MediaPatterns())),
            (std::vector<std::string>{"b.JPG", "A.PNG", "a.jpg", "z.mov", "sub/d.mp4",
                                      "sub/inner/f.MOV", "t/g.png"}));
}

// The folder search of import, sync and backup takes ".jpeg" photos as it
// takes ".jpg" ones.
TEST(Glob, TakesJpegPhotosByBothExtensions) {
  TempDir dir;
  for (const char* f : {"a.jpeg", "b.JPEG", "c.Jpeg", "d.jpeg.part", "e.jpe", "sub/f.jpeg"}) {
    WriteFile(dir / f, "x");
  }
  // Mixed case, a ".part" suffix and ".jpe" do not match.
  EXPECT_EQ(Relative(dir, Glob(dir.path(), MediaPatterns())),
            (std::vector<std::string>{"b.JPEG", "a.jpeg", "sub/f.jpeg"}));
}

TEST(Glob, TakesFolderNamesLiterally) {
  TempDir dir;
  // Windows refuses "*" and "?" in names: brackets are tried there.
  std::vector<std::string> names = {"trip [2021]/a.jpg", "[ab]/c.mp4", "a/d.jpg"};
  if (!testing::kWindows) names.push_back("x*?/b.png");
  for (const std::string& f : names)
    WriteFile(dir / f, "x");
  // The brackets in the root's name must not act as a character class.
  EXPECT_EQ(Relative(dir, Glob(dir / "trip [2021]", MediaPatterns())),
            std::vector<std::string>{"trip [2021]/a.jpg"});
  EXPECT_EQ(Relative(dir, Glob(dir / "[ab]", MediaPatterns())),
            std::vector<std::string>{"[ab]/c.mp4"});
  std::vector<std::string> all = {"[ab]/c.mp4", "a/d.jpg", "trip [2021]/a.jpg"};
  if (!testing::kWindows) all.push_back("x*?/b.png");
  EXPECT_EQ(Relative(dir, Glob(dir.path(), MediaPatterns())), all);
}

TEST(Glob, MissingRootsAndFoldersNamedLikeMediaGiveNothing) {
  TempDir dir;
  EXPECT_TRUE(Glob(dir / "absent", MediaPatterns()).empty());
  WriteFile(dir / "album.jpg/inside.txt", "x");
  WriteFile(dir / "file.jpg", "x");
  EXPECT_TRUE(Glob(dir / "file.jpg", MediaPatterns()).empty());  // a root that is a file
  // album.jpg is a folder, so only file.jpg is listed.
  EXPECT_EQ(Relative(dir, Glob(dir.path(), MediaPatterns())), std::vector<std::string>{"file.jpg"});
}

TEST(Glob, OnlyRegularFilesAndLinksToThem) {
  TempDir dir;
  WriteFile(dir / "real.jpg", "x");
  if (!testing::MakeLink("real.jpg", dir / "link.jpg")) {
    GTEST_SKIP() << "no symbolic links here (Wine makes none)";
  }
  (void)testing::MakeFifo(dir / "pipe.jpg");  // would block its reader (none on Windows)
  ASSERT_TRUE(testing::MakeLink("absent.jpg", dir / "dangling.jpg"));
  if (!testing::kWindows) {
    ASSERT_TRUE(testing::MakeLink("/dev/null", dir / "device.png"));
  }
  // Only the file and the link to it; the pipe, the dangling link and the link to a device are
  // passed over.
  EXPECT_EQ(Relative(dir, Glob(dir.path(), MediaPatterns())),
            (std::vector<std::string>{"link.jpg", "real.jpg"}));
}

struct Row {
  std::string key;
  int value;
};

TEST(DiffFunc, KeepsOnlyKeysOnOneSide) {
  const std::vector<Row> a{{"a", 1}, {"b", 2}, {"c", 3}};
  const std::vector<std::string> b{"b", "c", "d"};
  // Each side's key comes from its own function; only_a keeps rows of a whose key b lacks, and
  // only_b the reverse.
  const auto [only_a, only_b] = DiffFunc(
      a, b, [](const Row& r) { return r.key; }, [](const std::string& s) { return s; });
  ASSERT_EQ(only_a.size(), 1u);
  EXPECT_EQ(only_a[0].key, "a");
  EXPECT_EQ(only_b, std::vector<std::string>{"d"});
}

TEST(DiffFunc, LaterDuplicatesStandForTheirKey) {
  const std::vector<Row> a{{"x", 1}, {"y", 2}, {"x", 3}};
  const std::vector<Row> b{{"y", 9}, {"z", 1}, {"z", 2}};
  auto key = [](const Row& r) { return r.key; };
  // For a duplicated key the last element stands for it: x's row with value 3 and z's with value
  // 2.
  const auto [only_a, only_b] = DiffFunc(a, b, key, key);
  ASSERT_EQ(only_a.size(), 1u);
  EXPECT_EQ(only_a[0].value, 3);
  ASSERT_EQ(only_b.size(), 1u);
  EXPECT_EQ(only_b[0].value, 2);
  // Two empty inputs give empty results.
  EXPECT_TRUE(DiffFunc(std::vector<Row>{}, std::vector<Row>{}, key, key).first.empty());
}

}  // namespace
}  // namespace quillet
