// Look-alike search over picture hashes: which photos have a look-alike,
// in the order the similar-media list shows them. A pure function of the
// hashes; any thread may call it, and it runs a few worker threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillet {

/// The threshold the look-alike list starts with, in bits (the Similar
/// screen's first value): pictures whose hashes differ in fewer bits are
/// taken for the same photo.
inline constexpr int kDefaultSimilarThreshold = 10;

/// The similar list of `hashes` (picture hashes in list order, newest
/// first) as indices into it. Two hashes are similar when they differ in
/// fewer than `threshold` bits. The result is what comparing every pair
/// (i, j) with i < j, row by row, appending i then j for each similar pair
/// and keeping each index at its first appearance would give; it is
/// computed without comparing every pair where the threshold allows.
/// A threshold of 0 or less gives nothing. At most 2^32 - 2 hashes.
[[nodiscard]] std::vector<size_t> SimilarOrder(std::span<const uint64_t> hashes, int threshold);

/// The look-alike groups of `hashes`: each group is a set of photos joined
/// by pairs of hashes that differ in fewer than `threshold` bits (a chain
/// a~b~c is one group even when a and c are far apart). Only photos with
/// a look-alike are in a group, so the groups hold exactly the indices of
/// SimilarOrder. Each group's indices ascend; the groups come in the
/// order of their smallest index.
[[nodiscard]] std::vector<std::vector<size_t>> SimilarGroups(std::span<const uint64_t> hashes,
                                                             int threshold);

namespace detail {

enum class SimilarMethod {
  kAuto,      // whichever the cost estimate favours
  kPairwise,  // each hash against the others in list order, stopping at the first match
  kBlocks,    // multi-index over blocks of bits, then one comparison per candidate
};

struct SimilarOptions {
  SimilarMethod method = SimilarMethod::kAuto;
  int threads = 0;                 // 0: as many as the machine has, up to 8
  bool portable_popcount = false;  // skip the POPCNT instruction even when present
};

/// SimilarOrder with the method, threads and bit-count kernel chosen by the
/// caller; tests and benchmarks use it to reach every path.
[[nodiscard]] std::vector<size_t> SimilarOrder(std::span<const uint64_t> hashes, int threshold,
                                               const SimilarOptions& options);

}  // namespace detail
}  // namespace quillet
