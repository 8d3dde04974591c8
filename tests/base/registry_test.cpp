/*
 * Tests Registry, which keeps one shared instance per type. Inject builds the instance at once
 * from its provider and returns a reference, while Provide registers a provider that Get uses when
 * asked. Get always returns that same instance. Providers receive the registry and may Get other
 * types. A provider that fails, a missing provider, a cycle or a thrown exception ends the process
 * with status 1 and a message.
 */
#include "base/registry.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct Settings {
  int built = 0;
};
struct Library {
  Settings* settings = nullptr;
};
struct Orphan {};
struct Ping;
struct Pong {};
struct Ping {};

TEST(Registry, BuildsOneInstancePerTypeAtInjection) {
  Registry registry;
  int calls = 0;
  Settings& s = registry.Inject<Settings>([&](Registry&) -> Result<std::shared_ptr<Settings>> {
    ++calls;
    return std::make_shared<Settings>();
  });
  EXPECT_EQ(calls, 1);  // built at once
  // Every Get returns the address Inject gave, and the provider is not called again.
  EXPECT_EQ(&registry.Get<Settings>(), &s);
  EXPECT_EQ(&registry.Get<Settings>(), &s);
  EXPECT_EQ(calls, 1);
}

TEST(Registry, ProvidersMayAskForOtherTypes) {
  Registry registry;
  registry.Provide<Settings>([](Registry&) { return Result(std::make_shared<Settings>()); });
  Library& lib = registry.Inject<Library>([](Registry& r) {
    auto made = std::make_shared<Library>();
    made->settings = &r.Get<Settings>();
    return Result(made);
  });
  EXPECT_EQ(lib.settings, &registry.Get<Settings>());
}

// Each block runs in a child process; the regex must match what that process writes to standard
// error before exiting.
TEST(RegistryDeathTest, StopsTheProcess) {
  EXPECT_EXIT(
      {
        Registry registry;
        registry.Inject<Settings>(
            [](Registry&) { return Result<std::shared_ptr<Settings>>::Error("no database"); });
      },
      ::testing::ExitedWithCode(1), "no database");
  EXPECT_EXIT(
      {
        Registry registry;
        registry.Get<Orphan>();
      },
      ::testing::ExitedWithCode(1), "no provider for quillet::.*Orphan");
  // Building Ping asks for Pong, whose provider asks for Ping again. The registry must report this
  // cycle instead of recursing.
  EXPECT_EXIT(
      {
        Registry registry;
        registry.Provide<Pong>([](Registry& r) {
          r.Get<Ping>();
          return Result(std::make_shared<Pong>());
        });
        registry.Inject<Ping>([](Registry& r) {
          r.Get<Pong>();
          return Result(std::make_shared<Ping>());
        });
      },
      ::testing::ExitedWithCode(1), "cycle");
  // An exception from a provider also becomes exit status 1, carrying the exception's text.
  EXPECT_EXIT(
      {
        Registry registry;
        registry.Inject<Settings>([](Registry&) -> Result<std::shared_ptr<Settings>> {
          throw std::runtime_error("boom");
        });
      },
      ::testing::ExitedWithCode(1), "boom");
}

}  // namespace
}  // namespace quillet
