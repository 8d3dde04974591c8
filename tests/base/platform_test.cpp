// The system seam of base/ (files.h, fd.h, atomic_file.h, process.h,
// clock.h, system.h) on the system it runs on: Linux, or Windows under
// Wine. Real files in a fresh temporary folder, real programs. Cases only
// Windows has (a file held open without leave to delete it, names Windows
// refuses) are under _WIN32. Uses nothing but base/ and GoogleTest, so it
// builds wherever base/ does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/beneath.h"
#include "base/clock.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/glob.h"
#include "base/instance.h"
#include "base/process.h"
#include "base/system.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#undef CopyFile  // files.h's, not the system's
#undef MoveFile
#endif

namespace quillet {
namespace {

using std::chrono::milliseconds;

// Deletes `path` and everything below it; links go, never what they name.
void RemoveTree(const std::string& path) {
  const Result<FileInfo> st = StatPath(path, Links::kNotFollowed);
  if (!st.ok()) return;
  if (st->kind == FileKind::kFolder) {
    if (const auto entries = ListFolder(path); entries.ok()) {
      for (const FolderEntry& e : *entries)
        RemoveTree(JoinPath(path, e.name));
    }
  }
  (void)Remove(path);
}

// A fresh folder in the temp folder, gone with the object.
class Scratch {
 public:
  Scratch() {
    static std::atomic<int> counter{0};
    path_ = JoinPath(TempFolder(), "quillet-platform-" + std::to_string(CurrentProcessId()) + "-" +
                                       std::to_string(counter++));
    RemoveTree(path_);
    EXPECT_TRUE(MakeNewDir(path_).ok()) << path_;
  }
  ~Scratch() { RemoveTree(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(std::string_view rel) const { return JoinPath(path_, rel); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, std::string_view bytes) {
  ASSERT_TRUE(MakeDir(DirName(path)).ok()) << path;
  const Status s = WriteFileWhole(path, bytes);
  ASSERT_TRUE(s.ok()) << s.message();
}

std::string Content(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path, 1 << 20);
  return text.ok() ? *text : "<" + text.message() + ">";
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (const auto entries = ListFolder(folder); entries.ok()) {
    for (const FolderEntry& e : *entries)
      names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every way a file is put in place without replacing: a target that is
// there is never touched, and the source stays where it was.
TEST(Moves, NeverReplace) {
  struct Way {
    const char* name;
    std::function<Result<bool>(const std::string&, const std::string&)> move;
  };
  const Way ways[] = {
      {"RenameFileIfAbsent",
       [](const std::string& s, const std::string& d) { return RenameFileIfAbsent(s, d); }},
      {"CopyFileIfAbsent",
       [](const std::string& s, const std::string& d) { return CopyFileIfAbsent(s, d); }},
      {"PlaceIfAbsent",
       [](const std::string& s, const std::string& d) { return PlaceIfAbsent(s, d); }},
      {"MoveChecked",
       [](const std::string& s, const std::string& d) -> Result<bool> {
         const Result<FileInfo> before = StatPath(s);
         if (!before.ok()) return before.status();
         Result<Moved> moved =
             MoveChecked(s, d, *before, [](const std::string&) { return Status(); });
         if (!moved.ok()) return moved.status();
         return *moved != Moved::kNot;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Scratch dir;
    Put(dir / "src.jpg", "new");
    Put(dir / "dst.jpg", "old");
    Result<bool> placed = way.move(dir / "src.jpg", dir / "dst.jpg");
    ASSERT_TRUE(placed.ok()) << placed.message();
    EXPECT_FALSE(*placed);
    EXPECT_EQ(Content(dir / "dst.jpg"), "old");
    EXPECT_EQ(Content(dir / "src.jpg"), "new");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"dst.jpg", "src.jpg"}));

    // And with the way free, the file arrives whole.
    placed = way.move(dir / "src.jpg", dir / "free.jpg");
    ASSERT_TRUE(placed.ok()) << placed.message();
    EXPECT_TRUE(*placed);
    EXPECT_EQ(Content(dir / "free.jpg"), "new");
  }
}

// The checked move: a file changed after it was looked at is not moved,
// and a copy that fails its check never takes the name.
TEST(Moves, CheckedMoveRefusesChangedFiles) {
  Scratch dir;
  Put(dir / "a.jpg", "before");
  const Result<FileInfo> before = StatPath(dir / "a.jpg");
  ASSERT_TRUE(before.ok());
  Put(dir / "a.jpg", "after, longer");
  Result<Moved> moved = MoveChecked(dir / "a.jpg", dir / "b.jpg", *before,
                                    [](const std::string&) { return Status(); });
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(Content(dir / "a.jpg"), "after, longer");
  EXPECT_FALSE(Exist(dir / "b.jpg"));

  const Result<FileInfo> now = StatPath(dir / "a.jpg");
  ASSERT_TRUE(now.ok());
  moved = MoveChecked(dir / "a.jpg", dir / "b.jpg", *now,
                      [](const std::string&) { return Status::Error("not the same"); });
  EXPECT_FALSE(moved.ok());
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.jpg"});
}

TEST(Moves, SavedFileReplacesItsOlderSelf) {
  Scratch dir;
  Put(dir / "a.jpg", "old");
  Result<AtomicFile> file = AtomicFile::Create(dir / "a.jpg");
  ASSERT_TRUE(file.ok()) << file.message();
  ASSERT_TRUE(file->Write("new").ok());
  EXPECT_EQ(Content(dir / "a.jpg"), "old");
  Result<bool> placed = file->Commit(Replace::kAlways);
  ASSERT_TRUE(placed.ok()) << placed.message();
  EXPECT_EQ(Content(dir / "a.jpg"), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.jpg"});
}

// One file reached by two paths is one file; a copy is another.
TEST(Files, IdentityAndTimes) {
  Scratch dir;
  Put(dir / "a.jpg", "0123456789");
  const Result<FileInfo> a = StatPath(dir / "a.jpg");
  const Result<FileInfo> again = StatPath(dir.path() + "/./a.jpg");
  ASSERT_TRUE(a.ok() && again.ok());
  EXPECT_EQ(a->kind, FileKind::kRegular);
  EXPECT_EQ(a->size, 10u);
  EXPECT_EQ(a->device, again->device);
  EXPECT_EQ(a->inode, again->inode);
  EXPECT_TRUE(SameFile(dir / "a.jpg", dir.path() + "/./a.jpg"));

  ASSERT_TRUE(CopyFile(dir / "a.jpg", dir / "b.jpg").ok());
  const Result<FileInfo> b = StatPath(dir / "b.jpg");
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->inode, b->inode);
  EXPECT_FALSE(SameFile(dir / "a.jpg", dir / "b.jpg"));
  EXPECT_EQ(b->modified, a->modified) << "a copy keeps the modification time";

  Result<Fd> fd = Fd::OpenRead(dir / "a.jpg");
  ASSERT_TRUE(fd.ok());
  const Result<FileInfo> opened = StatOpen(*fd, dir / "a.jpg");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->inode, a->inode);
  char buf[4];
  Result<size_t> n = ReadAt(*fd, buf, sizeof buf, 6, "a.jpg");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "6789");
  n = ReadAt(*fd, buf, sizeof buf, 10, "a.jpg");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  fd->Reset();  // Windows replaces no file that is open

  const Result<FileInfo> missing = StatPath(dir / "none.jpg");
  EXPECT_EQ(missing.status().error_number(), ENOENT);
  EXPECT_TRUE(Unchanged(dir / "a.jpg", *a));
  Put(dir / "a.jpg", "0123456789");  // the same bytes, but a new file
  EXPECT_FALSE(Unchanged(dir / "a.jpg", *a));
}

// Names in any script, and paths longer than Windows' old 260 characters,
// go through every function whole.
TEST(Files, ChineseNamesAndLongPaths) {
  Scratch dir;
  std::string deep = dir / "照片";
  while (deep.size() < 300)
    deep = JoinPath(deep, "a folder with a rather long name, to pass 260 characters");
  const struct {
    std::string folder;
    std::string name;
  } cases[] = {{dir / "照片", "春节 2024.jpg"}, {deep, "长路径的照片.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.size());
    const std::string path = JoinPath(c.folder, c.name);
    Put(path, "picture");
    EXPECT_EQ(Names(c.folder), std::vector<std::string>{c.name});
    EXPECT_TRUE(IsRegularFile(path));
    EXPECT_TRUE(IsDirectory(c.folder));
    EXPECT_EQ(Content(path), "picture");
    const std::vector<std::string> found = Glob(c.folder, MediaPatterns());
    EXPECT_EQ(found, std::vector<std::string>{path});

    const std::string moved = JoinPath(c.folder, "新年.jpg");
    Result<bool> renamed = RenameFileIfAbsent(path, moved);
    ASSERT_TRUE(renamed.ok()) << renamed.message();
    EXPECT_TRUE(*renamed);
    ASSERT_TRUE(CopyFile(moved, path).ok());
    EXPECT_EQ(Names(c.folder), (std::vector<std::string>{"新年.jpg", c.name}));
    ASSERT_TRUE(Remove(moved, path).ok());
    EXPECT_TRUE(Names(c.folder).empty());
  }
}

// A link to a folder is listed as a link and never walked into; a link to
// a file is the file for a walk that takes links, and nothing for one that
// does not.
TEST(Files, ListingDoesNotFollowLinks) {
  Scratch dir;
  Put(dir / "real/a.jpg", "a");
  Put(dir / "elsewhere/b.jpg", "b");
  // A link to `target` at `link`; false where links cannot be made.
  const auto make_link = [](const std::string& target, const std::string& link, bool folder) {
    const auto fs_path = [](const std::string& p) {
      return std::filesystem::path(std::u8string(p.begin(), p.end()));
    };
#ifdef _WIN32
    // The C++ library has no links on Windows; the system makes them where
    // the user may (developer mode, or an administrator).
    return ::CreateSymbolicLinkW(fs_path(link).wstring().c_str(),
                                 fs_path(target).make_preferred().wstring().c_str(),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                                     (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)) != 0;
#else
    std::error_code ec;
    if (folder) {
      std::filesystem::create_directory_symlink(fs_path(target), fs_path(link), ec);
    } else {
      std::filesystem::create_symlink(fs_path(target), fs_path(link), ec);
    }
    return !ec;
#endif
  };
  // (Wine says it made one, and nothing is there.)
  if (!make_link(dir / "elsewhere", dir / "real/link", true) ||
      !make_link(dir / "elsewhere/b.jpg", dir / "real/c.jpg", false) ||
      !StatPath(dir / "real/link", Links::kNotFollowed).ok()) {
    GTEST_SKIP() << "no symbolic links here";
  }

  const Result<std::vector<FolderEntry>> entries = ListFolder(dir / "real");
  ASSERT_TRUE(entries.ok()) << entries.message();
  for (const FolderEntry& e : *entries) {
    EXPECT_EQ(e.kind, e.name == "a.jpg" ? FileKind::kRegular : FileKind::kLink) << e.name;
  }
  EXPECT_EQ(Glob(dir / "real", MediaPatterns(), FileLinks::kLeftOut),
            std::vector<std::string>{dir / "real/a.jpg"});
  EXPECT_EQ(Glob(dir / "real", MediaPatterns(), FileLinks::kTaken),
            (std::vector<std::string>{dir / "real/a.jpg", dir / "real/c.jpg"}));
  const Result<FileInfo> link = StatPath(dir / "real/link", Links::kNotFollowed);
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->kind, FileKind::kLink);
  // Removing the link leaves what it named.
  ASSERT_TRUE(Remove(dir / "real/link").ok());
  EXPECT_TRUE(Exist(dir / "elsewhere/b.jpg"));
}

// The import's workers ask at once whether one folder takes new files: each
// asks apart, and no answer is spoilt by another's.
TEST(Files, WritableAskedFromManyThreadsAtOnce) {
  Scratch dir;
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!CanWriteIn(dir.path()).ok()) ++refused;
      }
    });
  }
  for (std::thread& w : workers)
    w.join();
  EXPECT_EQ(refused.load(), 0);
  const Result<std::vector<FolderEntry>> left = ListFolder(dir.path());
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());  // nothing stays behind
}

// What the system keeps out of sight is marked so: a name starting with
// "."; on Windows also the hidden and system attributes, which a user's
// profile folder puts on AppData and its old junctions.
TEST(Files, ListingMarksWhatIsHidden) {
  Scratch dir;
  for (const char* name : {"Pictures", ".cache", "AppData", "My Documents"}) {
    ASSERT_TRUE(MakeDir(dir / name).ok()) << name;
  }
  std::vector<std::string> hidden = {".cache"};
#ifdef _WIN32
  const auto set = [&](const char* name, DWORD attributes) {
    const std::string full = dir / name;
    ASSERT_TRUE(::SetFileAttributesW(
        std::filesystem::path(std::u8string(full.begin(), full.end())).wstring().c_str(),
        attributes))
        << name;
  };
  set("AppData", FILE_ATTRIBUTE_HIDDEN);
  set("My Documents", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  hidden = {".cache", "AppData", "My Documents"};
#endif
  const Result<std::vector<FolderEntry>> entries = ListFolder(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.message();
  std::vector<std::string> seen;
  for (const FolderEntry& e : *entries) {
    if (e.hidden) seen.push_back(e.name);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, hidden);
}

// A file is opened below a folder only where it lies: what is not a
// regular file there, or a path that leaves the folder, is refused with the
// error number that says why.
TEST(Files, OpenBelowAFolder) {
  Scratch dir;
  Put(dir / "lib/2024/01/a.jpg", "photo");
  Put(dir / "outside.jpg", "not the library's");
  Result<Fd> opened = OpenFileBelow(dir / "lib", "2024/01/a.jpg");
  ASSERT_TRUE(opened.ok()) << opened.message();
  char buf[8];
  const Result<size_t> n = ReadAt(*opened, buf, sizeof buf, 0, "a.jpg");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "photo");
  const struct {
    const char* rel;
    int error;
  } refused[] = {
      {"2024/01/none.jpg", ENOENT}, {"2024/01", EISDIR}, {"../outside.jpg", EINVAL},
      {"/2024/01/a.jpg", EINVAL},   {"", EINVAL},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(OpenFileBelow(dir / "lib", c.rel).status().error_number(), c.error) << c.rel;
  }
  ASSERT_TRUE(MakeDirBelow(dir / "lib", "2025/02").ok());
  EXPECT_TRUE(IsDirectory(dir / "lib/2025/02"));
  EXPECT_EQ(MakeDirBelow(dir / "none", "x").error_number(), ENOENT);
}

// One holder of an instance lock at a time, also within one process.
// Paths as the program writes them, with "/", on either system. Windows
// adds drive letters and network shares as roots, and takes "\\" as "/".
TEST(PathText, RootsOfThisSystem) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  const struct {
    std::string_view path;
    bool full;
    std::string_view dir, normal;  // DirName, LexicallyNormal
    bool windows_only;
  } cases[] = {
      // Full on POSIX systems only (on Windows, on the working folder's drive).
      {"/", false, "/", "/", false},
      {"/a/b/", false, "/a/b", "/a/b", false},
      {"/a/../../b/./c", false, "/a/../../b/.", "/b/c", false},
      {"a/b/..", false, "a/b", "a", false},
      {"../x", false, "..", "../x", false},
      {"", false, ".", ".", false},
      {"C:/", true, "C:/", "C:/", true},
      {"C:/Users", true, "C:/", "C:/Users", true},
      {"c:/Users/新年/", true, "c:/Users/新年", "c:/Users/新年", true},
      {"C:/a/../..", true, "C:/a/..", "C:/", true},
      {"C:x", false, ".", "C:x", true},
      {"//server/share/a", true, "//server/share/", "//server/share/a", true},
      {"//server/share/", true, "//server/share/", "//server/share/", true},
      {"/Users", false, "/", "/Users", true},  // on the working folder's drive
  };
  for (const auto& c : cases) {
    if (c.windows_only && !kWindows) continue;
    EXPECT_EQ(IsFullPath(c.path), c.full || (!kWindows && c.path.starts_with('/'))) << c.path;
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(LexicallyNormal(c.path), c.normal) << c.path;
  }
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  if (kWindows) {
    EXPECT_EQ(ForwardSlashes("C:\\Users\\新年"), "C:/Users/新年");
    EXPECT_EQ(JoinPath("C:/", "b"), "C:/b");
    EXPECT_EQ(JoinPath("C:", "b"), "C:/b");
    EXPECT_EQ(JoinPath("//server/share/", "/b"), "//server/share/b");
    EXPECT_TRUE(IsFullPath(AbsolutePath("relative")));
  } else {
    EXPECT_EQ(ForwardSlashes("a\\b"), "a\\b");  // a character of a name here
  }
}

TEST(System, InstanceLockHasOneHolder) {
  const std::string id = "quillet-platform-test-" + std::to_string(CurrentProcessId());
  Result<InstanceLock> first = InstanceLock::Acquire(id);
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_TRUE(first->held());
  Result<InstanceLock> second = InstanceLock::Acquire(id);
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_FALSE(second->held());
#ifndef _WIN32
  (void)Remove(first->path());  // the lock's file; a mutex goes by itself
#endif
}

// The helper program (process_helper.cpp), built beside the tests.
std::string HelperProgram() {
#ifdef _WIN32
  wchar_t self[4096];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 4096);
  std::string path = std::filesystem::path(std::wstring(self, n)).parent_path().generic_string();
  return JoinPath(path, QUILLET_PROCESS_HELPER);
#else
  return QUILLET_PROCESS_HELPER;
#endif
}

// The arguments as the helper got them, each ended by a NUL.
std::string Echoed(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += a;
    out += '\0';
  }
  return out;
}

TEST(Processes, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain",       "two words",  "",          "a\"quote", "\"",
      "back\\slash", "trailing\\", "\\\\",      "\\\"",     "end with \\\\",
      "tab\there",   "中文 参数",  "C:\\a b\\", "%PATH%",   "a&b|c<d>e^f",
  };
  std::vector<std::string> argv = {HelperProgram(), "echo"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<ProcessEnd> end = RunProcess(
      argv, {.folder = "", .limit = std::chrono::seconds(30), .given = nullptr, .capture = true});
  ASSERT_TRUE(end.ok()) << end.message();
  EXPECT_TRUE(end->Succeeded()) << end->errors;
  EXPECT_EQ(end->output, Echoed(args));
}

TEST(Processes, OutputOfBothStreamsWithoutDeadlock) {
  // Far more than a pipe holds: a reader that took one stream at a time
  // would wait for ever on the other.
  const long kBytes = 3 << 20;
  Result<ProcessEnd> end = RunProcess(
      {HelperProgram(), "flood", std::to_string(kBytes)},
      {.folder = "", .limit = std::chrono::seconds(60), .given = nullptr, .capture = true});
  ASSERT_TRUE(end.ok()) << end.message();
  EXPECT_TRUE(end->Succeeded());
  EXPECT_EQ(end->output.size(), static_cast<size_t>(kBytes));
  EXPECT_EQ(end->errors.size(), static_cast<size_t>(kBytes));
}

TEST(Processes, ExitStatusAndDeadline) {
  Result<ProcessEnd> end = RunProcess({HelperProgram(), "exit", "7"}, {});
  ASSERT_TRUE(end.ok()) << end.message();
  EXPECT_EQ(end->exit_code, 7);
  EXPECT_FALSE(end->timed_out);

  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    const auto start = std::chrono::steady_clock::now();
    end = RunProcess(
        {HelperProgram(), "sleep"},
        {.folder = "", .limit = milliseconds(500), .given = nullptr, .capture = capture});
    ASSERT_TRUE(end.ok()) << end.message();
    EXPECT_TRUE(end->timed_out);
    EXPECT_FALSE(end->Succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }

  end = RunProcess({JoinPath(TempFolder(), "no such program here")}, {});
  EXPECT_FALSE(end.ok());
}

// The quoting of a Windows command line, whatever system checks it: the
// C runtime's parser gives each argument back from it.
TEST(Processes, WindowsCommandLineQuoting) {
  const struct {
    std::vector<std::wstring> argv;
    std::wstring line;
  } cases[] = {
      {{L"a", L"b"}, L"a b"},
      {{L"a b"}, L"\"a b\""},
      {{L""}, L"\"\""},
      {{L"a\"b"}, L"\"a\\\"b\""},
      {{L"a\\b"}, L"a\\b"},
      {{L"a b\\"}, L"\"a b\\\\\""},
      {{L"a\\\"b"}, L"\"a\\\\\\\"b\""},
      {{L"\\\\server\\x y"}, L"\"\\\\server\\x y\""},
      {{L"tab\t"}, L"\"tab\t\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsCommandLine(c.argv), c.line);
}

TEST(Clock, CalendarTimes) {
  const std::tm epoch = UtcTime(0);
  EXPECT_EQ(epoch.tm_year, 70);
  EXPECT_EQ(epoch.tm_mday, 1);
  const std::tm later = UtcTime(1'700'000'000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(later.tm_year + 1900, 2023);
  EXPECT_EQ(later.tm_hour, 22);
  EXPECT_EQ(later.tm_wday, 2);

  long offset = 0;
  const std::optional<std::tm> local = LocalTime(1'700'000'000, &offset);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(UnixTimeOfLocal(*local), 1'700'000'000);
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600);

  // Before 1970, as a video's times counted from 1904 are: the first
  // second of 1904, a Friday, in UTC and back from local time.
  const std::tm first = UtcTime(-2'082'844'799);
  EXPECT_EQ(first.tm_year, 4);
  EXPECT_EQ(first.tm_yday, 0);
  EXPECT_EQ(first.tm_sec, 1);
  EXPECT_EQ(first.tm_wday, 5);
  const std::optional<std::tm> old = LocalTime(-2'082'844'799);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(UnixTimeOfLocal(*old), -2'082'844'799);
}

TEST(System, FoldersAndEnvironment) {
  EXPECT_TRUE(IsDirectory(TempFolder())) << TempFolder();
  EXPECT_FALSE(UserDataFolder().empty());
  EXPECT_FALSE(UserConfigFolder().empty());
  EXPECT_TRUE(GetEnv("PATH").has_value());
  EXPECT_FALSE(GetEnv("QUILLET_SURELY_UNSET_VARIABLE").has_value());
  EXPECT_TRUE(ProcessMayRun(CurrentProcessId()));
  unsigned char bytes[32] = {};
  ASSERT_TRUE(RandomBytes(bytes));
  EXPECT_TRUE(std::any_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b; }));
  const Result<std::string> real = RealPath(TempFolder());
  ASSERT_TRUE(real.ok()) << real.message();
  EXPECT_TRUE(IsDirectory(*real));
}

#ifdef _WIN32

// Another program holds the file open without leave to delete it: it can
// be neither moved nor deleted, and says so; a checked move keeps the
// source and reports the copy it made.
TEST(WindowsFiles, HeldOpenFileStaysAndSaysSo) {
  Scratch dir;
  Put(dir / "held.jpg", "held");
  const std::string held = dir / "held.jpg";
  const std::wstring wide =
      std::filesystem::path(std::u8string(held.begin(), held.end())).wstring();
  const HANDLE holder = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const Result<FileInfo> before = StatPath(dir / "held.jpg");
  ASSERT_TRUE(before.ok());

  Result<bool> renamed = RenameFileIfAbsent(dir / "held.jpg", dir / "moved.jpg");
  EXPECT_FALSE(renamed.ok());
  const Status removed = Remove(dir / "held.jpg");
  EXPECT_FALSE(removed.ok());
  EXPECT_EQ(removed.error_number(), EBUSY) << removed.message();
  Result<Moved> moved = MoveChecked(dir / "held.jpg", dir / "moved.jpg", *before,
                                    [](const std::string&) { return Status(); });
  ASSERT_TRUE(moved.ok()) << moved.message();
  EXPECT_EQ(*moved, Moved::kCopied);
  EXPECT_EQ(Content(dir / "held.jpg"), "held");
  EXPECT_EQ(Content(dir / "moved.jpg"), "held");
  ::CloseHandle(holder);
  EXPECT_TRUE(Remove(dir / "held.jpg").ok());
}

// Names Windows refuses or treats as a device are refused with EINVAL, and
// nothing is made under another name; two names differing only in case
// are one name, so the second never replaces the first.
TEST(WindowsFiles, NamesWindowsRefusesAreReported) {
  Scratch dir;
  for (const char* name : {"CON", "nul.jpg", "COM1.png", "trailing.", "trailing ", "a<b.jpg"}) {
    SCOPED_TRACE(name);
    const Status s = WriteFileWhole(dir / name, "x");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error_number(), EINVAL) << s.message();
    EXPECT_EQ(MakeNewDir(dir / name).error_number(), EINVAL);
  }
  EXPECT_TRUE(Names(dir.path()).empty());

  Put(dir / "a.jpg", "first");
  Put(dir / "src.jpg", "second");
  Result<bool> placed = CopyFileIfAbsent(dir / "src.jpg", dir / "A.JPG");
  ASSERT_TRUE(placed.ok()) << placed.message();
  EXPECT_FALSE(*placed);
  EXPECT_EQ(Content(dir / "a.jpg"), "first");
}

#endif  // _WIN32

}  // namespace
}  // namespace quillet
