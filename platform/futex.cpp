/*
 * Builds absolute deadlines on the monotonic clock and passes them unchanged to the futex wait, so
 * a caller that loops after an early wake-up can reuse one deadline without lengthening its wait.
 */
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

timespec qxDeadlineAfterMs(uint32_t ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += ms / 1000;
  now.tv_nsec += long(ms % 1000) * 1000000;
  // Both parts are below one second, so one carry is enough: 600000000 ns plus 1500 ms gives
  // 1100000000 ns, which becomes one more second and 100000000 ns.
  if (now.tv_nsec >= 1000000000) {
    now.tv_nsec -= 1000000000;
    now.tv_sec += 1;
  }
  return now;
}

bool qxDeadlinePassed(const timespec& deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

int qxFutexWait(uint32_t* word, uint32_t expected, const timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock.
  long r = syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
  return r == 0 ? 0 : errno;
}

void qxFutexWake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}
