// Places without a web service: the cities of the system's geonames data
// (about 24,000 places of 15,000 people or more, with region, country and
// population), their names in English and in Chinese, and the place
// nearest a position, found through a k-d tree over points on the unit
// sphere, which knows no 180th meridian and no poles.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quillet {

/// An address as the record keeps it.
struct Address {
  std::string addr, country, province, city, district, street;
  bool operator==(const Address&) const = default;
};

/// One place: its names in English and in Chinese, where it lies and how
/// many live there.
struct Place {
  std::string name, region, country;           // English
  std::string name_zh, region_zh, country_zh;  // Chinese (Simplified); region may be ""
  std::string country_code;
  double lat = 0, lon = 0;  // degrees
  unsigned population = 0;
  bool operator==(const Place&) const = default;
};

/// The language of an address: Chinese for a locale "zh..." ("zh-CN"),
/// English otherwise.
enum class PlaceLanguage { kEnglish, kChinese };
PlaceLanguage PlaceLanguageOf(std::string_view locale);

/// A position nearer a place than this gets that place as its city.
inline constexpr double kCityKm = 50;
/// A position farther from every place than kCityKm, but nearer one than
/// this, gets that place's region and country; farther still, nothing.
inline constexpr double kRegionKm = 300;
/// How far a place reaches grows with its people: of the places within
/// kCityKm, a position belongs to the one with the least distance divided
/// by (population / kSmallTown)^kReachPower, at least 1. The centre of a
/// city of millions lies farther from its landmarks than the centre of the
/// small town beside them (the Eiffel Tower is 4 km from the point of
/// Paris and 3.4 km from that of Neuilly-sur-Seine), while a position
/// near a town's centre stays that town's.
inline constexpr double kSmallTown = 15'000;
inline constexpr double kReachPower = 0.25;

class Gazetteer {
 public:
  /// The places of the system's geonames data, read once per run on the
  /// first call, whatever thread makes it, and shared by all afterwards.
  /// An error when the data cannot be had (the library has no places).
  static const Result<const Gazetteer*>& Shared();

  /// A gazetteer of the given places (tests, benchmarks).
  explicit Gazetteer(std::vector<Place> places);

  const std::vector<Place>& places() const { return places_; }

  /// The index of the place nearest the position (degrees) and its
  /// distance in kilometres along the sphere; {-1, inf} without places.
  /// Of places at the same distance, the first in places() wins.
  struct Nearest {
    int index = -1;
    double km = 0;
  };
  Nearest FindNearest(double lat, double lon) const;
  /// The same answer by a plain loop over every place.
  Nearest FindNearestByScan(double lat, double lon) const;

  /// The place within kCityKm the position belongs to, by the reach of
  /// places (kReachPower), and its distance; {-1, inf} when no place is
  /// that near. Of places with the same score, the first in places() wins.
  Nearest FindCity(double lat, double lon) const;
  /// The same answer by a plain loop over every place.
  Nearest FindCityByScan(double lat, double lon) const;

  /// The address of the position in `language`: the place it belongs to
  /// (FindCity) as the city, with its region and country; else, within
  /// kRegionKm of a place, only the nearest place's region and country;
  /// else an empty address. `addr` is written as a person of that language
  /// writes an address: "Shenzhen, Guangdong, China"; "中国广东深圳市".
  Address Resolve(double lat, double lon, PlaceLanguage language) const;

 private:
  struct Node {
    int place;         // index into places_
    int left, right;   // node indexes; -1 for none
    int axis;          // 0, 1, 2: x, y, z
    double max_reach;  // the greatest reach below this node, itself included
  };
  int Build(std::vector<int>& order, int begin, int end, int depth);
  void Search(int node, const std::array<double, 3>& q, int& best, double& best_d2) const;
  // The distance of `place` from q over its reach; infinity beyond kCityKm.
  double CityScore(int place, const std::array<double, 3>& q) const;
  void SearchCity(int node, const std::array<double, 3>& q, int& best, double& best_score) const;

  std::vector<Place> places_;
  std::vector<std::array<double, 3>> points_;  // places_ on the unit sphere
  std::vector<double> reach_;                  // of places_, kReachPower
  std::vector<Node> nodes_;
  int root_ = -1;
};

/// The address text of the parts of `address` (its street, district,
/// city, province and country; its own text is not read) as a person of
/// `language` writes it: English from the small to the large, joined by
/// ", " ("Paris, Île-de-France Region, France"); Chinese from the large to
/// the small with nothing between ("中国广东深圳市"). A part the one before
/// has written already is left out.
std::string ComposeAddress(const Address& address, PlaceLanguage language);

/// A position's text (decimal degrees, as the record keeps it) read as a
/// number in [-limit, limit]; false when it is empty or unreadable.
bool ParseDegrees(std::string_view text, double limit, double& out);

}  // namespace quillet
