/*
 * Builds the paths of a storage folder's layout from its named folders and lists the library's
 * media files. LibraryFiles globs every media pattern below a folder, then drops each path that
 * LeftOutOfLibrary rejects.
 */
#include "base/layout.h"

#include <algorithm>

#include "base/files.h"
#include "base/glob.h"
#include "base/text.h"

namespace quillet {

std::string MediaPath(std::string_view storage, std::string_view dir, std::string_view name) {
  return JoinPath(JoinPath(storage, dir), name);
}

std::string RecyclePath(std::string_view storage, std::string_view name) {
  return JoinPath(JoinPath(storage, kRecycleFolder), name);
}

// The video's whole relative path is kept below the poster folder, so "2024/05/v.mp4" gives the
// poster folder joined to "2024/05/v.mp4.png".
std::string PosterBelow(std::string_view video) {
  return JoinPath(kPosterFolder, std::string(video) + ".png");
}

std::string PosterPath(std::string_view storage, std::string_view video) {
  return JoinPath(storage, PosterBelow(video));
}

bool LeftOutOfLibrary(std::string_view path, Posters posters) {
  return Contains(path, {kRecycleFolder}) ||
         (posters == Posters::kLeftOut && Contains(path, {kPosterFolder}));
}

std::vector<std::string> LibraryFiles(const std::string& folder, Posters posters, FileLinks links) {
  std::vector<std::string> files = Glob(folder, MediaPatterns(), links);
  // Filtering comes after the glob, so the walk still enters the recycle and poster folders and
  // their files are dropped here.
  std::erase_if(files, [&](const std::string& p) { return LeftOutOfLibrary(p, posters); });
  return files;
}

}  // namespace quillet
