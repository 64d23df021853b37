// Named threads with portable priority and affinity codes, recursive mutexes and counting semaphores.
//
// Every record lives in storage that the caller owns (a global or a field of a larger record), so
// nothing here allocates. A record is created by its create function, which keeps a pointer to the
// working block in the record's last word; a zero-filled record counts as never created.
//
// Time-outs are milliseconds: qxWaitForever (-1) waits without limit, 0 tries once. A timed wait ends
// at a deadline taken when the call starts, however often the thread wakes up in between.
#pragma once

#include <cstdint>

#include "platform/futex.h"

struct qxThreadRecord {
  alignas(16) uintptr_t words[32];
};
struct qxMutexRecord {
  alignas(16) uintptr_t words[16];
};
struct qxSemaphoreRecord {
  alignas(16) uintptr_t words[16];
};

using qxThreadFunction = int32_t (*)(void* user_data);

// Priority codes: 1 lowest, 2 below normal, 3 normal, 4 above normal, 5 highest, 6 the creating
// thread's current priority; a code whose low 4 bits are all set gives an explicit system priority
// in its upper bits (code >> 4, signed). Only system priorities -2..+2 are applied, as the thread's
// nice value (-5 per step; raising needs the privilege to do so and is skipped without it); any other
// code leaves the default priority.
//
// Affinity codes (0 = none): when (code & 0xFFF0) == 0xFFF0 the processor is qxCpuCoreForIndex(code >> 16);
// else when (code & 0xF0) == 0xF0 it is bits 8..15 of the code. Bit 1 (value 2) pins the thread to that
// processor; without it the choice is only a hint, which Linux has no use for.
//
// The name (null or empty: none) keeps at most 31 characters; the thread is named with the first 15,
// the most Linux keeps, unless the environment variable ZEL_NO_SET_THREAD_NAMES starts with '1'.
// stack_size 0 takes the system default. Returns 1 when the thread started, 0 when it could not be made.
int qxThreadCreate(qxThreadRecord* record, qxThreadFunction function, void* user_data, uint32_t stack_size,
                   int32_t priority_code, uint32_t affinity_code, const char* name);
// Waits without limit for the thread to end and returns its result. Waiting again returns the same result.
int32_t qxThreadWaitDone(qxThreadRecord* record);
// 1 when the thread ended within `ms` (its result then goes to *result when given), 0 on time-out;
// a time-out leaves the record as it was, so the wait can be repeated.
int qxThreadWaitDoneTimeout(qxThreadRecord* record, uint32_t ms, int32_t* result);
// The priority code moved by `delta` steps and clamped to 1..5; a code outside -2..+2 comes back unchanged.
int32_t qxThreadPriorityAdjust(int32_t priority_code, int32_t delta);
void qxThreadSleep(uint32_t ms);
// Names the calling thread as qxThreadCreate names its threads.
void qxThreadNameCurrent(const char* name);

// A recursive mutex: the owner may lock it again and must unlock it as often. `flags` (0, 1 or 2) are
// kept but choose nothing. Always returns 1; there is nothing to destroy.
int qxMutexCreate(qxMutexRecord* record, uint32_t flags);
void qxMutexLock(qxMutexRecord* record);
// 1 locked, 0 not locked within `ms` (0 for a record that was never created).
int qxMutexLockTimeout(qxMutexRecord* record, uint32_t ms);
void qxMutexUnlock(qxMutexRecord* record);

// A counting semaphore; the maximum is not enforced. Returns 0 for a negative initial count.
int qxSemaphoreCreate(qxSemaphoreRecord* record, int32_t initial_count, int32_t maximum_count);
// 1 when a unit was taken within `ms`, 0 when not, on a destroyed or never created semaphore.
int qxSemaphoreDecrementOrWait(qxSemaphoreRecord* record, uint32_t ms);
// Adds n units (n <= 0 does nothing) and wakes as many waiters.
void qxSemaphoreIncrement(qxSemaphoreRecord* record, int32_t n);
// Ends the semaphore: threads waiting on it wake and get 0, and so does every later wait; later
// increments do nothing. The record's storage must outlive the waiters' calls.
void qxSemaphoreDestroy(qxSemaphoreRecord* record);
