// Times SimilarOrder against the plain pairwise loop (every pair compared,
// one thread, POPCNT when the machine has it) on random and clustered
// hashes, and checks that both give the same list. For a million hashes
// the plain loop would take minutes, so its time is estimated from a
// sample of rows unless --full is given.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "services/similar.h"

namespace {

using quillet::bench::Since;

std::vector<uint64_t> RandomHashes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> hashes(n);
  for (uint64_t& h : hashes)
    h = rng();
  return hashes;
}

// Groups of one to eight near-copies (up to 8 bits off their original),
// scattered over the date order.
std::vector<uint64_t> ClusteredHashes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> hashes;
  hashes.reserve(n);
  while (hashes.size() < n) {
    const uint64_t center = rng();
    const size_t group = 1 + rng() % 8;
    for (size_t k = 0; k < group && hashes.size() < n; ++k) {
      uint64_t h = center;
      for (int flips = static_cast<int>(rng() % 9); flips > 0; --flips)
        h ^= 1ull << (rng() % 64);
      hashes.push_back(h);
    }
  }
  std::shuffle(hashes.begin(), hashes.end(), rng);
  return hashes;
}

template <bool kPopcnt>
[[gnu::always_inline]] inline int Bits(uint64_t v) {
  if constexpr (kPopcnt) {
    return __builtin_popcountll(v);
  } else {
    return std::popcount(v);
  }
}

// Rows [begin, end) of the plain loop: pair (i, j) for every j after i,
// each similar pair adding i and then j, each index kept once.
template <bool kPopcnt>
[[gnu::always_inline]] inline void PlainRows(const std::vector<uint64_t>& h, int threshold,
                                             size_t begin, size_t end, std::vector<char>& seen,
                                             std::vector<size_t>& order) {
  const size_t n = h.size();
  for (size_t i = begin; i < end; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (Bits<kPopcnt>(h[i] ^ h[j]) < threshold) {
        if (!seen[i]) seen[i] = 1, order.push_back(i);
        if (!seen[j]) seen[j] = 1, order.push_back(j);
      }
    }
  }
}

[[gnu::target("popcnt")]] void PlainRowsPopcnt(const std::vector<uint64_t>& h, int threshold,
                                               size_t begin, size_t end, std::vector<char>& seen,
                                               std::vector<size_t>& order) {
  PlainRows<true>(h, threshold, begin, end, seen, order);
}

void PlainRowsPortable(const std::vector<uint64_t>& h, int threshold, size_t begin, size_t end,
                       std::vector<char>& seen, std::vector<size_t>& order) {
  PlainRows<false>(h, threshold, begin, end, seen, order);
}

const bool kHavePopcnt = __builtin_cpu_supports("popcnt");

void PlainLoop(const std::vector<uint64_t>& h, int threshold, size_t begin, size_t end,
               std::vector<char>& seen, std::vector<size_t>& order) {
  (kHavePopcnt ? PlainRowsPopcnt : PlainRowsPortable)(h, threshold, begin, end, seen, order);
}

// Seconds the whole plain loop would take, from `rows` rows spread evenly.
double EstimatePlain(const std::vector<uint64_t>& h, int threshold, size_t rows) {
  const size_t n = h.size();
  std::vector<char> seen(n);
  std::vector<size_t> order;
  double seconds = 0;
  double compares = 0;
  for (size_t k = 0; k < rows; ++k) {
    const size_t i = k * (n - 1) / rows;
    const auto start = std::chrono::steady_clock::now();
    PlainLoop(h, threshold, i, i + 1, seen, order);
    seconds += Since(start);
    compares += static_cast<double>(n - 1 - i);
  }
  return seconds / compares * (static_cast<double>(n) * static_cast<double>(n - 1) / 2);
}

void Run(const char* kind, const std::vector<uint64_t>& hashes, int threshold, bool full) {
  constexpr size_t kSampleRows = 200;
  std::vector<size_t> plain;
  double plain_seconds = 0;
  const bool estimated = !full && hashes.size() > 200000;
  if (estimated) {
    plain_seconds = EstimatePlain(hashes, threshold, kSampleRows);
  } else {
    std::vector<char> seen(hashes.size());
    const auto start = std::chrono::steady_clock::now();
    PlainLoop(hashes, threshold, 0, hashes.size(), seen, plain);
    plain_seconds = Since(start);
  }

  // Best of three: the machine is shared.
  std::vector<size_t> ours;
  double ours_seconds = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ours = quillet::SimilarOrder(hashes, threshold);
    ours_seconds = std::min(ours_seconds, Since(start));
  }

  char plain_text[32];
  (void)std::snprintf(plain_text, sizeof plain_text, "%s%.3f", estimated ? "~" : "", plain_seconds);
  std::printf("%9zu  %-9s  %9d  %8zu  %12s  %9.3f  %8.0fx  %s\n", hashes.size(), kind, threshold,
              ours.size(), plain_text, ours_seconds, plain_seconds / ours_seconds,
              estimated       ? "not compared: plain time estimated from 200 rows"
              : ours == plain ? "equal"
                              : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  std::printf("Look-alike search: the plain pairwise loop (one thread, %s) and SimilarOrder\n",
              kHavePopcnt ? "POPCNT" : "portable bit count");
  std::printf("%9s  %-9s  %9s  %8s  %12s  %9s  %9s  %s\n", "hashes", "kind", "threshold", "listed",
              "plain s", "ours s", "speed-up", "lists");
  const std::vector<uint64_t> random = RandomHashes(100000, 1);
  const std::vector<uint64_t> clustered = ClusteredHashes(100000, 2);
  for (int threshold : {5, 10, 20}) {
    Run("random", random, threshold, full);
    Run("clustered", clustered, threshold, full);
  }
  Run("random", RandomHashes(1000000, 3), 10, full);
  Run("clustered", ClusteredHashes(1000000, 4), 10, full);
  return 0;
}
