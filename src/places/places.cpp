#include "places/places.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "base/log.h"
#include "places/source.h"

namespace quillet {

namespace {

constexpr double kEarthKm = 6371.0088;  // the mean radius
constexpr double kPi = 3.14159265358979323846;

std::array<double, 3> OnSphere(double lat, double lon) {
  const double phi = lat * kPi / 180, lambda = lon * kPi / 180;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi)};
}

double SquaredChord(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// The distance along the sphere of a chord of the unit sphere.
double ChordKm(double squared_chord) {
  const double half = std::min(1.0, std::sqrt(squared_chord) / 2);
  return 2 * kEarthKm * std::asin(half);
}

// Whether (d2, place) comes before (best_d2, best): nearer, or as near and
// first in the list. The same for scores.
bool Better(double d2, int place, double best_d2, int best) {
  return d2 < best_d2 || (d2 == best_d2 && place < best);
}

// The squared chord of kCityKm along the sphere.
const double kCityChord2 = [] {
  const double chord = 2 * std::sin(kCityKm / (2 * kEarthKm));
  return chord * chord;
}();

double ReachOf(unsigned population) {
  return std::pow(std::max(1.0, population / kSmallTown), kReachPower);
}

// Countries and territories of which the data holds no place at all, where
// the nearest place would lie across a border (Singapore's is in Malaysia):
// their main town, added when the data still lacks the country.
void AddMissingPlaces(std::vector<Place>& places) {
  static const Place kMissing[] = {
      {"Singapore", "", "Singapore", "新加坡", "", "新加坡", "SG", 1.28967, 103.85007, 5'638'700},
      {"Macau", "", "Macau S.A.R", "澳门", "", "澳门", "MO", 22.20056, 113.54611, 667'400},
      {"Gibraltar", "", "Gibraltar", "直布罗陀", "", "直布罗陀", "GI", 36.14474, -5.35257, 26'544},
      {"Vatican City", "", "Vatican City", "梵蒂冈", "", "梵蒂冈", "VA", 41.90268, 12.45414, 829},
      {"Oranjestad", "", "Aruba", "奥拉涅斯塔德", "", "阿鲁巴", "AW", 12.52398, -70.02703, 29'998},
      {"Willemstad", "", "Curaçao", "威廉斯塔德", "", "库拉索", "CW", 12.1084, -68.93354, 125'000},
  };
  for (const Place& missing : kMissing) {
    const bool known = std::any_of(places.begin(), places.end(), [&](const Place& p) {
      return p.country_code == missing.country_code;
    });
    if (!known) places.push_back(missing);
  }
}

// A Chinese name without the word for city or province that may end it:
// 北京市 and 北京 name one place.
std::string_view ChineseStem(std::string_view name) {
  for (const std::string_view word : {"市", "省"}) {
    if (name.size() > word.size() && name.ends_with(word))
      return name.substr(0, name.size() - word.size());
  }
  return name;
}

// The parts of an address joined as a person of the language writes them:
// English from the small to the large with commas, Chinese from the large
// to the small with nothing between. A part equal to the one before it
// (a city that is its own region) is written once; in Chinese, a part
// that names a place written already (北京 after 北京市, 香港 the city after
// 香港 the region) is left out.
std::string Compose(std::vector<std::string> parts, PlaceLanguage language) {
  const bool zh = language == PlaceLanguage::kChinese;
  if (zh) std::reverse(parts.begin(), parts.end());
  std::string out;
  std::vector<std::string_view> written;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    const bool again =
        zh ? std::any_of(written.begin(), written.end(),
                         [&](std::string_view w) { return ChineseStem(w) == ChineseStem(part); })
           : !written.empty() && written.back() == part;
    if (again) continue;
    if (!out.empty() && !zh) out += ", ";
    out += part;
    written.push_back(part);
  }
  return out;
}

}  // namespace

std::string ComposeAddress(const Address& address, PlaceLanguage language) {
  return Compose(
      {address.street, address.district, address.city, address.province, address.country},
      language);
}

PlaceLanguage PlaceLanguageOf(std::string_view locale) {
  return locale.size() >= 2 && (locale[0] | 0x20) == 'z' && (locale[1] | 0x20) == 'h'
             ? PlaceLanguage::kChinese
             : PlaceLanguage::kEnglish;
}

bool ParseDegrees(std::string_view text, double limit, double& out) {
  const std::string_view t = text;
  if (t.empty()) return false;
  const char* end = t.data() + t.size();
  const auto [ptr, ec] = std::from_chars(t.data(), end, out);
  return ec == std::errc() && ptr == end && std::isfinite(out) && std::fabs(out) <= limit;
}

const Result<const Gazetteer*>& Gazetteer::Shared() {
  static const Result<const Gazetteer*> shared = []() -> Result<const Gazetteer*> {
    std::vector<Place> places = ReadPlaces();
    if (places.empty())
      return Result<const Gazetteer*>::Error("no places: the places' data is missing");
    AddMissingPlaces(places);
    LogInfo("places read", {{"count", std::to_string(places.size())}});
    return static_cast<const Gazetteer*>(new Gazetteer(std::move(places)));
  }();
  return shared;
}

Gazetteer::Gazetteer(std::vector<Place> places) : places_(std::move(places)) {
  points_.reserve(places_.size());
  reach_.reserve(places_.size());
  for (const Place& p : places_) {
    points_.push_back(OnSphere(p.lat, p.lon));
    reach_.push_back(ReachOf(p.population));
  }
  std::vector<int> order(places_.size());
  std::iota(order.begin(), order.end(), 0);
  nodes_.reserve(places_.size());
  root_ = Build(order, 0, static_cast<int>(order.size()), 0);
}

int Gazetteer::Build(std::vector<int>& order, int begin, int end, int depth) {
  if (begin >= end) return -1;
  const int axis = depth % 3;
  const int mid = begin + (end - begin) / 2;
  std::nth_element(order.begin() + begin, order.begin() + mid, order.begin() + end,
                   [&](int a, int b) { return points_[a][axis] < points_[b][axis]; });
  const int node = static_cast<int>(nodes_.size());
  nodes_.push_back({order[mid], -1, -1, axis, reach_[order[mid]]});
  const int left = Build(order, begin, mid, depth + 1);
  const int right = Build(order, mid + 1, end, depth + 1);
  nodes_[node].left = left;
  nodes_[node].right = right;
  for (const int child : {left, right}) {
    if (child >= 0)
      nodes_[node].max_reach = std::max(nodes_[node].max_reach, nodes_[child].max_reach);
  }
  return node;
}

void Gazetteer::Search(int node, const std::array<double, 3>& q, int& best, double& best_d2) const {
  if (node < 0) return;
  const Node& n = nodes_[node];
  const double d2 = SquaredChord(points_[n.place], q);
  if (Better(d2, n.place, best_d2, best)) {
    best = n.place;
    best_d2 = d2;
  }
  const double diff = q[n.axis] - points_[n.place][n.axis];
  Search(diff < 0 ? n.left : n.right, q, best, best_d2);
  // Every place beyond the splitting plane is at least as far as the plane:
  // that side can hold a nearer place, or one as near that comes first,
  // only when the plane is no farther than the best.
  if (diff * diff <= best_d2) Search(diff < 0 ? n.right : n.left, q, best, best_d2);
}

double Gazetteer::CityScore(int place, const std::array<double, 3>& q) const {
  const double d2 = SquaredChord(points_[place], q);
  if (d2 > kCityChord2) return std::numeric_limits<double>::infinity();
  return std::sqrt(d2) / reach_[place];
}

void Gazetteer::SearchCity(int node, const std::array<double, 3>& q, int& best,
                           double& best_score) const {
  if (node < 0) return;
  const Node& n = nodes_[node];
  const double score = CityScore(n.place, q);
  if (Better(score, n.place, best_score, best)) {
    best = n.place;
    best_score = score;
  }
  const double diff = q[n.axis] - points_[n.place][n.axis];
  SearchCity(diff < 0 ? n.left : n.right, q, best, best_score);
  // A place beyond the plane is at least as far as the plane, and reaches
  // no farther than the farthest-reaching place of that side.
  const int far = diff < 0 ? n.right : n.left;
  if (far >= 0 && diff * diff <= kCityChord2 &&
      std::fabs(diff) / nodes_[far].max_reach <= best_score) {
    SearchCity(far, q, best, best_score);
  }
}

Gazetteer::Nearest Gazetteer::FindCity(double lat, double lon) const {
  int best = -1;
  double best_score = std::numeric_limits<double>::infinity();
  const std::array<double, 3> q = OnSphere(lat, lon);
  SearchCity(root_, q, best, best_score);
  if (best < 0) return {best, best_score};
  return {best, ChordKm(SquaredChord(points_[best], q))};
}

Gazetteer::Nearest Gazetteer::FindCityByScan(double lat, double lon) const {
  const std::array<double, 3> q = OnSphere(lat, lon);
  int best = -1;
  double best_score = std::numeric_limits<double>::infinity();
  for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
    const double score = CityScore(i, q);
    if (Better(score, i, best_score, best)) {
      best = i;
      best_score = score;
    }
  }
  if (best < 0) return {best, best_score};
  return {best, ChordKm(SquaredChord(points_[best], q))};
}

Gazetteer::Nearest Gazetteer::FindNearest(double lat, double lon) const {
  int best = -1;
  double best_d2 = std::numeric_limits<double>::infinity();
  Search(root_, OnSphere(lat, lon), best, best_d2);
  return {best, best < 0 ? best_d2 : ChordKm(best_d2)};
}

Gazetteer::Nearest Gazetteer::FindNearestByScan(double lat, double lon) const {
  const std::array<double, 3> q = OnSphere(lat, lon);
  int best = -1;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
    const double d2 = SquaredChord(points_[i], q);
    if (Better(d2, i, best_d2, best)) {
      best = i;
      best_d2 = d2;
    }
  }
  return {best, best < 0 ? best_d2 : ChordKm(best_d2)};
}

Address Gazetteer::Resolve(double lat, double lon, PlaceLanguage language) const {
  const Nearest city = FindCity(lat, lon);
  const Nearest place = city.index >= 0 ? city : FindNearest(lat, lon);
  if (place.index < 0 || place.km > kRegionKm) return {};
  const Place& p = places_[place.index];
  const bool zh = language == PlaceLanguage::kChinese;
  Address a;
  a.country = zh ? p.country_zh : p.country;
  a.province = zh ? p.region_zh : p.region;
  if (city.index >= 0) a.city = zh ? p.name_zh : p.name;
  a.addr = ComposeAddress(a, language);
  return a;
}

}  // namespace quillet
