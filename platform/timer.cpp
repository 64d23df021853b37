/*
 * Produces a wrapping 32-bit millisecond reading that starts at 0, from a fine counter checked
 * against a coarser tick, or from the tick alone in tick mode. A clock must be started before it
 * is read; each accepted reading is stored with its tick as the base for the next comparison.
 */
#include "platform/timer.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr int32_t kMaxDrift = 200;
constexpr uint32_t kBehind = 0xC0000000;  // a step this large, as unsigned, is a step backwards

uint64_t ReadCounterNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
}

uint32_t ReadTickMs() {
  timespec now;
  // Unlike CLOCK_MONOTONIC, this clock also counts time spent suspended.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

// Stores and returns the candidate unless it lies behind the last result.
uint32_t Accept(TimerClock* clock, uint32_t candidate, uint32_t tick_ms) {
  uint32_t last = clock->last_result.load(std::memory_order_relaxed);
  // Unsigned wrap turns 95 - 100 into 0xFFFFFFFB, above the limit, so 100 is returned again and
  // the stored pair stays.
  if (candidate - last > kBehind) return last;
  clock->last_tick.store(tick_ms, std::memory_order_relaxed);
  clock->last_result.store(candidate, std::memory_order_relaxed);
  return candidate;
}

TimerClock process_clock;

bool StartProcessClock() {
  const char* use_tgt = std::getenv("ZEL_USE_TGT");
  TimerClockStart(&process_clock, use_tgt && use_tgt[0] == '1', ReadCounterNs(), ReadTickMs());
  return true;
}

}  // namespace

uint32_t TimerClockStart(TimerClock* clock, bool tick_mode, uint64_t counter_ns, uint32_t tick_ms) {
  clock->tick_mode = tick_mode;
  clock->counter_start_ns = counter_ns;
  // In tick mode this is the starting tick, to be subtracted; otherwise a correction added to the
  // counter.
  clock->offset = tick_mode ? tick_ms : 0;
  clock->last_result = 0;
  clock->last_tick = tick_ms;
  return 0;
}

uint32_t TimerClockRead(TimerClock* clock, uint64_t counter_ns, uint32_t tick_ms) {
  uint32_t offset = clock->offset.load(std::memory_order_relaxed);
  if (clock->tick_mode) return Accept(clock, tick_ms - offset, tick_ms);

  uint32_t candidate = uint32_t((counter_ns - clock->counter_start_ns) / 1000000) + offset;
  uint32_t expected = clock->last_result.load(std::memory_order_relaxed) +
                      (tick_ms - clock->last_tick.load(std::memory_order_relaxed));
  int32_t drift = int32_t(expected - candidate);
  // After a 5000 ms suspend the tick runs 5000 ahead: the offset grows by that much and later
  // readings keep it. A difference of 150 is ignored.
  if (drift > kMaxDrift || drift < -kMaxDrift) {
    clock->offset.store(offset + uint32_t(drift), std::memory_order_relaxed);
    candidate = expected;
  }
  return Accept(clock, candidate, tick_ms);
}

// The first call starts the clock and returns 0; concurrent first callers wait for it and then read
// the clock.
uint32_t TimerReadMs() {
  bool first = false;
  static const bool started = [&first] {
    first = true;
    return StartProcessClock();
  }();
  (void)started;
  if (first) return 0;
  // Tick mode never looks at the counter, so 0 stands in for it.
  if (process_clock.tick_mode) return TimerClockRead(&process_clock, 0, ReadTickMs());
  return TimerClockRead(&process_clock, ReadCounterNs(), ReadTickMs());
}
