/*
 * Tests the look-alike search over 64-bit picture hashes, in which two hashes are alike when fewer
 * than `threshold` bits differ. SimilarOrder must list each index that has a look-alike, in order
 * of first appearance as the pairs (i, j) are walked in row order. SimilarGroups must give the
 * connected sets of alike hashes with at least two members, each sorted, in order of their
 * smallest member. Both are compared with plain quadratic loops on fixed cases and on seeded
 * random, clustered and crowded sets. SimilarOrder is also run through every method, thread count
 * and popcount kernel in kWays.
 */
#include "services/similar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace quillet {
namespace {

using detail::SimilarMethod;
using detail::SimilarOptions;

// Every way through the search: each method, one and several threads, and
// both bit-count kernels.
const SimilarOptions kWays[] = {
    {SimilarMethod::kAuto, 0, false},    {SimilarMethod::kPairwise, 1, false},
    {SimilarMethod::kPairwise, 3, true}, {SimilarMethod::kBlocks, 1, true},
    {SimilarMethod::kBlocks, 3, false},
};

// Labels failure messages with the options that produced them.
std::string Describe(const SimilarOptions& o) {
  const char* method = o.method == SimilarMethod::kAuto       ? "auto"
                       : o.method == SimilarMethod::kPairwise ? "pairwise"
                                                              : "blocks";
  return std::string(method) + ", " + std::to_string(o.threads) + " threads" +
         (o.portable_popcount ? ", portable" : "");
}

// The list made literally: every pair in row order, each similar pair
// adding i and then j, and each index kept at its first appearance (done
// as the pairs come rather than over a stored pair list, which at large
// thresholds would run to hundreds of megabytes).
std::vector<size_t> PlainOrder(const std::vector<uint64_t>& hashes, int threshold) {
  // `seen` keeps an index from being listed twice, so it stays where it first appeared.
  std::vector<bool> seen(hashes.size());
  std::vector<size_t> order;
  auto keep = [&](size_t x) {
    if (!seen[x]) seen[x] = true, order.push_back(x);
  };
  // Written as i + 1 < size so that an empty vector does not wrap the unsigned size() - 1.
  for (size_t i = 0; i + 1 < hashes.size(); ++i) {
    for (size_t j = i + 1; j < hashes.size(); ++j) {
      // With {0, 0x3f, 0x07} and threshold 4, pair (0,1) differs in 6 bits and is skipped, (0,2)
      // in 3 adds 0 and 2, and (1,2) in 3 adds 1, giving {0, 2, 1}.
      if (__builtin_popcountll(hashes[i] ^ hashes[j]) < threshold) keep(i), keep(j);
    }
  }
  return order;
}

// Checks the public SimilarOrder, which takes no options, and then each way listed in kWays.
void ExpectAllWays(const std::vector<uint64_t>& hashes, int threshold,
                   const std::vector<size_t>& want, const std::string& what) {
  EXPECT_EQ(SimilarOrder(hashes, threshold), want) << what;
  for (const SimilarOptions& way : kWays) {
    EXPECT_EQ(detail::SimilarOrder(hashes, threshold, way), want)
        << what << " (" << Describe(way) << ")";
  }
}

constexpr uint64_t kAll = ~uint64_t{0};

TEST(SimilarOrder, EdgeCases) {
  // In "a later row brings its own newcomers", threshold 2 keeps only pairs within one bit: (0,2)
  // are equal and (1,3) differ in bit 0, so the list is {0, 2, 1, 3}.
  const struct {
    const char* name;
    std::vector<uint64_t> hashes;
    int threshold;
    std::vector<size_t> want;
  } cases[] = {
      {"no hashes", {}, 10, {}},
      {"one hash", {7}, 65, {}},
      {"threshold 0 lists nothing", {5, 5, 5}, 0, {}},
      {"a negative threshold lists nothing", {5, 5}, -3, {}},
      {"threshold 1 keeps only equal hashes", {5, 7, 5, 4, 7, 9}, 1, {0, 2, 1, 4}},
      {"threshold 65 lists every photo", {0, kAll, 0x0f, 0x8000000000000000}, 65, {0, 1, 2, 3}},
      {"a threshold above 65 too", {kAll, 0}, 1000, {0, 1}},
      {"64 differing bits stay apart below 65", {0, kAll}, 64, {}},
      {"threshold 64 joins all but opposites", {0, kAll, 1}, 64, {0, 2, 1}},
      {"unhashed photos are alike", {0, kAll, 0, 0x0123456789abcdef, 0}, 1, {0, 2, 4}},
      {"unhashed photos with other look-alikes", {0, 3, kAll, 0}, 3, {0, 1, 3}},
      // A, B, C newest first; A and B differ in 6 bits, each differs from C in 3.
      {"A-C-B: a photo comes with its first look-alike", {0, 0x3f, 0x07}, 4, {0, 2, 1}},
      {"a later row brings its own newcomers",
       {0x1, 0xf000, 0x1, 0xf001, 0xff000000},
       2,
       {0, 2, 1, 3}},
  };
  // A popcount is at most 64, so any threshold of 65 or more joins every pair; with threshold 64
  // only exact opposites such as 0 and kAll stay apart.
  for (const auto& c : cases)
    ExpectAllWays(c.hashes, c.threshold, c.want, c.name);
}

// Hash sets the search must handle alike: spread evenly, and groups of
// near-copies (with exact copies and unhashed photos among them) in
// shuffled date order, and few distinct bits so that look-alikes crowd.
enum class Kind { kRandom, kClustered, kCrowded };

// The generator is seeded, so each seed always gives the same hashes.
std::vector<uint64_t> MakeHashes(Kind kind, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> hashes;
  hashes.reserve(n);
  switch (kind) {
    case Kind::kRandom:
      while (hashes.size() < n)
        hashes.push_back(rng());
      break;
    case Kind::kClustered:
      while (hashes.size() < n) {
        // One centre in sixteen is 0, standing for unhashed photos.
        const uint64_t center = rng() % 16 == 0 ? 0 : rng();
        const size_t group = 1 + rng() % 8;
        for (size_t k = 0; k < group && hashes.size() < n; ++k) {
          uint64_t h = center;
          // Up to 13 random bit flips per member; a bit hit twice flips back, so a member lies at
          // most 13 bits from its centre.
          for (int flips = static_cast<int>(rng() % 14); flips > 0; --flips)
            h ^= 1ull << (rng() % 64);
          hashes.push_back(h);
        }
      }
      // Shuffling scatters each group's members through the list, as photos of mixed dates would
      // be.
      std::shuffle(hashes.begin(), hashes.end(), rng);
      break;
    case Kind::kCrowded:
      // Eleven random bits, the rest fixed.
      while (hashes.size() < n)
        hashes.push_back((rng() & 0x0101010101010101ull) | 0x8040000000000000ull);
      for (uint64_t& h : hashes)
        h ^= (rng() & 0x7) << 20;
      break;
  }
  return hashes;
}

TEST(SimilarOrder, MatchesThePlainLoopOnSmallSets) {
  const struct {
    Kind kind;
    const char* name;
  } kinds[] = {
      {Kind::kRandom, "random"}, {Kind::kClustered, "clustered"}, {Kind::kCrowded, "crowded"}};
  // The seed grows per set so no two sets repeat.
  uint64_t seed = 1;
  for (const auto& k : kinds) {
    for (size_t n : {2, 3, 5, 17, 120, 900}) {
      const std::vector<uint64_t> hashes = MakeHashes(k.kind, n, seed++);
      // Every threshold from 1 to 64 is compared with PlainOrder.
      for (int threshold = 1; threshold <= 64; ++threshold) {
        ExpectAllWays(hashes, threshold, PlainOrder(hashes, threshold),
                      std::string(k.name) + ", " + std::to_string(n) + " hashes, threshold " +
                          std::to_string(threshold));
      }
    }
  }
}

// With 12000 hashes PlainOrder walks about 72 million pairs, and only the default call and blocks
// with two threads are checked against it.
TEST(SimilarOrder, MatchesThePlainLoopOnLargerSets) {
  uint64_t seed = 100;
  for (Kind kind : {Kind::kRandom, Kind::kClustered}) {
    const std::vector<uint64_t> hashes = MakeHashes(kind, 12000, seed++);
    for (int threshold : {2, 5, 10, 14, 20, 33}) {
      const std::vector<size_t> want = PlainOrder(hashes, threshold);
      const std::string what = std::string(kind == Kind::kRandom ? "random" : "clustered") +
                               ", threshold " + std::to_string(threshold);
      EXPECT_EQ(SimilarOrder(hashes, threshold), want) << what;
      EXPECT_EQ(detail::SimilarOrder(hashes, threshold, {SimilarMethod::kBlocks, 2, false}), want)
          << what << " (blocks)";
    }
  }
}

// The groups made literally: a breadth-first walk over every pair.
std::vector<std::vector<size_t>> PlainGroups(const std::vector<uint64_t>& hashes, int threshold) {
  const size_t n = hashes.size();
  auto near = [&](size_t i, size_t j) {
    return __builtin_popcountll(hashes[i] ^ hashes[j]) < threshold;
  };
  std::vector<bool> placed(n);
  std::vector<std::vector<size_t>> groups;
  // Scanning starts in ascending order, so each group's smallest index is its first and the groups
  // come out in the order of that index.
  for (size_t first = 0; first < n; ++first) {
    if (placed[first]) continue;
    std::vector<size_t> group{first};
    placed[first] = true;
    // `group` grows while it is walked by index, so members added here are themselves searched for
    // further look-alikes.
    for (size_t k = 0; k < group.size(); ++k) {
      for (size_t j = 0; j < n; ++j) {
        if (!placed[j] && j != group[k] && near(group[k], j)) {
          placed[j] = true;
          group.push_back(j);
        }
      }
    }
    // Hashes alike to nothing are not a group.
    if (group.size() < 2) continue;
    std::sort(group.begin(), group.end());
    groups.push_back(group);
  }
  return groups;
}

using Groups = std::vector<std::vector<size_t>>;

TEST(SimilarGroups, ChainsArePairsOfPairs) {
  const struct {
    const char* name;
    std::vector<uint64_t> hashes;
    int threshold;
    Groups want;
  } cases[] = {
      {"nothing alike", {0, kAll}, 10, {}},
      {"threshold 0", {5, 5}, 0, {}},
      // a~b and b~c (3 bits each), a and c 6 bits apart; d~e far from them.
      {"a chain and a pair",
       {0x0, 0x7, 0x3f, kAll, kAll ^ 1, 0x0f0f0f0f0f0f0f0f},
       4,
       {{0, 1, 2}, {3, 4}}},
      // The chain's ends listed first: the middle joins them later.
      {"a chain joined by its last member", {0x0, 0x3f, 0x7}, 4, {{0, 1, 2}}},
      {"equal hashes form a group", {9, 1, 9, kAll, 9}, 1, {{0, 2, 4}}},
      {"groups in the order of their first member",
       {kAll, 0, 1, kAll ^ 2, 0x0f0f0f0f0f0f0f0f},
       3,
       {{0, 3}, {1, 2}}},
  };
  // In the chain case, 0 and 0x3f differ in 6 bits but each is 3 bits from 0x7, so all three form
  // one group even though its linking member comes last.
  for (const auto& c : cases) {
    EXPECT_EQ(SimilarGroups(c.hashes, c.threshold), c.want) << c.name;
  }
}

TEST(SimilarGroups, MatchThePlainWalkAndHoldTheSimilarSet) {
  uint64_t seed = 300;
  for (Kind kind : {Kind::kRandom, Kind::kClustered, Kind::kCrowded}) {
    for (size_t n : {17, 400, 3000}) {
      const std::vector<uint64_t> hashes = MakeHashes(kind, n, seed++);
      for (int threshold : {1, 4, 10, 20, 40}) {
        const std::string what =
            std::to_string(n) + " hashes, threshold " + std::to_string(threshold);
        const Groups got = SimilarGroups(hashes, threshold);
        EXPECT_EQ(got, PlainGroups(hashes, threshold)) << what;
        // Every index in some alike pair must appear in exactly one group, so the sorted members
        // of all groups equal the sorted SimilarOrder list.
        std::vector<size_t> all;
        for (const auto& g : got)
          all.insert(all.end(), g.begin(), g.end());
        std::sort(all.begin(), all.end());
        std::vector<size_t> order = SimilarOrder(hashes, threshold);
        std::sort(order.begin(), order.end());
        EXPECT_EQ(all, order) << what;
      }
    }
  }
}

}  // namespace
}  // namespace quillet
