#include "services/similar.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "base/pool.h"

// Where an index first appears in the pair list depends only on its
// look-alike with the smallest index, y. When y < x, x first appears as a
// partner in row y (rows before y hold no partner of x), and partners come
// in index order within a row. When y > x, x first appears opening its own
// row, ahead of all its partners. So x's place is row min(x, y), then x
// itself; the list is the indices that have a look-alike, ordered by that
// row and then by index. Everything below finds each index's smallest
// look-alike without comparing every pair when the threshold allows.
//
// Equal hashes collapse into one "unique" entry, numbered in the order of
// the first index holding each value; the smallest look-alike among
// uniques, by number, then holds the smallest index.

namespace quillet {
namespace detail {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// Widest block of bits indexed directly: a table of 2^22 bucket offsets.
constexpr int kMaxBlockWidth = 22;
// Below this estimated work (in hash comparisons) one thread is quicker.
constexpr double kParallelWork = 4e6;
// Below this estimated work the pairwise scan is used without weighing blocks.
constexpr double kPlanWork = 1e6;
// Below this many comparisons the groups are joined on one thread.
constexpr double kGroupParallelWork = 4e6;
constexpr uint32_t kNoGroup = std::numeric_limits<uint32_t>::max();

// The distinct hash values and, per index, which unique entry it belongs to.
struct Uniques {
  std::vector<uint64_t> value;   // by unique number
  std::vector<uint32_t> head;    // by unique number: the first index with the value
  std::vector<uint32_t> number;  // by index: the unique number of its value
  std::vector<uint32_t> second;  // by unique number: the second index with the value, or kNone
};

Uniques FindUniques(std::span<const uint64_t> hashes) {
  const size_t n = hashes.size();
  struct Entry {
    uint64_t hash;
    uint32_t index;
  };
  std::vector<Entry> sorted(n);
  for (size_t i = 0; i < n; ++i)
    sorted[i] = {hashes[i], static_cast<uint32_t>(i)};
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
  });

  // first[x]: the first index with x's value; next[f]: the second one.
  std::vector<uint32_t> first(n);
  std::vector<uint32_t> next(n, kNone);
  for (size_t i = 0; i < n;) {
    size_t end = i + 1;
    while (end < n && sorted[end].hash == sorted[i].hash)
      ++end;
    const uint32_t head = sorted[i].index;
    if (end - i > 1) next[head] = sorted[i + 1].index;
    for (size_t k = i; k < end; ++k)
      first[sorted[k].index] = head;
    i = end;
  }
  sorted = {};

  Uniques u;
  u.number.resize(n);
  for (uint32_t x = 0; x < n; ++x) {
    if (first[x] == x) {
      u.number[x] = static_cast<uint32_t>(u.value.size());
      u.value.push_back(hashes[x]);
      u.head.push_back(x);
      u.second.push_back(next[x]);
    } else {
      u.number[x] = u.number[first[x]];
    }
  }
  return u;
}

int PortableBits(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ULL);
  v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
  v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
}

// Inlined into a caller built for POPCNT, the builtin becomes that one
// instruction; the portable path never reaches it.
template <bool kPopcnt>
[[gnu::always_inline]] inline int Bits(uint64_t v) {
  if constexpr (kPopcnt) {
    return __builtin_popcountll(v);
  } else {
    return PortableBits(v);
  }
}

[[gnu::always_inline]] inline void AtomicMin(uint32_t& slot, uint32_t value) {
  std::atomic_ref<uint32_t> ref(slot);
  uint32_t current = ref.load(std::memory_order_relaxed);
  while (value < current && !ref.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

// Runs work(i) for every i below count on `threads` threads (the caller's
// among them), handing out items in order.
void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
      work(i);
  };
  WorkerPool pool(threads - 1);
  for (int t = 1; t < threads; ++t)
    pool.Submit(drain);
  drain();
  pool.Wait();
}

// ---- Pairwise: each unique against all others in number order, stopping
// at the first look-alike, which is then the smallest. Quick when
// look-alikes are common (large thresholds) or the set is small.

template <bool kPopcnt>
[[gnu::always_inline]] inline void ScanRows(const uint64_t* values, uint32_t m, uint32_t begin,
                                            uint32_t end, int radius, uint32_t* best) {
  for (uint32_t a = begin; a < end; ++a) {
    const uint64_t x = values[a];
    uint32_t found = kNone;
    for (uint32_t b = 0; b < a; ++b) {
      if (Bits<kPopcnt>(x ^ values[b]) <= radius) {
        found = b;
        break;
      }
    }
    for (uint32_t b = a + 1; found == kNone && b < m; ++b) {
      if (Bits<kPopcnt>(x ^ values[b]) <= radius) found = b;
    }
    best[a] = found;
  }
}

[[gnu::target("popcnt")]] void ScanRowsPopcnt(const uint64_t* values, uint32_t m, uint32_t begin,
                                              uint32_t end, int radius, uint32_t* best) {
  ScanRows<true>(values, m, begin, end, radius, best);
}

void ScanRowsPortable(const uint64_t* values, uint32_t m, uint32_t begin, uint32_t end, int radius,
                      uint32_t* best) {
  ScanRows<false>(values, m, begin, end, radius, best);
}

void SearchPairwise(const std::vector<uint64_t>& values, int radius, bool popcnt, int threads,
                    std::vector<uint32_t>& best) {
  const auto m = static_cast<uint32_t>(values.size());
  constexpr uint32_t kRows = 256;
  const auto scan = popcnt ? ScanRowsPopcnt : ScanRowsPortable;
  ParallelFor((m + kRows - 1) / kRows, threads, [&](size_t chunk) {
    const auto begin = static_cast<uint32_t>(chunk * kRows);
    scan(values.data(), m, begin, std::min(m, begin + kRows), radius, best.data());
  });
}

// ---- Blocks: the 64 bits are cut into blocks, and block k gets a radius
// r_k >= -1 with sum(r_k + 1) = radius + 1. Two hashes within `radius`
// then lie within r_k of each other on some block k (otherwise they would
// differ in at least sum(r_k + 1) bits). So for each block, the uniques
// are bucketed by that block's bits, every pair of buckets whose keys
// differ in at most r_k bits is joined, and each candidate pair is checked
// on all 64 bits.

struct Block {
  int shift = 0;
  int width = 0;
  int radius = -1;  // -1: the block is not searched
};

struct Plan {
  std::vector<Block> blocks;
  double cost = std::numeric_limits<double>::infinity();
};

// Keys within `radius` bits of a key of `width` bits, for widths and radii
// up to 64.
double BallSize(int width, int radius) {
  static const auto kTable = [] {
    std::vector<std::vector<double>> binomial(65, std::vector<double>(65, 0));
    std::vector<std::vector<double>> ball(65, std::vector<double>(66, 0));
    for (int w = 0; w <= 64; ++w) {
      binomial[w][0] = 1;
      for (int k = 1; k <= w; ++k)
        binomial[w][k] = binomial[w - 1][k - 1] + binomial[w - 1][k];
      for (int r = 0; r <= 64; ++r)
        ball[w][r + 1] = ball[w][r] + binomial[w][r];
    }
    return ball;
  }();
  return kTable[width][std::clamp(radius, -1, 64) + 1];
}

// Estimated work of searching one block, in hash comparisons, for m
// uniques spread evenly over the buckets. Visiting a pair of buckets costs
// about twenty comparisons (mostly mispredicted branches on their sizes),
// which steers sparse sets toward fewer, fuller buckets.
double BlockCost(int width, int radius, double m) {
  if (radius < 0) return 0;
  const double buckets = std::ldexp(1.0, width);
  const double ball = BallSize(width, radius);
  const double compares = m * (m - 1) / 2 * ball / buckets;
  const double visits = buckets * (ball + 1) / 2;
  return compares + 20 * visits + 4 * m;
}

Plan PlanBlocks(double m, int radius) {
  // cost[w][r + 1]: BlockCost(w, r, m), for every width and radius the plans use.
  std::vector<std::vector<double>> cost(kMaxBlockWidth + 1);
  for (int w = 1; w <= kMaxBlockWidth; ++w) {
    for (int r = -1; r <= radius; ++r)
      cost[w].push_back(BlockCost(w, r, m));
  }
  auto cost_of = [&cost](int w, int r) { return cost[w][r + 1]; };
  Plan best;
  for (int count = 3; count <= 32; ++count) {
    const int base = 64 / count;
    const int wider = 64 % count;  // the first `wider` blocks have one bit more
    if (base + (wider > 0 ? 1 : 0) > kMaxBlockWidth) continue;
    Plan plan;
    for (int k = 0, shift = 0; k < count; ++k) {
      const int width = base + (k < wider ? 1 : 0);
      plan.blocks.push_back({shift, width, -1});
      shift += width;
    }
    // Hand out the radius + 1 units one at a time where they cost least.
    for (int unit = 0; unit <= radius; ++unit) {
      size_t cheapest = 0;
      double least = std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < plan.blocks.size(); ++k) {
        const Block& b = plan.blocks[k];
        const double more = cost_of(b.width, b.radius + 1) - cost_of(b.width, b.radius);
        if (more < least) least = more, cheapest = k;
      }
      ++plan.blocks[cheapest].radius;
    }
    plan.cost = 0;
    for (const Block& b : plan.blocks)
      plan.cost += cost_of(b.width, b.radius);
    if (plan.cost < best.cost) best = std::move(plan);
  }
  std::erase_if(best.blocks, [](const Block& b) { return b.radius < 0; });
  return best;
}

// The uniques bucketed by one block's bits.
struct BlockIndex {
  std::vector<uint64_t> values;  // uniques' hashes, bucket by bucket
  std::vector<uint32_t> ids;     // their unique numbers, ascending within a bucket
  std::vector<uint32_t> start;   // bucket key -> first position; one more at the end
  int chunk_bits = 0;            // buckets are handed out in aligned runs of 2^chunk_bits
};

void FillBlockIndex(const std::vector<uint64_t>& uniques, const Block& block, BlockIndex& ix) {
  const size_t buckets = size_t{1} << block.width;
  const uint64_t mask = buckets - 1;
  ix.start.assign(buckets + 1, 0);
  for (uint64_t v : uniques)
    ++ix.start[((v >> block.shift) & mask) + 1];
  for (size_t k = 0; k < buckets; ++k)
    ix.start[k + 1] += ix.start[k];
  std::vector<uint32_t> cursor(ix.start.begin(), ix.start.end() - 1);
  ix.values.resize(uniques.size());
  ix.ids.resize(uniques.size());
  for (uint32_t id = 0; id < uniques.size(); ++id) {
    const uint32_t pos = cursor[(uniques[id] >> block.shift) & mask]++;
    ix.values[pos] = uniques[id];
    ix.ids[pos] = id;
  }
}

// Every key of `width` bits with at most `radius` bits set.
void BallKeys(int width, int radius, uint32_t key, int from, std::vector<uint32_t>& out) {
  out.push_back(key);
  if (radius == 0) return;
  for (int bit = from; bit < width; ++bit) {
    BallKeys(width, radius - 1, key | (uint32_t{1} << bit), bit + 1, out);
  }
}

template <bool kPopcnt>
[[gnu::always_inline]] inline void Join(const BlockIndex& ix, uint32_t a0, uint32_t a1, uint32_t b0,
                                        uint32_t b1, int radius, uint32_t* best) {
  const uint64_t* values = ix.values.data();
  for (uint32_t i = a0; i < a1; ++i) {
    const uint64_t x = values[i];
    for (uint32_t j = b0; j < b1; ++j) {
      if (Bits<kPopcnt>(x ^ values[j]) <= radius) {
        AtomicMin(best[ix.ids[i]], ix.ids[j]);
        AtomicMin(best[ix.ids[j]], ix.ids[i]);
      }
    }
  }
}

// Joins the buckets of one chunk with their partners at every offset of
// the ball. Each unordered pair of buckets is visited once: from the one
// whose key has the offset's highest bit clear.
template <bool kPopcnt>
[[gnu::always_inline]] inline void JoinChunk(const BlockIndex& ix, uint32_t chunk,
                                             const std::vector<uint32_t>& ball, int radius,
                                             uint32_t* best) {
  const uint32_t* start = ix.start.data();
  const uint32_t lo = chunk << ix.chunk_bits;
  const uint32_t hi = lo + (uint32_t{1} << ix.chunk_bits);
  for (uint32_t offset : ball) {
    if (offset == 0) {
      for (uint32_t v = lo; v < hi; ++v) {
        for (uint32_t i = start[v]; i + 1 < start[v + 1]; ++i) {
          Join<kPopcnt>(ix, i, i + 1, i + 1, start[v + 1], radius, best);
        }
      }
      continue;
    }
    const uint32_t top = std::bit_floor(offset);
    if (top >= hi - lo && (lo & top)) continue;  // the whole chunk is the far side
    for (uint32_t v = lo; v < hi; ++v) {
      if (v & top || start[v] == start[v + 1]) continue;
      const uint32_t p = v ^ offset;
      Join<kPopcnt>(ix, start[v], start[v + 1], start[p], start[p + 1], radius, best);
    }
  }
}

[[gnu::target("popcnt")]] void JoinChunkPopcnt(const BlockIndex& ix, uint32_t chunk,
                                               const std::vector<uint32_t>& ball, int radius,
                                               uint32_t* best) {
  JoinChunk<true>(ix, chunk, ball, radius, best);
}

void JoinChunkPortable(const BlockIndex& ix, uint32_t chunk, const std::vector<uint32_t>& ball,
                       int radius, uint32_t* best) {
  JoinChunk<false>(ix, chunk, ball, radius, best);
}

void SearchBlocks(const std::vector<uint64_t>& values, int radius, const Plan& plan, bool popcnt,
                  int threads, std::vector<uint32_t>& best) {
  const auto join = popcnt ? JoinChunkPopcnt : JoinChunkPortable;
  BlockIndex ix;
  std::vector<uint32_t> ball;
  for (const Block& block : plan.blocks) {
    FillBlockIndex(values, block, ix);
    ball.clear();
    BallKeys(block.width, std::min(block.radius, block.width), 0, 0, ball);
    // Runs of buckets holding some 512 hashes, and enough runs to share out.
    const double per_bucket = std::ldexp(static_cast<double>(values.size()), -block.width);
    int bits = static_cast<int>(std::log2(512 / std::max(per_bucket, 1e-9)));
    bits = std::clamp(bits, 0, std::max(0, block.width - 6));
    ix.chunk_bits = bits;
    ParallelFor(size_t{1} << (block.width - bits), threads, [&](size_t chunk) {
      join(ix, static_cast<uint32_t>(chunk), ball, radius, best.data());
    });
  }
}

// Chance that two random hashes lie within `radius` bits.
double NearChance(int radius) {
  return std::ldexp(BallSize(64, radius), -64);
}

}  // namespace

std::vector<size_t> SimilarOrder(std::span<const uint64_t> hashes, int threshold,
                                 const SimilarOptions& options) {
  const size_t n = hashes.size();
  if (threshold <= 0 || n < 2) return {};
  assert(n < kNone);
  const int radius = std::min(threshold, 65) - 1;

  const Uniques u = FindUniques(hashes);
  const auto m = static_cast<uint32_t>(u.value.size());
  // best[a]: the smallest unique number whose value lies within the radius of a's.
  std::vector<uint32_t> best(m, kNone);
  if (radius > 0 && m > 1) {
    const double dm = m;
    const double pairwise_cost = dm * std::min(dm - 1, 1 / NearChance(radius));
    // Planning takes a moment too; not worth it when the pairwise scan is short.
    Plan plan;
    if (options.method == SimilarMethod::kBlocks ||
        (options.method == SimilarMethod::kAuto && pairwise_cost > kPlanWork)) {
      plan = PlanBlocks(dm, radius);
    }
    const bool blocks = options.method == SimilarMethod::kBlocks ||
                        (options.method == SimilarMethod::kAuto && plan.cost < pairwise_cost);
    const double cost = blocks ? plan.cost : pairwise_cost;
    int threads = options.threads;
    if (threads <= 0) {
      threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
      if (cost < kParallelWork) threads = 1;
    }
    const bool popcnt = !options.portable_popcount && __builtin_cpu_supports("popcnt");
    if (blocks) {
      SearchBlocks(u.value, radius, plan, popcnt, threads, best);
    } else {
      SearchPairwise(u.value, radius, popcnt, threads, best);
    }
  }

  // row[x]: the pair-list row where x first appears, or kNone.
  std::vector<uint32_t> row(n, kNone);
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t a = u.number[x];
    uint32_t partner = best[a] == kNone ? kNone : u.head[best[a]];
    const uint32_t twin = u.head[a] != x ? u.head[a] : u.second[a];
    partner = std::min(partner, twin);
    if (partner != kNone) row[x] = std::min(x, partner);
  }
  // Counting sort by row; indices ascend within a row.
  std::vector<uint32_t> slot(n + 1, 0);
  for (uint32_t r : row) {
    if (r != kNone) ++slot[r + 1];
  }
  for (size_t k = 0; k < n; ++k)
    slot[k + 1] += slot[k];
  std::vector<size_t> order(slot[n]);
  for (uint32_t x = 0; x < n; ++x) {
    if (row[x] != kNone) order[slot[row[x]]++] = x;
  }
  return order;
}

}  // namespace detail

std::vector<size_t> SimilarOrder(std::span<const uint64_t> hashes, int threshold) {
  return detail::SimilarOrder(hashes, threshold, {});
}

namespace {

// Disjoint sets over 0 .. n-1, joined by the smaller root so that a set's
// root is its smallest member.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent_(n) {
    for (size_t i = 0; i < n; ++i)
      parent_[i] = static_cast<uint32_t>(i);
  }
  uint32_t Find(uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void Join(uint32_t a, uint32_t b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<uint32_t> parent_;
};

// Joins, in `sets`, every row of `rows` with the values after it within
// `radius` bits. Each thread takes every `step`-th row from `first`, so
// that the long rows at the top are shared out.
template <bool kPopcnt>
[[gnu::always_inline]] inline void JoinNear(const std::vector<uint64_t>& values, int radius,
                                            size_t first, size_t step, DisjointSets& sets) {
  const size_t m = values.size();
  for (size_t a = first; a < m; a += step) {
    const uint64_t x = values[a];
    for (size_t b = a + 1; b < m; ++b) {
      if (__builtin_expect(detail::Bits<kPopcnt>(x ^ values[b]) <= radius, 0)) {
        sets.Join(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      }
    }
  }
}

// The same through the block index of SimilarOrder (see SearchBlocks):
// only the pairs of buckets whose keys lie within a block's radius are
// compared, which for a large set at a small threshold is a small part of
// all pairs.
template <bool kPopcnt>
[[gnu::always_inline]] inline void JoinBlocks(const std::vector<uint64_t>& values, int radius,
                                              const detail::Plan& plan, DisjointSets& sets) {
  detail::BlockIndex ix;
  std::vector<uint32_t> ball;
  const auto join = [&](uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1, bool same) {
    for (uint32_t i = a0; i < a1; ++i) {
      const uint64_t x = ix.values[i];
      for (uint32_t j = same ? i + 1 : b0; j < b1; ++j) {
        if (detail::Bits<kPopcnt>(x ^ ix.values[j]) <= radius) sets.Join(ix.ids[i], ix.ids[j]);
      }
    }
  };
  for (const detail::Block& block : plan.blocks) {
    detail::FillBlockIndex(values, block, ix);
    ball.clear();
    detail::BallKeys(block.width, std::min(block.radius, block.width), 0, 0, ball);
    const uint32_t buckets = uint32_t{1} << block.width;
    const uint32_t* start = ix.start.data();
    for (uint32_t offset : ball) {
      const uint32_t top = offset == 0 ? 0 : std::bit_floor(offset);
      for (uint32_t v = 0; v < buckets; ++v) {
        if ((v & top) != 0 || start[v] == start[v + 1]) continue;
        const uint32_t p = v ^ offset;
        join(start[v], start[v + 1], start[p], start[p + 1], offset == 0);
      }
    }
  }
}

[[gnu::target("popcnt")]] void JoinBlocksPopcnt(const std::vector<uint64_t>& values, int radius,
                                                const detail::Plan& plan, DisjointSets& sets) {
  JoinBlocks<true>(values, radius, plan, sets);
}

void JoinBlocksPortable(const std::vector<uint64_t>& values, int radius, const detail::Plan& plan,
                        DisjointSets& sets) {
  JoinBlocks<false>(values, radius, plan, sets);
}

[[gnu::target("popcnt")]] void JoinNearPopcnt(const std::vector<uint64_t>& values, int radius,
                                              size_t first, size_t step, DisjointSets& sets) {
  JoinNear<true>(values, radius, first, step, sets);
}

void JoinNearPortable(const std::vector<uint64_t>& values, int radius, size_t first, size_t step,
                      DisjointSets& sets) {
  JoinNear<false>(values, radius, first, step, sets);
}

}  // namespace

// Every pair of `values` compared, rows shared out among threads.
void JoinPairs(const std::vector<uint64_t>& values, int radius, bool popcnt, DisjointSets& sets) {
  const size_t m = values.size();
  // Each thread joins its rows in sets of its own; their joins are then
  // made in one.
  const auto join = popcnt ? JoinNearPopcnt : JoinNearPortable;
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  if (static_cast<double>(m) * static_cast<double>(m) / 2 < detail::kGroupParallelWork) threads = 1;
  std::vector<DisjointSets> partial(static_cast<size_t>(threads), DisjointSets(m));
  detail::ParallelFor(static_cast<size_t>(threads), threads, [&](size_t t) {
    join(values, radius, t, static_cast<size_t>(threads), partial[t]);
  });
  for (DisjointSets& p : partial) {
    for (uint32_t v = 0; v < m; ++v)
      sets.Join(v, p.Find(v));
  }
}

std::vector<std::vector<size_t>> SimilarGroups(std::span<const uint64_t> hashes, int threshold) {
  // The photos with a look-alike, and their distinct hash values: every
  // pair of those values is compared once, the group of equal hashes
  // being one value. Outside this set nothing joins a group.
  std::vector<size_t> members = SimilarOrder(hashes, threshold);
  std::sort(members.begin(), members.end());
  std::vector<uint64_t> values;
  values.reserve(members.size());
  for (size_t x : members)
    values.push_back(hashes[x]);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  const int radius = std::min(threshold, 65) - 1;
  const size_t m = values.size();

  const bool popcnt = __builtin_cpu_supports("popcnt");
  DisjointSets sets(m);
  // Equal hashes are one value already: at a threshold of 1 nothing joins.
  const double pairs = static_cast<double>(m) * static_cast<double>(m) / 2;
  detail::Plan plan;
  if (radius > 0 && pairs > detail::kPlanWork)
    plan = detail::PlanBlocks(static_cast<double>(m), radius);
  if (radius > 0 && plan.cost < pairs) {
    (popcnt ? JoinBlocksPopcnt : JoinBlocksPortable)(values, radius, plan, sets);
  } else if (radius > 0) {
    JoinPairs(values, radius, popcnt, sets);
  }

  // Groups numbered by their first member, in index order.
  std::vector<std::vector<size_t>> groups;
  std::vector<uint32_t> group_of_root(m, detail::kNoGroup);
  for (size_t x : members) {
    const auto v = static_cast<uint32_t>(std::lower_bound(values.begin(), values.end(), hashes[x]) -
                                         values.begin());
    uint32_t& g = group_of_root[sets.Find(v)];
    if (g == detail::kNoGroup) {
      g = static_cast<uint32_t>(groups.size());
      groups.emplace_back();
    }
    groups[g].push_back(x);
  }
  return groups;
}

}  // namespace quillet
