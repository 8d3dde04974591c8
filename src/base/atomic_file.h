// A file written whole or not at all: its content goes to a temporary name
// beside the target, is flushed to the disk, and only then takes the
// target's name by a rename, replacing what is there or never replacing.
// Whatever fails on the way, the target is as it was and the temporary
// file is removed. Temporary names are hidden and end in a number, so no
// media pattern ("*.jpg", ...) takes one left by a crash for a media file.
// One thread at a time per object.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

/// What a commit does when the target exists.
enum class Replace { kAlways, kNever };

class AtomicFile {
 public:
  /// Copy lengths meaning "to the end of the source".
  static constexpr uint64_t kToEnd = std::numeric_limits<uint64_t>::max();

  /// Creates the empty temporary file for `target`, with `mode` less the
  /// umask; `target`'s folder must exist.
  static Result<AtomicFile> Create(std::string_view target, unsigned mode = 0666);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  /// Removes the temporary file unless it was committed.
  ~AtomicFile();

  /// The temporary file, open for writing; also for other programs to
  /// write by name (they truncate it in place, keeping this descriptor's
  /// file).
  int fd() const { return fd_.get(); }
  const Fd& file() const { return fd_; }
  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }

  /// Appends `bytes`.
  Status Write(std::string_view bytes);
  /// Appends `length` bytes of `in` from `offset`, or everything from
  /// `offset` on with kToEnd; a source shorter than `length` is an error.
  /// The kernel copies where it can (sharing extents on file systems that
  /// do); plain reads and writes take over where it cannot.
  Status Append(const Fd& in, uint64_t offset, uint64_t length = kToEnd);

  /// Flushes and closes the file and puts it at the target. With
  /// Replace::kNever answers false, placing nothing, when the target exists,
  /// also when it appears meanwhile. On any failure or false the temporary
  /// file is gone.
  Result<bool> Commit(Replace how = Replace::kAlways);

 private:
  AtomicFile(Fd fd, std::string temp, std::string target);
  void Discard();

  Fd fd_;
  std::string temp_;
  std::string target_;
};

/// Renames `temp` to `to` unless something is there already: false then,
/// and `temp` stays. The kernel decides atomically where the file system
/// can; else a hard link does; where neither is known (some network and
/// FUSE file systems) the check and the rename are two steps.
Result<bool> PlaceIfAbsent(const std::string& temp, const std::string& to);

/// The process that made `name`, when it is one of AtomicFile's temporary
/// names (".<name>.part-<pid>-<n>").
std::optional<int64_t> TemporaryOwner(std::string_view name);

/// Removes the temporary files below `folder` whose process has ended: a
/// copy cut off by a crash or a kill. Answers how many went.
int RemoveAbandonedTemporaries(const std::string& folder);

namespace detail {
/// A new temporary name beside `target`.
std::string TemporaryNameFor(std::string_view target);
}  // namespace detail

}  // namespace quillet
