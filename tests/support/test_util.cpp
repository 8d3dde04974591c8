// The helpers of test_util.h that are the same on every system, over
// base/ and the C++ library.
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/files.h"
#include "base/system.h"
#include "support/test_util_detail.h"

namespace quillet::testing {

std::string ProgramName(std::string_view name) {
  return std::string(name) + (kWindows ? ".exe" : "");
}

std::filesystem::path FsPath(std::string_view utf8) {
  // Building the path from a u8string makes the bytes be read as UTF-8 rather than in the system's
  // narrow code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathText(const std::filesystem::path& path) {
  // The generic form writes Windows paths with '/' as well.
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

TempDir::TempDir() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Up to 100 names are tried, and only a name that already exists (EEXIST) leads to another try.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    unsigned char random[8];
    if (!RandomBytes(random)) throw std::runtime_error("no random bytes");
    std::string name = "quillet-test-";
    for (const unsigned char c : random)
      name += kLetters[c % (sizeof kLetters - 1)];
    const std::string path = JoinPath(TempFolder(), name);
    const Status made = MakeNewDir(path);
    if (made.ok()) {
      path_ = path;
    } else if (made.error_number() != EEXIST) {
      // Any other failure to make the folder is thrown, not retried.
      throw std::runtime_error(made.message());
    }
  }
  if (path_.empty()) throw std::runtime_error("no free temporary folder name");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders (and on Windows files) read-only; give the rights
  // back so that all can go.
  const std::filesystem::path root = FsPath(path_);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symbolic links are skipped so that what they point at keeps its rights. On Windows every
    // entry gets its rights back, elsewhere only folders, because deleting an entry needs write
    // permission on its folder.
    if (!it->is_symlink(ec) && (kWindows || it->is_directory(ec))) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // Errors go into ec and are dropped, so the destructor does not throw.
  std::filesystem::remove_all(root, ec);
}

std::string TempDir::operator/(std::string_view rel) const {
  // Joins with "/" on every system, as the program writes paths.
  return path_ + "/" + std::string(rel);
}

void WriteFile(const std::string& path, std::string_view content) {
  // This overload has no error code, so a folder that cannot be made throws.
  std::filesystem::create_directories(FsPath(path).parent_path());
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream check catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream s;
  // A file that could not be opened inserts nothing, so "" comes back.
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be listed gives an empty list.
  if (const Result<std::vector<FolderEntry>> entries = ListFolder(folder); entries.ok()) {
    for (const FolderEntry& e : *entries)
      names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

long long MtimeNs(const std::string& path) {
  const Result<FileInfo> st = StatPath(path);
  if (!st.ok()) return -1;
  // For example, sec 2 and nsec 5 give 2'000'000'005.
  return st->modified.sec * 1'000'000'000LL + st->modified.nsec;
}

int64_t EndedProcessId() {
  Process p({QUILLET_BIN, "--version"});
  // Waits up to 120 s for the program to end before reading its id.
  p.Wait(120);
  return p.pid();
}

void SetTimeZone(const std::string& name) {
  // An empty name removes TZ.
  if (name.empty()) return SetEnv("TZ", std::nullopt);
  if (!kWindows) return SetEnv("TZ", name);
  static const std::pair<std::string_view, std::string_view> kRules[] = {
      {"Asia/Shanghai", "CST-8"},
      {"America/St_Johns", "NST3:30NDT"},  // the United States' summer time, as Canada's
      {"Asia/Kolkata", "IST-5:30"},
      {"UTC", "UTC0"},
  };
  // Windows' C runtime is given the zone's rule, and a name not in the table throws rather than
  // leaving TZ as it was.
  for (const auto& [zone, rule] : kRules) {
    if (zone == name) return SetEnv("TZ", std::string(rule));
  }
  throw std::runtime_error("no rule for the time zone " + name);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env) {
  Process p(argv, cwd, env);
  // 600 s gives at most ten minutes, and the status is -1 when the time runs out.
  const int status = p.Wait(600);
  return {status, p.output()};
}

bool Process::WaitFor(std::string_view text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (output_.find(text) == std::string::npos) {
    // Checks once more before giving up, since the last read may have brought the text.
    if (std::chrono::steady_clock::now() >= end || !ReadSome(100)) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

int Process::Wait(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // status_ keeps the exit status once seen, so a later Wait returns at once; a timeout returns -1
  // and leaves status_ at -1.
  while (status_ < 0) {
    status_ = Poll();
    if (status_ >= 0) break;
    if (std::chrono::steady_clock::now() >= end) return -1;
    // Reading while waiting keeps the pipe from filling up, which would block a program that
    // writes a lot of output.
    ReadSome(20);
  }
  // What it wrote before it ended; a program it started may hold the pipe
  // open, so only what is there now.
  while (output_.size() < (64u << 20)) {
    const size_t before = output_.size();
    if (!ReadSome(0) || output_.size() == before) break;
  }
  return status_;
}

SmallDrive::SmallDrive(std::string path, const std::string& size) : path_(std::move(path)) {
  (void)MakeDir(path_);
  // ok_ is set only when mount exits with status 0.
  ok_ = RunTool({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path_}).status == 0;
}

SmallDrive::~SmallDrive() {
  // Unmounts only what this object mounted.
  if (ok_) (void)RunTool({"umount", path_});
}

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  // Removes the write bits where permissions bind this process; otherwise the folder is made
  // immutable.
  if (detail::PermissionsBindUs()) {
    std::filesystem::permissions(FsPath(path_),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, ec);
  } else {
    immutable_ = RunTool({"chattr", "+i", path_}).status == 0;
  }
  // ok_ depends on whether writing in the folder now fails, not on which step ran.
  ok_ = !CanWriteIn(path_).ok();
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (immutable_) {
    (void)RunTool({"chattr", "-i", path_});
  } else {
    std::error_code ec;
    // Only the owner's write bit is given back.
    std::filesystem::permissions(FsPath(path_), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  }
}

}  // namespace quillet::testing
