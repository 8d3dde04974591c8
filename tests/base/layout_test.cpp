#include "base/layout.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_util.h"

namespace quillet {
namespace {

TEST(Layout, NamesEveryPlaceBelowTheStorageFolder) {
  EXPECT_EQ(MediaPath("/lib", "2021/05", "a.jpg"), "/lib/2021/05/a.jpg");
  EXPECT_EQ(MediaPath("/lib/", "0000", "b.png"), "/lib/0000/b.png");
  EXPECT_EQ(RecyclePath("/lib", "a.jpg"), "/lib/recyclebin/a.jpg");
  EXPECT_EQ(PosterPath("/lib", "v.mp4"), "/lib/thumbnails/v.mp4.png");
}

TEST(Layout, LibraryFilesLeaveOutTheRecycleBinAndPostersUnlessKept) {
  testing::TempDir dir;
  for (const char* f : {"2021/05/a.jpg", "2021/05/v.mp4", "recyclebin/old.jpg",
                        "thumbnails/v.mp4.png", "notes.txt"}) {
    testing::WriteFile(dir / f, "x");
  }
  const auto relative = [&](std::vector<std::string> files) {
    for (std::string& f : files)
      f = f.substr(dir.path().size() + 1);
    std::sort(files.begin(), files.end());
    return files;
  };
  EXPECT_EQ(relative(LibraryFiles(dir.path())),
            (std::vector<std::string>{"2021/05/a.jpg", "2021/05/v.mp4"}));
  EXPECT_EQ(relative(LibraryFiles(dir.path(), Posters::kKept)),
            (std::vector<std::string>{"2021/05/a.jpg", "2021/05/v.mp4", "thumbnails/v.mp4.png"}));
}

}  // namespace
}  // namespace quillet
