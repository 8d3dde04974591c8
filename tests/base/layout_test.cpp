/*
 * Tests the path builders that place media, recycled files and video posters below a storage
 * folder, and LibraryFiles, which lists the media of a storage folder. LibraryFiles leaves out
 * recyclebin, leaves out thumbnails unless given Posters::kKept, and passes over symbolic links
 * unless given FileLinks::kTaken. Even then it takes only links to files and walks no link to a
 * folder.
 */
#include "base/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_util.h"

namespace quillet {
namespace {

TEST(Layout, NamesEveryPlaceBelowTheStorageFolder) {
  EXPECT_EQ(MediaPath("/lib", "2021/05", "a.jpg"), "/lib/2021/05/a.jpg");
  // A trailing slash on the root gives no doubled slash.
  EXPECT_EQ(MediaPath("/lib/", "0000", "b.png"), "/lib/0000/b.png");
  EXPECT_EQ(RecyclePath("/lib", "a.jpg"), "/lib/recyclebin/a.jpg");
  // A poster is the video's full name plus ".png", under thumbnails in the same relative folders.
  EXPECT_EQ(PosterPath("/lib", "v.mp4"), "/lib/thumbnails/v.mp4.png");
  EXPECT_EQ(PosterPath("/lib", "2024/05/v.mp4"), "/lib/thumbnails/2024/05/v.mp4.png");
  EXPECT_EQ(PosterBelow("0000/V.MOV"), "thumbnails/0000/V.MOV.png");
}

TEST(Layout, LibraryFilesLeaveOutTheRecycleBinAndPostersUnlessKept) {
  testing::TempDir dir;
  for (const char* f : {"2021/05/a.jpg", "2021/05/v.mp4", "recyclebin/old.jpg",
                        "thumbnails/v.mp4.png", "notes.txt"}) {
    testing::WriteFile(dir / f, "x");
  }
  // Strips the root and sorts, so the check does not depend on listing order.
  const auto relative = [&](std::vector<std::string> files) {
    for (std::string& f : files)
      f = f.substr(dir.path().size() + 1);
    std::sort(files.begin(), files.end());
    return files;
  };
  // notes.txt is no media, and recyclebin and thumbnails are left out.
  EXPECT_EQ(relative(LibraryFiles(dir.path())),
            (std::vector<std::string>{"2021/05/a.jpg", "2021/05/v.mp4"}));
  EXPECT_EQ(relative(LibraryFiles(dir.path(), Posters::kKept)),
            (std::vector<std::string>{"2021/05/a.jpg", "2021/05/v.mp4", "thumbnails/v.mp4.png"}));
}

// A link in the storage folder is no media of the library: its target may
// be any file of the machine. A chosen import folder takes links to files
// as the files. Links to folders are walked by neither.
TEST(Layout, LibraryFilesLeaveOutLinksUnlessTaken) {
  testing::TempDir dir;
  testing::WriteFile(dir / "outside/secret.jpg", "x");
  testing::WriteFile(dir / "outside/deep/v.mp4", "x");
  testing::WriteFile(dir / "lib/2021/05/a.jpg", "x");
  if (!testing::MakeLink(dir / "outside/secret.jpg", dir / "lib/2021/05/passwd.jpg")) {
    GTEST_SKIP() << "no symbolic links here (Wine makes none)";
  }
  ASSERT_TRUE(testing::MakeLink(dir / "lib/2021/05/a.jpg", dir / "lib/2021/05/alias.jpg"));
  ASSERT_TRUE(testing::MakeLink(dir / "outside", dir / "lib/away", true));
  ASSERT_TRUE(testing::MakeLink(testing::kWindows ? "C:/" : "/", dir / "lib/root", true));
  const auto relative = [&](std::vector<std::string> files) {
    for (std::string& f : files)
      f = f.substr(dir.path().size() + 5);
    std::sort(files.begin(), files.end());
    return files;
  };
  EXPECT_EQ(relative(LibraryFiles(dir / "lib")), std::vector<std::string>{"2021/05/a.jpg"});
  EXPECT_EQ(relative(LibraryFiles(dir / "lib", Posters::kKept)),
            std::vector<std::string>{"2021/05/a.jpg"});
  // Links to files count as the files; away and root link to folders and are not walked, so
  // nothing below outside appears.
  EXPECT_EQ(relative(LibraryFiles(dir / "lib", Posters::kLeftOut, FileLinks::kTaken)),
            (std::vector<std::string>{"2021/05/a.jpg", "2021/05/alias.jpg", "2021/05/passwd.jpg"}));
}

}  // namespace
}  // namespace quillet
