#include "base/glob.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"

namespace quillet {

namespace {

// Whether the bracket expression at `p` ("[...]", past its "[") takes `c`;
// `p` moves past its "]". False with `p` unmoved when it has no "]": the
// "[" is then an ordinary character.
bool BracketTakes(std::string_view& p, char c, bool& matched) {
  size_t i = 0;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    char low = p[i];
    if (low == '\\' && i + 1 < p.size()) low = p[++i];
    ++i;
    char high = low;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      high = p[i + 1];
      if (high == '\\' && i + 2 < p.size()) high = p[++i + 1];
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(low) <= u && u <= static_cast<unsigned char>(high)) hit = true;
  }
  if (i >= p.size()) return false;  // no closing "]"
  p.remove_prefix(i + 1);
  matched = hit != negate;
  return true;
}

// fnmatch without flags: "*" takes any run of bytes, "?" any one, "[...]"
// one of a set ("!" or "^" first for its complement, "a-z" for a range), a
// backslash makes the next character ordinary.
bool NameMatches(std::string_view pattern, std::string_view name) {
  // The last "*" and where its run ended: a mismatch after it lets the run
  // take one byte more.
  std::string_view star_pattern, star_name;
  bool starred = false;
  for (;;) {
    if (pattern.empty() && name.empty()) return true;
    bool step = false;
    if (!pattern.empty()) {
      const char p = pattern.front();
      if (p == '*') {
        while (!pattern.empty() && pattern.front() == '*')
          pattern.remove_prefix(1);
        star_pattern = pattern;
        star_name = name;
        starred = true;
        continue;
      }
      if (!name.empty()) {
        std::string_view rest = pattern.substr(1);
        if (p == '?') {
          step = true;
        } else if (p == '[') {
          bool matched = false;
          if (BracketTakes(rest, name.front(), matched)) {
            step = matched;
          } else {
            step = name.front() == '[';
          }
        } else if (p == '\\' && rest.size() > 0) {
          step = rest.front() == name.front();
          rest.remove_prefix(1);
        } else {
          step = p == name.front();
        }
        if (step) {
          pattern = rest;
          name.remove_prefix(1);
          continue;
        }
      }
    }
    if (!starred || star_name.empty()) return false;
    star_name.remove_prefix(1);
    pattern = star_pattern;
    name = star_name;
  }
}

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
  bool all = true;
  const Result<std::vector<FolderEntry>> listed =
      ListFolder(folder, budget != nullptr ? *budget : SIZE_MAX, &all);
  if (!listed.ok()) return entries;
  if (budget != nullptr) {
    *budget -= listed->size();
    if (!all) *whole = false;
  }
  for (const FolderEntry& e : *listed) {
    entries.push_back({e.name, e.kind == FileKind::kFolder});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool IsFolder(const std::string& path) {
  const Result<FileInfo> st = StatPath(path);
  return st.ok() && st->kind == FileKind::kFolder;
}

// A regular file, or a link to one when links are taken: never a named
// pipe, which would hold its reader for ever, nor a device or a socket.
bool IsRegularFile(const std::string& path, FileLinks links) {
  const Result<FileInfo> st =
      StatPath(path, links == FileLinks::kTaken ? Links::kFollowed : Links::kNotFollowed);
  return st.ok() && st->kind == FileKind::kRegular;
}

void Walk(const std::string& folder, std::span<const std::string> patterns, FileLinks links,
          std::vector<std::string>& out) {
  const std::vector<Entry> entries = ReadFolder(folder);
  for (const std::string& pattern : patterns) {
    for (const Entry& e : entries) {
      if (!NameMatches(pattern, e.name)) continue;
      const std::string path = JoinPath(folder, e.name);
      if (!e.is_dir && IsRegularFile(path, links)) out.push_back(path);
    }
  }
  for (const Entry& e : entries) {
    if (e.is_dir) Walk(JoinPath(folder, e.name), patterns, links, out);
  }
}

bool Matches(std::span<const std::string> patterns, const std::string& name) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return NameMatches(p, name); });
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
