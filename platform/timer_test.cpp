/*
 * Tests the millisecond clock at two levels. Three tests call TimerReadMs beside the real system
 * clocks, one of them in child processes because the process clock starts only once. The others
 * step a local TimerClock with chosen counter and tick readings, so jumps and the 32-bit wrap need
 * no waiting. There TimerClockStart comes first, and the reads then run in sequence, since a read
 * builds on the offset, last result and last tick that the clock holds.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kNsPerMs = 1000000;

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(Timer, AgreesWithTheMonotonicClockAcrossASleep) {
  uint32_t before = TimerReadMs();
  int64_t reference_before = MonotonicMs();
  SleepMs(50);
  uint32_t after = TimerReadMs();
  int64_t reference_after = MonotonicMs();
  // The subtraction is done in 32 bits before widening, so a wrap between the two readings still
  // gives the true distance: 5 - 0xFFFFFFFB is 10.
  int64_t elapsed = int64_t(uint32_t(after - before));
  EXPECT_GE(elapsed, 49);
  EXPECT_NEAR(elapsed, reference_after - reference_before, 3);
}

TEST(Timer, NeverRunsBackwardsOnAnyThread) {
  std::vector<std::thread> threads;
  std::atomic<int> backwards{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      uint32_t last = TimerReadMs();
      for (int i = 0; i < 200000; ++i) {
        uint32_t now = TimerReadMs();
        // Unsigned distance tells the directions apart: one step back gives 0xFFFFFFFF, while a
        // forward step across the wrap stays small. Steps back of less than 2^30 ms are counted.
        if (now - last > 0xC0000000u) backwards++;
        last = now;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(backwards, 0);
}

uint64_t NowNs(clockid_t source) {
  timespec now;
  clock_gettime(source, &now);
  return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

// Each case starts the process clock in a fresh process. The first call returns exactly 0; a call
// after a sleep of 50 ms returns the whole milliseconds since the first: at least 50, and at most
// what the source the mode follows (the tick count, or the fine clock) measured around both calls,
// plus the millisecond that whole tick counts may add.
TEST(Timer, FirstCallAndSourceSwitch) {
  // The threadsafe style runs the test binary anew for the child, so its clock is unstarted even
  // when earlier tests have called TimerReadMs here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* use_tgt : {"1", "10", "0", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EXIT(
        {
          if (use_tgt)
            setenv("ZEL_USE_TGT", use_tgt, 1);
          else
            unsetenv("ZEL_USE_TGT");
          const clockid_t source = use_tgt && use_tgt[0] == '1' ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
          const uint64_t before = NowNs(source);
          const uint32_t first = TimerReadMs();
          SleepMs(50);
          const uint32_t later = TimerReadMs();
          const uint64_t measured = (NowNs(source) - before) / kNsPerMs;
          std::exit(first == 0 && later >= 50 && later <= measured + 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << (use_tgt ? use_tgt : "(not set)");
  }
}

// In the 300 ms gain, the fine clock says 500 where the ticks say 200. That is beyond the 200 ms
// limit, so the result is 200 and the offset becomes -300, which turns the next 600 into 300. A
// gain of 150 ms stays within the limit.
TEST(Timer, ResynchronisesToTheTickCount) {
  struct Step {
    uint64_t counter_ms;  // the fine clock since start
    uint32_t tick_ms;     // the tick count since start
    uint32_t result;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the fine clock rules while the two agree", {{10, 8, 10}, {50, 51, 50}, {1000, 1005, 1000}}},
      {"a gain of 300 ms follows the tick count, and the offset keeps it there",
       {{100, 100, 100}, {500, 200, 200}, {600, 300, 300}, {700, 400, 400}}},
      {"a gain of 150 ms is kept", {{100, 100, 100}, {400, 250, 400}, {500, 350, 500}}},
      {"a loss of 300 ms (a suspended machine) jumps forward with the tick count",
       {{100, 100, 100}, {200, 500, 500}, {250, 550, 550}}},
      {"a candidate behind the last result returns that result, which stays the reference",
       {{100, 100, 100}, {100, 100, 100}, {150, 150, 150}}},
  };
  for (const Case& c : cases) {
    TimerClock clock;
    const uint64_t counter0 = 123456789 * kNsPerMs;
    // The wrap comes 256 ms after the start: a step at 300 ms passes the tick value 44.
    const uint32_t tick0 = 0xFFFFFF00;  // ticks wrap during the case
    EXPECT_EQ(TimerClockStart(&clock, false, counter0, tick0), 0u);
    for (const Step& s : c.steps)
      EXPECT_EQ(TimerClockRead(&clock, counter0 + s.counter_ms * kNsPerMs, tick0 + s.tick_ms), s.result)
          << c.what << " at " << s.counter_ms;
  }
}

TEST(Timer, ResultBehindTheLastIsHeldBack) {
  TimerClock clock;
  TimerClockStart(&clock, false, 0, 0);
  EXPECT_EQ(TimerClockRead(&clock, 100 * kNsPerMs, 100), 100u);
  // Another thread moved the clock's offset back by 10 ms: candidates now lie 10 ms behind.
  clock.offset = uint32_t(-10);
  // With the offset at -10 the candidates are 95, 98 and 105; the first two lie behind 100 and
  // return it, the third passes it.
  EXPECT_EQ(TimerClockRead(&clock, 105 * kNsPerMs, 105), 100u);
  EXPECT_EQ(TimerClockRead(&clock, 108 * kNsPerMs, 108), 100u);
  EXPECT_EQ(TimerClockRead(&clock, 115 * kNsPerMs, 115), 105u);
}

TEST(Timer, TickModeFollowsTheTickCount) {
  TimerClock clock;
  EXPECT_EQ(TimerClockStart(&clock, true, 0, 5000), 0u);
  // The fine clock reads 999 ms and then 0 without effect; 5003 - 5000 gives 3. The following tick
  // 5002 would give 2 and is held at 3.
  EXPECT_EQ(TimerClockRead(&clock, 999 * kNsPerMs, 5003), 3u);
  EXPECT_EQ(TimerClockRead(&clock, 0, 5002), 3u) << "never backwards";
  EXPECT_EQ(TimerClockRead(&clock, 0, 5050), 50u);
}

TEST(Timer, WrapsAfter49DaysAndKeepsCounting) {
  TimerClock clock;
  TimerClockStart(&clock, false, 0, 7);
  constexpr uint64_t kHourMs = 3600 * 1000;
  uint32_t last = 0;
  bool wrapped = false;
  // Hourly steps reach past 2^32 ms, which falls between hours 1193 and 1194: the result drops
  // from 4294800000 to 3432704, the one place where now is below last.
  for (uint64_t ms = kHourMs; ms <= 51 * 24 * kHourMs; ms += kHourMs) {
    uint32_t now = TimerClockRead(&clock, ms * kNsPerMs, uint32_t(7 + ms));
    EXPECT_EQ(now, uint32_t(ms));
    wrapped |= now < last;
    last = now;
  }
  EXPECT_TRUE(wrapped);
}

}  // namespace
