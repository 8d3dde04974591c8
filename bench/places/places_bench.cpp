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

  std::vector<int> tree(n), scan(n), city_tree(n), city_scan(n);
  start = Clock::now();
  for (int i = 0; i < n; ++i)
    tree[i] = places.FindNearest(positions[i].first, positions[i].second).index;
  const double tree_s = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i)
    city_tree[i] = places.FindCity(positions[i].first, positions[i].second).index;
  const double city_tree_s = Since(start);
  start = Clock::now();
  int addresses = 0;
  for (const auto& [lat, lon] : positions)
    addresses += !places.Resolve(lat, lon, quillet::PlaceLanguage::kChinese).addr.empty();
  const double resolve_s = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i)
    scan[i] = places.FindNearestByScan(positions[i].first, positions[i].second).index;
  const double scan_s = Since(start);
  start = Clock::now();
  for (int i = 0; i < n; ++i)
    city_scan[i] = places.FindCityByScan(positions[i].first, positions[i].second).index;
  const double city_scan_s = Since(start);
  int differ = 0;
  for (int i = 0; i < n; ++i)
    differ += (tree[i] != scan[i]) + (city_tree[i] != city_scan[i]);

  std::printf("%zu places (read once, with their Chinese names: %.3f s)\n", places.places().size(),
              load);
  std::printf("%d positions, half even over the sphere, half near a place\n", n);
  std::printf("%-44s %10s %14s\n", "", "seconds", "per position");
  std::printf("%-44s %10.3f %11.2f us\n", "nearest place, k-d tree", tree_s, tree_s / n * 1e6);
  std::printf("%-44s %10.3f %11.2f us\n", "place a position belongs to, k-d tree", city_tree_s,
              city_tree_s / n * 1e6);
  std::printf("%-44s %10.3f %11.2f us\n", "address (both searches + names), Chinese", resolve_s,
              resolve_s / n * 1e6);
  std::printf("%-44s %10.3f %11.2f us\n", "nearest place, loop over every place (reference)",
              scan_s, scan_s / n * 1e6);
  std::printf("%-44s %10.3f %11.2f us\n", "place it belongs to, loop (reference)", city_scan_s,
              city_scan_s / n * 1e6);
  std::printf("answers that differ from the loops': %d; positions with an address: %d\n", differ,
              addresses);
  return differ == 0 ? 0 : 1;
}
