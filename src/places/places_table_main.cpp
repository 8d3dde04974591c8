// quillet-places-table FILE: writes the places of this system's geonames
// data, Chinese names included, as the table a build without those
// libraries reads (the Windows program's places.tsv).
#include <cstdio>

#include "base/files.h"
#include "places/source.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillet-places-table FILE\n");
    return 2;
  }
  const std::vector<quillet::Place> places = quillet::ReadPlaces();
  const std::optional<std::string> table = quillet::WritePlacesTable(places);
  if (places.empty() || !table) {
    std::fprintf(stderr, "quillet-places-table: no places to write\n");
    return 1;
  }
  const quillet::Status written = quillet::WriteFileWhole(argv[1], *table);
  if (!written.ok()) {
    std::fprintf(stderr, "quillet-places-table: %s\n", written.message().c_str());
    return 1;
  }
  std::printf("%zu places\n", places.size());
  return 0;
}
