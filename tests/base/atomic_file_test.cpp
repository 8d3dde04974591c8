/*
 * Tests AtomicFile, which writes into a hidden temporary beside its target and puts the bytes in
 * place only at Commit. It also tests the helpers that read a temporary's owning process from its
 * name and remove temporaries of ended processes, and the Fd descriptor owner. Each test builds
 * files in a TempDir and compares the folder listing, so a leftover temporary shows up as an extra
 * entry. Commit is checked in its default replacing form and with Replace::kNever, which reports
 * false instead of overwriting.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fd.h"
#include "base/glob.h"
#include "base/system.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Opens a file for reading under a test expectation. On failure it records the message and returns
// an empty Fd, so the caller's own checks fail rather than the test dereferencing an unchecked
// Result.
Fd OpenRead(const std::string& path) {
  Result<Fd> fd = Fd::OpenRead(path);
  EXPECT_TRUE(fd.ok()) << fd.status().message();
  return fd.ok() ? std::move(*fd) : Fd();
}

TEST(AtomicFile, TargetAppearsOnlyAtCommit) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "old");
  Result<AtomicFile> file = AtomicFile::Create(dir / "a.jpg");
  ASSERT_TRUE(file.ok()) << file.status().message();
  ASSERT_TRUE(file->Write("new ").ok());
  ASSERT_TRUE(file->Write("bytes").ok());
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "old");
  // Two entries: the untouched old target and the temporary holding "new bytes".
  EXPECT_EQ(ListDir(dir.path()).size(), 2u);

  Result<bool> placed = file->Commit();
  ASSERT_TRUE(placed.ok()) << placed.status().message();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "new bytes");
  // Commit renames the temporary onto the target, so only a.jpg remains.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(AtomicFile, NeverReplacingLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "old");
  Result<AtomicFile> file = AtomicFile::Create(dir / "a.jpg");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->Write("new").ok());
  Result<bool> placed = file->Commit(Replace::kNever);
  ASSERT_TRUE(placed.ok()) << placed.status().message();
  // False is no error: the target existed and kNever kept it, and the listing below shows the
  // temporary was removed as well.
  EXPECT_FALSE(*placed);
  EXPECT_EQ(ReadFile(dir / "a.jpg"), "old");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.jpg"});

  // With no file at the target, kNever places the content and reports true.
  Result<AtomicFile> fresh = AtomicFile::Create(dir / "b.jpg");
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(fresh->Write("b").ok());
  placed = fresh->Commit(Replace::kNever);
  ASSERT_TRUE(placed.ok() && *placed);
  EXPECT_EQ(ReadFile(dir / "b.jpg"), "b");
}

TEST(AtomicFile, AbandonedOrMovedFromLeavesNothing) {
  TempDir dir;
  {
    Result<AtomicFile> file = AtomicFile::Create(dir / "a.png");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Write("half").ok());
    // The move hands the temporary to `moved`; later writes append to the same file, so the folder
    // still holds one entry.
    AtomicFile moved = std::move(*file);
    ASSERT_TRUE(moved.Write(" written").ok());
    EXPECT_EQ(ListDir(dir.path()).size(), 1u);
  }
  // Neither object was committed, so leaving the scope deleted the one temporary.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(AtomicFile, TemporaryNamesAreNoMediaFiles) {
  TempDir dir;
  for (const char* name : {"a.jpg", "b.JPG", "c.png", "d.mp4", "e.MOV"}) {
    Result<AtomicFile> file = AtomicFile::Create(dir / name);
    ASSERT_TRUE(file.ok());
    // Drops the folder path and its slash, leaving the bare temporary name.
    const std::string temp = file->temp_path().substr(dir.path().size() + 1);
    EXPECT_EQ(temp.front(), '.') << temp;
    // Every pattern is "*" and an extension.
    for (const std::string& pattern : MediaPatterns()) {
      ASSERT_EQ(pattern.front(), '*');
      // No media extension may end the name, so that Glob over MediaPatterns, checked after the
      // loop, never picks up a half-written file.
      EXPECT_FALSE(temp.ends_with(pattern.substr(1))) << temp << " " << pattern;
    }
  }
  EXPECT_TRUE(Glob(dir.path(), MediaPatterns()).empty());
}

TEST(AtomicFile, AppendsRangesOfAnotherFile) {
  TempDir dir;
  WriteFile(dir / "src", "0123456789");
  const Fd src = OpenRead(dir / "src");
  struct Case {
    uint64_t offset;
    uint64_t length;
    const char* want;  // nullptr: an error, and the target untouched
  };
  // Ranges of the ten bytes "0123456789": {3, 4} gives "3456", kToEnd reads from the offset to the
  // end (from 10 that is ""), and {8, 5} asks for bytes 8 to 12, past the end, and fails.
  const Case cases[] = {
      {0, AtomicFile::kToEnd, "0123456789"}, {3, 4, "3456"},
      {7, AtomicFile::kToEnd, "789"},        {10, 0, ""},
      {10, AtomicFile::kToEnd, ""},          {8, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    // Resetting dst each round lets a failing, uncommitted case be seen to leave it alone.
    WriteFile(dir / "dst", "before");
    Result<AtomicFile> file = AtomicFile::Create(dir / "dst");
    ASSERT_TRUE(file.ok());
    const Status s = file->Append(src, c.offset, c.length);
    if (c.want == nullptr) {
      EXPECT_FALSE(s.ok());
      // The failed case is never committed; its AtomicFile is dropped at the end of the round.
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(file->Commit().ok());
    EXPECT_EQ(ReadFile(dir / "dst"), c.want);
  }
  // The last case, {8, 5}, failed after dst was reset, so "before" shows the failed Append changed
  // nothing.
  EXPECT_EQ(ReadFile(dir / "dst"), "before");
  // No temporary of the failed case is left behind.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(AtomicFile, MissingFolderIsAnError) {
  TempDir dir;
  Result<AtomicFile> file = AtomicFile::Create(dir / "none/a.jpg");
  ASSERT_FALSE(file.ok());
  // The error message names the requested path.
  EXPECT_NE(file.status().message().find(dir / "none/a.jpg"), std::string::npos);
}

TEST(TemporaryOwner, ReadsOnlyTheNamesAtomicFileMakes) {
  // An owner is read only from "." + name + ".part-" + pid + "-" + counter. The last ".part-"
  // counts, so ".x.part-1-2.part-9-3" gives 9. A name with no leading dot, an empty, negative or
  // non-numeric field, text after the counter, or an empty name before ".part" gives none.
  const struct {
    const char* name;
    pid_t owner;  // 0: not a temporary name
  } cases[] = {
      {".a.jpg.part-123-0", 123},
      {".IMG 1.JPG.part-7-42", 7},
      {".x.part-1-2.part-9-3", 9},
      {"a.jpg.part-123-0", 0},
      {".a.jpg.part-123-", 0},
      {".a.jpg.part--1-0", 0},
      {".a.jpg.part-12x-0", 0},
      {".a.jpg.part-123-0.jpg", 0},
      {".part-5-5", 0},
      {".a.jpg", 0},
  };
  // value_or(0) turns "no owner" into the table's 0.
  for (const auto& c : cases)
    EXPECT_EQ(TemporaryOwner(c.name).value_or(0), c.owner) << c.name;
}

TEST(RemoveAbandonedTemporaries, RemovesOnlyThoseOfEndedProcesses) {
  TempDir dir;
  // The id of a process that no longer runs, so temporaries carrying it count as abandoned.
  const int64_t ended = testing::EndedProcessId();
  ASSERT_GT(ended, 0);
  // Suffixes "-<pid>-0" make temporary names owned by this process and by the ended one.
  const std::string mine = "-" + std::to_string(CurrentProcessId()) + "-0";
  const std::string gone = "-" + std::to_string(ended) + "-0";
  WriteFile(dir / ("2021/05/.a.jpg.part" + gone), "cut off");
  WriteFile(dir / ("recyclebin/.b.jpg.part" + gone), "cut off");
  WriteFile(dir / ("2021/05/.c.jpg.part" + mine), "being written");
  WriteFile(dir / "2021/05/a.jpg", "photo");
  // Text after the counter makes this no temporary name, so it is kept.
  WriteFile(dir / ("2021/05/.d.jpg.part" + gone + ".jpg"), "not ours");
  // Exactly two removals, found in nested folders including recyclebin: the ended process's a.jpg
  // and b.jpg temporaries. The live process's file, the photo and the odd name stay.
  EXPECT_EQ(RemoveAbandonedTemporaries(dir.path()), 2);
  EXPECT_EQ(
      ListDir(dir / "2021/05"),
      (std::vector<std::string>{".c.jpg.part" + mine, ".d.jpg.part" + gone + ".jpg", "a.jpg"}));
  EXPECT_TRUE(ListDir(dir / "recyclebin").empty());
  // A missing root removes nothing and counts 0.
  EXPECT_EQ(RemoveAbandonedTemporaries(dir / "absent"), 0);
}

TEST(Fd, ClosesOnceWhateverOwnsIt) {
  TempDir dir;
  WriteFile(dir / "a", "x");
  Fd first = OpenRead(dir / "a");
  const int raw = first.get();
  ASSERT_GE(raw, 0);
  // The move empties `first`, so only `second` closes the descriptor.
  Fd second = std::move(first);
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(testing::DescriptorOpen(raw));
  EXPECT_TRUE(second.Close("a").ok());
  EXPECT_FALSE(second.valid());
  EXPECT_FALSE(testing::DescriptorOpen(raw));
  EXPECT_TRUE(second.Close("a").ok());  // nothing left to close
}

}  // namespace
}  // namespace quillet
