// Positions to places: 100,000 positions resolved through the k-d tree
// (the nearest place, and the place within reach a position belongs to),
// beside a plain loop over every place on the same positions, which must
// give the same answers. Half the positions are spread evenly over the
// sphere (mostly sea, where the search looks farthest), half lie within
// about 50 km of a place, as photos do.
//
//   bench_places [positions]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "places/places.h"

using quillet::bench::Clock;
using quillet::bench::Since;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100'000;
  auto start = Clock::now();
  const auto& shared = quillet::Gazetteer::Shared();
  if (!shared.ok()) {
    std::fprintf(stderr, "%s\n", shared.message().c_str());
    return 1;
  }
  const quillet::Gazetteer& places = **shared;
  const double load = Since(start);

  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> unit(0, 1), jitter(-0.45, 0.45);
  std::uniform_int_distribution<size_t> pick(0, places.places().size() - 1);
  std::vector<std::pair<double, double>> positions;
  positions.reserve(n);
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      // Even over the sphere: the sine of the latitude is uniform.
      const double lat = std::asin(2 * unit(random) - 1) * 180 / 3.14159265358979323846;
      positions.emplace_back(lat, 360 * unit(random) - 180);
    } else {
      const quillet::Place& p = places.places()[pick(random)];
      double lon = p.lon + jitter(random);
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      positions.emplace_back(std::clamp(p.lat + jitter(random), -90.0, 90.0), lon);
    }
  }

  std::printf("%zu places (read once, with their Chinese names: %.3f s)\n", places.places().size(),
              load);
  std::printf("%d positions, half even over the sphere, half near a place\n", n);
  std::printf("%-50s %10s %14s\n", "", "seconds", "per position");
  const auto report = [n](const char* label, double seconds) {
    std::printf("%-50s %10.3f %11.2f us\n", label, seconds, seconds / n * 1e6);
  };
  using Search = quillet::Gazetteer::Nearest (quillet::Gazetteer::*)(double, double) const;
  // A search over every position, timed: the index it answers for each.
  const auto run = [&](const char* label, Search search) {
    std::vector<int> found(n);
    const auto begin = Clock::now();
    for (int i = 0; i < n; ++i)
      found[i] = (places.*search)(positions[i].first, positions[i].second).index;
    report(label, Since(begin));
    return found;
  };
  const std::vector<int> tree = run("nearest place, k-d tree", &quillet::Gazetteer::FindNearest);
  const std::vector<int> city_tree =
      run("place a position belongs to, k-d tree", &quillet::Gazetteer::FindCity);
  start = Clock::now();
  int addresses = 0;
  for (const auto& [lat, lon] : positions)
    addresses += !places.Resolve(lat, lon, quillet::PlaceLanguage::kChinese).addr.empty();
  report("address (both searches + names), Chinese", Since(start));
  const std::vector<int> scan = run("nearest place, loop over every place (reference)",
                                    &quillet::Gazetteer::FindNearestByScan);
  const std::vector<int> city_scan =
      run("place it belongs to, loop (reference)", &quillet::Gazetteer::FindCityByScan);

  int differ = 0;
  for (int i = 0; i < n; ++i)
    differ += (tree[i] != scan[i]) + (city_tree[i] != city_scan[i]);
  std::printf("answers that differ from the loops': %d; positions with an address: %d\n", differ,
              addresses);
  return differ == 0 ? 0 : 1;
}
