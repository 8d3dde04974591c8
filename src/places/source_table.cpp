// The places of the table shipped beside the program (share_dir).
#include "base/files.h"
#include "base/log.h"
#include "base/startup.h"
#include "places/source.h"

namespace quillet {

std::vector<Place> ReadPlaces() {
  const std::string path = JoinPath(Context().share_dir, std::string(kPlacesTableName));
  // The table of every city holds some 3 MB.
  const Result<std::string> bytes = ReadSmallFile(path, size_t{64} << 20);
  if (!bytes.ok()) {
    LogWarn("no places table", {{"path", path}, {"error", bytes.message()}});
    return {};
  }
  std::optional<std::vector<Place>> places = ParsePlacesTable(*bytes);
  if (!places) {
    LogWarn("places table unreadable", {{"path", path}});
    return {};
  }
  return std::move(*places);
}

}  // namespace quillet
