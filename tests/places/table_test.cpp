// The table of places a build without libgeonames reads: made from the
// system's data, it gives back the very same places and addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "places/places.h"
#include "places/source.h"

namespace quillet {
namespace {

TEST(PlacesTable, TheSystemsPlacesComeBackWhole) {
  const std::vector<Place> places = ReadPlaces();
  ASSERT_GT(places.size(), 20000u);
  const std::optional<std::string> table = WritePlacesTable(places);
  ASSERT_TRUE(table);
  const std::optional<std::vector<Place>> read = ParsePlacesTable(*table);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    ASSERT_EQ((*read)[i], places[i]) << i << " " << places[i].name;
  }

  // The addresses too, in both languages, where Chinese names and regions
  // without one are met.
  const Result<const Gazetteer*>& shared = Gazetteer::Shared();
  ASSERT_TRUE(shared.ok()) << shared.message();
  const Gazetteer from_table(*read);
  for (const auto& [lat, lon] : {std::pair{22.543097, 113.934521},
                                 {48.8530, 2.3499},
                                 {-33.8568, 151.2153},
                                 {64.1466, -21.9426},
                                 {0.0, -160.0}}) {
    for (PlaceLanguage language : {PlaceLanguage::kEnglish, PlaceLanguage::kChinese}) {
      EXPECT_EQ(from_table.Resolve(lat, lon, language), (*shared)->Resolve(lat, lon, language))
          << lat << "," << lon;
    }
  }
}

TEST(PlacesTable, NumbersAndNamesKeepEveryDigitAndCharacter) {
  const std::vector<Place> places = {
      {"Zürich", "", "Switzerland", "苏黎世", "", "瑞士", "CH", 47.36667, 8.55, 341'730},
      {"A", "B", "C", "", "", "", "XX", -89.999999999999986, 179.99999999999997, 0},
      {"Tiny", "", "", "", "", "", "", 5e-324, -0.0, 4'294'967'295u},
  };
  const std::optional<std::string> table = WritePlacesTable(places);
  ASSERT_TRUE(table);
  EXPECT_EQ(ParsePlacesTable(*table), places);
  EXPECT_EQ(ParsePlacesTable(""), std::vector<Place>{});
}

TEST(PlacesTable, WhatCannotBeWrittenOrReadIsRefused) {
  Place tab{"A\tB", "", "", "", "", "", "XX", 1, 2, 3};
  EXPECT_FALSE(WritePlacesTable({tab}));
  Place line{"A", "", "", "", "", "", "X\nX", 1, 2, 3};
  EXPECT_FALSE(WritePlacesTable({line}));

  for (const char* bad : {
           "A\t\t\t\t\t\tXX\t1\t2\t3",        // cut short: no line end
           "A\t\t\t\t\t\tXX\t1\t2\n",         // a field missing
           "A\t\t\t\t\t\tXX\t1\t2\t3\t4\n",   // a field too many
           "A\t\t\t\t\t\tXX\tnorth\t2\t3\n",  // not a number
           "A\t\t\t\t\t\tXX\t1\t2\t-3\n",     // a population below 0
           "A\t\t\t\t\t\tXX\t1\t2\t\n",       // no population
           "A\t\t\t\t\t\tXX\tinf\t2\t3\n",    // not a position
           "A\t\t\t\t\t\tXX\t1 \t2\t3\n",     // a blank after the number
       }) {
    EXPECT_FALSE(ParsePlacesTable(bad)) << bad;
  }
  EXPECT_TRUE(ParsePlacesTable("A\t\t\t\t\t\tXX\t1\t2\t3\n"));
}

}  // namespace
}  // namespace quillet
