// Positions become addresses on this machine: the system's geonames data,
// its Chinese names, and the nearest place across the 180th meridian and
// near the poles.
#include "places/places.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillet {
namespace {

const Gazetteer& Places() {
  const Result<const Gazetteer*>& shared = Gazetteer::Shared();
  EXPECT_TRUE(shared.ok()) << shared.message();
  return **shared;
}

TEST(Places, PositionsAndTheirAddressesInBothLanguages) {
  const struct {
    const char* where;
    double lat, lon;
    Address en, zh;
  } cases[] = {
      {"Shenzhen, Nanshan",
       22.543097,
       113.934521,
       {"Shenzhen, Guangdong, China", "China", "Guangdong", "Shenzhen", "", ""},
       {"中国广东深圳市", "中国", "广东", "深圳市", "", ""}},
      {"Paris, Notre-Dame",
       48.8530,
       2.3499,
       {"Paris, Île-de-France Region, France", "France", "Île-de-France Region", "Paris", "", ""},
       // The catalogue has no Chinese name for the region: it is left out.
       {"法国巴黎", "法国", "", "巴黎", "", ""}},
      {"New York, City Hall",
       40.7128,
       -74.0060,
       // A city named as its region is written once.
       {"New York, United States of America", "United States of America", "New York", "New York",
        "", ""},
       // Simplified characters, though the catalogue holds 紐約市.
       {"美国纽约州纽约市", "美国", "纽约州", "纽约市", "", ""}},
      {"Sydney, the southern hemisphere",
       -33.8568,
       151.2153,
       {"Sydney, New South Wales, Australia", "Australia", "New South Wales", "Sydney", "", ""},
       {"澳大利亚悉尼", "澳大利亚", "", "悉尼", "", ""}},
      {"Reykjavík",
       64.1466,
       -21.9426,
       {"Reykjavik, Capital Region, Iceland", "Iceland", "Capital Region", "Reykjavik", "", ""},
       {"冰岛雷克亚维克", "冰岛", "", "雷克亚维克", "", ""}},
      {"Fiji, west of the 180th meridian",
       -16.45,
       179.5,
       {"Labasa, Northern, Fiji", "Fiji", "Northern", "Labasa", "", ""},
       {"斐济北部大区Labasa", "斐济", "北部大区", "Labasa", "", ""}},
      // 69 km east of Labasa, across the meridian: its region, no city.
      {"Fiji, east of the 180th meridian",
       -16.45,
       -179.99,
       {"Northern, Fiji", "Fiji", "Northern", "", "", ""},
       {"斐济北部大区", "斐济", "北部大区", "", "", ""}},
      // Landmarks nearer the point of a small town than that of the great
      // city they belong to; a town's own centre stays the town's.
      {"the Eiffel Tower, 3.4 km from Neuilly's point and 4 km from Paris's",
       48.8584,
       2.2945,
       {"Paris, Île-de-France Region, France", "France", "Île-de-France Region", "Paris", "", ""},
       {"法国巴黎", "法国", "", "巴黎", "", ""}},
      {"the Gateway of India, 12 km from Uran's point and 17 km from Mumbai's",
       18.9220,
       72.8347,
       {"Mumbai, Maharashtra, India", "India", "Maharashtra", "Mumbai", "", ""},
       {"印度马哈拉施特拉邦孟买", "印度", "马哈拉施特拉邦", "孟买", "", ""}},
      {"the centre of Neuilly-sur-Seine",
       48.8846,
       2.2697,
       {"Neuilly-sur-Seine, Île-de-France Region, France", "France", "Île-de-France Region",
        "Neuilly-sur-Seine", "", ""},
       {"法国塞纳河畔纳伊", "法国", "", "塞纳河畔纳伊", "", ""}},
      {"Hoboken, across the river from Manhattan",
       40.7440,
       -74.0324,
       {"Hoboken, New Jersey, United States of America", "United States of America", "New Jersey",
        "Hoboken", "", ""},
       {"美国新泽西州霍博肯", "美国", "新泽西州", "霍博肯", "", ""}},
      // A country the data leaves out, not the Malaysian town 21 km away.
      {"Marina Bay, Singapore",
       1.2834,
       103.8607,
       {"Singapore", "Singapore", "", "Singapore", "", ""},
       {"新加坡", "新加坡", "", "新加坡", "", ""}},
      // The region's Chinese name is given with an alternative ("... or ...");
      // it names the country again.
      {"Taipei 101",
       25.0340,
       121.5645,
       {"Taipei, Taiwan", "Taiwan", "Taiwan", "Taipei", "", ""},
       {"台湾台北市", "台湾", "台湾省", "台北市", "", ""}},
      // In Chinese a place written already is not written again: 北京 the
      // city after 北京市 the region, 香港 the city after 香港 the region.
      {"Beijing, the Forbidden City",
       39.9163,
       116.3972,
       {"Beijing, Beijing Municipality, China", "China", "Beijing Municipality", "Beijing", "", ""},
       {"中国北京市", "中国", "北京市", "北京", "", ""}},
      {"Hong Kong, Victoria Peak",
       22.2759,
       114.1455,
       {"Hong Kong, Central and Western, Hong Kong S.A.R", "Hong Kong S.A.R", "Central and Western",
        "Hong Kong", "", ""},
       {"香港中西区", "香港", "中西区", "香港", "", ""}},
      {"the open Atlantic", 30.0, -40.0, {}, {}},
      {"the North Pole", 90.0, 0.0, {}, {}},
      {"the North Pole, another meridian", 90.0, 180.0, {}, {}},
      {"the South Pole", -90.0, 0.0, {}, {}},
      {"0/0, the Gulf of Guinea", 0.0, 0.0, {}, {}},
  };
  const Gazetteer& places = Places();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(places.Resolve(c.lat, c.lon, PlaceLanguage::kEnglish), c.en);
    EXPECT_EQ(places.Resolve(c.lat, c.lon, PlaceLanguage::kChinese), c.zh);
  }
}

// Parts from anywhere (a location service's) make the text each language
// writes: English small to large with ", ", Chinese large to small with
// nothing between; empty parts and repeats are left out.
TEST(Places, AddressesAreWrittenAsTheirLanguageWritesThem) {
  const struct {
    Address parts;
    std::string en, zh;
  } kCases[] = {
      {{"Île-de-France RegionParis", "France", "Île-de-France Region", "Paris", "", ""},
       "Paris, Île-de-France Region, France",
       "FranceÎle-de-France RegionParis"},
      {{"", "China", "Guangdong", "Shenzhen", "Nanshan", "Keyuan Road"},
       "Keyuan Road, Nanshan, Shenzhen, Guangdong, China",
       "ChinaGuangdongShenzhenNanshanKeyuan Road"},
      {{"", "中国", "广东省", "深圳市", "南山区", ""},
       "南山区, 深圳市, 广东省, 中国",
       "中国广东省深圳市南山区"},
      {{"", "Singapore", "", "Singapore", "", ""}, "Singapore", "Singapore"},
      {{"", "", "Region", "Region", "", ""}, "Region", "Region"},
      {{"text only", "", "", "", "", ""}, "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ComposeAddress(c.parts, PlaceLanguage::kEnglish), c.en) << c.en;
    EXPECT_EQ(ComposeAddress(c.parts, PlaceLanguage::kChinese), c.zh) << c.zh;
  }
}

TEST(Places, TheTreeFindsWhatALoopOverEveryPlaceFinds) {
  const Gazetteer& places = Places();
  ASSERT_GT(places.places().size(), 20'000u);
  // Every 3 degrees, the poles and both sides of the 180th meridian
  // included, and a few places' own positions (distance 0).
  for (double lat = -90; lat <= 90; lat += 3) {
    for (double lon = -180; lon <= 180; lon += 3) {
      const auto tree = places.FindNearest(lat, lon);
      const auto scan = places.FindNearestByScan(lat, lon);
      ASSERT_EQ(tree.index, scan.index) << lat << "," << lon;
      ASSERT_EQ(tree.km, scan.km) << lat << "," << lon;
    }
  }
  for (size_t i = 0; i < places.places().size(); i += 997) {
    const Place& p = places.places()[i];
    EXPECT_EQ(places.FindNearest(p.lat, p.lon).km, 0) << p.name;
  }
  // The place a position belongs to, among the places near it: beside
  // every 97th place, and over a grid, which is mostly far from any.
  for (size_t i = 0; i < places.places().size(); i += 97) {
    const Place& p = places.places()[i];
    for (const double step : {0.0, 0.1, 0.3}) {
      const auto tree = places.FindCity(p.lat + step, p.lon - step);
      const auto scan = places.FindCityByScan(p.lat + step, p.lon - step);
      ASSERT_EQ(tree.index, scan.index) << p.name << " " << step;
      ASSERT_EQ(tree.km, scan.km) << p.name << " " << step;
    }
  }
  for (double lat = -90; lat <= 90; lat += 3) {
    for (double lon = -180; lon <= 180; lon += 3)
      ASSERT_EQ(places.FindCity(lat, lon).index, places.FindCityByScan(lat, lon).index);
  }
}

// A place of its name, region and country in both languages, at a position.
Place At(const std::string& name, double lat, double lon, const std::string& region = "",
         const std::string& country = "") {
  Place p;
  p.name = p.name_zh = name;
  p.region = p.region_zh = region;
  p.country = p.country_zh = country;
  p.lat = lat;
  p.lon = lon;
  return p;
}

TEST(Places, ThePlaceFirstInTheListWinsATie) {
  // Two places at one position, and a third farther away; the tree may
  // meet the two in any order.
  for (int decoys = 0; decoys < 40; ++decoys) {
    std::vector<Place> list;
    for (int i = 0; i < decoys; ++i)
      list.push_back(At("D" + std::to_string(i), 10 + i * 0.01, 10.3));
    const int first = static_cast<int>(list.size());
    list.push_back(At("A", 10, 10));
    list.push_back(At("B", 10, 10));
    const Gazetteer g(std::move(list));
    EXPECT_EQ(g.FindNearest(10, 10.05).index, first) << decoys;
    EXPECT_EQ(g.FindNearestByScan(10, 10.05).index, first) << decoys;
    EXPECT_EQ(g.FindCity(10, 10.05).index, first) << decoys;
    EXPECT_EQ(g.FindCityByScan(10, 10.05).index, first) << decoys;
  }
  const Gazetteer empty({});
  EXPECT_EQ(empty.FindNearest(0, 0).index, -1);
  EXPECT_EQ(empty.Resolve(0, 0, PlaceLanguage::kEnglish), Address{});
}

TEST(Places, AGreatCityReachesFartherThanASmallTown) {
  // A town of kSmallTown people at 0/0 and, 0.3 degrees (33 km) east, a
  // city 4^4 times as large, which reaches 4 times as far.
  Place town = At("Town", 0, 0, "Region", "Land");
  town.population = kSmallTown;
  Place city = At("City", 0, 0.3, "Region", "Land");
  city.population = kSmallTown * 256;
  const Gazetteer g({town, city});
  const struct {
    const char* where;
    double lon;
    const char* belongs_to;
  } cases[] = {
      {"at the town", 0, "Town"},
      // 5.6 km from the town, 27.8 from the city: 5.6 < 27.8 / 4.
      {"near the town", 0.05, "Town"},
      // 8.9 km from the town, 24.5 from the city: 8.9 > 24.5 / 4.
      {"between, nearer the town", 0.08, "City"},
      {"beyond the city", 0.5, "City"},
      // West of the town, beyond kCityKm of the city: its reach does not
      // count there.
      {"west of the town", -0.3, "Town"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(g.Resolve(0, c.lon, PlaceLanguage::kEnglish).city, c.belongs_to);
    EXPECT_EQ(g.FindCity(0, c.lon).index, g.FindCityByScan(0, c.lon).index);
  }
  // A place without a population counts as a small town.
  city.population = 0;
  EXPECT_EQ(Gazetteer({town, city}).Resolve(0, 0.08, PlaceLanguage::kEnglish).city, "Town");
  // Beyond kCityKm of every place: no city, whatever the reach.
  EXPECT_EQ(g.FindCity(0, 0.8).index, -1);
  EXPECT_EQ(g.Resolve(0, 0.8, PlaceLanguage::kEnglish).addr, "Region, Land");
}

TEST(Places, DistancesAreAlongTheSphere) {
  // One degree of a meridian, and the same across the 180th meridian.
  const Gazetteer g({At("A", 0, 179.5)});
  EXPECT_NEAR(g.FindNearest(1, 179.5).km, 111.2, 0.1);
  EXPECT_NEAR(g.FindNearest(0, -179.5).km, 111.2, 0.1);
  // A position exactly at the limits keeps its city; just beyond, only
  // the region.
  const Gazetteer near({At("Town", 0, 0, "Region", "Land")});
  const double per_degree = g.FindNearest(1, 179.5).km;
  EXPECT_EQ(near.Resolve(0, (kCityKm - 0.5) / per_degree, PlaceLanguage::kEnglish).city, "Town");
  EXPECT_EQ(near.Resolve(0, (kCityKm + 0.5) / per_degree, PlaceLanguage::kEnglish).addr,
            "Region, Land");
  EXPECT_EQ(near.Resolve(0, (kRegionKm + 0.5) / per_degree, PlaceLanguage::kEnglish), Address{});
}

TEST(Places, PositionTextsAndLanguages) {
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"22.543097", true, 22.543097},
      {"-33.8568", true, -33.8568},
      {"90", true, 90},
      {"-180", true, -180},
      {"", false, 0},
      {"abc", false, 0},
      {"12,5", false, 0},
      {"181", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"1e400", false, 0},
      {"22.5 ", false, 0},
  };
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(ParseDegrees(c.text, 180, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  EXPECT_FALSE(ParseDegrees("90.5", 90, v));
  for (const char* zh : {"zh-CN", "zh_CN", "ZH-cn", "zh"}) {
    EXPECT_EQ(PlaceLanguageOf(zh), PlaceLanguage::kChinese) << zh;
  }
  for (const char* en : {"en-US", "", "de-DE", "z"}) {
    EXPECT_EQ(PlaceLanguageOf(en), PlaceLanguage::kEnglish) << en;
  }
}

}  // namespace
}  // namespace quillet
