#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/atomics.h"
#include "platform/topology.h"

static_assert(std::endian::native == std::endian::little, "the mutex sleeps on the high half of its owner word");

namespace {

// The record's last word points at its working block, which starts at the record (aligned to 16 by
// the record's declaration) and ends before that last word.
template <class Block, class Record>
Block* MakeBlock(Record* record) {
  static_assert(sizeof(Block) <= sizeof(record->words) - sizeof(uintptr_t));
  Block* block = new (record->words) Block{};
  record->words[std::size(record->words) - 1] = reinterpret_cast<uintptr_t>(block);
  return block;
}
template <class Block, class Record>
Block* BlockOf(Record* record) {
  return reinterpret_cast<Block*>(record->words[std::size(record->words) - 1]);
}

uint32_t CurrentThreadId() {
  static thread_local uint32_t id = 0;
  if (id == 0) id = uint32_t(gettid());
  return id;
}

// ---- threads ----

constexpr int32_t kNoPriority = INT32_MIN;
constexpr int kNicePerStep = 5;

struct ThreadBlock {
  qxThreadFunction function;
  void* user_data;
  char name[32];
  pthread_t handle;
  uint32_t done;     // 1 once the function returned; the waiters sleep on it
  int32_t result;
  int32_t priority;  // system priority -2..+2 to apply at start, or kNoPriority
  int32_t pin_cpu;   // processor to pin the thread to, or -1
  bool joined;
};

bool NamingOn() {
  static const bool on = [] {
    const char* value = std::getenv("ZEL_NO_SET_THREAD_NAMES");
    return !(value && value[0] == '1');
  }();
  return on;
}

void CopyName(char (&to)[32], const char* name) {
  size_t n = name ? strnlen(name, sizeof to - 1) : 0;
  if (n) std::memcpy(to, name, n);
  to[n] = 0;
}

void NameSelf(const char* name) {
  char short_name[16];  // Linux keeps 15 characters
  size_t n = strnlen(name, sizeof short_name - 1);
  std::memcpy(short_name, name, n);
  short_name[n] = 0;
  pthread_setname_np(pthread_self(), short_name);
}

// The calling thread's priority in steps of -2..+2, from its nice value.
int32_t CurrentPriority() {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, id_t(CurrentThreadId()));
  if (errno != 0) return 0;
  int steps = -(nice + (nice >= 0 ? kNicePerStep / 2 : -(kNicePerStep / 2))) / kNicePerStep;
  return std::clamp(steps, -2, 2);
}

// The system priority a priority code stands for, or kNoPriority.
int32_t PriorityFromCode(int32_t code) {
  if (code >= 1 && code <= 5) return code - 3;
  if (code == 6) return CurrentPriority();
  if ((code & 15) == 15) return code >> 4;
  return kNoPriority;
}

int32_t ProcessorFromAffinity(uint32_t code) {
  if ((code & 0xFFF0) == 0xFFF0) return int32_t(qxCpuCoreForIndex(code >> 16));
  if ((code & 0xF0) == 0xF0) return int32_t((code >> 8) & 0xFF);
  return -1;
}

void* ThreadStart(void* parameter) {
  auto* block = static_cast<ThreadBlock*>(parameter);
  if (block->pin_cpu >= 0 && block->pin_cpu < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(block->pin_cpu, &set);
    sched_setaffinity(0, sizeof set, &set);  // an offline processor leaves the thread unpinned
  }
  if (block->priority != kNoPriority) setpriority(PRIO_PROCESS, id_t(CurrentThreadId()), -kNicePerStep * block->priority);
  if (block->name[0] && NamingOn()) NameSelf(block->name);
  block->result = block->function(block->user_data);
  qxAtomicStore32(&block->done, 1u);
  qxFutexWake(&block->done, INT_MAX);
  return nullptr;
}

// ---- mutexes ----

constexpr uint64_t kSleepersBit = uint64_t(1) << 63;
constexpr int kSpinIterations = 102;

// The owner word is 0 when free, else the owner's thread id, with bit 63 set while a thread may sleep
// waiting for it. Sleepers wait on the word's high half, which unlocking clears.
struct MutexBlock {
  uint64_t owner;
  int32_t recursion;  // touched only by the owner
  uint32_t kind;
};
constexpr uint32_t kMutexKind = 0x30000;

uint32_t* SleepWord(MutexBlock* block) {
  return reinterpret_cast<uint32_t*>(&block->owner) + 1;
}

int Locked(MutexBlock* block) {
  block->recursion = 1;
  return 1;
}

// Takes a free mutex or a level of one the caller owns; false when another thread owns it.
bool LockFast(MutexBlock* block, uint64_t self) {
  uint64_t seen = qxAtomicCompareExchange64(&block->owner, self, uint64_t(0));
  if (seen == 0) return Locked(block);
  if ((seen & ~kSleepersBit) != self) return false;
  block->recursion++;
  return true;
}

// After a time-out: leaves the sleepers bit set on an owned mutex, so that a wake-up this thread may
// have taken is passed on at the next unlock; a mutex found free is taken after all.
int GiveUp(MutexBlock* block, uint64_t self) {
  for (;;) {
    uint64_t seen = qxAtomicLoad64(&block->owner);
    if (seen == 0) {
      if (qxAtomicCompareExchange64(&block->owner, self | kSleepersBit, uint64_t(0)) == 0) return Locked(block);
    } else if (seen & kSleepersBit || qxAtomicCompareExchange64(&block->owner, seen | kSleepersBit, seen) == seen) {
      return 0;
    }
  }
}

// Spins a little, then sleeps until the mutex is free or the deadline (null: none) has passed.
// Unlocking wakes one sleeper; a thread that has slept takes the mutex with the sleepers bit set, so
// that its own unlock wakes the next one.
int LockSlow(MutexBlock* block, uint64_t self, const timespec* deadline) {
  uint64_t seen = qxAtomicLoad64(&block->owner);
  for (int i = 0; i < kSpinIterations; ++i) {
    qxCpuPause();
    if (i >= kSpinIterations - 2) qxCpuPause();
    if (seen != 0) {
      seen = qxAtomicLoad64(&block->owner);
    } else {
      seen = qxAtomicCompareExchange64(&block->owner, self, uint64_t(0));
      if (seen == 0) return Locked(block);
    }
  }
  uint64_t taken = self;
  for (;;) {
    seen = qxAtomicLoad64(&block->owner);
    if (seen == 0) {
      if (qxAtomicCompareExchange64(&block->owner, taken, uint64_t(0)) == 0) return Locked(block);
      continue;
    }
    if (!(seen & kSleepersBit) && qxAtomicCompareExchange64(&block->owner, seen | kSleepersBit, seen) != seen)
      continue;
    int r = qxFutexWait(SleepWord(block), uint32_t(kSleepersBit >> 32), deadline);
    if (r == ETIMEDOUT) return GiveUp(block, self);
    if (r != EAGAIN) taken = self | kSleepersBit;
  }
}

// ---- semaphores ----

// The count is the futex word; a destroyed semaphore holds kDestroyed there so that sleepers notice.
struct SemaphoreBlock {
  int32_t count;
  uint32_t waiters;
  uint32_t kind;
};
constexpr uint32_t kSemaphoreKind = 0x20000;
constexpr int32_t kDestroyed = INT32_MIN;

uint32_t* CountWord(SemaphoreBlock* block) {
  return reinterpret_cast<uint32_t*>(&block->count);
}

// 1 when a unit was taken, 0 when there is none, -1 when the semaphore is gone.
int TryTake(SemaphoreBlock* block) {
  int32_t count = qxAtomicLoad32(&block->count);
  for (;;) {
    if (count < 0) return -1;
    if (count == 0) return 0;
    int32_t seen = qxAtomicCompareExchange32(&block->count, count - 1, count);
    if (seen == count) return 1;
    count = seen;
  }
}

}  // namespace

int qxThreadCreate(qxThreadRecord* record, qxThreadFunction function, void* user_data, uint32_t stack_size,
                   int32_t priority_code, uint32_t affinity_code, const char* name) {
  ThreadBlock* block = MakeBlock<ThreadBlock>(record);
  block->function = function;
  block->user_data = user_data;
  CopyName(block->name, name);
  int32_t priority = PriorityFromCode(priority_code);
  block->priority = priority >= -2 && priority <= 2 ? priority : kNoPriority;
  block->pin_cpu = affinity_code & 2 ? ProcessorFromAffinity(affinity_code) : -1;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t size = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
  }
  int failed = pthread_create(&block->handle, &attr, ThreadStart, block);
  pthread_attr_destroy(&attr);
  return failed ? 0 : 1;
}

int32_t qxThreadWaitDone(qxThreadRecord* record) {
  ThreadBlock* block = BlockOf<ThreadBlock>(record);
  if (!block->joined) {
    pthread_join(block->handle, nullptr);
    block->joined = true;
  }
  return block->result;
}

int qxThreadWaitDoneTimeout(qxThreadRecord* record, uint32_t ms, int32_t* result) {
  ThreadBlock* block = BlockOf<ThreadBlock>(record);
  if (ms != qxWaitForever && !block->joined) {
    timespec deadline = qxDeadlineAfterMs(ms);
    while (!qxAtomicLoad32(&block->done)) {
      if (qxFutexWait(&block->done, 0, &deadline) == ETIMEDOUT && !qxAtomicLoad32(&block->done)) return 0;
    }
  }
  int32_t value = qxThreadWaitDone(record);
  if (result) *result = value;
  return 1;
}

int32_t qxThreadPriorityAdjust(int32_t priority_code, int32_t delta) {
  int32_t priority = PriorityFromCode(priority_code);
  if (priority < -2 || priority > 2) return priority_code;
  return int32_t(std::clamp<int64_t>(int64_t(priority) + delta, -2, 2)) + 3;
}

void qxThreadSleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec until = qxDeadlineAfterMs(ms);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void qxThreadNameCurrent(const char* name) {
  char copy[32];
  CopyName(copy, name);
  if (copy[0] && NamingOn()) NameSelf(copy);
}

int qxMutexCreate(qxMutexRecord* record, uint32_t flags) {
  MutexBlock* block = MakeBlock<MutexBlock>(record);
  block->kind = kMutexKind | (flags & 0xFFFF);
  return 1;
}

void qxMutexLock(qxMutexRecord* record) {
  MutexBlock* block = BlockOf<MutexBlock>(record);
  uint64_t self = CurrentThreadId();
  if (!LockFast(block, self)) LockSlow(block, self, nullptr);
}

int qxMutexLockTimeout(qxMutexRecord* record, uint32_t ms) {
  MutexBlock* block = BlockOf<MutexBlock>(record);
  if (!block) return 0;
  uint64_t self = CurrentThreadId();
  if (LockFast(block, self)) return 1;
  if (ms == 0) return 0;
  if (ms == qxWaitForever) return LockSlow(block, self, nullptr);
  timespec deadline = qxDeadlineAfterMs(ms);
  return LockSlow(block, self, &deadline);
}

void qxMutexUnlock(qxMutexRecord* record) {
  MutexBlock* block = BlockOf<MutexBlock>(record);
  if (--block->recursion > 0) return;
  if (qxAtomicExchangePointer(&block->owner, uint64_t(0)) & kSleepersBit) qxFutexWake(SleepWord(block), 1);
}

int qxSemaphoreCreate(qxSemaphoreRecord* record, int32_t initial_count, int32_t /*maximum_count*/) {
  if (initial_count < 0) return 0;
  SemaphoreBlock* block = MakeBlock<SemaphoreBlock>(record);
  block->count = initial_count;
  block->kind = kSemaphoreKind;
  return 1;
}

int qxSemaphoreDecrementOrWait(qxSemaphoreRecord* record, uint32_t ms) {
  SemaphoreBlock* block = BlockOf<SemaphoreBlock>(record);
  if (!block) return 0;
  int taken = TryTake(block);
  if (taken != 0 || ms == 0) return std::max(taken, 0);
  timespec deadline = ms == qxWaitForever ? timespec{} : qxDeadlineAfterMs(ms);
  for (;;) {
    qxAtomicAdd32(&block->waiters, 1u);
    int r = qxFutexWait(CountWord(block), 0, ms == qxWaitForever ? nullptr : &deadline);
    qxAtomicAdd32(&block->waiters, uint32_t(-1));
    taken = TryTake(block);
    if (taken != 0 || r == ETIMEDOUT) return std::max(taken, 0);
  }
}

void qxSemaphoreIncrement(qxSemaphoreRecord* record, int32_t n) {
  SemaphoreBlock* block = BlockOf<SemaphoreBlock>(record);
  if (!block || n <= 0) return;
  int32_t count = qxAtomicLoad32(&block->count);
  for (;;) {
    if (count < 0) return;
    int32_t added = count > INT32_MAX - n ? INT32_MAX : count + n;
    int32_t seen = qxAtomicCompareExchange32(&block->count, added, count);
    if (seen == count) break;
    count = seen;
  }
  // A sequentially consistent load: either a waiter counted itself before the count changed, or its
  // sleep sees the new count and does not begin.
  if (__atomic_load_n(&block->waiters, __ATOMIC_SEQ_CST) != 0) qxFutexWake(CountWord(block), n);
}

void qxSemaphoreDestroy(qxSemaphoreRecord* record) {
  SemaphoreBlock* block = BlockOf<SemaphoreBlock>(record);
  if (!block) return;
  qxAtomicStore32(&block->kind, 0u);
  qxAtomicExchange32(&block->count, kDestroyed);
  qxFutexWake(CountWord(block), INT_MAX);
}
