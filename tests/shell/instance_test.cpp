#include "base/instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_util.h"

namespace quillet {
namespace {

// Whether a separate process could take the lock now.
bool OtherProcessGets(std::string_view id) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = InstanceLock::Acquire(id);
    ::_exit(lock.ok() && lock->held() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstanceLock, OneHolderAtATime) {
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  {
    auto first = InstanceLock::Acquire("olvan");
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(first->held());
    EXPECT_EQ(first->path(), dir / "olvan.lock");
    EXPECT_FALSE(OtherProcessGets("olvan"));
    EXPECT_TRUE(OtherProcessGets("another"));
  }
  EXPECT_TRUE(OtherProcessGets("olvan")) << "released with its holder";
}

}  // namespace
}  // namespace quillet
