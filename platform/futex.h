// Sleeping on a 32-bit word until another thread changes it (Linux futex), with deadlines on the
// monotonic clock. The thread layer and the job pool sleep here instead of on a system object.
#pragma once

#include <cstdint>
#include <ctime>

// Sentinel for "wait without limit" in millisecond time-outs.
inline constexpr uint32_t qxWaitForever = 0xFFFFFFFF;

// The monotonic time `ms` milliseconds from now.
timespec qxDeadlineAfterMs(uint32_t ms);
// True when the monotonic clock has reached `deadline`.
bool qxDeadlinePassed(const timespec& deadline);

// Sleeps while *word holds `expected`, until woken or until `deadline` (null: no limit).
// Returns 0 when woken (or spuriously), ETIMEDOUT at the deadline, EAGAIN when the word did not hold
// `expected`, EINTR when a signal came. Callers always look at the word again afterwards.
int qxFutexWait(uint32_t* word, uint32_t expected, const timespec* deadline);
// Wakes up to `count` threads sleeping on `word`.
void qxFutexWake(uint32_t* word, int count);
