#include "base/glob.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace quillet {

namespace {

struct Entry {
  std::string name;
  bool is_dir;  // a real folder, not a link to one: links are not followed
};

// The entries of `folder`, sorted by name. With a `budget`, reads at most
// that many, takes them from it, and clears `whole` when entries were
// left unread.
std::vector<Entry> ReadFolder(const std::string& folder, size_t* budget = nullptr,
                              bool* whole = nullptr) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (budget != nullptr) {
      if (*budget == 0) {
        *whole = false;
        break;
      }
      --*budget;
    }
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A regular file, or a link to one when links are taken: never a named
// pipe, which would hold its reader for ever, nor a device or a socket.
bool IsRegularFile(const std::string& path, FileLinks links) {
  struct stat st {};
  const int rc =
      links == FileLinks::kTaken ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISREG(st.st_mode);
}

void Walk(const std::string& folder, std::span<const std::string> patterns, FileLinks links,
          std::vector<std::string>& out) {
  const std::vector<Entry> entries = ReadFolder(folder);
  for (const std::string& pattern : patterns) {
    for (const Entry& e : entries) {
      if (::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
      const std::string path = JoinPath(folder, e.name);
      if (!e.is_dir && IsRegularFile(path, links)) out.push_back(path);
    }
  }
  for (const Entry& e : entries) {
    if (e.is_dir) Walk(JoinPath(folder, e.name), patterns, links, out);
  }
}

bool Matches(std::span<const std::string> patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    return ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
  });
}

void WalkInOrder(const std::string& folder, std::span<const std::string> patterns, FileLinks links,
                 Hidden hidden, size_t& budget, bool& whole,
                 const std::function<void(const std::string&)>& visit) {
  for (const Entry& e : ReadFolder(folder, &budget, &whole)) {
    if (hidden == Hidden::kSkipped && e.name.starts_with('.')) continue;
    const std::string path = JoinPath(folder, e.name);
    if (e.is_dir) {
      WalkInOrder(path, patterns, links, hidden, budget, whole, visit);
    } else if (Matches(patterns, e.name) && IsRegularFile(path, links)) {
      visit(path);
    }
  }
}

}  // namespace

bool WalkFiles(std::string_view root, std::span<const std::string> patterns, FileLinks links,
               Hidden hidden, size_t limit, const std::function<void(const std::string&)>& visit) {
  const std::string folder(root);
  bool whole = true;
  if (IsFolder(folder)) WalkInOrder(folder, patterns, links, hidden, limit, whole, visit);
  return whole;
}

std::vector<std::string> MediaPatterns() {
  std::vector<std::string> patterns;
  for (std::string_view ext : kMediaExts)
    patterns.push_back("*" + std::string(ext));
  return patterns;
}

std::vector<std::string> Glob(std::string_view root, std::span<const std::string> patterns,
                              FileLinks links) {
  std::vector<std::string> out;
  const std::string folder(root);
  if (IsFolder(folder)) Walk(folder, patterns, links, out);
  return out;
}

}  // namespace quillet
