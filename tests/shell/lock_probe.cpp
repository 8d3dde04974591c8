// Takes the single-instance lock named by its argument, as a second start
// of the program would, and ends: status 0 when it got the lock, 1 when
// another process holds it, 2 when the lock could not be tried.
#include "base/instance.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const quillet::Result<quillet::InstanceLock> lock = quillet::InstanceLock::Acquire(argv[1]);
  if (!lock.ok()) return 2;
  return lock->held() ? 0 : 1;
}
