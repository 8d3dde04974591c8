/*
 * Tests the two concurrency helpers in base/pool.h. ForFunc runs a function over a list, and the
 * test expects it to keep at most 20 calls running at once and to report each item's progress
 * exactly once. WorkerPool's Submit is expected to block its caller while every worker is busy.
 */
#include "base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>

namespace quillet {
namespace {

using namespace std::chrono_literals;

// With no items, the progress callback must never fire.
TEST(ForFunc, EmptyListReturnsWithoutProgress) {
  int calls = 0;
  ForFunc<int>(
      {}, [](const int&) { return Status(); }, [&](int64_t, const int&) { ++calls; }, 20);
  EXPECT_EQ(calls, 0);
}

TEST(ForFunc, NeverRunsMoreThanThePoolAndReportsEachCountOnce) {
  std::vector<int> items(25);
  for (int i = 0; i < 25; ++i)
    items[static_cast<size_t>(i)] = i;
  std::atomic<int> now{0}, most{0};
  std::mutex mu;
  std::multiset<int64_t> counts;
  std::set<int> seen;
  ForFunc<int>(
      items,
      [&](const int& item) {
        // The peak is tracked with a retry loop: a failed compare_exchange_weak reloads m. With
        // most at 3 and n at 5, the loop stores 5; a later n of 4 leaves it unchanged.
        const int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        // The sleep keeps calls alive long enough to overlap, so the peak reaches at least 2.
        std::this_thread::sleep_for(20ms);
        --now;
        // Items 0, 5, 10, 15 and 20 fail, yet 25 progress reports are still expected.
        return item % 5 == 0 ? Status::Error("item failed") : Status();  // failures still count
      },
      [&](int64_t done, const int& item) {
        std::lock_guard lock(mu);
        counts.insert(done);
        seen.insert(item);
      },
      20);
  EXPECT_LE(most.load(), 20);
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(counts.size(), 25u);
  // The done counts 1 to 25 each appear once, so done is a running total rather than an item
  // index.
  for (int64_t i = 1; i <= 25; ++i)
    EXPECT_EQ(counts.count(i), 1u) << i;
  EXPECT_EQ(seen.size(), 25u);
}

TEST(WorkerPool, SubmissionWaitsWhileAllWorkersAreBusy) {
  WorkerPool pool(2);
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    pool.Submit([&] {
      ++started;
      while (!release)
        std::this_thread::sleep_for(1ms);
    });
  }
  std::atomic<bool> third_handed{false};
  // The third Submit runs on its own thread because it is expected to block.
  std::thread submitter([&] {
    pool.Submit([] {});
    third_handed = true;
  });
  // Both workers still spin, so after 100 ms the blocked Submit must not have returned.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third_handed.load());
  release = true;
  submitter.join();
  EXPECT_TRUE(third_handed.load());
  pool.Wait();
  EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace quillet
