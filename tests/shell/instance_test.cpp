#include "base/instance.h"

#include <gtest/gtest.h>

#include "base/system.h"
#include "support/test_util.h"

namespace quillet {
namespace {

// Whether a separate process could take the lock now.
bool OtherProcessGets(const std::string& id) {
  const testing::RunResult r = testing::RunProgram({LOCK_PROBE, id});
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.output;
  return r.status == 0;
}

TEST(InstanceLock, OneHolderAtATime) {
  testing::TempDir dir;
  testing::SetEnv("XDG_RUNTIME_DIR", dir.path());
  // The lock of another test run at the same time has another name (on
  // Windows a mutex of the whole session).
  const std::string id = "olvan-test-" + std::to_string(CurrentProcessId());
  {
    auto first = InstanceLock::Acquire(id);
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(first->held());
    // The lock's file; on Windows the mutex's name.
    EXPECT_EQ(first->path(), testing::kWindows ? "Local\\" + id : dir / (id + ".lock"));
    EXPECT_FALSE(OtherProcessGets(id));
    EXPECT_TRUE(OtherProcessGets(id + "-another"));
  }
  EXPECT_TRUE(OtherProcessGets(id)) << "released with its holder";
}

}  // namespace
}  // namespace quillet
