/*
 * Checks threads, recursive mutexes and semaphores against what the running Linux system reports:
 * names come back from /proc, priorities as nice values, pinning from the affinity mask. Probes
 * run through RunOnThread, which starts a thread, runs a callable on it and joins it, so the
 * callable sees settings that were applied before it began. The contention cases use std::thread
 * and compare exact totals, so a lost update or a unit taken twice shows up. Records are
 * zero-filled locals, and the threads using them are joined before the records go out of scope.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/topology.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 29.9 ms counts as 29 and a wait that ends slightly early
// fails its lower bound.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// /proc/thread-self belongs to whichever thread opens it, so this must run on the thread whose
// name is wanted.
std::string OwnThreadName() {
  std::string name;
  std::getline(std::ifstream("/proc/thread-self/comm"), name);
  return name;
}

// Linux keeps a nice value per thread; passing the thread id reads the caller's own value.
int OwnNice() {
  return getpriority(PRIO_PROCESS, id_t(gettid()));
}

// Runs `body` on a thread made by qxThreadCreate with the given codes and name; returns its result.
template <class Body>
int32_t RunOnThread(Body body, int32_t priority_code = 0, uint32_t affinity_code = 0, const char* name = nullptr,
                    uint32_t stack_size = 0) {
  // The record and `body` both live in this frame and the new thread uses them by pointer; the
  // wait below joins the thread before they go away.
  qxThreadRecord record{};
  // Without captures the lambda converts to a plain function pointer; `body` travels through
  // user_data instead.
  auto trampoline = [](void* data) -> int32_t { return (*static_cast<Body*>(data))(); };
  EXPECT_EQ(qxThreadCreate(&record, trampoline, &body, stack_size, priority_code, affinity_code, name), 1);
  return qxThreadWaitDone(&record);
}

TEST(Threads, WaitsReturnTheResult) {
  std::atomic<bool> release{false};
  qxThreadRecord record{};
  auto function = [](void* data) -> int32_t {
    while (!static_cast<std::atomic<bool>*>(data)->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return -42;
  };
  ASSERT_EQ(qxThreadCreate(&record, function, &release, 0, 3, 0, "waiter"), 1);

  // A value the thread never returns, so a store made on time-out would be noticed.
  int32_t result = 7;
  auto start = Clock::now();
  EXPECT_EQ(qxThreadWaitDoneTimeout(&record, 0, &result), 0);
  EXPECT_EQ(qxThreadWaitDoneTimeout(&record, 30, &result), 0);
  EXPECT_GE(MsSince(start), 30);
  EXPECT_EQ(result, 7) << "a time-out stores no result";

  release = true;
  // This wait joins the thread. The two after it find `joined` set, skip both the timed wait and
  // pthread_join, and read the stored result, which is why even 0 ms succeeds.
  EXPECT_EQ(qxThreadWaitDoneTimeout(&record, 10000, &result), 1);
  EXPECT_EQ(result, -42);
  EXPECT_EQ(qxThreadWaitDone(&record), -42) << "waiting again gives the same result";
  EXPECT_EQ(qxThreadWaitDoneTimeout(&record, 0, nullptr), 1);
}

TEST(Threads, NamesAreVisibleAndCut) {
  struct Case {
    const char* name;
    const char* shown;  // null: the thread keeps the name it inherited
  } cases[] = {
      {"KivoT07", "KivoT07"},
      {"exactly15chars_", "exactly15chars_"},
      {"a name of forty characters, far too long", "a name of forty"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  // A new Linux thread starts with its creator's name, so a thread given no name shows this one.
  std::string inherited = OwnThreadName();
  for (const Case& c : cases) {
    std::string seen;
    RunOnThread([&] { seen = OwnThreadName(); return 0; }, 0, 0, c.name);
    EXPECT_EQ(seen, c.shown ? c.shown : inherited) << (c.name ? c.name : "(null)");
  }
  std::string current;
  RunOnThread([&] {
    qxThreadNameCurrent("Kivo Snd");
    current = OwnThreadName();
    return 0;
  });
  EXPECT_EQ(current, "Kivo Snd");
}

// Each case runs in a fresh process, since the switch is read once per process.
TEST(Threads, NamingSwitch) {
  // The "threadsafe" style runs the test binary again for each death test. A plain fork would
  // inherit the switch value already cached by earlier tests in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // Only the first character counts: "10" turns naming off like "1", while an empty value leaves
    // it on.
    const char* value;  // null: not set
    bool named;
  } cases[] = {{"1", false}, {"10", false}, {"0", true}, {"", true}, {nullptr, true}};
  for (const Case& c : cases) {
    // The child reports through its exit code: 1 when the thread carried the given name, 2 when it
    // did not.
    EXPECT_EXIT(
        {
          if (c.value)
            setenv("ZEL_NO_SET_THREAD_NAMES", c.value, 1);
          else
            unsetenv("ZEL_NO_SET_THREAD_NAMES");
          std::string seen;
          RunOnThread([&] { seen = OwnThreadName(); return 0; }, 0, 0, "NamedByUs");
          std::exit(seen == "NamedByUs" ? 1 : 2);
        },
        testing::ExitedWithCode(c.named ? 1 : 2), "")
        << (c.value ? c.value : "(not set)");
  }
}

TEST(Threads, PriorityAdjust) {
  // Codes 1..5 become steps -2..+2, move, are clamped and turn back: {2, 9} goes -1 + 9 = 8,
  // clamped to 2, giving 5. 0x1F is explicit step 1 (0x1F >> 4), so one more gives 5. Codes 0 and
  // 7 name no priority and come back as they are. The INT32_MAX and INT32_MIN deltas need the
  // 64-bit sum.
  struct Case {
    int32_t code, delta, expected;
  } cases[] = {
      {5, 1, 5},  {1, -1, 1}, {3, -1, 2},  {0, 2, 0},           {3, 1, 4},          {3, 2, 5},
      {7, 1, 7},  {2, 9, 5},  {4, -9, 1},  {3, INT32_MAX, 5},   {3, INT32_MIN, 1},  {0x1F, 1, 5},
      {0xFF, 1, 0xFF},  // an explicit priority of 15 is outside the range: unchanged
  };
  for (const Case& c : cases)
    EXPECT_EQ(qxThreadPriorityAdjust(c.code, c.delta), c.expected) << c.code << " " << c.delta;
}

TEST(Threads, PriorityCodesSetTheNiceValue) {
  int base = OwnNice();
  // The expected values are absolute, and codes that set no priority leave the inherited nice
  // value, so they hold only from a base of 0.
  if (base != 0) GTEST_SKIP() << "the test process runs at nice " << base;
  // Each step is worth -5: code 1 is step -2, hence nice 10. Negative codes are explicit steps
  // found by a signed shift: -1 >> 4 is -1, giving nice 5, and 0xFFFFFFEF >> 4 is -2, giving 10.
  // 0xFF means step 15, out of range, so nothing is applied.
  struct Case {
    int32_t code;
    int nice;
  } cases[] = {{1, 10}, {2, 5}, {3, 0}, {0, 0}, {7, 0}, {0xFF, 0}, {-1, 5}, {int32_t(0xFFFFFFEF), 10}};
  for (const Case& c : cases) EXPECT_EQ(RunOnThread([] { return OwnNice(); }, c.code), c.nice) << c.code;

  // Code 6 copies the creating thread's priority.
  EXPECT_EQ(RunOnThread([] { return RunOnThread([] { return OwnNice(); }, 6); }, 2), 5);
  // Raising the priority takes a privilege; without it the thread keeps the default.
  int raised = RunOnThread([] { return OwnNice(); }, 0x1F);
  // 0x1F is explicit step 1, which asks for nice -5.
  EXPECT_TRUE(raised == -5 || raised == 0) << raised;
}

TEST(Threads, AffinityCodesPin) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Takes the lowest processor this process may use, since processor 0 may be excluded.
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  // Returns the processor when the mask holds exactly one, else -1 for a thread that is not
  // pinned.
  auto pinned_to = [] {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    if (CPU_COUNT(&set) != 1) return -1;
    int n = 0;
    while (!CPU_ISSET(n, &set)) ++n;
    return n;
  };
  // For processor 3 the code is 0x3F2: the 0xF0 nibble selects the form, bits 8..15 hold 3, and
  // bit 1 asks for pinning.
  EXPECT_EQ(RunOnThread(pinned_to, 0, 0xF2 | uint32_t(cpu) << 8), cpu);
  // An unpinned thread inherits the creator's mask, which already looks pinned when only one
  // processor is allowed.
  EXPECT_EQ(RunOnThread(pinned_to, 0, 0xF0 | uint32_t(cpu) << 8), CPU_COUNT(&allowed) == 1 ? cpu : -1)
      << "without bit 1 the processor is only a hint";
  uint32_t core = qxCpuCoreForIndex(1);
  if (CPU_ISSET(core, &allowed)) {
    // 0x1FFF2 matches the 0xFFF0 form, so the upper half, 1, is an index for qxCpuCoreForIndex and
    // not a processor number.
    EXPECT_EQ(RunOnThread(pinned_to, 0, 0xFFF2 | 1u << 16), int(core));
  }
}

TEST(Threads, StackSize) {
  // Asks for the size the running thread really has, in whole MiB, instead of the size requested.
  auto stack_size = [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return int32_t(size >> 20);
  };
  EXPECT_GE(RunOnThread(stack_size, 0, 0, nullptr, 16 << 20), 16);
  // A request of 1 byte is raised to PTHREAD_STACK_MIN and rounded up to whole pages.
  EXPECT_GE(RunOnThread([] { return 1; }, 0, 0, nullptr, 1), 1) << "a tiny stack size still runs";
}

TEST(Mutex, RecursiveLockingAndTimeOuts) {
  qxMutexRecord mutex{};
  ASSERT_EQ(qxMutexCreate(&mutex, 1), 1);
  // Uses another thread because the owner would simply gain one more level. Whatever it takes it
  // gives back before it ends.
  auto try_from_other_thread = [&](uint32_t ms) {
    return RunOnThread([&] {
      int got = qxMutexLockTimeout(&mutex, ms);
      if (got) qxMutexUnlock(&mutex);
      return got;
    });
  };
  qxMutexLock(&mutex);
  // The owner's attempts succeed at once whatever the time-out, bringing the mutex to three
  // levels; the two unlocks below leave one.
  EXPECT_EQ(qxMutexLockTimeout(&mutex, 0), 1);
  EXPECT_EQ(qxMutexLockTimeout(&mutex, qxWaitForever), 1);
  qxMutexUnlock(&mutex);
  qxMutexUnlock(&mutex);
  EXPECT_EQ(try_from_other_thread(0), 0) << "held at one level";

  auto start = Clock::now();
  EXPECT_EQ(try_from_other_thread(50), 0);
  EXPECT_GE(MsSince(start), 50);

  qxMutexUnlock(&mutex);
  EXPECT_EQ(try_from_other_thread(0), 1) << "the third unlock frees it";
}

TEST(Mutex, NeverCreatedRecordIsNotLocked) {
  qxMutexRecord mutex{};
  EXPECT_EQ(qxMutexLockTimeout(&mutex, 10), 0);
  // The missing block is noticed before the time-out is looked at, so even an unlimited wait
  // returns at once.
  EXPECT_EQ(qxMutexLockTimeout(&mutex, qxWaitForever), 0);
}

TEST(Mutex, ExcludesUnderContention) {
  qxMutexRecord mutex{};
  qxMutexCreate(&mutex, 0);
  constexpr int kThreads = 4, kRounds = 20000;
  int64_t counter = 0;  // plain: only the mutex guards it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Odd threads wait without limit; even ones use 1 ms time-outs and retry, so time-outs and
        // sleeping waiters mix on the same mutex.
        if (t % 2) {
          qxMutexLock(&mutex);
        } else {
          while (!qxMutexLockTimeout(&mutex, 1)) {
          }
        }
        qxMutexLock(&mutex);  // a second level
        ++counter;
        qxMutexUnlock(&mutex);
        qxMutexUnlock(&mutex);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
}

// Wake-ups that do not hand over the lock must not prolong a timed wait.
TEST(Mutex, TimedWaitEndsAtItsDeadline) {
  qxMutexRecord mutex{};
  qxMutexCreate(&mutex, 0);
  std::atomic<bool> stop{false}, holding{false};
  std::thread churn([&] {
    qxMutexLock(&mutex);
    holding = true;
    while (!stop) {
      // Each pass can wake the sleeper and then holds the mutex for about 200 microseconds. If
      // every wake-up restarted the 100 ms, the wait could go on as long as this loop does.
      qxMutexUnlock(&mutex);  // wakes the waiter, which usually finds the mutex taken again
      qxMutexLock(&mutex);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    qxMutexUnlock(&mutex);
  });
  while (!holding) std::this_thread::yield();
  auto start = Clock::now();
  int got = qxMutexLockTimeout(&mutex, 100);
  int64_t elapsed = MsSince(start);
  if (got) qxMutexUnlock(&mutex);
  stop = true;
  churn.join();
  // Either outcome is allowed, as the waiter may win the mutex early. The upper limit leaves room
  // for a busy machine; only a time-out has a lower limit.
  EXPECT_LT(elapsed, 600) << "locked: " << got;
  if (!got) {
    EXPECT_GE(elapsed, 100);
  }
}

TEST(Semaphore, CountsUnits) {
  qxSemaphoreRecord semaphore{};
  ASSERT_EQ(qxSemaphoreCreate(&semaphore, 0, 100), 1);
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 0);
  qxSemaphoreIncrement(&semaphore, 3);
  qxSemaphoreIncrement(&semaphore, 0);
  qxSemaphoreIncrement(&semaphore, -5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 1);
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 0);

  auto start = Clock::now();
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 40), 0);
  EXPECT_GE(MsSince(start), 40);

  qxSemaphoreIncrement(&semaphore, INT32_MAX);
  // With the count at INT32_MAX, a wrapped sum would be negative, which a wait takes for a
  // destroyed semaphore, and the next line would get 0.
  qxSemaphoreIncrement(&semaphore, INT32_MAX);  // saturates instead of wrapping
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 1);
  qxSemaphoreDestroy(&semaphore);

  qxSemaphoreRecord refused{};
  EXPECT_EQ(qxSemaphoreCreate(&refused, -1, 1), 0);
  qxSemaphoreRecord never_created{};
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&never_created, 10), 0);
}

TEST(Semaphore, CountsAcrossThreads) {
  qxSemaphoreRecord semaphore{};
  qxSemaphoreCreate(&semaphore, 0, 0);
  constexpr int kConsumers = 4, kUnitsEach = 5000;
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c)
    consumers.emplace_back([&, c] {
      for (int i = 0; i < kUnitsEach; ++i) {
        if (c % 2) {
          ASSERT_EQ(qxSemaphoreDecrementOrWait(&semaphore, qxWaitForever), 1);
        } else {
          // A wait that times out tries once more to take a unit before giving up, so retrying
          // must not lose any.
          while (!qxSemaphoreDecrementOrWait(&semaphore, 1)) {
          }
        }
        taken++;
      }
    });
  // Units arrive one, two and three at a time.
  for (int given = 0, n = 1; given < kConsumers * kUnitsEach; given += n, n = n % 3 + 1) {
    // Trims the last batch to the exact total: after 19999 units the next batch would be 2, and is
    // cut to 1.
    n = std::min(n, kConsumers * kUnitsEach - given);
    qxSemaphoreIncrement(&semaphore, n);
  }
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(taken, kConsumers * kUnitsEach);
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 0) << "no unit left over";
  qxSemaphoreDestroy(&semaphore);
}

TEST(Semaphore, DestroyReleasesWaitersWithNothing) {
  qxSemaphoreRecord semaphore{};
  qxSemaphoreCreate(&semaphore, 0, 10);
  constexpr int kWaiters = 3;
  std::atomic<int> returned{0}, results{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, i] {
      // Covers both a timed sleeper and unlimited ones; the 60 s limit is far longer than the test
      // needs, so only the destroy should release it.
      results += qxSemaphoreDecrementOrWait(&semaphore, i == 0 ? 60000 : qxWaitForever);
      returned++;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(returned, 0);
  qxSemaphoreDestroy(&semaphore);
  // Woken waiters still touch the record, so they must finish before it goes out of scope.
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(results, 0);
  // The destroyed count is negative, so the increment leaves it alone and both waits below return
  // 0 without sleeping.
  qxSemaphoreIncrement(&semaphore, 5);
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 0), 0);
  EXPECT_EQ(qxSemaphoreDecrementOrWait(&semaphore, 10), 0);
}

}  // namespace
