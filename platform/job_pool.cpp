#include "platform/job_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <mutex>
#include <new>

#include "platform/atomics.h"
#include "platform/futex.h"
#include "platform/topology.h"

struct JobsDone {
  uint32_t word;  // units released, with kSleeping set while a thread sleeps on the word
};

namespace {

constexpr uint32_t kMaxWorkers = 127;  // the pool has at most 128 participants
constexpr uint32_t kNotAWorker = 128;
constexpr uint32_t kNoSlot = 128;
constexpr uint32_t kRingSize = 256;
constexpr uint32_t kPassSlots = 4;   // slot 0 for the top-level pass, 1 to 3 for nested ones
constexpr uint32_t kClosed = 0x80000000;    // share-count bit: the pass takes no more workers
constexpr uint32_t kSleeping = 0x80000000;  // done-word bit
constexpr int kIdleSpins = 8000;     // pause iterations an idle worker spins before it sleeps
constexpr int kRingPollEvery = 64;   // iterations between looks at the ring
constexpr int kDoneSpins = 8000;     // pause iterations a waiter spins before it sleeps
constexpr size_t kWorkerStack = 0x200000;
constexpr uint32_t kJobTag = 1;

// The assigned-flag value of a pass share, never kJobTag: a pass that takes a share back takes only
// its own, not work that a later claimer placed in the same worker's slot.
uint32_t PassTag(int32_t serial) {
  return uint32_t(serial) | 0x80000000;
}

struct alignas(64) Worker {
  uint32_t assigned;     // set (last) by whoever claimed the worker and filled the fields below:
                         // kJobTag for a single job, PassTag(serial) for a pass share
  JobFunction function;
  void* argument;
  JobsDone* done;
  uint8_t running_job;   // a single job, counted in the busy count
  uint8_t nested_pass;   // a share of a nested pass
  uint8_t join_mark;     // join the top-level pass when the current share ends
  int32_t pass_serial;   // the last pass this worker was given or joined
  const cpu_set_t* pin;  // the core the worker runs on, or null
};

struct Pass {
  JobFunction function;
  void* argument;
  JobsDone done;
  uint32_t share_count;  // workers taking part besides the caller; kClosed once finished
  uint64_t slot_mask[2];
  int32_t serial;
  uint8_t nested;
  uint8_t late_help;     // counted in the should-yield count
  uint32_t limit;
};

struct RingEntry {
  JobFunction function;
  void* argument;
  JobsDone* done;
};

struct Pool {
  std::once_flag topology_once;
  uint32_t topology_ready;
  qxCpuCores cores;
  bool have_cores;
  uint32_t pool_size;
  uint32_t max_pool_size;
  uint32_t requested_limit;

  alignas(64) uint32_t start_counter;
  uint32_t started;
  alignas(64) uint64_t idle[2];  // bit w of word w / 64 while worker w is idle and may be claimed
  alignas(64) uint32_t busy;     // workers running a single job
  alignas(64) uint32_t wake_word;  // changed whenever sleeping workers must look for work; they sleep on it
  alignas(64) uint32_t sleepers;   // apart from the wake word, which spinning workers read all the time
  alignas(64) uint32_t idle_event;  // changed when a worker becomes idle while someone waits for one
  uint32_t idle_waiters;

  alignas(64) uint32_t lock;  // guards the ring and the pass slots
  uint32_t ring_read;
  uint32_t ring_write;
  uint32_t queued;      // ring entries, read without the lock as a hint
  uint32_t registered;  // occupied pass slots, read without the lock
  uint32_t should_yield;  // registered top-level passes that want late joiners
  Pass* pass_slots[kPassSlots];
  RingEntry ring[kRingSize];

  alignas(64) int32_t pass_serial_counter;
  Worker workers[kMaxWorkers];
};

Pool pool;
thread_local uint32_t this_worker = kNotAWorker;
thread_local uint32_t own_pass_depth = 0;  // passes this thread started and is running its share of

// ---- topology and sizes ----

void ReadTopology(const char* cpu_folder) {
  uint32_t size;
  if (qxCpuCoresRead(cpu_folder, &pool.cores) && pool.cores.count > 0) {
    pool.have_cores = true;
    size = pool.cores.count;
  } else {
    size = qxCpuCount();
  }
  size = std::min(size, kMaxWorkers + 1);
  pool.pool_size = pool.max_pool_size = size;
}

int TopologyInit(const char* cpu_folder) {
  if (qxAtomicLoad32(&pool.topology_ready)) return 0;
  int now = 0;
  std::call_once(pool.topology_once, [&] {
    ReadTopology(cpu_folder);
    qxAtomicStore32(&pool.topology_ready, 1u);
    now = 1;
  });
  return now;
}

uint32_t PoolSize() {
  TopologyInit("/sys/devices/system/cpu");
  return qxAtomicLoad32(&pool.pool_size);
}

// Workers that may be given work: those started below the pool size less the caller.
uint32_t UsableWorkers(uint32_t size) {
  return std::min(qxAtomicLoad32(&pool.started), size - 1);
}

// The idle-word bits of the workers below size - 1.
uint64_t ClaimableBits(int word, uint32_t size) {
  uint32_t workers = size - 1;
  uint32_t first = uint32_t(word) * 64;
  if (workers <= first) return 0;
  return workers - first >= 64 ? ~uint64_t(0) : (uint64_t(1) << (workers - first)) - 1;
}

// ---- signals ----

void Release(JobsDone* done) {
  if (!done) return;
  if (qxAtomicAdd32(&done->word, 1u) & kSleeping) qxFutexWake(&done->word, INT_MAX);
}

void WaitUnits(JobsDone* done, uint32_t units) {
  for (int spin = 0;; ++spin) {
    uint32_t word = qxAtomicLoad32(&done->word);
    if ((word & ~kSleeping) >= units) return;
    if (spin < kDoneSpins) {
      qxCpuPause();
      continue;
    }
    if (!(word & kSleeping) && qxAtomicCompareExchange32(&done->word, word | kSleeping, word) != word) continue;
    qxFutexWait(&done->word, word | kSleeping, nullptr);
  }
}

// Tells sleeping workers that a job was queued or a pass registered: a worker sleeps only while the
// wake word holds what it read before it last looked for work.
void WakeWorkers() {
  qxAtomicAdd32(&pool.wake_word, 1u);
  if (__atomic_load_n(&pool.sleepers, __ATOMIC_SEQ_CST)) qxFutexWake(&pool.wake_word, INT_MAX);
}

// After setting assigned flags. A worker counts itself among the sleepers before its last look at its
// flag, and this reads the count with a read-modify-write that is ordered with that count: either the
// worker sees its flag or this sees the sleeper. Spinning workers cost no write to a word they read.
void WakeClaimed() {
  if (qxAtomicAdd32(&pool.sleepers, 0u)) WakeWorkers();
}

void SignalIdle() {
  if (__atomic_load_n(&pool.idle_waiters, __ATOMIC_SEQ_CST)) {
    qxAtomicAdd32(&pool.idle_event, 1u);
    qxFutexWake(&pool.idle_event, 1);
  }
}

void Lock() {
  while (qxAtomicLoad32(&pool.lock) || qxAtomicExchange32(&pool.lock, 1u)) qxCpuPause();
}
void Unlock() {
  qxAtomicStore32(&pool.lock, 0u);
}

// ---- idle masks ----

void SetIdle(uint32_t w) {
  __atomic_fetch_or(&pool.idle[w / 64], uint64_t(1) << (w % 64), __ATOMIC_SEQ_CST);
}

void BackToIdle(uint32_t w) {
  SetIdle(w);
  SignalIdle();
}

// False when a claimer took the worker first.
bool ClearIdle(uint32_t w) {
  uint64_t bit = uint64_t(1) << (w % 64);
  return __atomic_fetch_and(&pool.idle[w / 64], ~bit, __ATOMIC_SEQ_CST) & bit;
}

// Claims up to `count` idle workers below the pool size less one: the lowest numbers first, or the
// highest first for `from_top`. Calls take(w) for each.
template <class Take>
uint32_t ClaimIdle(uint32_t count, uint32_t size, bool from_top, Take take) {
  uint32_t claimed = 0;
  for (int i = 0; i < 2 && claimed < count; ++i) {
    int word = from_top ? 1 - i : i;
    uint64_t seen = qxAtomicLoad64(&pool.idle[word]);
    uint64_t mine;
    for (;;) {
      uint64_t free = seen & ClaimableBits(word, size);
      mine = 0;
      for (uint32_t n = claimed; free && n < count; ++n) {
        uint64_t bit = from_top ? uint64_t(1) << (63 - std::countl_zero(free)) : free & -free;
        mine |= bit;
        free &= ~bit;
      }
      if (!mine || qxAtomicCompareExchange64Expected(&pool.idle[word], &seen, seen & ~mine)) break;
    }
    for (; mine; mine &= mine - 1, ++claimed) take(uint32_t(word) * 64 + uint32_t(std::countr_zero(mine)));
  }
  return claimed;
}

// ---- workers ----

void* WorkerMain(void* parameter);

void StartWorkers(uint32_t size) {
  if (qxAtomicLoad32(&pool.start_counter) + 1 >= size) return;
  for (;;) {
    uint32_t w = qxAtomicAdd32(&pool.start_counter, 1u);
    if (w + 1 >= size) {
      qxAtomicAdd32(&pool.start_counter, uint32_t(-1));
      return;
    }
    Worker& worker = pool.workers[w];
    uint32_t cores = pool.cores.count;
    if (pool.have_cores) worker.pin = &pool.cores.processors[cores > 2 ? (w % (cores - 1) + 1) % cores : w % cores];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    pthread_t thread;
    bool made = pthread_create(&thread, &attr, WorkerMain, reinterpret_cast<void*>(uintptr_t(w))) == 0;
    pthread_attr_destroy(&attr);
    if (!made) continue;  // the pool has one worker less
    pthread_detach(thread);
    SetIdle(w);
    qxAtomicAdd32(&pool.started, 1u);
  }
}

// Hands a single job to a claimed worker.
void HandJob(uint32_t w, JobFunction function, void* argument, JobsDone* done) {
  Worker& worker = pool.workers[w];
  worker.function = function;
  worker.argument = argument;
  worker.done = done;
  worker.running_job = 1;
  qxAtomicAdd32(&pool.busy, 1u);
  qxAtomicStore32(&worker.assigned, kJobTag);
  WakeClaimed();
}

void RunJob(uint32_t w, const RingEntry& job) {
  Worker& worker = pool.workers[w];
  worker.running_job = 1;
  qxAtomicAdd32(&pool.busy, 1u);
  job.function(job.argument, w);
  worker.running_job = 0;
  qxAtomicAdd32(&pool.busy, uint32_t(-1));
}

bool PopJob(RingEntry* job) {
  Lock();
  bool popped = pool.ring_write != pool.ring_read;
  if (popped) {
    *job = pool.ring[pool.ring_read % kRingSize];
    pool.ring_read++;
    qxAtomicStore32(&pool.queued, pool.queued - 1);
  }
  Unlock();
  return popped;
}

// The lowest free participant slot of a pass below the pool size, or kNoSlot.
uint32_t TakeSlot(Pass* pass) {
  uint32_t size = qxAtomicLoad32(&pool.pool_size);
  for (uint32_t word = 0; word < 2 && word * 64 < size; ++word) {
    uint64_t below = size - word * 64 >= 64 ? ~uint64_t(0) : (uint64_t(1) << (size - word * 64)) - 1;
    uint64_t seen = qxAtomicLoad64(&pass->slot_mask[word]);
    while (uint64_t free = ~seen & below) {
      uint64_t bit = free & -free;
      if (qxAtomicCompareExchange64Expected(&pass->slot_mask[word], &seen, seen | bit))
        return word * 64 + uint32_t(std::countr_zero(bit));
    }
  }
  return kNoSlot;
}

struct Share {
  JobFunction function;
  void* argument;
  JobsDone* done;
  uint32_t slot;
  uint8_t nested;
};

// Under the pool lock: joins the first open pass of pass slots first..last that the worker may help.
// A full pass stops wanting late joiners.
bool JoinRegistered(uint32_t w, uint32_t first, uint32_t last, Share* share) {
  Worker& worker = pool.workers[w];
  bool joined = false;
  Lock();
  for (uint32_t s = first; s <= last && !joined; ++s) {
    Pass* pass = pool.pass_slots[s];
    if (!pass || pass->share_count & kClosed || pass->serial == worker.pass_serial) continue;
    if (pass->nested && qxAtomicLoad32(&pool.should_yield)) continue;
    uint32_t slot = pass->share_count + 1 < pass->limit ? TakeSlot(pass) : kNoSlot;
    if (slot != kNoSlot) {
      pass->share_count++;
      worker.pass_serial = pass->serial;
      *share = {pass->function, pass->argument, &pass->done, slot, pass->nested};
      joined = true;
    } else if (pass->late_help) {
      pass->late_help = 0;
      qxAtomicAdd32(&pool.should_yield, uint32_t(-1));
    }
  }
  Unlock();
  return joined;
}

void RunShare(uint32_t w, const Share& share) {
  pool.workers[w].nested_pass = share.nested;
  share.function(share.argument, share.slot);
  pool.workers[w].nested_pass = 0;
}

// After work that releases `done`: joins the top-level pass when the worker yielded for it, drains the
// ring, becomes idle, and only then releases `done` (so that whoever waited finds the worker claimable).
void Finish(uint32_t w, JobsDone* done) {
  Worker& worker = pool.workers[w];
  if (worker.join_mark) {
    worker.join_mark = 0;
    worker.pass_serial = 0;
    Share share;
    if (JoinRegistered(w, 0, 0, &share)) {
      Release(done);
      RunShare(w, share);
      done = share.done;
    }
  }
  RingEntry job;
  while (qxAtomicLoad32(&pool.queued) && PopJob(&job)) {
    Release(done);
    RunJob(w, job);
    done = job.done;
  }
  BackToIdle(w);
  Release(done);
}

// Takes the work placed in the worker's slot, unless the pass that placed it took it back (below).
void RunAssigned(uint32_t w) {
  Worker& worker = pool.workers[w];
  const uint32_t tag = qxAtomicLoad32(&worker.assigned);
  if (!tag || qxAtomicCompareExchange32(&worker.assigned, 0u, tag) != tag) return;
  if (worker.function) worker.function(worker.argument, w);
  if (worker.running_job) {
    worker.running_job = 0;
    qxAtomicAdd32(&pool.busy, uint32_t(-1));
  }
  worker.nested_pass = 0;
  Finish(w, worker.done);
}

// A worker that has just become free helps a registered pass, keeping a few workers idle for single
// jobs and nested passes.
bool JoinLate(uint32_t w) {
  uint32_t size = qxAtomicLoad32(&pool.pool_size);
  uint32_t idle = uint32_t(std::popcount(qxAtomicLoad64(&pool.idle[0])) + std::popcount(qxAtomicLoad64(&pool.idle[1])));
  if (idle <= std::min(size / 8, 3u) || !ClearIdle(w)) return false;
  Share share;
  if (!JoinRegistered(w, 0, kPassSlots - 1, &share)) {
    BackToIdle(w);
    return false;
  }
  RunShare(w, share);
  Finish(w, share.done);
  return true;
}

bool PopWhileIdle(uint32_t w) {
  if (!ClearIdle(w)) return false;  // claimed: the assigned flag follows
  RingEntry job;
  if (!PopJob(&job)) {
    BackToIdle(w);
    return false;
  }
  RunJob(w, job);
  Finish(w, job.done);
  return true;
}

void* WorkerMain(void* parameter) {
  const uint32_t w = uint32_t(reinterpret_cast<uintptr_t>(parameter));
  this_worker = w;
  Worker& worker = pool.workers[w];
  if (worker.pin) sched_setaffinity(0, sizeof(cpu_set_t), worker.pin);  // a core outside the process's set is skipped
  for (;;) {
    for (int i = 0;; ++i) {
      uint32_t saved = qxAtomicLoad32(&pool.wake_word);
      if (qxAtomicLoad32(&worker.assigned)) {
        RunAssigned(w);
        break;
      }
      // Workers beyond a lowered pool size take no work of their own accord.
      bool usable = w + 1 < qxAtomicLoad32(&pool.pool_size);
      if (usable && i == 0 && qxAtomicLoad32(&pool.registered) && JoinLate(w)) break;
      if (usable && i % kRingPollEvery == 0 && qxAtomicLoad32(&pool.queued) && PopWhileIdle(w)) break;
      if (i < kIdleSpins) {
        qxCpuPause();
        continue;
      }
      qxAtomicAdd32(&pool.sleepers, 1u);
      if (!__atomic_load_n(&worker.assigned, __ATOMIC_SEQ_CST)) qxFutexWait(&pool.wake_word, saved, nullptr);
      qxAtomicAdd32(&pool.sleepers, uint32_t(-1));
      i = -1;
    }
  }
  return nullptr;
}

// 1 when the calling worker's current work is a single job or a share of a nested pass.
bool CallerIsNested() {
  if (this_worker == kNotAWorker) return false;
  const Worker& worker = pool.workers[this_worker];
  return worker.running_job || worker.nested_pass;
}

}  // namespace

uint32_t JobsWorkerCount() {
  return PoolSize();
}

uint32_t JobsDefaultWorkers() {
  uint32_t n = PoolSize();
  uint32_t r = std::min(n / 8, 3u);
  return n > r + 2 ? n - r - 1 : 1;
}

uint32_t JobsSetWorkerLimit(uint32_t limit) {
  uint32_t before = PoolSize();
  if (limit) {
    qxAtomicStore32(&pool.requested_limit, limit);
    qxAtomicStore32(&pool.pool_size, std::min(limit, qxAtomicLoad32(&pool.max_pool_size)));
  }
  return before;
}

void JobsAllowHyperthreads(uint32_t items) {
  PoolSize();
  const uint32_t cores = pool.cores.count;
  if (!pool.have_cores || cores <= 2 || pool.cores.hyperthreaded < cores) return;
  uint32_t m = std::min(2 * cores - 2, kMaxWorkers);
  if (qxAtomicLoad32(&pool.max_pool_size) >= m + 1 || m > 64 || items < m - m / 10) return;
  qxAtomicStore32(&pool.max_pool_size, m + 1);
  uint32_t requested = qxAtomicLoad32(&pool.requested_limit);
  qxAtomicStore32(&pool.pool_size, requested && requested < m + 1 ? requested : m + 1);
}

void JobsRunOnWorker(JobFunction function, void* argument, JobsDoneHandle* done) {
  const uint32_t size = PoolSize();
  StartWorkers(size);
  JobsDone* signal = nullptr;
  if (done) {
    signal = new (std::nothrow) JobsDone{};
    *done = signal;
    if (!signal) {  // nothing to wait on: run it here, so that it is done when the caller waits
      function(argument, 0);
      return;
    }
  }
  for (;;) {
    qxAtomicAdd32(&pool.idle_waiters, 1u);
    uint32_t event = qxAtomicLoad32(&pool.idle_event);
    uint32_t claimed = kNotAWorker;
    ClaimIdle(1, size, true, [&](uint32_t w) { claimed = w; });
    if (claimed != kNotAWorker) {
      qxAtomicAdd32(&pool.idle_waiters, uint32_t(-1));
      HandJob(claimed, function, argument, signal);
      return;
    }
    uint32_t usable = UsableWorkers(size);
    if (usable == 0 || (this_worker != kNotAWorker && qxAtomicLoad32(&pool.busy) >= usable)) {
      qxAtomicAdd32(&pool.idle_waiters, uint32_t(-1));
      function(argument, 0);
      Release(signal);
      return;
    }
    timespec deadline = qxDeadlineAfterMs(1);
    qxFutexWait(&pool.idle_event, event, &deadline);
    qxAtomicAdd32(&pool.idle_waiters, uint32_t(-1));
  }
}

int JobsStartAsync(JobFunction function, void* argument, JobsDoneHandle* done) {
  const uint32_t size = PoolSize();
  StartWorkers(size);
  JobsDone* signal = nullptr;
  if (done && !(signal = new (std::nothrow) JobsDone{})) return 0;

  uint32_t claimed = kNotAWorker;
  ClaimIdle(1, size, true, [&](uint32_t w) { claimed = w; });
  if (claimed != kNotAWorker) {
    if (done) *done = signal;
    HandJob(claimed, function, argument, signal);
    return 1;
  }
  uint32_t usable = UsableWorkers(size);
  bool queued = false;
  if (usable != 0 && !(this_worker != kNotAWorker && qxAtomicLoad32(&pool.busy) >= usable)) {
    Lock();
    if (pool.ring_write - pool.ring_read < kRingSize) {
      pool.ring[pool.ring_write % kRingSize] = {function, argument, signal};
      pool.ring_write++;
      qxAtomicStore32(&pool.queued, pool.queued + 1);
      queued = true;
    }
    Unlock();
  }
  if (!queued) {
    delete signal;
    return 0;
  }
  if (done) *done = signal;
  WakeWorkers();
  return 1;
}

void JobsWait(JobsDoneHandle* done) {
  if (!done || !*done) return;
  JobsDone* signal = *done;
  *done = nullptr;
  WaitUnits(signal, 1);
  delete signal;
}

void JobsRunAll(JobFunction function, void* argument) {
  JobsRunAllLimited(function, argument, 0);
}

void JobsRunAllLimited(JobFunction function, void* argument, uint32_t limit) {
  const uint32_t size = PoolSize();
  StartWorkers(size);
  Pass pass{};
  pass.function = function;
  pass.argument = argument;
  pass.serial = qxAtomicAdd32(&pool.pass_serial_counter, 1) + 1;
  pass.nested = CallerIsNested();
  pass.limit = limit && limit < size ? limit : size;

  // Nested passes claim from the top worker numbers and top-level ones from the bottom, so that the
  // two kinds meet as late as possible; a nested pass leaves the workers to a top-level pass that wants them.
  uint32_t participants = 1;
  if (pass.limit > 1 && !(pass.nested && qxAtomicLoad32(&pool.should_yield))) {
    participants += ClaimIdle(pass.limit - 1, size, pass.nested, [&](uint32_t w) {
      pass.slot_mask[w / 64] |= uint64_t(1) << (w % 64);
      Worker& worker = pool.workers[w];
      worker.pass_serial = pass.serial;
      worker.nested_pass = pass.nested;
      worker.function = function;
      worker.argument = argument;
      worker.done = &pass.done;
      qxAtomicStore32(&worker.assigned, PassTag(pass.serial));
    });
  }
  pass.share_count = participants - 1;
  const uint64_t claimed[2] = {pass.slot_mask[0], pass.slot_mask[1]};
  const uint32_t slot = TakeSlot(&pass);
  if (participants > 1) WakeClaimed();

  // A pass with room for more participants is registered, so that workers that become free join it.
  // A full one could take nobody: it stays out of the pass slots and the lock.
  uint32_t pass_slot = kPassSlots;
  if (participants < pass.limit) {
    bool late_help = !pass.nested && qxAtomicLoad32(&pool.busy) + participants < size;
    Lock();
    for (uint32_t s = pass.nested ? 1 : 0; s < (pass.nested ? kPassSlots : 1); ++s) {
      if (pool.pass_slots[s]) continue;
      pool.pass_slots[s] = &pass;
      pass_slot = s;
      qxAtomicAdd32(&pool.registered, 1u);
      if (late_help) {
        pass.late_help = 1;
        qxAtomicAdd32(&pool.should_yield, 1u);
      }
      break;
    }
    Unlock();
    if (pass_slot != kPassSlots) WakeWorkers();
  }

  // After its own share the caller takes back the shares of claimed workers that have not started
  // yet (descheduled, or still waking up) and runs them itself: a pass never waits for a worker to get
  // a processor only to find the items gone.
  own_pass_depth++;
  function(argument, slot);
  uint32_t taken_back = 0;
  for (uint32_t word = 0; word < 2; ++word) {
    for (uint64_t left = claimed[word]; left; left &= left - 1) {
      const uint32_t w = word * 64 + uint32_t(std::countr_zero(left));
      Worker& worker = pool.workers[w];
      const uint32_t tag = PassTag(pass.serial);
      if (qxAtomicLoad32(&worker.assigned) != tag || qxAtomicCompareExchange32(&worker.assigned, 0u, tag) != tag)
        continue;  // started (the look first spares the worker's line a write)
      worker.nested_pass = 0;
      BackToIdle(w);
      function(argument, w);
      taken_back++;
    }
  }
  own_pass_depth--;

  uint32_t shares = participants - 1;  // what an unregistered pass has; joiners add to a registered one
  if (pass_slot != kPassSlots) {
    Lock();
    pool.pass_slots[pass_slot] = nullptr;
    qxAtomicAdd32(&pool.registered, uint32_t(-1));
    if (pass.late_help) {
      pass.late_help = 0;
      qxAtomicAdd32(&pool.should_yield, uint32_t(-1));
    }
    shares = pass.share_count;
    pass.share_count |= kClosed;
    Unlock();
  }
  if (shares > taken_back) WaitUnits(&pass.done, shares - taken_back);
}

int JobsShouldYield() {
  if (this_worker == kNotAWorker || own_pass_depth) return 0;
  Worker& worker = pool.workers[this_worker];
  if (!worker.nested_pass || !qxAtomicLoad32(&pool.should_yield)) return 0;
  worker.join_mark = 1;
  return 1;
}

int JobsTopologyInitFrom(const char* cpu_folder) {
  return TopologyInit(cpu_folder);
}
