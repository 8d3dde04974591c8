// The path text functions of files.h and the checked move, which asks the
// system only through the others: the same on every platform.
#include "base/files.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace quillet {

std::string DirName(std::string_view path) {
  const size_t root = RootLength(path);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  size_t end = slash;
  while (end > root && path[end - 1] == '/')
    --end;
  if (end <= root) return root > 0 ? std::string(path.substr(0, root)) : "/";
  return std::string(path.substr(0, end));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string LowerExtension(std::string_view path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos ? "" : ToLower(base.substr(dot));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  const size_t root = std::max<size_t>(RootLength(out), 1);
  while (out.size() > root && out.back() == '/')
    out.pop_back();
  while (!b.empty() && b.front() == '/')
    b.remove_prefix(1);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

std::string LexicallyNormal(std::string_view path) {
  const size_t root = RootLength(path);
  std::vector<std::string_view> kept;
  size_t at = root;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (element != ".." || root == 0) {
      kept.push_back(element);
    }
  }
  std::string out(path.substr(0, root));
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> RelativeBelow(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += element;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string SystemMessage(int err) {
  return std::strerror(err);
}

Status ErrnoStatus(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  // "No such file or directory" reads as "no such file or directory".
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return Status::SystemError(std::string(op) + " " + std::string(path) + ": " + text, err);
}

namespace {

// A file changed this recently may still be being written on a file system
// whose times are coarse (whole seconds, or two on a memory card), where an
// unchanged time proves less.
constexpr double kSettleSeconds = 3;

}  // namespace

bool Unchanged(std::string_view path, const FileInfo& before) {
  const Result<FileInfo> now = StatPath(path);
  return now.ok() && now->device == before.device && now->inode == before.inode &&
         now->size == before.size && now->modified == before.modified &&
         now->changed == before.changed;
}

Result<Moved> MoveChecked(const std::string& src, const std::string& dst, const FileInfo& before,
                          const CopyCheck& same_content) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bool settled =
      std::max(before.modified.Seconds(), before.changed.Seconds()) + kSettleSeconds < now;
  // A file at rest on the target's file system is renamed: nothing is read
  // or written again. Anywhere else (another drive, a folder that may not
  // be changed, a file another program holds) it is copied.
  if (settled && Unchanged(src, before)) {
    auto renamed = RenameFileIfAbsent(src, dst, Folders::kMustExist);
    if (renamed.ok()) return *renamed ? Moved::kMoved : Moved::kNot;
  }
  // A copy of a file that may still be written is checked before it takes
  // its name, so that a copy that is not the file looked at never appears,
  // even in a folder moved away meanwhile.
  auto placed =
      CopyFileIfAbsent(src, dst, Folders::kMustExist, settled ? CopyCheck() : same_content);
  if (!placed.ok()) return placed.status();
  if (!*placed) return Moved::kNot;
  if (!Unchanged(src, before)) {
    (void)Remove(dst);
    return Result<Moved>::Error(src + " changed while it was imported; it stays where it is");
  }
  if (Status s = Remove(src); !s.ok()) {
    LogWarn("filed, but the source could not be deleted", {{"path", src}, {"error", s.message()}});
    return Moved::kCopied;
  }
  return Moved::kMoved;
}

}  // namespace quillet
