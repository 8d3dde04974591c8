#include "data/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace quillet {
namespace {

constexpr int64_t kBase = IdGenerator::kBaseTimeMs;

struct Parts {
  int64_t tick, worker, seq;
};
Parts Split(int64_t id) {
  return {id >> 12, (id >> 6) & 63, id & 63};
}

// A generator on a clock the test sets; each pause moves the clock 1 ms on.
struct Driven {
  int64_t now = kBase + 1000;
  int pauses = 0;
  IdGenerator gen{7, [this] { return now; },
                  [this] {
                    ++pauses;
                    ++now;
                  }};
};

TEST(IdGenerator, ComposesTimeWorkerAndSequence) {
  Driven d;
  const int64_t first = d.gen.Next();
  EXPECT_EQ(first, 1000 * 4096 + 7 * 64 + 5);
  const int64_t second = d.gen.Next();  // same millisecond: only the sequence differs
  EXPECT_EQ(second, first + 1);
  d.now += 3;
  EXPECT_EQ(d.gen.Next(), 1003 * 4096 + 7 * 64 + 5);  // a new millisecond starts at 5 again
}

TEST(IdGenerator, WorkerIdIsItsLowSixBits) {
  IdGenerator gen(64 + 9, [] { return kBase; });
  EXPECT_EQ(gen.worker_id(), 9);
  EXPECT_EQ(Split(gen.Next()).worker, 9);
}

TEST(IdGenerator, IssuesSequence5To63ThenRunsAheadAtMost2000Ms) {
  Driven d;  // the clock stands still until the generator waits
  std::vector<int64_t> ids;
  while (d.pauses == 0)
    ids.push_back(d.gen.Next());

  const Parts last_before_wait = Split(ids[ids.size() - 2]);
  const Parts after_wait = Split(ids.back());
  EXPECT_EQ(last_before_wait.tick, 1000 + 2000);
  EXPECT_EQ(d.pauses, 2001);  // until the clock passed the last millisecond used
  EXPECT_EQ(after_wait.tick, 1000 + 2001);
  EXPECT_EQ(after_wait.seq, 5);

  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());
  for (const int64_t id : ids) {
    const Parts p = Split(id);
    EXPECT_GE(p.seq, 5);
    EXPECT_LE(p.seq, 63);
  }
  // The clock's own millisecond holds all 59 numbers, 5 to 63.
  EXPECT_EQ(
      std::count_if(ids.begin(), ids.end(), [](int64_t id) { return Split(id).tick == 1000; }), 59);
}

TEST(IdGenerator, CountsDownWithAReservedNumberWhenTheClockGoesBack) {
  Driven d;
  d.now = kBase + 5000;
  const int64_t before = d.gen.Next();
  EXPECT_EQ(Split(before).tick, 5000);

  // Each episode of a clock behind takes the next of 1, 2, 3, 4, then 1 again.
  std::set<int64_t> all{before};
  for (int episode = 1; episode <= 5; ++episode) {
    d.now = kBase + 4000;  // behind
    const int64_t a = d.gen.Next();
    const int64_t b = d.gen.Next();
    const int want = (episode - 1) % 4 + 1;
    EXPECT_EQ(Split(a).seq, want) << episode;
    EXPECT_EQ(Split(b).seq, want) << episode;
    EXPECT_EQ(Split(b).tick, Split(a).tick - 1);  // one millisecond down per identifier
    EXPECT_LT(Split(a).tick, 5000 + episode);
    all.insert({a, b});

    d.now = kBase + 5000 + episode;  // the clock catches up
    const int64_t normal = d.gen.Next();
    EXPECT_EQ(Split(normal).tick, 5000 + episode);
    EXPECT_EQ(Split(normal).seq, 5);
    all.insert(normal);
  }
  EXPECT_EQ(all.size(), 1u + 5 * 3);
}

TEST(IdGenerator, UniqueAndRisingPerThreadUnderConcurrency) {
  IdGenerator gen(3);
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&gen, &got, t] {
      for (int i = 0; i < kEach; ++i)
        got[t].push_back(gen.Next());
    });
  }
  for (auto& th : threads)
    th.join();
  std::set<int64_t> all;
  for (const auto& ids : got) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_GT(*all.begin(), 0);
}

TEST(Ids, TheProcessGeneratorIssuesRisingIdentifiersWithItsWorkerId) {
  const int64_t a = NextId();
  const int64_t b = NextId();
  EXPECT_LT(a, b);
  EXPECT_EQ(Split(a).worker, Ids().worker_id());
  EXPECT_EQ(&Ids(), &Ids());
}

}  // namespace
}  // namespace quillet
