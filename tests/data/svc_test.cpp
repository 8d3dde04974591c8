/*
 * Tests Svc, made by NewSvc with a key prefix. GetFullKey builds cache keys, Get, Set and Delete
 * work on a cache shared by all services, and Pub and Sub go through the event bus.
 */
#include "data/svc.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace quillet {
namespace {

TEST(GetFullKey, JoinsThePrefixAndTheArgumentsTextForms) {
  const Svc medias = NewSvc("olvan:medias");
  const Svc settings = NewSvc("olvan:settings");
  const Svc unnamed = NewSvc("");
  // Arguments are joined to the prefix with colons. An empty prefix still leaves the leading
  // colon, and no arguments give the prefix alone.
  EXPECT_EQ(medias.GetFullKey("similars"), "olvan:medias:similars");
  EXPECT_EQ(settings.GetFullKey(1, true), "olvan:settings:1:true");
  EXPECT_EQ(unnamed.GetFullKey("x"), ":x");
  EXPECT_EQ(medias.GetFullKey(), "olvan:medias");
  EXPECT_EQ(medias.GetFullKey(false, -3, std::string("a b")), "olvan:medias:false:-3:a b");
}

TEST(GetFullKey, NumbersInTheShortestPlainDecimal) {
  const Svc s = NewSvc("s");
  // Doubles are written in the shortest form that reads back the same and never in exponent form,
  // so 1e21 gives all 22 digits and 1e-7 gives 0.0000001.
  const struct {
    double v;
    std::string_view want;
  } cases[] = {
      {2.5, "s:2.5"},
      {0.1, "s:0.1"},
      {100.0, "s:100"},
      {-0.25, "s:-0.25"},
      {1e21, "s:1000000000000000000000"},
      {1e-7, "s:0.0000001"},
      {1.0 / 3, "s:0.3333333333333333"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.GetFullKey(c.v), c.want) << c.v;
  EXPECT_EQ(s.GetFullKey(uint64_t{18446744073709551615ull}), "s:18446744073709551615");
}

TEST(GetFullKey, MapsListsAndAbsentValuesGiveEmptyText) {
  const Svc s = NewSvc("s");
  // An object, an array and null each add an empty part, hence the three colons.
  EXPECT_EQ(
      s.GetFullKey(nlohmann::json::object({{"a", 1}}), nlohmann::json::array({1, 2}), nullptr),
      "s:::");
}

TEST(Svc, ServicesShareOneCacheButNotKeys) {
  const Svc a = NewSvc("olvan:medias");
  const Svc b = NewSvc("olvan:settings");
  EXPECT_EQ(&a.cache(), &b.cache());
  auto list = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
  a.Set(a.GetFullKey("similars"), list);
  // Get hands back the stored shared pointer itself. Another prefix makes another key, so b finds
  // nothing.
  EXPECT_EQ(a.Get<std::vector<int>>(a.GetFullKey("similars")), list);  // the same object
  EXPECT_EQ(b.Get<std::vector<int>>(b.GetFullKey("similars")), nullptr);
  a.Delete(a.GetFullKey("similars"));
  EXPECT_EQ(a.Get<std::vector<int>>(a.GetFullKey("similars")), nullptr);
}

TEST(Svc, PublishedEventsReachSubscribersOnTheBus) {
  const Svc settings = NewSvc("olvan:settings");
  const Svc handler = NewSvc("");
  std::promise<std::string> got;
  handler.Sub("setting.save", [&got](const Event& e) {
    got.set_value(e.data.at("dir").get<std::string>());
    return Status();
  });
  settings.Pub("setting.save", {{"dir", "/home/u/albums"}});
  auto dir = got.get_future();
  // Delivery happens on a worker thread, so the promise carries the value back and the wait is
  // bounded.
  ASSERT_EQ(dir.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(dir.get(), "/home/u/albums");
}

}  // namespace
}  // namespace quillet
