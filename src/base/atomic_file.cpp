// The parts of atomic_file.h that ask the system only through files.h and
// system.h: the same on every platform.
#include "base/atomic_file.h"

#include <atomic>
#include <charconv>
#include <vector>

#include "base/files.h"
#include "base/system.h"

namespace quillet {

namespace detail {

// Builds ".<name>.part-<pid>-<n>" beside the target, e.g. "/a/b.jpg" from process 42 with counter
// 3 gives "/a/.b.jpg.part-42-3"; the pid keeps processes apart and the shared counter keeps this
// process's files apart.
std::string TemporaryNameFor(std::string_view target) {
  static std::atomic<unsigned> counter{0};
  return JoinPath(DirName(target), "." + BaseName(target) + ".part-" +
                                       std::to_string(CurrentProcessId()) + "-" +
                                       std::to_string(counter.fetch_add(1)));
}

}  // namespace detail

AtomicFile::AtomicFile(Fd fd, std::string temp, std::string target)
    : fd_(std::move(fd)), temp_(std::move(temp)), target_(std::move(target)) {}

// Emptying the source's temp_ keeps its destructor from removing the file this object now holds.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // This object's own uncommitted temporary file goes before it takes the other's.
    Discard();
    fd_ = std::move(other.fd_);
    temp_ = std::exchange(other.temp_, {});
    target_ = std::move(other.target_);
  }
  return *this;
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  fd_.Reset();
  // An empty temp_ marks a file committed or moved away; a failed removal is ignored.
  if (!temp_.empty()) (void)Remove(temp_);
  temp_.clear();
}

Status AtomicFile::Write(std::string_view bytes) {
  return WriteAll(fd_.get(), bytes, target_);
}

std::optional<int64_t> TemporaryOwner(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  // rfind takes the last ".part-", so a base name that itself contains one still parses; at 0
  // there would be no base name.
  const size_t part = name.rfind(".part-");
  if (part == std::string_view::npos || part == 0) return std::nullopt;
  std::string_view rest = name.substr(part + 6);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash + 1 == rest.size()) return std::nullopt;
  int64_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  // The pid must be positive and all digits, and the counter after the dash nonempty digits:
  // ".b.jpg.part-42-3" gives 42, ".b.jpg.part-42-x" nothing.
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  for (const char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return pid;
}

int RemoveAbandonedTemporaries(const std::string& folder) {
  int removed = 0;
  const Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  // A folder that cannot be listed counts as nothing removed.
  if (!entries.ok()) return 0;
  for (const FolderEntry& e : *entries) {
    const std::string path = JoinPath(folder, e.name);
    if (e.kind == FileKind::kFolder) {  // links to folders are not walked
      removed += RemoveAbandonedTemporaries(path);
      continue;
    }
    if (e.kind != FileKind::kRegular) continue;
    const std::optional<int64_t> owner = TemporaryOwner(e.name);
    // A process that is alive, ours or another's, may still be writing it.
    if (!owner || ProcessMayRun(*owner)) continue;
    if (Remove(path).ok()) ++removed;
  }
  return removed;
}

}  // namespace quillet
