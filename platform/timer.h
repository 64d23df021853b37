// The process-wide millisecond clock: a 32-bit count of milliseconds since its first call that never
// runs backwards and wraps after about 49.7 days.
//
// It reads the fine monotonic clock (CLOCK_MONOTONIC) and checks it against a steady tick count
// (CLOCK_BOOTTIME in milliseconds, which also runs while the machine is suspended): when the two part
// by more than 200 ms, the result follows the tick count and an offset absorbs the difference. With
// the environment variable ZEL_USE_TGT starting with '1' (read at the first call) the clock follows the
// tick count alone. Any thread may call it; it takes no lock.
#pragma once

#include <atomic>
#include <cstdint>

uint32_t TimerReadMs();

// The clock's state, one per process behind TimerReadMs; tests step their own with made-up readings.
// All arithmetic on results, offsets and ticks is modulo 2^32.
struct TimerClock {
  bool tick_mode;                     // follows the tick count alone
  uint64_t counter_start_ns;          // the fine clock at the first call
  std::atomic<uint32_t> offset;       // added to the fine clock's time; in tick mode subtracted from the tick
  std::atomic<uint32_t> last_result;  // the value returned last
  std::atomic<uint32_t> last_tick;    // the tick count at the last accepted result
};

// The first call: sets the clock up from the readings and returns its first result.
uint32_t TimerClockStart(TimerClock* clock, bool tick_mode, uint64_t counter_ns, uint32_t tick_ms);
// A later call with the fine clock in nanoseconds and the tick count in milliseconds.
uint32_t TimerClockRead(TimerClock* clock, uint64_t counter_ns, uint32_t tick_ms);
