/*
 * Tests Cache, a keyed store of shared pointers with an optional lifetime, a clock function given
 * at construction, and a sweeper that can be turned off. Get treats an expired entry as absent at
 * once, while Sweep is what removes it. Values are held by reference and read back only as the
 * type they were stored as.
 */
#include "data/cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  Cache::Clock::time_point now{};
  std::function<Cache::Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(Cache, EntryIsAbsentOnceExpiredEvenBeforeTheSweep) {
  FakeClock clock;
  // With the sweeper off, only the explicit Sweep removes entries, so Size shows what is still
  // held.
  Cache cache(clock.fn(), /*sweeper=*/false);
  cache.Set("olvan:medias:similars", std::make_shared<int>(1), 300s);
  cache.Set("forever", std::make_shared<int>(2));

  clock.now += 299s;
  EXPECT_NE(cache.Get<int>("olvan:medias:similars"), nullptr);
  clock.now += 2s;  // 301 s after it was stored
  // 301 s exceeds the 300 s lifetime, so Get misses even though Size still counts the entry.
  EXPECT_EQ(cache.Get<int>("olvan:medias:similars"), nullptr);
  EXPECT_EQ(cache.Size(), 2u);  // still held until the sweep

  cache.Sweep();
  EXPECT_EQ(cache.Size(), 1u);
  // An entry stored without a lifetime is still there 10000 hours later.
  clock.now += 10000h;
  ASSERT_NE(cache.Get<int>("forever"), nullptr);
  EXPECT_EQ(*cache.Get<int>("forever"), 2);
}

TEST(Cache, HoldsValuesByReference) {
  Cache cache(Cache::Clock::now, false);
  auto list = std::make_shared<std::vector<std::string>>();
  cache.Set("k", list);
  list->push_back("added after Set");
  const auto got = cache.Get<std::vector<std::string>>("k");
  EXPECT_EQ(got, list);
  EXPECT_EQ(got->size(), 1u);
}

TEST(Cache, SetReplacesAndDeleteRemoves) {
  FakeClock clock;
  Cache cache(clock.fn(), false);
  cache.Set("k", std::make_shared<int>(1), 10s);
  cache.Set("k", std::make_shared<int>(2));  // no expiry any more
  clock.now += 20s;
  ASSERT_NE(cache.Get<int>("k"), nullptr);
  EXPECT_EQ(*cache.Get<int>("k"), 2);
  cache.Delete("k");
  cache.Delete("never there");
  EXPECT_EQ(cache.Get<int>("k"), nullptr);
}

// Asking for the wrong type returns null instead of converting.
TEST(Cache, AnotherTypeReadsAsAbsent) {
  Cache cache(Cache::Clock::now, false);
  cache.Set("k", std::make_shared<int>(1));
  EXPECT_EQ(cache.Get<std::string>("k"), nullptr);
}

// Eight threads each set 500 keys and delete the odd ones, leaving 250 each, 2000 in all. The
// one-hour lifetime keeps everything alive for the test.
TEST(Cache, ConcurrentUseKeepsEveryEntry) {
  Cache cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = std::to_string(t) + ":" + std::to_string(i);
        cache.Set(key, std::make_shared<int>(i), 1h);
        auto v = cache.Get<int>(key);
        if (v == nullptr || *v != i) ADD_FAILURE() << key;
        if (i % 2 == 1) cache.Delete(key);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(cache.Size(), 8u * 250u);
}

}  // namespace
}  // namespace quillet
