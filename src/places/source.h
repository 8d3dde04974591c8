// Where the places come from. On Linux, the system's libgeonames and its
// catalogues; where those libraries are not at hand (Windows), a table of
// the same places made from them once, on Linux, at build time, and
// shipped beside the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "places/places.h"

namespace quillet {

/// Every place of the data, in its own order; empty when the data is
/// missing.
std::vector<Place> ReadPlaces();

/// The places as a table: one line per place, its fields (PlaceFields)
/// apart by tabs, the numbers written so that reading them gives the same
/// values. A field holding a tab or a line end cannot be written: nullopt.
std::optional<std::string> WritePlacesTable(const std::vector<Place>& places);
/// The places of a table WritePlacesTable wrote; nullopt when any line is
/// not such a place.
std::optional<std::vector<Place>> ParsePlacesTable(std::string_view table);

/// The file name of the table beside the program.
inline constexpr std::string_view kPlacesTableName = "places.tsv";

}  // namespace quillet
