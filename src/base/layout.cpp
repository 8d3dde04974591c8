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

std::string PosterPath(std::string_view storage, std::string_view video_name) {
  return JoinPath(JoinPath(storage, kPosterFolder), std::string(video_name) + ".png");
}

std::vector<std::string> LibraryFiles(const std::string& folder, Posters posters) {
  std::vector<std::string> files = Glob(folder, MediaPatterns());
  std::erase_if(files, [&](const std::string& p) {
    return Contains(p, {kRecycleFolder}) ||
           (posters == Posters::kLeftOut && Contains(p, {kPosterFolder}));
  });
  return files;
}

}  // namespace quillet
